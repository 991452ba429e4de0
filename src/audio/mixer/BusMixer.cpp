/*
 * Keeps the sample blocks of one mix and sums the buses that sources play into down to one output
 * block. A block starts with ResizeBuffers, which sizes and clears the blocks; sources then add
 * their samples into the bus blocks, and ProcessBuses runs the effects and does the summing. The
 * bus list and the main bus pointer are changed under the mixer's lock. ResizeBuffers takes no
 * lock itself, so its caller has to hold that one. Code that needs both locks takes the mixer lock
 * first and the context lock second.
 */
#include "audio/mixer/BusMixer.h"

#include "audio/mixer/MixerCore.h"

#include <algorithm>
#include <atomic>
#include <cstring>

void AudioBuffer::Resize(int channels, int frames) {
    channels = std::max(channels, 1);
    frames = std::max(frames, 1);
    std::size_t count = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
    // Growing may move the storage, so a pointer from GetData has to be fetched again after a
    // Resize.
    if (m_data.size() < count) m_data.resize(count);
    m_channels = channels;
    m_frames = frames;
    std::memset(m_data.data(), 0, count * sizeof(float));
}

float AudioBuffer::GetSample(int channel, int frame) const {
    if (channel < 0 || frame < 0 || channel >= m_channels || frame >= m_frames) return 0.0f;
    return m_data[static_cast<std::size_t>(frame) * m_channels + channel];
}

void AudioBuffer::SetSample(int channel, int frame, float value) {
    if (channel < 0 || frame < 0 || channel >= m_channels || frame >= m_frames) return;
    m_data[static_cast<std::size_t>(frame) * m_channels + channel] = value;
}

namespace {
// Read by the device's mix thread, which may already run when the mixer is made.
std::atomic<AudioMixer*> g_mixer{nullptr};
}

AudioMixer::~AudioMixer() = default;

namespace {
// Sources that played into `bus` go back to the main bus (null: found again
// at their next mix). Under the mixer lock.
void ReleaseSourcesOf(MixerBus* bus) {
    MixerContext* context = zbalcGetCurrentContext();
    if (!context) return;
    PlatformLockGuard contextGuard(context->lock);
    for (MixerSource* s : context->sources)
        if (s->bus == bus) s->bus = nullptr;
    for (MixerSource* s : context->freeSources)
        if (s->bus == bus) s->bus = nullptr;
}
}  // namespace

void AudioMixer::SetMainBus(MixerBus* bus) {
    PlatformLockGuard guard(m_lock);
    MixerBus* next = bus ? bus : &m_ownMain;
    if (next == m_main) return;
    ReleaseSourcesOf(m_main);
    m_main = next;
}

void AudioMixer::AddBus(MixerBus* bus) {
    PlatformLockGuard guard(m_lock);
    if (bus && std::find(m_buses.begin(), m_buses.end(), bus) == m_buses.end()) m_buses.push_back(bus);
}

void AudioMixer::RemoveBus(MixerBus* bus) {
    PlatformLockGuard guard(m_lock);
    m_buses.erase(std::remove(m_buses.begin(), m_buses.end(), bus), m_buses.end());
    // Sources that played into it fall back to the main bus.
    ReleaseSourcesOf(bus);
}

void AudioMixer::ResizeBuffers(int sourceChannels, int outputChannels, int frames) {
    m_output.Resize(sourceChannels, frames);
    m_direct.Resize(outputChannels, frames);
    m_main->GetBuffer().Resize(outputChannels, frames);
    for (MixerBus* bus : m_buses) bus->GetBuffer().Resize(outputChannels, frames);
}

void AudioMixer::ProcessBuses(float* output, int channels, int frames) {
    // The mix loop calls this with the lock already held, so PlatformLock has to let one thread
    // take it twice.
    PlatformLockGuard guard(m_lock);
    std::size_t count = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
    float* main = m_main->GetBuffer().GetData();
    for (MixerBus* bus : m_buses) {
        float* block = bus->GetBuffer().GetData();
        // A bypassed bus skips only its effects; its block is still summed below. The main bus
        // runs its own effects after the loop because they work on the complete sum.
        if (!bus->bypass) bus->ProcessEffects(block, channels, frames);
        for (std::size_t i = 0; i < count; ++i) main[i] += block[i];
    }
    if (!m_main->bypass) m_main->ProcessEffects(main, channels, frames);
    std::memcpy(output, main, count * sizeof(float));
}

AudioMixer* AudioMixer_Get() { return g_mixer; }
AudioMixer* AudioMixer_Create() {
    if (!g_mixer.load()) g_mixer.store(new AudioMixer());
    return g_mixer;
}
void AudioMixer_Destroy() {
    if (!g_mixer) return;
    // Sources keep the bus they were mixed into; none may outlive the mixer.
    if (MixerContext* context = zbalcGetCurrentContext()) {
        PlatformLockGuard guard(context->lock);
        for (MixerSource* s : context->sources) s->bus = nullptr;
        for (MixerSource* s : context->freeSources) s->bus = nullptr;
    }
    // The exchange clears the global before the destructor runs, so AudioMixer_Get returns null
    // from then on.
    delete g_mixer.exchange(nullptr);
}

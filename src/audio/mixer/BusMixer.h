#pragma once
// The blocks of one mix: the per-source scratch (output block), the direct mix
// for devices without bus processing, and the buses that sources play into.
// Bus effects belong to the audio library: it derives its buses from
// MixerBus and processes them in ProcessEffects.

#include "platform/Lock.h"

#include <atomic>
#include <cstdint>
#include <vector>

// An interleaved float block; sample (c, f) lies at f * channels + c.
class AudioBuffer {
public:
    AudioBuffer() = default;
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;
    virtual ~AudioBuffer() = default;

    // Raises both counts to at least 1, grows the storage when short (never
    // shrinks), and zero-fills channels x frames samples.
    virtual void Resize(int channels, int frames);
    float* GetData() { return m_data.data(); }
    const float* GetData() const { return m_data.data(); }
    int Channels() const { return m_channels; }
    int Frames() const { return m_frames; }
    float GetSample(int channel, int frame) const;
    void SetSample(int channel, int frame, float value);

private:
    std::vector<float> m_data;
    int m_channels = 0;
    int m_frames = 0;
};

class MixerBus {
public:
    virtual ~MixerBus() = default;
    // The bus's effect chain on its block, on the mix thread under the
    // AudioMixer lock. Default: no effects.
    virtual void ProcessEffects(float* samples, int channels, int frames) {}

    AudioBuffer& GetBuffer() { return m_block; }
    // Written by the main thread, read by the mix at its next block.
    std::atomic<bool> bypass{false};

private:
    AudioBuffer m_block;
};

class AudioMixer {
public:
    AudioMixer() = default;
    ~AudioMixer();

    PlatformLock& Lock() { return m_lock; }
    MixerBus* GetMainBus() { return m_main; }
    // The library supplies the main bus (its slots and gain stage); null
    // restores the mixer's own plain one. Sources that played into the bus
    // being replaced fall back to the new main bus.
    void SetMainBus(MixerBus* bus);
    // Buses other than the main one; the mixer does not own them.
    void AddBus(MixerBus* bus);
    void RemoveBus(MixerBus* bus);

    void ResizeBuffers(int sourceChannels, int outputChannels, int frames);
    AudioBuffer& GetOutputBuffer() { return m_output; }
    AudioBuffer& GetDirectMixBuffer() { return m_direct; }
    // Processes every bus that is not bypassed, sums the user buses into the
    // main bus, processes it and writes it into `output`.
    void ProcessBuses(float* output, int channels, int frames);

private:
    PlatformLock m_lock;
    MixerBus m_ownMain;
    MixerBus* m_main = &m_ownMain;
    std::vector<MixerBus*> m_buses;
    AudioBuffer m_output;
    AudioBuffer m_direct;
};

// The process-wide bus mixer (null until created).
AudioMixer* AudioMixer_Get();
AudioMixer* AudioMixer_Create();
void AudioMixer_Destroy();

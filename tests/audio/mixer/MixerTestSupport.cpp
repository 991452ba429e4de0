/*
 * Gives each mixer test a context on an in-memory device and records what the mixer reports. The
 * hooks take no user argument, so they find the capture through g_capture, which serves one
 * capture at a time. SetUp installs them before AudioMixer_Create, so messages from creation are
 * recorded too, and TearDown undoes its steps in reverse order. The device itself lives on until
 * the fixture is destroyed or UseDevice replaces it.
 */
#include "MixerTestSupport.h"

#include <cstring>

namespace {
MixerCapture* g_capture = nullptr;
void LogHook(int level, const char* text) {
    if (g_capture) g_capture->log.emplace_back(level, text);
}
void FinishedHook(const std::int32_t* ids, std::size_t count) {
    if (g_capture) g_capture->finished.insert(g_capture->finished.end(), ids, ids + count);
}
}  // namespace

int MixerCapture::CountLog(const std::string& text) const {
    int n = 0;
    for (const auto& entry : log)
        if (entry.second == text) ++n;
    return n;
}

void MixerCapture_Install(MixerCapture* capture) {
    g_capture = capture;
    Mixer_SetHooks(MixerHooks{
        .log = LogHook,
        .finishedSources = FinishedHook,
        .captureMainMix = nullptr,
    });
}

void MixerCapture_Remove() {
    // The hooks are dropped along with the pointer because the capture is a member of the fixture
    // and dies with it.
    Mixer_SetHooks(MixerHooks{});
    g_capture = nullptr;
}

void MixerTest::SetUp() {
    MixerCapture_Install(&capture);
    Mixer_ResetDeviceChangeState();
    Mixer_SetLastMixTimeValue(0);
    zbalGetError();
    AudioMixer_Create();
    device = std::make_unique<ALCdevice_memory>(mixer::kFormatStereoFloat, 48000);
    context = zbalcCreateContext(device.get());
    zbalcMakeContextCurrent(context);
}

void MixerTest::TearDown() {
    zbalcMakeContextCurrent(nullptr);
    zbalcDestroyContext(context);
    AudioMixer_Destroy();
    MixerCapture_Remove();
    zbalGetError();
    Mixer_SetLastMixTimeValue(0);
}

ALCdevice_memory* MixerTest::UseDevice(int format, std::uint32_t rate, std::uint32_t mask) {
    device = std::make_unique<ALCdevice_memory>(format, rate, mask);
    context->SetDevice(device.get());
    return device.get();
}

std::int32_t MixerTest::NewSource() {
    std::int32_t id = 0;
    zbalGenSources(1, &id);
    return id;
}

std::int32_t MixerTest::NewBuffer(int format, const void* data, std::size_t bytes, std::int64_t rate) {
    // Each copy has its own heap vector, so growing storage later does not move the bytes whose
    // address went to zbalBufferData.
    storage.push_back(std::make_unique<std::vector<std::uint8_t>>(bytes));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (bytes) std::memcpy(storage.back()->data(), data, bytes);
    std::int32_t id = 0;
    zbalGenBuffers(1, &id);
    zbalBufferData(id, format, storage.back()->data(), static_cast<std::int64_t>(bytes), rate);
    return id;
}

std::int32_t MixerTest::NewMono16(const std::vector<std::int16_t>& samples, std::int64_t rate) {
    return NewBuffer(mixer::kFormatMono16, samples.data(), samples.size() * 2, rate);
}

std::int32_t MixerTest::NewMonoFloat(const std::vector<float>& samples, std::int64_t rate) {
    return NewBuffer(mixer::kFormatMonoFloat, samples.data(), samples.size() * 4, rate);
}

void MixerTest::StartPlaying(std::int32_t source, std::int32_t buffer, int frames) {
    zbalSourcei(source, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStatic));
    zbalSourcei(source, mixer::kBuffer, buffer);
    zbalSourcePlay(source);
    // Play alone leaves the source waiting; this mix makes it playing and also moves its read
    // position.
    device->Render(frames);
}

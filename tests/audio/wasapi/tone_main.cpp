// Plays a 1 kHz sine (amplitude 0.5, 2 s, mono 16-bit at 44100 Hz) through
// the mixer's output device and waits for it to finish.
//   --expect-endpoint   the device must be the WASAPI device
//   --expect-null       the device must be the null fall-back
// Exit code 0 when the device was the expected one and the sound finished.

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const char* expect = argc > 1 ? argv[1] : "";
    bool wantEndpoint = std::strcmp(expect, "--expect-endpoint") == 0;
    bool wantNull = std::strcmp(expect, "--expect-null") == 0;
    // A stale error must not send a good open to the null device.
    Mixer_SetProcessError(mixer::kInvalidOperation);

    AudioMixer_Create();
    ALCdevice_struct* device = zbalcOpenDevice(nullptr);
    MixerContext* context = zbalcCreateContext(device);
    zbalcMakeContextCurrent(context);
    std::printf("device %s: format 0x%x, %u Hz, %d channels, %d bytes per sample\n", device->KindName(),
                device->format, device->sampleRate, device->outputChannels, device->BytesPerSample());

    const int rate = 44100, frames = rate * 2;
    std::vector<std::int16_t> tone(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        tone[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::lround(16384.0 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / rate)));
    std::int32_t buffer = 0, source = 0;
    zbalGenBuffers(1, &buffer);
    zbalBufferData(buffer, mixer::kFormatMono16, tone.data(), frames * 2, rate);
    zbalGenSources(1, &source);
    zbalSourcei(source, mixer::kNonSpatial, 1);
    zbalSourcei(source, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStatic));
    zbalSourcei(source, mixer::kBuffer, buffer);
    zbalSourcePlay(source);
    int error = zbalGetError();

    auto start = std::chrono::steady_clock::now();
    std::int32_t state = 0;
    for (;;) {
        zbalGetSourcei(source, mixer::kSourceState, &state);
        if (state == static_cast<std::int32_t>(mixer::kStateStopped)) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sound %s after %.2f s\n", state == static_cast<std::int32_t>(mixer::kStateStopped) ? "finished" : "hung",
                seconds);

    // The end of the sound is still in the endpoint buffer: let it play out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool isWasapi = std::strcmp(device->KindName(), "wasapi") == 0;
    bool isNull = std::strcmp(device->KindName(), "null") == 0;
    zbalcCloseDevice(device);
    context->SetDevice(nullptr);
    zbalcMakeContextCurrent(nullptr);
    zbalcDestroyContext(context);
    AudioMixer_Destroy();

    bool ok = state == static_cast<std::int32_t>(mixer::kStateStopped) && seconds > 1.8 && error == 0;
    if (wantEndpoint && !isWasapi) ok = false;
    if (wantNull && !isNull) ok = false;
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

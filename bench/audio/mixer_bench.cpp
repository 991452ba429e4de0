// N looping mono 16-bit 44.1 kHz voices, at pitch 1.0 and 1.37, mixed to
// 48 kHz stereo float in 480-frame blocks: nanoseconds per voice-frame of
// this mixer (memory device) and of OpenAL Soft (loopback device), the
// ratio between them, voices per core, and allocations per block on the
// mixing thread in steady state (must be 0).

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"
#include "audio/mixer/effects/Effects.h"

#include <benchmark/benchmark.h>

#if VORREL_BENCH_OPENAL
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

// ---- allocation counter ----------------------------------------------------------
static std::atomic<long long> g_allocations{0};
// Replaces the global operator new, so the count covers C++ allocations on whichever thread makes
// them. Relaxed order is enough because the total is only compared before and after a loop. A
// zero-byte request asks malloc for 1 byte, since malloc(0) may return null and that would be
// taken for a failure.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the malloc above must go back through free, so both the plain and the sized form are
// replaced along with new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kBlock = 480;
constexpr int kRate = 44100;

// At 441 Hz one period is 44100 / 441 = 100 samples, so the buffer holds 441 whole periods and its
// end meets its start without a click. The peak of 8000 stays well inside 16 bits.
std::vector<std::int16_t> MakeTone() {
    std::vector<std::int16_t> tone(kRate);  // one second, loops cleanly at 441 Hz
    for (int i = 0; i < kRate; ++i)
        tone[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 441.0 * i / kRate)));
    return tone;
}

// Built on the first call and shared by later runs of both mixers, so they play identical samples.
const std::vector<std::int16_t>& Tone() {
    static const std::vector<std::int16_t> tone = MakeTone();
    return tone;
}

// Voice i sits on a circle around the listener so every voice is panned.
void VoicePosition(int i, float* x, float* z) {
    // Steps of 0.7 radians on a radius of 3: voice 0 is at (0, -3), voice 1 at about (1.93,
    // -2.29), and nine voices make nearly a full turn.
    float a = static_cast<float>(i) * 0.7f;
    *x = 3.0f * std::sin(a);
    *z = -3.0f * std::cos(a);
}

// A main bus with eight effects in its slots (no idle ones).
class EffectBus : public MixerBus {
public:
    // The numbers are effect types, listed in processing order. The rate and channel count must
    // match the 48 kHz stereo device that RunMixer opens.
    EffectBus() {
        for (int type : {4, 3, 7, 9, 8, 11, 6, 5}) m_effects.push_back(AudioEffect_Create(type, nullptr, {48000, 2}));
    }
    // Works in place: each effect reads what the one before it wrote, so the order in the
    // constructor shapes the sound.
    void ProcessEffects(float* samples, int channels, int frames) override {
        for (auto& e : m_effects) e->Process(samples, channels, frames);
    }

private:
    std::vector<std::shared_ptr<AudioEffect>> m_effects;
};

// Renders on the benchmark thread itself through a memory device, so the timed loop holds no
// waiting for real audio hardware. The range arguments are the voice count and the pitch in
// percent.
void RunMixer(benchmark::State& state, bool withEffects) {
    const int voices = static_cast<int>(state.range(0));
    const float pitch = static_cast<float>(state.range(1)) / 100.0f;
    Mixer_FlushDenormals();
    AudioMixer_Create();
    // The mixer is given only a pointer to this local bus, so it must be detached before the
    // function returns.
    EffectBus effectBus;
    if (withEffects) AudioMixer_Get()->SetMainBus(&effectBus);
    ALCdevice_memory device(mixer::kFormatStereoFloat, 48000);
    MixerContext* context = zbalcCreateContext(&device);
    zbalcMakeContextCurrent(context);
    std::int32_t buffer = 0;
    zbalGenBuffers(1, &buffer);
    // The size is in bytes: 44100 samples of 2 bytes make 88200.
    zbalBufferData(buffer, mixer::kFormatMono16, Tone().data(), static_cast<std::int64_t>(Tone().size() * 2), kRate);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(voices));
    zbalGenSources(voices, ids.data());
    for (int i = 0; i < voices; ++i) {
        std::int32_t s = ids[static_cast<std::size_t>(i)];
        float x, z;
        VoicePosition(i, &x, &z);
        zbalSource3f(s, mixer::kPosition, x, 0.0f, z);
        zbalSourcef(s, mixer::kPitch, pitch);
        // A small gain keeps the sum of up to 1024 voices low: one voice peaks at about 8000 /
        // 32768 * 0.01 = 0.0024 before distance and panning.
        zbalSourcef(s, mixer::kGain, 0.01f);
        zbalSourcei(s, mixer::kLooping, 1);
        zbalSourcei(s, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStatic));
        zbalSourcei(s, mixer::kBuffer, buffer);
        // Spreads the start points so the voices do not run in phase. 997 shares no factor with
        // 44100, so no two of these voices start on the same sample; voice 45 wraps to 44865 -
        // 44100 = 765.
        zbalSourcef(s, mixer::kSampleOffset, static_cast<float>((i * 997) % kRate));
    }
    zbalSourcePlayv(voices, ids.data());
    for (int i = 0; i < 20; ++i) device.Render(kBlock);  // warm up: blocks sized, sources playing

    // Read after the warm-up, so allocations made during setup and the first blocks stay out of
    // the figure.
    long long allocations = g_allocations.load();
    float sink = 0.0f;
    for (auto _ : state) {
        const float* out = device.RenderFloat(kBlock);
        sink += out[0];
    }
    benchmark::DoNotOptimize(sink);
    double blocks = static_cast<double>(state.iterations());
    // An average over the timed blocks: 3 allocations in 1000 blocks would show as 0.003, so even
    // a rare one is visible.
    state.counters["allocs_per_block"] = static_cast<double>(g_allocations.load() - allocations) / blocks;
    // An inverted rate is time divided by work. With 64 voices a block is 64 * 480 = 30720
    // voice-frames, so a block of 30.72 µs gives 1 ns.
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(blocks * voices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    // The context goes while its device is still in scope, and the bus is detached before the
    // mixer is destroyed and the local bus ends.
    zbalcMakeContextCurrent(nullptr);
    zbalcDestroyContext(context);
    AudioMixer_Get()->SetMainBus(nullptr);
    AudioMixer_Destroy();
}

void BM_Mixer(benchmark::State& state) { RunMixer(state, false); }
void BM_MixerEightEffects(benchmark::State& state) { RunMixer(state, true); }

#if VORREL_BENCH_OPENAL
// Mirrors RunMixer step by step with the same tone, positions, pitch, gain and start offsets, so
// that the two times can be compared.
void BM_OpenALSoft(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const float pitch = static_cast<float>(state.range(1)) / 100.0f;
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !render) {
        state.SkipWithError("no loopback device");
        return;
    }
    ALCdevice* device = openLoopback(nullptr);
    // Key and value pairs closed by a single 0. The mono source count asks for room for this run's
    // voices, up to 1024.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 48000, ALC_MONO_SOURCES, voices, ALC_STEREO_SOURCES, 0, 0};
    ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
    if (!context) {
        if (device) alcCloseDevice(device);
        state.SkipWithError("no loopback context");
        return;
    }
    alcMakeContextCurrent(context);
    // The same interpolation as this mixer: linear.
    ALint linear = -1;
    // Resamplers are found by name because their indices are not fixed. If none matches, linear
    // stays -1 and the sources keep the library's default.
    if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
        auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
        for (ALint i = 0; name && i < count; ++i)
            if (std::string(name(AL_RESAMPLER_NAME_SOFT, i)).find("Linear") != std::string::npos) linear = i;
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, Tone().data(), static_cast<ALsizei>(Tone().size() * 2), kRate);
    std::vector<ALuint> ids(static_cast<std::size_t>(voices));
    alGenSources(voices, ids.data());
    // There is no return here: after SkipWithError the timed loop runs no iterations, and the
    // clean-up below still happens.
    if (alGetError() != AL_NO_ERROR) {
        state.SkipWithError("could not make the sources");
    }
    for (int i = 0; i < voices; ++i) {
        ALuint s = ids[static_cast<std::size_t>(i)];
        float x, z;
        VoicePosition(i, &x, &z);
        alSource3f(s, AL_POSITION, x, 0.0f, z);
        alSourcef(s, AL_PITCH, pitch);
        alSourcef(s, AL_GAIN, 0.01f);
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_SAMPLE_OFFSET, (i * 997) % kRate);
        if (linear >= 0) alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, linear);
    }
    alSourcePlayv(voices, ids.data());
    std::vector<float> out(kBlock * 2);
    for (int i = 0; i < 20; ++i) render(device, out.data(), kBlock);
    float sink = 0.0f;
    for (auto _ : state) {
        render(device, out.data(), kBlock);
        sink += out[0];
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ns_per_voice_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * voices * kBlock,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Sources go before the buffer, because a buffer still attached to a source cannot be deleted.
    // The context must likewise be gone before its device is closed.
    alSourceStopv(voices, ids.data());
    alDeleteSources(voices, ids.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
#endif

// Keeps each run's time per block to print the comparison after the runs.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    // Failed runs and aggregates are left out, so the tables in main use only measured iterations.
    // The accumulated time is in seconds for the whole run, hence the division by iterations. The
    // base call keeps the normal console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e9;  // ns per block
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Benchmark arguments are integers, so pitch is given in percent: 137 means 1.37.
const int kVoices[] = {64, 256, 1024};
const int kPitches[] = {100, 137};

}  // namespace

int main(int argc, char** argv) {
    for (int v : kVoices)
        for (int p : kPitches) {
            // The names here are also lookup keys: the library appends the arguments, giving for
            // example mixer/64/100, and the tables below rebuild the same string.
            benchmark::RegisterBenchmark("mixer", BM_Mixer)->Args({v, p})->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("mixer_8fx", BM_MixerEightEffects)
                ->Args({v, p})
                ->Unit(benchmark::kMicrosecond);
#if VORREL_BENCH_OPENAL
            benchmark::RegisterBenchmark("openal_soft", BM_OpenALSoft)->Args({v, p})->Unit(benchmark::kMicrosecond);
#endif
        }
    benchmark::Initialize(&argc, argv);
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-8s %-6s %14s %14s %10s %16s\n", "voices", "pitch", "mixer ns/vf", "OpenAL ns/vf", "ratio",
                "voices per core");
    for (int v : kVoices)
        for (int p : kPitches) {
            std::string args = "/" + std::to_string(v) + "/" + std::to_string(p);
            auto ours = reporter.times.find("mixer" + args);
            // A run that was filtered out on the command line or failed has no entry, and its row
            // is skipped.
            if (ours == reporter.times.end()) continue;
            double nsPerVoiceFrame = ours->second / (static_cast<double>(v) * kBlock);
            // One second of one voice is 48000 frames. A 64-voice block of 307200 ns is 10 ns per
            // voice-frame, so a core carries 1e9 / (10 * 48000), about 2083 voices.
            double voicesPerCore = 1e9 / (nsPerVoiceFrame * 48000.0);
            auto theirs = reporter.times.find("openal_soft" + args);
            if (theirs != reporter.times.end()) {
                double theirNs = theirs->second / (static_cast<double>(v) * kBlock);
                std::printf("%-8d %-6.2f %14.2f %14.2f %9.2fx %16.0f\n", v, p / 100.0, nsPerVoiceFrame, theirNs,
                            theirNs / nsPerVoiceFrame, voicesPerCore);
            } else {
                std::printf("%-8d %-6.2f %14.2f %14s %10s %16.0f\n", v, p / 100.0, nsPerVoiceFrame, "-", "-", voicesPerCore);
            }
        }
    std::printf("ratio = OpenAL Soft time / mixer time (above 1: the mixer is faster)\n");
    std::printf(
        "\nWith eight effects on the main bus (lowpass, highpass, peak, shelves, compressor, tremolo, reverb):\n");
    std::printf("%-8s %-6s %16s %16s\n", "voices", "pitch", "voices per core", "with 8 effects");
    for (int v : kVoices)
        for (int p : kPitches) {
            std::string args = "/" + std::to_string(v) + "/" + std::to_string(p);
            auto plain = reporter.times.find("mixer" + args);
            auto fx = reporter.times.find("mixer_8fx" + args);
            if (plain == reporter.times.end() || fx == reporter.times.end()) continue;
            // The effects' cost is spread over the voices, so it weighs most at low counts. If
            // effects raise that 307200 ns block to 407200 ns, the figure falls from about 2083 to
            // about 1572.
            auto perCore = [&](double ns) { return 1e9 / (ns / (static_cast<double>(v) * kBlock) * 48000.0); };
            std::printf("%-8d %-6.2f %16.0f %16.0f\n", v, p / 100.0, perCore(plain->second), perCore(fx->second));
        }
    return 0;
}

// Streamed sounds and the voice pool:
// - decode throughput of a 3-minute stereo Ogg Vorbis file through the
//   stream decoder (16384-byte entries) next to a plain Tremor read loop and
//   the oggdec tool (whole-process run) on the same file;
// - main-thread time of playing that streamed sound next to a short WAV
//   held in memory (the decoding happens on the workers);
// - 64 streamed voices at pitch 4.0 mixed in real time by threaded workers:
//   blocks in which a voice waited for data ("starved", must be 0), median
//   and minimum of five repetitions;
// - library shut-down after a voice count of 10^4, 10^5 and 10^6 (linear).

#include "audio/lib/Zbal.h"
#include "audio/lib/ZbalStreams.h"
#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

#include <benchmark/benchmark.h>
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kLongOgg = VORREL_BENCH_LONG_OGG;

void QuietLog(int, const char*) {}

void StartLibrary(bool threaded) {
    static const ZBAL_LoggerFunctions logger{QuietLog};
    ZBAL_SetLogger(&logger);
    ZBAL_SetDecoderThreaded(threaded);
    ZBAL_Init();
    MixerContext* c = zbalcGetCurrentContext();
    zbalcCloseDevice(c->device);
    c->SetDevice(new ALCdevice_memory(mixer::kFormatStereoFloat, 48000));
}

void BM_DecodeStreamDecoder(benchmark::State& state) {
    std::vector<std::uint8_t> block(16384);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        zbal::VorbisFileStream s(kLongOgg);
        s.Open();
        while (s.GetState() == zbal::kStreamReady) {
            BufferQueueEntry entry(block.data(), block.size(), 0);
            s.DecodeBlock(&entry);
            bytes += static_cast<std::int64_t>(entry.FilledBytes());
        }
        s.Close();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeStreamDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodePlainTremor(benchmark::State& state) {
    std::vector<char> block(16384);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(kLongOgg.c_str(), "rb");
        OggVorbis_File vf;
        if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
            state.SkipWithError("cannot open the file");
            return;
        }
        int section = 0;
        for (long r; (r = ov_read(&vf, block.data(), static_cast<int>(block.size()), &section)) > 0;) bytes += r;
        ov_clear(&vf);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodePlainTremor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeOggdecProcess(benchmark::State& state) {
    const std::string command = "oggdec -Q -o /dev/null '" + kLongOgg + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("oggdec is not there");
            return;
        }
}
BENCHMARK(BM_DecodeOggdecProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Playing, then stopping at once: the main thread's share of a play.
void PlayCost(benchmark::State& state, bool streamed) {
    StartLibrary(true);
    std::int32_t sound = -1;
    std::vector<std::uint32_t> wav;
    if (streamed) {
        ZBAL_StreamCreate(kLongOgg.c_str(), 1, &sound);
    } else {
        // 0.1 s of 16-bit mono at 48 kHz, with the length word.
        const std::uint32_t data = 9600;
        wav.assign(1 + (44 + data) / 4, 0);
        auto* b = reinterpret_cast<std::uint8_t*>(wav.data() + 1);
        wav[0] = 44 + data;
        const std::uint8_t header[44] = {'R', 'I', 'F',  'F',  0x4C, 0x25, 0,   0,    'W',  'A', 'V',
                                         'E', 'f', 'm',  't',  ' ',  16,   0,   0,    0,    1,   0,
                                         1,   0,   0x80, 0xBB, 0,    0,    0,   0x77, 1,    0,   2,
                                         0,   16,  0,    'd',  'a',  't',  'a', 0x80, 0x25, 0,   0};
        std::copy(header, header + 44, b);
        ZBAL_BufferSoundCreate(b + 44, 0, 2, 48000, 0, static_cast<std::int32_t>(data), 0, &sound);
    }
    AudioPlayOptions o;
    o.sound = sound;
    for (auto _ : state) {
        std::uint32_t id = 0;
        ZBAL_AudioPlay(&o, &id);
        state.PauseTiming();
        ZBAL_AudioStop(static_cast<std::int32_t>(id));
        ZBAL_Tick();
        state.ResumeTiming();
    }
    ZBAL_Quit();
}
void BM_PlayStreamedOgg(benchmark::State& state) { PlayCost(state, true); }
void BM_PlayWavInMemory(benchmark::State& state) { PlayCost(state, false); }
BENCHMARK(BM_PlayStreamedOgg)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_PlayWavInMemory)->Unit(benchmark::kMicrosecond)->Iterations(200);

// 64 streamed voices at pitch 4: each 10 ms block is rendered on time and
// every voice must have data for it. Each repetition is 300 blocks (19,200
// voice blocks); the aggregates give the median and the minimum.
void BM_SixtyFourStreamsAtPitchFour(benchmark::State& state) {
    StartLibrary(true);
    std::int32_t sound = -1;
    ZBAL_StreamCreate(kLongOgg.c_str(), 1, &sound);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 64; ++i) {
        AudioPlayOptions o;
        o.sound = sound;
        o.pitch = 4.0;
        std::uint32_t id = 0;
        ZBAL_AudioPlay(&o, &id);
        ids.push_back(id);
    }
    ZBAL_Tick();
    MixerContext* c = zbalcGetCurrentContext();
    auto* device = static_cast<ALCdevice_memory*>(c->device);
    // Time for the workers to fill the first blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::int64_t starved = 0, blocks = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < 100; ++b) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            device->RenderFloat(480);
            ++blocks;
            PlatformLockGuard guard(c->lock);
            for (MixerSource* s : c->sources)
                if (s->sourceType == mixer::kTypeStreaming && s->state == mixer::kStateWaiting) ++starved;
            if (b % 2 == 0) {
                c->lock.Leave();
                ZBAL_Tick();
                c->lock.Enter();
            }
        }
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["starved_voice_blocks"] = static_cast<double>(starved);
    ZBAL_Quit();
}
BENCHMARK(BM_SixtyFourStreamsAtPitchFour)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseRealTime();

// Voice count n, then the library's shut-down.
void BM_QuitAfterVoiceCount(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        StartLibrary(false);
        ZBAL_EngineSetNumVoices(static_cast<std::int32_t>(state.range(0)));
        state.ResumeTiming();
        ZBAL_Quit();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_QuitAfterVoiceCount)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

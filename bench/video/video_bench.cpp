// The video player's main-thread cost per game frame: a 1280 x 720, 30 fps
// VP8 clip with Vorbis sound played in a loop by a 60 fps game (each
// iteration is one game frame: the draw's frame read, converted to RGBA,
// then the frame step), next to ffmpeg decoding the same clip to nothing
// in one thread (whole process, per clip frame). The aim: at most 2 ms per
// game frame. Sound is off (no audio library): the cost measured is the
// decoding and conversion the frame pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "runtime/MainLoop.h"
#include "video/VideoPlayer.h"

namespace {

void BM_PlayerGameFrame60(benchmark::State& state) {
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_CommandLine.audioOff = true;
    VideoPlayer_ResetForTests();
    VideoPlayer_Open(VORREL_BENCH_CLIP);
    VideoPlayer* p = VideoPlayer_Get();
    if (!p || p->state.load() != VIDEO_STATE_PLAYING) {
        state.SkipWithError("the clip did not open");
        return;
    }
    p->loop = true;
    std::vector<uint8_t> pixels(size_t(p->width) * p->height * 4);
    g_FrameTiming.deltaTime = 1000000 / 60;
    int64_t fresh = 0;
    for (auto _ : state) {
        if (VideoPlayer_ReadFrame(pixels.data(), p->width, p->height) == VIDEO_FRAME_NEW) ++fresh;
        VideoPlayer_Update();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["new_frames"] = double(fresh);
    VideoPlayer_ResetForTests();
}
BENCHMARK(BM_PlayerGameFrame60)->Unit(benchmark::kMillisecond)->Iterations(600);

// ffmpeg's own decode of the clip (10 s, 300 frames): the time per clip frame.
void BM_FfmpegDecodePerClipFrame(benchmark::State& state) {
    const std::string command = std::string(VORREL_BENCH_FFMPEG) + " -hide_banner -loglevel error -threads 1 -i " +
                                VORREL_BENCH_CLIP + " -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / 300.0);
    }
}
BENCHMARK(BM_FfmpegDecodePerClipFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

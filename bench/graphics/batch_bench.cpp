// Rectangles per second through the primitive batch on the null device, and
// draw calls per frame: 10^5 rectangles per frame with one texture, and with
// a render-state change every 100. The reference is copying the same vertex
// bytes (what the batch must at least do), measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BatchScene.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/host/NullDevice.h"
#include "runtime/MainLoop.h"

namespace {

constexpr int32_t kRectangles = 100000;

void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    g_MainLoopSettings.timingMethod = 0;
}

void Rectangles(benchmark::State& state, int32_t every) {
    StartNullGraphics();
    NullDevice& dev = NullDevice_Get();
    BatchScene_Frame(kRectangles, every);  // grows the staging buffer and the ring
    const uint64_t before = dev.drawCount;
    for (auto _ : state) BatchScene_Frame(kRectangles, every);
    state.SetItemsProcessed(state.iterations() * kRectangles);
    state.counters["draws/frame"] = double(dev.drawCount - before) / double(state.iterations());
}

void BM_Rectangles_OneTexture(benchmark::State& state) { Rectangles(state, 0); }
void BM_Rectangles_StateChangeEvery100(benchmark::State& state) { Rectangles(state, 100); }

// Reference: writing the 6 x 24 bytes of every rectangle.
void BM_Reference_VertexCopy(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(kRectangles) * 6 * 24, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRectangles);
}

BENCHMARK(BM_Rectangles_OneTexture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rectangles_StateChangeEvery100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_VertexCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A 640 x 480 frame (the same pattern run.sh gives the imaging library)
// quantised: learning and the palette (NeuQuant), then the search of every
// pixel, and the fixed palette's index of every pixel for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "assets/GifRecorder.h"
#include "assets/NeuQuant.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

const std::vector<uint32_t>& Frame() {
    static std::vector<uint32_t> frame = [] {
        std::vector<uint32_t> f(size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t r = uint32_t(x * 255 / kWidth), g = uint32_t(y * 255 / kHeight),
                               b = uint32_t((x * y) & 255);
                f[size_t(y) * kWidth + x] = 0xFF000000u | b << 16 | g << 8 | r;
            }
        return f;
    }();
    return frame;
}

void BM_NeuQuantFrame(benchmark::State& state) {
    const std::vector<uint32_t>& f = Frame();
    std::vector<uint8_t> raster(f.size());
    for (auto _ : state) {
        NeuQuant q(f.data(), int32_t(f.size()));
        q.Quantise();
        for (size_t i = 0; i < f.size(); ++i)
            raster[i] = uint8_t(q.Search((f[i] >> 16) & 255, (f[i] >> 8) & 255, f[i] & 255));
        benchmark::DoNotOptimize(raster.data());
    }
}
BENCHMARK(BM_NeuQuantFrame)->Unit(benchmark::kMillisecond);

void BM_FixedPaletteFrame(benchmark::State& state) {
    const std::vector<uint32_t>& f = Frame();
    std::vector<uint8_t> raster(f.size());
    for (auto _ : state) {
        for (size_t i = 0; i < f.size(); ++i)
            raster[i] = uint8_t(Gif_FixedIndex(f[i] & 255, (f[i] >> 8) & 255, (f[i] >> 16) & 255));
        benchmark::DoNotOptimize(raster.data());
    }
}
BENCHMARK(BM_FixedPaletteFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

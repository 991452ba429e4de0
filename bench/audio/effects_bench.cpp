// Bus effects: each type's cost per frame on 480-frame stereo blocks at
// 48 kHz, and the denormal tail: an impulse, then 30 s of silence through
// the reverb, the delay and a full EQ, where no block may cost more than
// twice the median block (decaying tails must not turn subnormal and slow).

#include "audio/mixer/MixerServices.h"
#include "audio/mixer/effects/Effects.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 480;
constexpr int kChannels = 2;

std::vector<float> Noise(int frames) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(static_cast<std::size_t>(frames * kChannels));
    for (float& s : v) s = d(rng);
    return v;
}

const char* kNames[effects::kTypeCount] = {"bitcrusher", "delay", "gain",    "highpass", "lowpass",   "reverb",
                                           "tremolo",    "peak",  "hishelf", "loshelf",  "eq(empty)", "compressor"};

void BM_Effect(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    auto effect = AudioEffect_Create(type, nullptr, {48000, kChannels});
    const std::vector<float> source = Noise(kBlock * 100);
    std::vector<float> block(static_cast<std::size_t>(kBlock * kChannels));
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
        at = (at + block.size()) % source.size();
        effect->Process(block.data(), kChannels, kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetLabel(kNames[type]);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Effect)->DenseRange(0, effects::kTypeCount - 1)->Unit(benchmark::kMicrosecond);

// A full EQ (the script EQ's eight bands) with its bands kept alive here.
struct FullEq {
    std::vector<std::shared_ptr<AudioEffect>> bands;
    std::shared_ptr<AudioEffect> eq;
    FullEq() {
        eq = AudioEffect_Create(effects::kEq, nullptr, {});
        const int types[8] = {3, 9, 7, 7, 7, 7, 8, 4};
        for (int i = 0; i < 8; ++i) {
            bands.push_back(AudioEffect_Create(types[i], nullptr, {}));
            static_cast<effects::EQEffect&>(*eq).SetBand(i, bands.back());
        }
    }
};

bool DenormalTail(const char* name, AudioEffect& effect) {
    std::vector<float> block(static_cast<std::size_t>(kBlock * kChannels), 0.0f);
    block[0] = block[1] = 1.0f;
    std::vector<double> ns;
    const int blocks = 30 * 48000 / kBlock;
    for (int b = 0; b < blocks; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        effect.Process(block.data(), kChannels, kBlock);
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
        std::fill(block.begin(), block.end(), 0.0f);
    }
    // The first blocks warm the caches.
    std::vector<double> steady(ns.begin() + 10, ns.end());
    std::vector<double> sorted = steady;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // The worst block of each second, median over the run: single scheduler
    // hiccups do not count, a slow tail does.
    std::vector<double> worstPerSecond;
    for (std::size_t i = 0; i + 100 <= steady.size(); i += 100)
        worstPerSecond.push_back(*std::max_element(steady.begin() + static_cast<std::ptrdiff_t>(i),
                                                   steady.begin() + static_cast<std::ptrdiff_t>(i + 100)));
    std::sort(worstPerSecond.begin(), worstPerSecond.end());
    const double worst = worstPerSecond[worstPerSecond.size() / 2];
    // The mean of each tenth of the run: a tail that turns subnormal shows
    // as later tenths costing more than the first.
    double tenths[10] = {};
    const std::size_t tenth = steady.size() / 10;
    for (int t = 0; t < 10; ++t) {
        for (std::size_t i = 0; i < tenth; ++i) tenths[t] += steady[t * tenth + i];
        tenths[t] /= static_cast<double>(tenth);
    }
    const double slowestTenth = *std::max_element(tenths, tenths + 10);
    const bool ok = worst <= 2.0 * median && slowestTenth <= 2.0 * tenths[0];
    std::printf(
        "%-8s median block %7.0f ns; worst block per second (median over seconds) %7.0f ns = %.2fx; "
        "slowest tenth of the run %.2fx the first; absolute worst %7.0f ns: %s\n",
        name, median, worst, worst / median, slowestTenth / tenths[0], sorted.back(), ok ? "ok" : "OVER 2x");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // As every mix thread does.
    const bool flushed = argc > 1 && std::string(argv[argc - 1]) == "--flush-denormals";
    if (flushed) {
        Mixer_FlushDenormals();
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nDenormal tail: an impulse, then 30 s of silence (denormals %s)\n",
                flushed ? "flushed as on mix threads" : "not flushed");
    bool ok = true;
    auto reverb = AudioEffect_Create(effects::kReverb, nullptr, {48000, kChannels});
    auto delay = AudioEffect_Create(effects::kDelay, nullptr, {48000, kChannels});
    FullEq eq;
    ok &= DenormalTail("reverb", *reverb);
    ok &= DenormalTail("delay", *delay);
    ok &= DenormalTail("eq", *eq.eq);
    return ok ? 0 : 1;
}

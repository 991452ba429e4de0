// Applies one bus effect to a raw file, as the mixer would: interleaved
// 32-bit float samples in blocks of 480 frames. Used by the effect model
// tests and by the benchmark that times the effects against SoX.
//   audio_effect_run TYPE RATE CHANNELS IN OUT [INDEX=VALUE ...]
// Parameters not given take their defaults. OUT may be "-" to only time the
// run (nothing is written).

#include "audio/mixer/effects/Effects.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s TYPE RATE CHANNELS IN OUT [INDEX=VALUE ...]\n", argv[0]);
        return 2;
    }
    const int type = std::atoi(argv[1]), rate = std::atoi(argv[2]), channels = std::atoi(argv[3]);
    const effects::EffectParameterList list = effects::EffectParameters(type);
    if (!list.rows || channels < 1 || channels > effects::kMaxChannels || rate <= 0) {
        std::fprintf(stderr, "bad type, rate or channel count\n");
        return 2;
    }
    std::vector<double> params;
    for (int i = 0; i < list.count; ++i) params.push_back(list.rows[i].defaultValue);
    for (int a = 6; a < argc; ++a) {
        const char* eq = std::strchr(argv[a], '=');
        const int index = std::atoi(argv[a]);
        if (!eq || index < 0 || index >= list.count) {
            std::fprintf(stderr, "bad parameter %s\n", argv[a]);
            return 2;
        }
        params[static_cast<std::size_t>(index)] = std::atof(eq + 1);
    }
    std::ifstream in(argv[4], std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[4]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(in.tellg());
    std::vector<float> samples(size / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const int frames = static_cast<int>(samples.size()) / channels;

    auto effect = AudioEffect_Create(type, params.data(), {rate, channels});
    const auto start = std::chrono::steady_clock::now();
    constexpr int kBlock = 480;
    for (int f = 0; f < frames; f += kBlock)
        effect->Process(samples.data() + static_cast<std::ptrdiff_t>(f) * channels, channels,
                        std::min(kBlock, frames - f));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%d frames in %.6f s: %.2f ns per frame\n", frames, seconds,
                 frames ? seconds * 1e9 / frames : 0.0);
    if (std::strcmp(argv[5], "-") != 0) {
        std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(static_cast<std::size_t>(frames) * channels * sizeof(float)));
        if (!out) return 1;
    }
    return 0;
}

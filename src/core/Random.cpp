/*
 * Draws pseudo-random numbers from one shared 16-word state. Real and integer draws both go
 * through Random_Next, so they advance the same sequence. Either seeding routine refills the words
 * and records the seed.
 */
#include "core/Random.h"

namespace {

uint32_t g_seed = 0;

RandomState Seeded16(uint32_t x) {
    RandomState s{};
    for (uint32_t& w : s.words) {
        // Only the upper 16 bits feed the next step: seed 0 gives words 38, 162 and so on.
        x = (x * 214013u + 2531011u) >> 16;
        w = x;
    }
    return s;
}

}  // namespace

RandomState g_RandomState = Seeded16(0);

uint32_t Random_Next() {
    uint32_t* s = g_RandomState.words;
    uint32_t i = g_RandomState.index & 15u;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15u];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15u];
    c ^= c >> 11;
    a = b ^ c;
    s[i] = a;
    const uint32_t d = a ^ ((a & 0xfed22169u) << 5);
    // Steps back one slot modulo 16, so 0 wraps to 15.
    i = (i + 15) & 15u;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_RandomState.index = i;
    return s[i];
}

double Random_Real(double x) {
    const double r = double(Random_Next()) * (1.0 / 4294967296.0);
    return x == 1.0 ? r : r * x;
}

int64_t Random_IntBelow(int64_t n) {
    const uint64_t r1 = Random_Next();
    const uint64_t r2 = Random_Next();
    const uint64_t v = ((r2 << 32) | r1) & 0x7fffffffffffffffull;
    // Tested after both draws, so a zero bound still advances the state by two.
    if (n == 0) return 0;
    // Unsigned negation keeps INT64_MIN defined; n = -5 yields -4 to 0.
    const uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    const int64_t m = int64_t(v % magnitude);
    return n < 0 ? -m : m;
}

void Random_Seed16(uint32_t seed) {
    g_RandomState = Seeded16(seed);
    g_seed = seed;
}

void Random_Seed31(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t& w : g_RandomState.words) {
        x = (x * 214013u + 2531011u) & 0x7fffffffu;
        w = x;
    }
    g_RandomState.index = 0;
    g_seed = seed;
}

uint32_t Random_GetSeed() { return g_seed; }

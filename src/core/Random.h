// The process-wide pseudo-random generator (WELL512a, 16-word state) of the
// script builtins and the shuffles. Main thread only.
#pragma once

#include <cstdint>

struct RandomState {
    uint32_t words[16];
    uint32_t index;  // 0..15
};

// The generator's state (an input recording saves and restores it).
extern RandomState g_RandomState;

// Advances the generator one step.
uint32_t Random_Next();
// A number in [0, x).
double Random_Real(double x);
// For n > 0 a number in [0, n-1], for n < 0 in [n+1, 0]; n = 0 gives 0.
int64_t Random_IntBelow(int64_t n);
// Fills the state from a seed and remembers it: the 16-bit rule keeps the
// high half of each congruential step, the 31-bit rule the low 31 bits.
void Random_Seed16(uint32_t seed);
void Random_Seed31(uint32_t seed);
// The seed last given to a seeding operation (0 at start).
uint32_t Random_GetSeed();

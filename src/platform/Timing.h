#pragma once
// The engine time base: microseconds since Timing_Init.

#include <cstdint>

// Takes the start reading of the time base. Called once at start-up; the
// first Timing_GetTime calls it when nobody has.
void Timing_Init();
// Engine time in microseconds since Timing_Init; never goes backwards.
std::int64_t Timing_GetTime();
// The raw time-base reading taken by Timing_Init (counter ticks).
std::int64_t Timing_GetStartValue();
// Suspends the calling thread for the given number of milliseconds.
void Platform_Sleep(std::uint32_t milliseconds);

#pragma once
// The engine time base (microseconds since Timing_Init), the thread sleep
// and the system timer period.

#include <cstdint>

// Takes the start reading of the time base. Called once at start-up; the
// first Timing_GetTime calls it when nobody has.
void Timing_Init();
// Engine time in microseconds since Timing_Init; never goes backwards.
std::int64_t Timing_GetTime();
// The raw time-base reading taken by Timing_Init (counter ticks).
std::int64_t Timing_GetStartValue();
// Ticks per second of the raw counter, the one the system's presentation
// times are given in; 0 when the system does not say.
std::int64_t Timing_CounterFrequency();
// Suspends the calling thread for the given number of milliseconds.
void Platform_Sleep(std::uint32_t milliseconds);
// Waits about `micros` microseconds on the calling thread's own timer
// (Windows: a waitable timer per thread, made on first use).
void Platform_WaitMicros(std::int64_t micros);

// The shortest and longest period (milliseconds) the system timer can be
// set to; false when the system does not say.
bool Platform_TimerPeriodRange(std::int32_t* minimum, std::int32_t* maximum);
// Asks the system timer for a period in milliseconds; false when refused.
// Each period begun is ended with the same value.
bool Platform_TimerBeginPeriod(std::int32_t milliseconds);
void Platform_TimerEndPeriod(std::int32_t milliseconds);

#pragma once
// The time-base arithmetic and the precise sleep, written against an
// injectable clock so that pacing can be checked with a fake one.

#include <cstdint>

// Microseconds for a counter difference at a counter frequency, computed as
// quotient and remainder so that no intermediate product overflows (at
// 10 MHz the plain product would overflow after about 10.7 days). A
// frequency of 0 means the difference already is in microseconds.
int64_t TimeBase_CounterToMicros(int64_t elapsed, int64_t frequency);

// When a timer that fires once a period is due next (microseconds of one
// clock): a period after it was last due, so the time a firing takes adds
// nothing; a period after now for the first (lastDue 0), or when that
// schedule fell more than a period behind (or ahead, after a change of the
// period), rather than firing the missed periods back to back.
int64_t TimeBase_NextPeriodDue(int64_t lastDue, int64_t now, int64_t period);

// The clock a sleep reads and waits on.
struct SleepClock {
    int64_t (*now)();              // microseconds
    void (*wait)(int64_t micros);  // a coarse wait (timer resolution)
    // How late the coarse waits woke lately (microseconds, a maximum that
    // decays), kept by the precise sleep; null keeps none.
    int64_t* lateness = nullptr;
};
// The engine's clock: Timing_GetTime and the thread's waitable timer, with
// a lateness record of the calling thread.
SleepClock SleepClock_Engine();

// Longest sleep, microseconds.
constexpr int64_t kTimingSleepLimit = 3000000;

// Sleeps `micros` (at most 3 s). Not precise: one coarse wait. Precise: a
// coarse wait, then a spin on the clock until the end. The spin is at most
// the last `marginMs`: with a lateness record, only as long as the coarse
// waits have lately woken late (and 100 us more), so an idle game spends
// little of each frame spinning, also on a busy machine; without one, the
// whole milliseconds before the margin are waited and the margin is spun.
void Timing_SleepWith(const SleepClock& clock, int64_t micros, bool precise, int32_t marginMs);
// The same on the engine clock.
void Timing_Sleep(int64_t micros, bool precise, int32_t marginMs);

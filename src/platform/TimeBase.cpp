#include "platform/TimeBase.h"

#include <algorithm>

#include "platform/Timing.h"

int64_t TimeBase_CounterToMicros(int64_t elapsed, int64_t frequency) {
    if (frequency <= 0) return elapsed;
    const int64_t seconds = elapsed / frequency;
    const int64_t rest = elapsed % frequency;
    return seconds * 1000000 + rest * 1000000 / frequency;
}

int64_t TimeBase_NextPeriodDue(int64_t lastDue, int64_t now, int64_t period) {
    const int64_t next = lastDue + period;
    if (lastDue == 0 || next < now - period || next > now + period) return now + period;
    return next;
}

namespace {

// Spun beyond the coarse waits' recent lateness, microseconds.
constexpr int64_t kSpinGuard = 100;

int64_t EngineNow() { return Timing_GetTime(); }

}  // namespace

SleepClock SleepClock_Engine() {
    thread_local int64_t lateness = 0;
    return SleepClock{EngineNow, Platform_WaitMicros, &lateness};
}

void Timing_SleepWith(const SleepClock& clock, int64_t micros, bool precise, int32_t marginMs) {
    if (micros <= 0) return;
    micros = std::min(micros, kTimingSleepLimit);
    if (!precise) {
        clock.wait(micros);
        return;
    }
    const int64_t start = clock.now();
    const int64_t end = start + micros;
    // A negative margin (display_set_sleep_margin(-5)) would sleep past the end.
    const int64_t margin = std::max<int32_t>(marginMs, 0);
    if (clock.lateness) {
        int64_t& lateness = *clock.lateness;
        const int64_t spin = std::min(margin * 1000, std::max<int64_t>(lateness, 0) + kSpinGuard);
        const int64_t coarse = micros - spin;
        if (coarse > 0) {
            clock.wait(coarse);
            const int64_t late = clock.now() - start - coarse;
            // A late wake counts at once; an early record fades by an eighth a sleep.
            lateness = std::clamp<int64_t>(std::max(late, lateness - lateness / 8), 0, kTimingSleepLimit);
        }
    } else {
        const int64_t ms = std::max<int64_t>(0, (micros - margin * 1000) / 1000);
        if (ms > 0) clock.wait(ms * 1000);
    }
    for (;;) {
        const int64_t now = clock.now();
        // A clock that went backwards ends the spin as well.
        if (now < start || now >= end) break;
    }
}

void Timing_Sleep(int64_t micros, bool precise, int32_t marginMs) {
    Timing_SleepWith(SleepClock_Engine(), micros, precise, marginMs);
}

// The time base's arithmetic and the precise sleep against a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/TimeBase.h"

namespace {

// At 10 MHz the plain product elapsed * 1,000,000 passes INT64_MAX after
// about 10.7 days of counting.
TEST(TimeBase, CounterToMicrosNeverOverflows) {
    const int64_t tenMHz = 10000000;
    const struct {
        int64_t elapsed, frequency, micros;
    } cases[] = {
        {0, tenMHz, 0},
        {15, tenMHz, 1},
        {tenMHz, tenMHz, 1000000},
        {11LL * 86400 * tenMHz + 5, tenMHz, 11LL * 86400 * 1000000},   // 11 days
        {3650LL * 86400 * tenMHz, tenMHz, 3650LL * 86400 * 1000000},  // ten years
        {3579545LL * 3 + 1, 3579545, 3000000},                       // an odd frequency
        {123456, 0, 123456},                                         // tick count: already microseconds
    };
    for (const auto& c : cases) EXPECT_EQ(TimeBase_CounterToMicros(c.elapsed, c.frequency), c.micros) << c.elapsed;
}

// A timer that fires once a period keeps its schedule: the time a frame
// takes after a firing does not push the next one later (the wallpaper's
// frames ran at half the game's speed when it did). 16,667 us is 60 a second.
TEST(TimeBase, APeriodicTimerIsDueAPeriodAfterItWasLastDue) {
    const int64_t p = 16667;
    const struct {
        int64_t lastDue, now, due;
    } cases[] = {
        {0, 5000, 5000 + p},                       // the first arming
        {100000, 100000 + 9000, 100000 + p},       // armed 9 ms into the frame
        {100000, 100000 + p + 3000, 100000 + p},   // a long frame: due at once
        {100000, 100000 + 3 * p, 100000 + 4 * p},  // far behind: from now
        {100000, 100000 - 2 * p, 100000 - p},      // far ahead (the period grew): from now
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeBase_NextPeriodDue(c.lastDue, c.now, p), c.due) << c.lastDue << " " << c.now;
    // Frames that each take 12 ms fire every period, not every 28.7 ms.
    int64_t due = TimeBase_NextPeriodDue(0, 0, p);
    for (int frame = 1; frame <= 60; ++frame) due = TimeBase_NextPeriodDue(due, due + 12000, p);
    EXPECT_EQ(due, 61 * p);
}

// A clock that advances only when waited on or read.
struct FakeClock {
    static int64_t now;
    static int64_t reads;
    static std::vector<int64_t> waits;
    static int64_t Now() {
        ++reads;
        return now += 100;  // each read takes 100 µs of spinning
    }
    static void Wait(int64_t micros) {
        waits.push_back(micros);
        now += micros;
    }
    static void Reset() {
        now = 1000000;
        reads = 0;
        waits.clear();
    }
};
int64_t FakeClock::now = 0;
int64_t FakeClock::reads = 0;
std::vector<int64_t> FakeClock::waits;

TEST(PreciseSleep, CoarseWaitUpToTheMarginThenSpin) {
    const SleepClock clock{FakeClock::Now, FakeClock::Wait};
    const struct {
        int64_t micros;
        bool precise;
        int32_t margin;
        std::vector<int64_t> waits;
        bool spins;
    } cases[] = {
        {0, true, 10, {}, false},
        {-5, false, 10, {}, false},
        {5000000, false, 10, {3000000}, false},  // at most 3 s
        {8000, true, 10, {}, true},              // inside the margin: spin only
        {25500, true, 10, {15000}, true},        // 15 whole ms before the last 10
        {5000000, true, 1, {2999000}, true},
        {16666, true, -5, {16000}, true},  // a negative margin counts as 0
        {16666, true, 1, {15000}, true},   // the 1 ms timer period's margin
    };
    for (const auto& c : cases) {
        FakeClock::Reset();
        const int64_t start = FakeClock::now;
        Timing_SleepWith(clock, c.micros, c.precise, c.margin);
        EXPECT_EQ(FakeClock::waits, c.waits) << c.micros;
        if (c.spins) {
            const int64_t slept = FakeClock::now - start;
            const int64_t wanted = c.micros < kTimingSleepLimit ? c.micros : kTimingSleepLimit;
            EXPECT_GE(slept, wanted) << c.micros;
            EXPECT_LT(slept, wanted + 300) << c.micros;
        }
    }
}

// With a lateness record the coarse wait runs up to how late the waits
// have lately woken, so a frame spins about that long rather than the
// whole margin (an idle game's spin was most of its processor time on a
// busy machine); the spin never exceeds the margin, and a late wake is
// learnt at once.
TEST(PreciseSleep, TheSpinFollowsHowLateTheWaitsWake) {
    static int64_t late = 0;  // how late each coarse wait wakes
    static std::vector<int64_t> waits;
    struct LateClock {
        static int64_t Now() { return FakeClock::now += 10; }
        static void Wait(int64_t micros) {
            waits.push_back(micros);
            FakeClock::now += micros + late;
        }
    };
    const struct {
        const char* name;
        int64_t late;
        int32_t margin;
        int64_t lastWait;  // the coarse wait of the tenth sleep
        bool onTime;       // the tenth sleep ends within 100 us of its end
    } cases[] = {
        {"a precise timer", 0, 10, 16666 - 110, true},
        {"Wine's timer, 300 us late", 300, 10, 16666 - 410, true},
        {"a busy machine's, 4 ms late", 4000, 10, 16666 - 4110, true},
        {"later than the margin", 4000, 1, 16666 - 1000, false},
    };
    for (const auto& c : cases) {
        late = c.late;
        int64_t lateness = 0;
        const SleepClock clock{LateClock::Now, LateClock::Wait, &lateness};
        for (int i = 0; i < 10; ++i) {
            waits.clear();
            FakeClock::Reset();
            const int64_t start = FakeClock::now;
            Timing_SleepWith(clock, 16666, true, c.margin);
            if (i < 9) continue;
            ASSERT_EQ(waits.size(), 1u) << c.name;
            EXPECT_EQ(waits[0], c.lastWait) << c.name;
            const int64_t slept = FakeClock::now - start;
            EXPECT_GE(slept, 16666) << c.name;
            if (c.onTime) {
                EXPECT_LT(slept, 16666 + 100) << c.name;
            }
        }
    }
}

// A clock that steps backwards during the spin ends it instead of hanging.
TEST(PreciseSleep, ClockGoingBackwardsEndsTheSpin) {
    static int64_t t = 0;
    t = 500000;
    const SleepClock clock{[]() { return t -= 10; }, [](int64_t) {}};
    Timing_SleepWith(clock, 2000, true, 10);
    SUCCEED();
}

}  // namespace

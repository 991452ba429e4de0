// The game clock, pacing arithmetic and the main loop pass with a fake
// time base.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "FakeWorld.h"
#include "core/GarbageCollector.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/MainLoop.h"
#ifndef _WIN32
#include "platform/host/HostTiming.h"
#endif
#include "runtime/AudioHooks.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/SubsystemHooks.h"
#include "runtime/WindowHooks.h"
#include "vm/VMServices.h"

namespace {

// Time is in microseconds and stands still unless a test moves it. Sleeps are recorded but do not
// advance it, so tests can work out exact waits.
struct FakeClock {
    int64_t now = 5000000;
    std::vector<int64_t> sleeps;
    std::vector<bool> presents;
    int frames = 0;
};
// The hooks capture nothing and reach the running test's clock through this pointer, which is
// valid between SetUp and TearDown.
FakeClock* g_clock = nullptr;

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = &clock;
        // The resets come first; done after the assignments below, they would wipe the fake hooks
        // again.
        MainLoopHooks_Reset();
        FrameHooks_Reset();
        SubsystemHooks_Reset();
        g_MainLoopHooks.now = [] { return g_clock->now; };
        g_MainLoopHooks.sleep = [](int64_t us, bool) { g_clock->sleeps.push_back(us); };
        g_GraphicsHooks.endFrame = [](bool present) {
            g_clock->presents.push_back(present);
            return g_clock->now;
        };
        // The PreviousPositions phase serves as the mark of a frame, so the count tells frames
        // from passes that ran none.
        g_FrameHooks.phaseBegin = [](FramePhase p) {
            if (p == FramePhase::PreviousPositions) ++g_clock->frames;
        };
        g_MainLoopSettings = MainLoopSettings();
        g_FrameTiming = FrameTiming();
        g_GameClock.pacing = true;
        GameSpeed_Set(0);
        world = std::make_unique<FakeWorld>();
        g_Game.running = true;
        // Comes after the fake time base is in place, so that the loop's timing starts from the
        // fake time and not from the real one.
        MainLoop_ResetTiming();
    }
    void TearDown() override {
        g_Game.running = false;
        world.reset();
        // The hooks read through g_clock, so they are taken out before the pointer is cleared.
        MainLoopHooks_Reset();
        FrameHooks_Reset();
        SubsystemHooks_Reset();
        g_MainLoopSettings = MainLoopSettings();
        g_FrameTiming = FrameTiming();
        g_GameClock.pacing = true;
        GameSpeed_Set(0);
        g_clock = nullptr;
    }
    FakeClock clock;
    std::unique_ptr<FakeWorld> world;
};

// The wait is the slot less the time used: 1000000 / 60 gives 16666, and 6666 used leaves 10000.
// The negative elapsed time would give 6 s at rate 1, which the upper limit cuts to 1 s.
TEST(PacingArithmetic, SlotWaitIsClampedAndNeverNegative) {
    struct Case {
        bool pacing;
        int32_t rate;
        int64_t elapsed, wait;
    } cases[] = {
        {true, 60, 0, 16666},
        {true, 60, 6666, 10000},
        {true, 60, 20000, 0},        // the frame overran its slot
        {true, 1, -5000000, 1000000},  // never longer than a second
        {true, 0, 0, 0},             // a rate below 1 gives no wait
        {false, 60, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainLoop_SlotWait(c.pacing, c.rate, c.elapsed), c.wait) << c.rate << " " << c.elapsed;
}

// Whole milliseconds less the margin are slept: 16666 µs is 16 ms, and 16 - 10 = 6. The 3 s limit
// applies before the margin, hence 3000 - 10 = 2990.
TEST(PacingArithmetic, PreciseSleepSpinsOnlyTheLastMargin) {
    struct Case {
        int64_t micros;
        int32_t margin;
        int64_t sleepMs;
    } cases[] = {
        {8000, 10, 0},          // shorter than the margin: all spin
        {16666, 10, 6},
        {16666, 0, 16},
        {16666, -5, 16},        // a negative margin never sleeps past the end
        {5000000, 10, 2990},    // at most 3 s
        {-5, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainLoop_CoarseSleepMs(c.micros, c.margin), c.sleepMs) << c.micros << " " << c.margin;
}

TEST(PacingArithmetic, LoopSleepsThroughTheRuntimesCoarseSleep) {
#ifdef _WIN32
    GTEST_SKIP() << "the sleeps are recorded by the test host's stand-in";
#else
    std::vector<int64_t> coarse;
    MainLoopHooks_Reset();
    g_MainLoopSettings = MainLoopSettings();
    g_MainLoopSettings.threadTimerSleep = true;
    HostTiming_RecordSleeps(&coarse);
    g_MainLoopHooks.sleep(2500, false);
    // A 5 s request is cut to 3 s.
    g_MainLoopHooks.sleep(5000000, false);
    g_GameOptions.sleepMargin = 1;
    g_MainLoopHooks.sleep(3000, true);  // 2 ms asleep, the last one spun
    // A zero wait records no sleep, so the four calls leave three entries.
    g_MainLoopHooks.sleep(0, false);
    // Recording stops before the vector goes out of scope, as the host would otherwise keep a
    // pointer to it.
    HostTiming_RecordSleeps(nullptr);
    g_MainLoopSettings = MainLoopSettings();
    g_GameOptions.sleepMargin = 10;
    EXPECT_EQ(coarse, (std::vector<int64_t>{2500, 3000000, 2000}));
#endif
}

// 144 / 60 = 2.4 gives 2, 170 / 60 = 2.83 gives 3, and the tie at 2.5 goes down to 2. INT32_MAX is
// the answer when the rates give no usable count, so it can never look like few blanks.
TEST(PacingArithmetic, BlanksPerFrameRoundsToTheNearerWholeNumberTieDown) {
    struct Case {
        double refresh;
        int32_t rate, blanks;
    } cases[] = {
        {60, 60, 1}, {60, 10, 6}, {150, 60, 2} /* 2.5 */, {144, 60, 2}, {100, 30, 3}, {170, 60, 3},
        {0.5, 60, INT32_MAX}, {0, 60, INT32_MAX}, {60, 0, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainLoop_BlanksPerFrame(c.refresh, c.rate), c.blanks) << c.refresh << "/" << c.rate;
}

TEST(PacingArithmetic, FramePeriodTakesSpeedsBelowOneAsOne) {
    EXPECT_EQ(MainLoop_FramePeriod(60), 16666);
    // The fraction is dropped before dividing: 60.9 counts as 60, where a direct division would
    // give 16420.
    EXPECT_EQ(MainLoop_FramePeriod(60.9), 16666);
    EXPECT_EQ(MainLoop_FramePeriod(0.5), 1000000);
    EXPECT_EQ(MainLoop_FramePeriod(0), 1000000);
    EXPECT_EQ(MainLoop_FramePeriod(-3), 1000000);
}

TEST_F(MainLoopTest, WithoutTargetSpeedAndPacingOffTheSpeedComesFromTheClockStep) {
    g_MainLoopSettings.timingMethod = 2;
    g_GameClock.pacing = false;
    EXPECT_EQ(GameSpeed_Get(), 30.0);
    MainLoop_Tick();
    clock.now += 25000;
    MainLoop_Tick();
    // The clock moved 25000 µs between the passes, and 1000000 / 25000 = 40. With no speed set,
    // the target rate is still 60.
    EXPECT_EQ(GameSpeed_Get(), 40.0);
    EXPECT_EQ(g_FrameTiming.targetRate, 60);
    EXPECT_FALSE(g_FrameTiming.pacingActive);
    EXPECT_TRUE(clock.sleeps.empty());  // timing method 2 never sleeps
}

TEST_F(MainLoopTest, PacedClockStepsAFixedAmountWhateverThePassTook) {
    GameSpeed_Set(60);
    for (int64_t took : {1000, 50000, 3}) {
        clock.now += took;
        MainLoop_Tick();
        EXPECT_EQ(g_GameClock.frameTime.load(), 16666);
    }
    EXPECT_EQ(GameSpeed_Get(), 60.0);
    // A speed from a broken game file steps at most 10^9 µs, never overflowing.
    struct Case {
        double speed;
        // Unlike the frame period, the clock step does not raise slow speeds to 1: 0.5 gives
        // 2000000 µs. 1e-30 would ask for 10^36, far beyond 64 bits, and is cut to the limit;
        // infinity divides to 0.
        int64_t step;
    } cases[] = {{30, 33333}, {0.5, 2000000}, {1e-30, 1000000000}, {INFINITY, 0}};
    for (const Case& c : cases) EXPECT_EQ(MainLoop_ClockStep(c.speed), c.step) << c.speed;
    GameSpeed_Set(1e-30);
    const int64_t before = g_GameClock.lastTime.load();
    MainLoop_Tick();
    // The game clock advanced by the capped step although the time base stood still.
    EXPECT_EQ(g_GameClock.lastTime.load() - before, 1000000000);
}

TEST_F(MainLoopTest, SwapChainPacesWhenFewBlanksPerFrameElseTheLoopSleeps) {
    g_MainLoopSettings.timingMethod = 1;
    g_MainLoopSettings.refreshRate = 60;
    GameSpeed_Set(60);
    MainLoop_Tick();
    EXPECT_EQ(g_FrameTiming.vsyncInterval, 1);
    ASSERT_FALSE(clock.sleeps.empty());
    // One blank per frame lets the swap chain do the waiting, so the loop asks for a sleep of 0.
    EXPECT_EQ(clock.sleeps.back(), 0);

    GameSpeed_Set(10);  // six blanks per frame: the loop sleeps instead
    // Starting the frame at the present time makes the elapsed time zero, so the full slot of
    // 1000000 / 10 = 100000 µs is waited.
    g_FrameTiming.frameStart = clock.now;
    MainLoop_Tick();
    EXPECT_EQ(clock.sleeps.back(), 100000);

    // A refresh rate below 1 skips the swap-chain rule: the sleep paces.
    g_MainLoopSettings.refreshRate = 0;
    GameSpeed_Set(60);
    g_FrameTiming.frameStart = clock.now;
    MainLoop_Tick();
    EXPECT_EQ(clock.sleeps.back(), 16666);
}

TEST_F(MainLoopTest, FpsChangesOnlyWhenTheTimeBaseCrossesAWholeSecond) {
    clock.now = 7000000;
    MainLoop_ResetTiming();
    for (int i = 0; i < 5; ++i) {
        clock.now += 100000;
        MainLoop_Tick();
    }
    EXPECT_EQ(g_FrameTiming.fps, 0);
    clock.now = 8000001;
    MainLoop_Tick();
    // The five passes from 7.1 s to 7.5 s become the rate once the clock passes 8 s. The pass that
    // crosses the second counts as the first frame of the new one.
    EXPECT_EQ(g_FrameTiming.fps, 5);
    EXPECT_EQ(g_FrameTiming.framesThisSecond, 1);
}

TEST_F(MainLoopTest, PendingRoomSwitchSuppressesThePresentOfItsFrame) {
    world->AddType({{EV_STEP, 0}});
    world->AddInstance(0);
    MainLoop_Tick();
    ASSERT_EQ(clock.presents.size(), 1u);
    EXPECT_TRUE(clock.presents[0]);
    // With drawing disabled the frame still ends through the endFrame hook, but with present
    // false.
    g_Game.drawEnabled = false;
    MainLoop_Tick();
    EXPECT_FALSE(clock.presents[1]);
    g_Game.drawEnabled = true;
}

TEST_F(MainLoopTest, NoFrameRunsWithoutARoomAndNothingWhileTheGameIsNotRunning) {
    CRoom* room = g_CurrentRoom;
    g_CurrentRoom = nullptr;
    MainLoop_Tick();
    EXPECT_EQ(clock.frames, 0);
    g_CurrentRoom = room;
    MainLoop_Tick();
    EXPECT_EQ(clock.frames, 1);
    g_Game.running = false;
    MainLoop_Tick();
    EXPECT_EQ(clock.frames, 1);
}

// The collector's share of a paced frame: the period less what the frame
// used so far, less the previous frame's work after its collector step.
TEST_F(MainLoopTest, CollectorSpareLeavesRoomForTheWorkAfterTheStep) {
    struct Case {
        const char* name;
        bool pacing;
        int64_t work, stepStart, stepDuration;
        int64_t expected;
    };
    const Case cases[] = {
        {"not pacing", false, 0, 0, -1, -1},
        {"no step yet", true, 10000, 6000, -1, 16666 - 1000},
        {"3 ms of work after the step", true, 10000, 6000, 1000, 16666 - 1000 - 3000},
        {"the step ended the work", true, 7000, 6000, 1000, 16666 - 1000},
        {"work shorter than the step's end", true, 5000, 6000, 1000, 16666 - 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_FrameTiming.pacingActive = c.pacing;
        g_FrameTiming.targetRate = 60;
        g_FrameTiming.frameStart = clock.now - 1000;
        g_FrameTiming.frameWorkTime = c.work;
        g_FrameTiming.collectorStepStart = c.stepStart;
        g_FrameTiming.collectorStepDuration = c.stepDuration;
        EXPECT_EQ(MainLoop_CollectorSpare(), c.expected);
    }
}

TEST_F(MainLoopTest, AFrameRecordsWhenItsCollectorStepRan) {
    // A collection asks the root providers for their roots: 700 µs pass there.
    static bool stepped;
    // A static keeps its value when the test is repeated in one process, so it is set anew here.
    stepped = false;
    const GCRootProvider slowRoots = [] {
        // Time passes on the first call alone, so the step measures exactly 700 µs however often
        // the provider is asked.
        if (!stepped) g_clock->now += 700;
        stepped = true;
    };
    GC_AddRootProvider(slowRoots);
    GC_RequestCollect();
    MainLoop_Tick();
    GC_RemoveRootProvider(slowRoots);
    EXPECT_TRUE(stepped);
    EXPECT_EQ(g_FrameTiming.collectorStepDuration, 700);
    EXPECT_GE(g_FrameTiming.collectorStepStart, 0);
}

TEST_F(MainLoopTest, DeltaTimeIsWallClockBetweenPasses) {
    MainLoop_Tick();
    clock.now += 12345;
    MainLoop_Tick();
    EXPECT_EQ(g_FrameTiming.deltaTime, 12345);
}

TEST_F(MainLoopTest, PresentationStatisticsGiveDeltaTimeWithVsync) {
    g_MainLoopSettings.timingMethod = 3;
    static uint32_t count;
    static int64_t sync;
    count = 10;
    sync = 1000;
    g_GraphicsHooks.frameStatistics = [](uint32_t* c, int64_t* s) {
        *c = count;
        *s = sync;
        return true;
    };
    g_GraphicsHooks.performanceFrequency = [] { return int64_t(1000); };  // ticks of 1 ms
    GameSpeed_Set(50);
    MainLoop_Tick();
    // With no earlier statistics to compare, the target frame is used: 1000000 / 50 = 20000 µs.
    EXPECT_EQ(g_FrameTiming.deltaTime, 20000);  // first statistics: one target frame
    count = 12;
    sync = 1050;  // two presents in 50 ms
    MainLoop_Tick();
    // 50 ticks of 1 ms over 12 - 10 = 2 presents make 25 ms a frame. The fake clock has not moved,
    // so the value must come from the statistics.
    EXPECT_EQ(g_FrameTiming.deltaTime, 25000);
}

TEST_F(MainLoopTest, OccludedWallpaperRunsNoFramesAndSleepsAtLeastOneSecondForSlowSpeeds) {
    g_CommandLine.wallpaper = true;
    g_WindowHooks.occluded = [] { return true; };
    static int audio;
    audio = 0;
    g_AudioHooks.tick = [] { ++audio; };
    GameSpeed_Set(0.5);
    // Starting the counter at 59 lets a single pass find the window occluded, without running the
    // passes before it.
    g_FrameTiming.occlusionCounter = 59;
    MainLoop_Tick();
    EXPECT_TRUE(g_FrameTiming.occluded);
    EXPECT_EQ(clock.frames, 0);
    EXPECT_EQ(audio, 1);
    // Half a frame per second would mean a 2 s period, but speeds below 1 count as 1 here, so the
    // sleep is 1000000 µs. Audio is still ticked once in such a pass.
    EXPECT_EQ(clock.sleeps.back(), 1000000);
}

}  // namespace

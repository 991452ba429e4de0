/*
 * Runs one pass of the game loop at a time and keeps the clocks that pace it. A pass ticks the
 * real-time sources, advances the game clock, waits out the rest of the frame slot, runs and
 * presents a frame, then handles a room change and measures delta time. Times are in microseconds
 * and come from a replaceable hook, as does sleeping, so the pacing arithmetic stays separate from
 * the platform. The state persists between passes in g_GameClock and g_FrameTiming;
 * MainLoop_ResetTiming gives the frame timings a common starting point.
 */
#include "runtime/MainLoop.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gamedata/GameHeader.h"
#include "io/buffer/BufferTable.h"
#include "platform/CommandLine.h"
#include "platform/Jobs.h"
#include "platform/Lock.h"
#include "platform/Timing.h"
#include "runtime/AudioHooks.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Events.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/PlatformHooks.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"
#include "runtime/TimeSource.h"
#include "runtime/WindowHooks.h"
#include "vm/FrameArena.h"
#include "vm/VMServices.h"

GameClock g_GameClock;
FrameTiming g_FrameTiming;
MainLoopSettings g_MainLoopSettings;

namespace {

constexpr uint32_t kTimingWaitColour = 0xFF804040u;
// Longest fixed clock step (a speed of 0.001 frames per second): a tinier
// speed from a broken game file cannot overflow the clock.
constexpr int64_t kMaxClockStep = 1000000000;
constexpr int64_t kMaxSleep = 3000000;

int64_t DefaultNow() { return Timing_GetTime(); }

// The engine sleep: at most 3 s, through the runtime's coarse sleep; the
// precise form sleeps coarsely up to the sleep margin before the end and
// spins the rest.
void DefaultSleep(int64_t micros, bool precise) {
    if (micros <= 0) return;
    micros = std::min<int64_t>(micros, kMaxSleep);
    if (!precise) {
        MainLoop_SleepCoarse(micros);
        return;
    }
    const int64_t start = Timing_GetTime();
    const int64_t end = start + micros;
    const int64_t coarse = MainLoop_CoarseSleepMs(micros, g_GameOptions.sleepMargin);
    if (coarse > 0) MainLoop_SleepCoarse(coarse * 1000);
    // The spin also ends if the clock jumps back before start; otherwise it would last until the
    // clock caught up again.
    for (int64_t now = Timing_GetTime(); start <= now && now < end; now = Timing_GetTime()) {
    }
}

constexpr MainLoopHooks kDefaultHooks = {.now = DefaultNow, .sleep = DefaultSleep};

}  // namespace

void MainLoop_SleepCoarse(int64_t micros) {
    if (micros <= 0) return;
    micros = std::min<int64_t>(micros, kMaxSleep);
    if (g_MainLoopSettings.threadTimerSleep) Platform_WaitMicros(micros);
    else Platform_Sleep(static_cast<uint32_t>(micros / 1000));
}

namespace {

// Runs a group of steps; a script exception that escapes it is fatal.
template <typename F>
void Guarded(F&& steps) {
    try {
        steps();
    } catch (...) {
        Event_UnhandledException();
    }
}

void WaitForSlot(int64_t wait) {
    const MainLoopSettings& s = g_MainLoopSettings;
    if (!s.sleepPacingAllowed || s.timingMethod == 2) return;
    // With these two methods the presentation can do the waiting, through the vsync interval, in
    // place of a sleep.
    if ((s.timingMethod == 1 || s.timingMethod == 3) && !s.vblankTimingFailed) {
        g_FrameTiming.vsyncInterval = s.vsyncEnabled ? 1 : 0;
        if (g_GameClock.pacing.load()) {
            int32_t n = MainLoop_BlanksPerFrame(s.refreshRate, g_FrameTiming.targetRate);
            // At 60 Hz and a target of 30, n is 2: each frame is held for two blanks and the sleep
            // is dropped. A target of 10 gives 6, so the sleep stays, as it does for an unknown
            // refresh rate, which yields INT32_MAX. An n of 0, for a target far above the refresh
            // rate, leaves the interval as vsyncEnabled set it.
            if (n < 5) {
                g_FrameTiming.vsyncInterval = std::max(n, g_FrameTiming.vsyncInterval);
                wait = 0;
            }
        }
    }
    g_ProfilerHooks.markerBegin("TimingWait", kTimingWaitColour);
    // Pending jobs run in the frame's idle time.
    if (JobManager* jobs = JobManager_Get()) wait = jobs->WaitForJobs(wait, g_FrameTiming.frameNumber);
    if (wait != 0) wait = ScriptObjectPool_FreeIdle(wait);
    g_GraphicsHooks.vectorCacheUpkeep(g_FrameTiming.frameNumber);
    g_MainLoopHooks.sleep(wait, true);
    g_ProfilerHooks.markerEnd();
}

void MeasureDeltaTime() {
    FrameTiming& t = g_FrameTiming;
    int64_t now = g_MainLoopHooks.now();
    bool measured = false;
    if (g_MainLoopSettings.timingMethod == 3 && !g_MainLoopSettings.vblankTimingFailed) {
        uint32_t count = 0;
        int64_t sync = 0;
        // Only a new present with a later sync time counts as a sample. The differing counts also
        // keep the divisor below from being 0.
        if (g_GraphicsHooks.frameStatistics(&count, &sync) && count != t.lastPresentCount && sync > t.lastSyncTime) {
            int64_t frequency = g_GraphicsHooks.performanceFrequency();
            // The first sample has no earlier one to compare with, so the target rate supplies the
            // frame time, or 60 per second (16666) when there is none.
            if (t.lastSyncTime == -1) {
                t.measuredFrameTime = t.targetRate >= 1 ? 1000000 / t.targetRate : 1000000 / 60;
                t.lastSyncTime = sync;
                t.lastPresentCount = count;
            } else if (frequency > 0 && sync > 0 && t.lastSyncTime > 0) {
                // Unsigned wrap of the present counter still gives the number of
                // presents in between.
                uint32_t presents = count - t.lastPresentCount;
                // Ticks become microseconds, then an average per present: 333334 ticks at 10 MHz
                // are 33333, and over two presents 16666.
                t.measuredFrameTime = (sync - t.lastSyncTime) * 1000000 / frequency / int64_t(presents);
                t.lastSyncTime = sync;
                t.lastPresentCount = count;
            }
        }
        // A pass without a new sample reuses the last measured time.
        measured = t.vsyncInterval > 0 && t.measuredFrameTime >= 0;
    }
    if (measured) {
        t.deltaTime = t.measuredFrameTime;
    } else {
        int64_t lastEnd = t.lastFrameEnd;
        // Before any frame has ended, one nominal frame is assumed, so the first delta is not
        // measured from -1.
        if (lastEnd == -1) lastEnd = now - 1000000 / (t.targetRate >= 1 ? t.targetRate : 60);
        t.deltaTime = now - lastEnd;
    }
    // Stored in both cases, so a later switch from measured times to clock times does not see one
    // huge gap.
    t.lastFrameEnd = now;
}

}  // namespace

MainLoopHooks g_MainLoopHooks = kDefaultHooks;

void MainLoopHooks_Reset() { g_MainLoopHooks = kDefaultHooks; }

// ---- Game clock ------------------------------------------------------------------------

void GameSpeed_Set(double speed) {
    g_GameClock.targetSpeed.store(speed);
    // The clock restarts from now, so the first step after a speed change does not include time
    // from before it. A frame time of 0 makes GameSpeed_Get ignore it until the next pass stores
    // one.
    g_GameClock.lastTime.store(speed > 0 ? g_MainLoopHooks.now() : 0);
    g_GameClock.frameTime.store(0);
}

// While pacing, the answer is the requested speed; otherwise it is the rate of the last clock
// step, so 25000 gives 40. With no step recorded yet it is 30.
double GameSpeed_Get() {
    double target = g_GameClock.targetSpeed.load();
    if (target > 0 && g_GameClock.pacing.load()) return target;
    int64_t frameTime = g_GameClock.frameTime.load();
    if (frameTime >= 1) return 1000000.0 / double(frameTime);
    return 30.0;
}

// ---- Pacing arithmetic -----------------------------------------------------------------

int64_t MainLoop_SlotWait(bool pacing, int32_t targetRate, int64_t elapsed) {
    if (!pacing || targetRate < 1) return 0;
    float wait = 1000000.0f / float(targetRate) - float(elapsed);
    if (!(wait > 0.0f)) return 0;
    wait = std::trunc(wait);
    // The wait can pass one second only when elapsed is negative, which happens when the profiler
    // overhead subtracted in MainLoop_Tick exceeds the time passed.
    if (wait > 1000000.0f) wait = 1000000.0f;
    return static_cast<int64_t>(wait);
}

int32_t MainLoop_BlanksPerFrame(double refreshRate, int32_t targetRate) {
    if (!(refreshRate >= 1.0) || targetRate < 1) return INT32_MAX;
    double ratio = refreshRate / double(targetRate);
    double whole = std::floor(ratio);
    double frac = ratio - whole;
    // Rounds to the nearest whole number, with ties going down: 165 Hz at 60 is 2.75 and gives 3,
    // 75 Hz at 30 is 2.5 and gives 2.
    double n = frac > 1.0 - frac ? std::ceil(ratio) : whole;
    if (n >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(n);
}

// Time left in the current slot for the collector. Callers have to treat any negative value as no
// time: -1 means there is no pacing, and a late frame also goes below 0.
int64_t MainLoop_CollectorSpare() {
    const FrameTiming& t = g_FrameTiming;
    if (!t.pacingActive || t.targetRate <= 0) return -1;
    int64_t spare = int64_t{1000000} / t.targetRate - (g_MainLoopHooks.now() - t.frameStart);
    if (t.collectorStepDuration >= 0) {
        // Reserves time for the work that followed the last recorded collector step: a frame of
        // 12000 with a step at 7000 lasting 1000 keeps back 4000.
        const int64_t after = t.frameWorkTime - t.collectorStepStart - t.collectorStepDuration;
        if (after > 0) spare -= after;
    }
    return spare;
}

// Works on whole speeds, unlike MainLoop_ClockStep: 59.94 counts as 59 and gives 16949. Speeds
// below 1 and NaN give one second, and the upper limit keeps the period at 1 or more.
int64_t MainLoop_FramePeriod(double speed) {
    double whole = std::trunc(speed);
    if (!(whole >= 1.0)) whole = 1.0;
    if (whole > 1000000.0) whole = 1000000.0;
    return static_cast<int64_t>(1000000.0 / whole);
}

int64_t MainLoop_CoarseSleepMs(int64_t micros, int32_t marginMs) {
    micros = std::min<int64_t>(micros, kMaxSleep);
    // A negative margin (-sleepmargin -5) would sleep past the end.
    const int64_t margin = marginMs > 0 ? marginMs : 0;
    // The margin is left for the caller to spin: 10000 with a margin of 2 sleeps for 8 ms, and a
    // margin as long as the wait gives 0.
    const int64_t ms = (micros - margin * 1000) / 1000;
    return ms > 0 ? ms : 0;
}

// Fractional speeds count here: 59.94 gives 16683. NaN and negative speeds give 0, while a speed
// of 0 divides to infinity and is capped.
int64_t MainLoop_ClockStep(double speed) {
    const double step = std::trunc(1000000.0 / speed);
    if (!(step >= 0)) return 0;
    return step > double(kMaxClockStep) ? kMaxClockStep : static_cast<int64_t>(step);
}

int64_t ScriptObjectPool_FreeIdle(int64_t budget) { return std::max<int64_t>(budget, 0); }

void MainLoop_ResetTiming() {
    FrameTiming& t = g_FrameTiming;
    int64_t now = g_MainLoopHooks.now();
    t.frameStart = now;
    // The real-time sources' first pass measures from here: the start-up
    // before the game starts is not the game's time.
    t.passTime = now;
    t.secondStart = now;
    t.lastFrameEnd = now;
    t.fps = 0;
    t.framesThisSecond = 0;
    t.stopRequested = false;
}

// ---- One pass ----------------------------------------------------------------------------

void MainLoop_Tick() {
    FrameTiming& t = g_FrameTiming;
    GameClock& clock = g_GameClock;

    FrameArena_EndFrame();
    g_ProfilerHooks.beginFrame();

    // Pass timing and the real-time sources.
    int64_t now = g_MainLoopHooks.now();
    int64_t previous = t.passTime;
    t.passTime = now;
    // If the clock has gone backwards, the frame start follows it, so the elapsed time below does
    // not start out negative.
    t.frameStart = std::min(t.frameStart, now);
    // Real-time sources run before the wait and the running check, so they also advance in passes
    // that run no frame.
    TimeSource_TickRealTime(t.passTime - previous);

    // Game clock: a fixed step while pacing, real time otherwise.
    bool pacing = clock.pacing.load();
    double target = clock.targetSpeed.load();
    int64_t last = clock.lastTime.load();
    // While pacing, the clock moves exactly one step per pass, 16666 at a speed of 60, however
    // long the pass really took.
    int64_t clockTime = (target > 0 && pacing) ? last + MainLoop_ClockStep(target) : now;
    clock.frameTime.store(clockTime - last);
    clock.lastTime.store(clockTime);

    if (pacing) {
        double speed = std::trunc(GameSpeed_Get());
        // The upper bound is tested before the cast, since converting a double that does not fit
        // is undefined.
        t.targetRate = speed >= double(INT32_MAX) ? INT32_MAX : (speed > 0 ? static_cast<int32_t>(speed) : 0);
        t.pacingActive = true;
    } else {
        t.targetRate = 60;
        t.pacingActive = false;
    }

    // frameStart was set after the previous wait, so this is the time the previous frame's work
    // has already used of its slot.
    int64_t elapsed = t.passTime - t.frameStart;
    if (g_MainLoopSettings.profiling) elapsed -= g_MainLoopSettings.profilerOverhead;
    int64_t wait = MainLoop_SlotWait(pacing, t.targetRate, elapsed);
    t.lastSlotWait = wait;
    {
        const ProfileSection sample(PROFILE_SECTION_ROOM_SPEED_SYNC);
        WaitForSlot(wait);
    }

    if (!g_Game.running) {
        g_ProfilerHooks.endFrame();
        return;
    }

    // Frames per second.
    now = g_MainLoopHooks.now();
    t.frameStart = now;
    t.secondStart = std::min(t.secondStart, now);
    // The count is published when the clock enters a new whole second, not after a full second has
    // passed: from 4900000 to 5016000 is enough.
    if (now / 1000000 > t.secondStart / 1000000) {
        t.fps = t.framesThisSecond;
        t.framesThisSecond = 0;
        t.secondStart = now;
    }
    t.framesThisSecond += 1;
    t.frameNumber += 1;

    if (g_CommandLine.wallpaper) {
        t.occlusionCounter += 1;
        // A covered window is asked again every 10 passes instead of every 60, so being uncovered
        // is noticed after fewer passes.
        uint64_t every = t.occluded ? 10 : 60;
        if (t.occlusionCounter % every == 0) t.occluded = g_WindowHooks.occluded();
        // Nothing is drawn or stepped while covered, but audio keeps ticking, and the coarse sleep
        // of one frame period keeps the loop from spinning. This exit comes before the buffer lock
        // is taken.
        if (t.occluded) {
            g_AudioHooks.tick();
            g_ProfilerHooks.endFrame();
            g_MainLoopHooks.sleep(MainLoop_FramePeriod(GameSpeed_Get()), false);
            return;
        }
    }

    // Held across all three groups below. A return inside a lambda leaves only that lambda, so
    // leave carries the request out, and each exit after this point has to release the lock
    // itself.
    Buffer_FrameLock().Enter();
    bool leave = false;
    Guarded([&] {
        g_AudioHooks.tick();
        if (g_Game.debuggerPaused) {
            g_ProfilerHooks.endFrame();
            g_DebuggerHooks.tick();
            leave = true;
            return;
        }
        g_GraphicsHooks.displayReset();
        {
            const ProfileSection sample(PROFILE_SECTION_START_FRAME);
            g_GraphicsHooks.beginFrame();
        }
        // Without a running room (nothing was entered) there is no frame to run.
        if (g_CurrentRoom) {
            const ProfileSection sample(PROFILE_SECTION_DO_A_STEP);
            Frame_Run();
        }
        g_InputHooks.drawVirtualKeys();
        {
            const ProfileSection sample(PROFILE_SECTION_END_FRAME);
            // The argument is false while a room change is pending or drawing is disabled.
            t.presentTime = g_GraphicsHooks.endFrame(g_PendingRoom < 0 && g_Game.drawEnabled);
        }
        t.frameWorkTime = t.presentTime - t.frameStart;
    });
    if (leave) {
        Buffer_FrameLock().Leave();
        return;
    }
    Guarded([&] {
        // A relaunch request replaces whatever room was pending, and has to be placed before the
        // room change is processed to take effect in this pass.
        if (g_PlatformHooks.relaunchRequested()) g_PendingRoom = PENDING_ROOM_ABORT;
        if (Game_ProcessRoomChange()) {
            t.stopRequested = true;
            leave = true;
        }
    });
    if (leave) {
        Buffer_FrameLock().Leave();
        return;
    }
    // Delta time is measured after the room change, so the time spent on changing rooms is part of
    // it.
    Guarded([&] {
        g_ProfilerHooks.endFrame();
        g_DebuggerHooks.tick();
        MeasureDeltaTime();
    });
    Buffer_FrameLock().Leave();
}

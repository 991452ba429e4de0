// The game's main loop pass: the game clock behind the game speed, frame
// pacing (the wait for the frame's time slot and the idle work done while
// waiting), frames-per-second counting, one frame, the present, the pending
// room change and the measurement of delta_time.
#pragma once

#include <atomic>
#include <cstdint>

// ---- Game clock ------------------------------------------------------------------
// Read from other threads (audio, jobs): every field is atomic.
struct GameClock {
    std::atomic<double> targetSpeed{0.0};  // frames per second; 0 = none set
    std::atomic<bool> pacing{true};        // cleared only by timing method 2
    std::atomic<int64_t> lastTime{0};      // clock time of the previous pass, µs
    std::atomic<int64_t> frameTime{0};     // clock step of the previous pass, µs
};
extern GameClock g_GameClock;

void GameSpeed_Set(double speed);
// The one source of frames per second: the set speed while pacing, else
// 1,000,000 / the last clock step, else 30.
double GameSpeed_Get();

// ---- Pacing and frame-count state ---------------------------------------------------
struct FrameTiming {
    int64_t passTime = 0;
    int64_t frameStart = 0;
    int32_t targetRate = 60;
    bool pacingActive = true;
    int32_t vsyncInterval = 0;
    int64_t secondStart = 0;
    int32_t framesThisSecond = 0;
    int32_t fps = 0;
    int64_t frameNumber = 0;
    int64_t deltaTime = 0;
    int64_t lastFrameEnd = -1;
    int64_t frameWorkTime = 0;
    // The last collector step: when it started, from its frame's start, and
    // how long it took (-1 before the first step).
    int64_t collectorStepStart = 0;
    int64_t collectorStepDuration = -1;
    int64_t presentTime = 0;
    bool occluded = false;
    uint64_t occlusionCounter = 0;
    uint32_t lastPresentCount = 0;
    int64_t lastSyncTime = -1;
    int64_t measuredFrameTime = 0;
    // The wait chosen by the last pass, before idle work used it (µs).
    int64_t lastSlotWait = 0;
    // Set when the pending room change told the loop to stop.
    bool stopRequested = false;
};
extern FrameTiming g_FrameTiming;

// Settings that other subsystems own and the pass reads.
struct MainLoopSettings {
    int32_t timingMethod = 1;         // display_set_timing_method: 0..3
    bool sleepPacingAllowed = true;   // off while the wallpaper timer drives frames
    bool vblankTimingFailed = false;  // vertical-blank timing fell back to sleeping
    double refreshRate = 60.0;        // display refresh rate, Hz
    bool vsyncEnabled = true;
    bool profiling = false;
    int64_t profilerOverhead = 0;     // µs to leave out of the elapsed time
    // The coarse sleep waits on the thread's own timer (a window's run sets
    // it); otherwise it sleeps whole milliseconds.
    bool threadTimerSleep = false;
};
extern MainLoopSettings g_MainLoopSettings;

// The loop's time base and sleep (tests drive a clock of their own). The
// calls into subsystems around the loop are their domain tables
// (runtime/SubsystemHooks.h).
struct MainLoopHooks {
    // Microseconds of the time base. Default: the engine timer.
    int64_t (*now)();
    // Sleeps at most 3 s; the precise form sleeps coarsely up to the sleep
    // margin before the end and spins the rest. Default: the engine's
    // coarse sleep (MainLoop_SleepCoarse).
    void (*sleep)(int64_t micros, bool precise);
};
extern MainLoopHooks g_MainLoopHooks;
void MainLoopHooks_Reset();

// The engine's coarse sleep of the main thread (the sleep builtin and the
// loop's waits): at most 3 s, on the thread's own timer when
// g_MainLoopSettings.threadTimerSleep is set, else in whole milliseconds.
void MainLoop_SleepCoarse(int64_t micros);

// One pass of the main loop.
void MainLoop_Tick();
// Game load: frame start, second start and last frame end = now; fps and
// the frames of this second 0; the stop request cleared.
void MainLoop_ResetTiming();
// What the collector may still use of the frame while the loop paces
// frames (-1 when it does not): the frame's period less the time since the
// frame started, less the work the previous frame did after its collector
// step (drawing on and presenting, which this frame will do again).
int64_t MainLoop_CollectorSpare();
// The idle share of a wait left to freeing pooled script objects. Nothing is
// pooled: the whole budget is left (never negative).
int64_t ScriptObjectPool_FreeIdle(int64_t budget);

// ---- Pacing arithmetic --------------------------------------------------------------

// The wait for the slot: clamp(1,000,000 / targetRate - elapsed, 0, 1,000,000)
// in single precision; 0 without pacing or with a target rate below 1.
int64_t MainLoop_SlotWait(bool pacing, int32_t targetRate, int64_t elapsed);
// Vertical blanks per frame for a refresh rate and a target rate: the
// nearer whole number to refresh / target (a tie goes down). A refresh or
// target rate below 1 gives INT32_MAX (the swap chain cannot pace it).
int32_t MainLoop_BlanksPerFrame(double refreshRate, int32_t targetRate);
// Whole milliseconds a precise sleep of `micros` (at most 3 s) spends
// sleeping before it spins: what lies before the last `marginMs`.
int64_t MainLoop_CoarseSleepMs(int64_t micros, int32_t marginMs);
// The paced clock step: trunc(1,000,000 / speed) µs, at most 10^9 (a
// speed below 0.001 frames per second steps as that speed).
int64_t MainLoop_ClockStep(double speed);
// 1,000,000 / trunc(speed), a speed below 1 counting as 1.
int64_t MainLoop_FramePeriod(double speed);

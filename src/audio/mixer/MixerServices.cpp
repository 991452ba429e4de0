/*
 * Keeps the mixer's process-wide state in file-level variables and reaches the library above
 * through the installed hooks. Errors and the device-changed mark are stored by one side and taken
 * with an atomic exchange by the other, so one event is not handled twice. Pacing works in a pair:
 * ZBAL_SetLastMixTime records a base time and ZBAL_WaitForMixFrames measures clock frames from it.
 */
#include "audio/mixer/MixerServices.h"

#include "audio/mixer/MixerTypes.h"
#include "platform/Timing.h"

#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {
MixerHooks g_hooks{};
// Holds a single code: a later error overwrites one that nobody has taken yet.
std::atomic<std::uint32_t> g_lastError{0};
std::atomic<std::int64_t> g_lastMixTime{0};
std::atomic<std::int64_t> g_waitBase{0};
double g_waitCarry = 0.0;  // only the device thread waits
std::atomic<bool> g_deviceChanged{false};
std::atomic<bool> g_initialDevice{true};

void DefaultLog(int level, const char* text) {
    if (level == mixer::kLogError || level == mixer::kLogWarning) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}
}  // namespace

void Mixer_SetHooks(const MixerHooks& hooks) { g_hooks = hooks; }

void ZBAL_Log(int level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_hooks.log)
        g_hooks.log(level, text);
    else
        DefaultLog(level, text);
}

namespace mixer_detail {
void ReportFinished(const std::int32_t* ids, std::size_t count) {
    if (g_hooks.finishedSources) g_hooks.finishedSources(ids, count);
}
void CaptureMainMix(const float* samples, int channels, int frames) {
    if (g_hooks.captureMainMix) g_hooks.captureMainMix(samples, channels, frames);
}
}  // namespace mixer_detail

int zbalGetError() { return static_cast<int>(g_lastError.exchange(0)); }
void Mixer_SetProcessError(std::uint32_t code) { g_lastError.store(code); }

static const char* ErrorName(int code) {
    switch (code) {
    case mixer::kInvalidName: return "AL_INVALID_NAME";
    case mixer::kInvalidEnum: return "AL_INVALID_ENUM";
    case mixer::kInvalidValue: return "AL_INVALID_VALUE";
    case mixer::kInvalidOperation: return "AL_INVALID_OPERATION";
    case mixer::kOutOfMemory: return "AL_OUT_OF_MEMORY";
    default: return "unknown error";
    }
}

int ZBAL_CheckALError(const char* what, const char* file, const char* function, int line) {
    int code = zbalGetError();
    if (code != 0)
        ZBAL_Log(mixer::kLogError,
                 "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
                 code, ErrorName(code), what, file, function, line);
    return code;
}

std::int64_t Mixer_ClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t Mixer_GetLastMixTime() { return g_lastMixTime.load(); }
void Mixer_SetLastMixTimeValue(std::int64_t ns) { g_lastMixTime.store(ns); }

// The division is in integers, so only whole seconds move the base: 120000 frames at 48000 add 2
// s, while 1600 frames add nothing. A rate of 0 or less adds nothing and avoids the division.
void ZBAL_SetLastMixTime(std::int64_t ns, std::int64_t frames, std::int64_t rate) {
    g_waitBase.store(ns + (rate > 0 ? frames / rate : 0) * 1000000000LL);
}

// Converts the time since the base to frames and keeps the fraction for the next call, so rounding
// does not build up. At 48000 Hz, 33.51 ms is 1608.48 frames: a wait for 1600 returns 8 and
// carries 0.48.
int ZBAL_WaitForMixFrames(int frames, int rate) {
    if (rate <= 0) return 0;
    for (;;) {
        double x = static_cast<double>(Mixer_ClockNs() - g_waitBase.load()) / 1e9 * rate + g_waitCarry;
        double whole = std::trunc(x);
        if (whole >= frames) {
            g_waitCarry = x - whole;
            // A very long gap is capped to what an int can carry.
            double surplus = whole - frames;
            return surplus > 2147483647.0 ? 2147483647 : static_cast<int>(surplus);
        }
        Platform_Sleep(1);
    }
}

// The initial flag is cleared before the mark is raised, so a thread that consumes the mark
// already sees ZBAL_IsInitialDevice return false.
void ZBAL_SignalDeviceChanged() {
    g_initialDevice.store(false);
    g_deviceChanged.store(true);
}
bool ZBAL_ConsumeDeviceChanged() { return g_deviceChanged.exchange(false); }
bool ZBAL_IsInitialDevice() { return g_initialDevice.load(); }
// The carry is a plain double, so no thread may be inside ZBAL_WaitForMixFrames during this call.
void Mixer_ResetDeviceChangeState() {
    g_initialDevice.store(true);
    g_deviceChanged.store(false);
    g_waitCarry = 0.0;
}

// The control register belongs to the thread, so setting it on one thread does nothing for
// another. The OR keeps the rounding mode and exception masks as they were.
void Mixer_FlushDenormals() {
    // Flush-to-zero and denormals-are-zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

#include "platform/Timing.h"
#include "platform/Thread.h"
#include "platform/TimeBase.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace {
// Not in every MinGW's headers (the value Windows defines).
constexpr DWORD kHighResolutionTimer = 0x2;

std::atomic<bool> g_started{false};
std::int64_t g_startValue = 0;
std::int64_t g_frequency = 0;  // 0: no performance counter, tick count used

std::int64_t ReadCounter() {
    if (g_frequency != 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }
    return static_cast<std::int64_t>(GetTickCount64()) * 1000;
}
}  // namespace

void Timing_Init() {
    LARGE_INTEGER freq;
    g_frequency = (QueryPerformanceFrequency(&freq) && freq.QuadPart > 0) ? freq.QuadPart : 0;
    g_startValue = ReadCounter();
    g_started.store(true);
}

std::int64_t Timing_GetTime() {
    if (!g_started.load()) Timing_Init();
    std::int64_t elapsed = ReadCounter() - g_startValue;
    return TimeBase_CounterToMicros(elapsed, g_frequency);
}

std::int64_t Timing_CounterFrequency() {
    if (!g_started.load()) Timing_Init();
    return g_frequency;
}

std::int64_t Timing_GetStartValue() {
    if (!g_started.load()) Timing_Init();
    return g_startValue;
}

void Platform_Sleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

void Platform_WaitMicros(std::int64_t micros) {
    if (micros <= 0) return;
    // One manual-reset waitable timer per thread, made on first use, kept
    // for the thread's life and closed by the thread-exit call (thread-local
    // storage only holds the handle).
    static const std::int32_t exitKey =
        Thread_CreateExitKey([](void* handle) { CloseHandle(static_cast<HANDLE>(handle)); });
    thread_local HANDLE timer = nullptr;
    if (!timer) {
        // A high-resolution timer wakes within a fraction of a millisecond
        // where the system has them (Windows 10 1803 on); elsewhere the
        // flag is refused and the plain timer is used. Wine 8 accepts the
        // flag and wakes as late as with the plain timer (about 0.8 ms).
        timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | kHighResolutionTimer,
                                       TIMER_ALL_ACCESS);
        if (!timer) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
        if (timer) Thread_SetExitValue(exitKey, timer);
    }
    if (!timer) {
        Sleep(static_cast<DWORD>((micros + 999) / 1000));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -10 * micros;
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(static_cast<DWORD>((micros + 999) / 1000));
        return;
    }
    WaitForSingleObject(timer, INFINITE);
}

bool Platform_TimerPeriodRange(std::int32_t* minimum, std::int32_t* maximum) {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return false;
    const UINT limit = 0x7FFFFFFF;
    *minimum = static_cast<std::int32_t>(caps.wPeriodMin < limit ? caps.wPeriodMin : limit);
    *maximum = static_cast<std::int32_t>(caps.wPeriodMax < limit ? caps.wPeriodMax : limit);
    return true;
}

bool Platform_TimerBeginPeriod(std::int32_t milliseconds) {
    if (milliseconds <= 0) return false;
    return timeBeginPeriod(static_cast<UINT>(milliseconds)) == TIMERR_NOERROR;
}

void Platform_TimerEndPeriod(std::int32_t milliseconds) {
    if (milliseconds > 0) timeEndPeriod(static_cast<UINT>(milliseconds));
}

#include "platform/Timing.h"

#include <cerrno>
#include <atomic>
#include <time.h>

namespace {
std::atomic<std::int64_t> g_startValue{0};
std::atomic<bool> g_started{false};

// Monotonic clock reading in nanoseconds (the host's counter ticks).
std::int64_t ReadCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

void Timing_Init() {
    g_startValue.store(ReadCounter());
    g_started.store(true);
}

std::int64_t Timing_GetTime() {
    if (!g_started.load()) Timing_Init();
    return (ReadCounter() - g_startValue.load()) / 1000;
}

std::int64_t Timing_GetStartValue() {
    if (!g_started.load()) Timing_Init();
    return g_startValue.load();
}

void Platform_Sleep(std::uint32_t milliseconds) {
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal cuts the sleep short: sleep what is left of it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The host's sleeps already have millisecond resolution: one fixed period
// that is always granted.
bool Platform_TimerPeriodRange(std::int32_t* minimum, std::int32_t* maximum) {
    *minimum = 1;
    *maximum = 1;
    return true;
}

bool Platform_TimerBeginPeriod(std::int32_t) { return true; }

void Platform_TimerEndPeriod(std::int32_t) {}

void Platform_WaitMicros(std::int64_t micros) {
    if (micros <= 0) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(micros / 1000000);
    left.tv_nsec = static_cast<long>(micros % 1000000) * 1000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/*
 * Gives the program its clock and its sleeps from the monotonic clock, with hooks through which a
 * test can watch or replace them. Elapsed time is measured from one shared start value, which the
 * first reader sets if Timing_Init has not run. While a sleep recorder is set, both waiting
 * functions append microseconds to it and return at once.
 */
#include "platform/Timing.h"

#include "platform/host/HostTiming.h"

#include <cerrno>
#include <atomic>
#include <time.h>

namespace {
std::atomic<std::int64_t> g_startValue{0};
std::atomic<bool> g_started{false};
HostTimer g_timer;
std::vector<std::int64_t>* g_sleeps = nullptr;

// Monotonic clock reading in nanoseconds (the host's counter ticks).
std::int64_t ReadCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

void Timing_Init() {
    g_startValue.store(ReadCounter());
    // Set after the start value, so a thread that sees the flag also sees a valid start.
    g_started.store(true);
}

std::int64_t Timing_GetTime() {
    if (!g_started.load()) Timing_Init();
    // Nanoseconds to microseconds: 2,500,000 ticks after the start read as 2500.
    return (ReadCounter() - g_startValue.load()) / 1000;
}

// The monotonic clock counts nanoseconds.
std::int64_t Timing_CounterFrequency() { return 1000000000; }

std::int64_t Timing_GetStartValue() {
    if (!g_started.load()) Timing_Init();
    return g_startValue.load();
}

void Platform_Sleep(std::uint32_t milliseconds) {
    if (g_sleeps) return g_sleeps->push_back(std::int64_t(milliseconds) * 1000);
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // nanosleep needs tv_nsec below one second: 1500 ms becomes 1 s and 500,000,000 ns.
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal cuts the sleep short: sleep what is left of it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The host's sleeps already have millisecond resolution: by default one
// fixed period that is always granted.
bool Platform_TimerPeriodRange(std::int32_t* minimum, std::int32_t* maximum) {
    *minimum = g_timer.minimum;
    *maximum = g_timer.maximum;
    return true;
}

bool Platform_TimerBeginPeriod(std::int32_t milliseconds) {
    if (g_timer.calls) g_timer.calls->push_back("begin " + std::to_string(milliseconds));
    // A refused value of 0 means that no period is refused.
    return milliseconds != g_timer.refused || g_timer.refused == 0;
}

void Platform_TimerEndPeriod(std::int32_t milliseconds) {
    if (g_timer.calls) g_timer.calls->push_back("end " + std::to_string(milliseconds));
}

void HostTiming_SetTimer(const HostTimer& timer) { g_timer = timer; }

// The vector stays the caller's and must outlive its use here; null brings back real sleeping.
void HostTiming_RecordSleeps(std::vector<std::int64_t>* micros) { g_sleeps = micros; }

void Platform_WaitMicros(std::int64_t micros) {
    if (micros <= 0) return;
    if (g_sleeps) return g_sleeps->push_back(micros);
    timespec left{};
    left.tv_sec = static_cast<time_t>(micros / 1000000);
    left.tv_nsec = static_cast<long>(micros % 1000000) * 1000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

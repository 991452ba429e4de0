#include "platform/Timing.h"

#include <atomic>
#include <chrono>
#include <thread>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Test host: the system timer the stand-in reports, and a record of the
// sleeps asked of it in place of sleeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostTimer {
    std::int32_t minimum = 1, maximum = 1;  // the period range reported
    std::int32_t refused = 0;               // the period begin refuses (0: none)
    // When set, each begin and end appends "begin <ms>" / "end <ms>".
    std::vector<std::string>* calls = nullptr;
};
// The timer the period calls answer for; HostTimer{} is the default (one
// period of 1 ms, always granted).
void HostTiming_SetTimer(const HostTimer& timer);
// When set, Platform_Sleep and Platform_WaitMicros append the microseconds
// asked (a sleep of whole milliseconds as its microseconds) and return at
// once; null: they sleep again.
void HostTiming_RecordSleeps(std::vector<std::int64_t>* micros);

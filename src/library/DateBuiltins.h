// Date and time builtins: datetimes are days since 30 December 1899 with
// the time of day as the fraction, broken down in local time or UTC by the
// process-wide setting (date_set_timezone).
#pragma once

#include <cstdint>
#include <ctime>

// Registers the date_* builtins (once).
void Library_RegisterDateBuiltins();

// Breaks a datetime down by the zone setting; false for instants before
// 1 January 1970 or after the year 3000.
bool Date_BreakDown(double datetime, std::tm* out);
// Seconds since the epoch of broken-down fields (normalised as mktime does)
// by the zone setting; -1 before the epoch or after the year 3000.
int64_t Date_Build(std::tm* fields);
// The datetime of a count of seconds since the epoch.
double Date_FromSeconds(int64_t seconds);
bool Date_IsLeapYear(int64_t year);

// Date and time builtins. UTC conversions use the proleptic Gregorian
// calendar directly; local ones go through the C library.
#include "library/DateBuiltins.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/RValue.h"
#include "runtime/BuiltinVariables.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// The datetime value of second 0. Datetimes count days, with the time of day as the fraction.
constexpr double kEpochDay = 25569.0;
constexpr int64_t kSecondsPerDay = 86400;
// Inclusive limits, in seconds since the epoch, of what Date_BreakDown accepts. The lower one is
// 12 hours before the epoch.
constexpr int64_t kFirstBreakDown = -43200;
constexpr int64_t kLastBreakDown = 32536850399;
constexpr int64_t kLastBuild = 32503680000;  // 1 January 3000 00:00 UTC

// Division that rounds down, where C++ rounds towards zero: -1 / 86400 is 0 in C++ but -1 here.
// Seconds before the epoch thus belong to the preceding day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the very end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // The day within the March-based year; (153 * months + 2) / 5 gives the days in the months
    // since March without a table. For 1 January that is (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 shifts the origin to 1970. For 1970-01-01, era is
    // 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same eras and March-based years.
void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out the leap days accumulated so far before dividing by 365, so that the last day of a
    // leap year is not counted into the next year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months since March, 0 to 11. Values 10 and 11 are January and February, which belong to the
    // following civil year, so the month has to be stored before the year that tests it.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Splits seconds into a day number and a non-negative remainder: -1 becomes day -1 and 86399,
// which is 31 December 1969, 23:59:59. It has no failing case; the caller checks the range.
bool UtcBreakDown(int64_t s, std::tm* out) {
    const int64_t days = FloorDiv(s, kSecondsPerDay);
    const int64_t rest = s - days * kSecondsPerDay;
    int64_t y, m, d;
    CivilFromDays(days, &y, &m, &d);
    std::tm t{};
    t.tm_year = int(y - 1900);
    t.tm_mon = int(m - 1);
    t.tm_mday = int(d);
    t.tm_hour = int(rest / 3600);
    t.tm_min = int(rest / 60 % 60);
    t.tm_sec = int(rest % 60);
    // The remainder lies between -6 and 6, so adding 11 makes it positive. Day 0 gives 11 % 7 = 4
    // and day -1 gives 10 % 7 = 3, with Sunday as 0.
    t.tm_wday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.tm_yday = int(days - DaysFromCivil(y, 1, 1));
    t.tm_isdst = 0;
    *out = t;
    return true;
}

// Seconds since the epoch of UTC fields, normalised like mktime; computed in
// 64 bits so no field can overflow.
int64_t UtcBuild(const std::tm& t) {
    // Year and month are merged into one month count, so a month outside 0..11 carries into the
    // year: tm_year 125 with tm_mon 12 is 1512 months, which is January 2026.
    const int64_t months = int64_t(t.tm_year) * 12 + t.tm_mon;
    const int64_t year = 1900 + FloorDiv(months, 12);
    const int64_t month = months - FloorDiv(months, 12) * 12 + 1;
    // The day is added to the first of the month as a plain offset, so day 0 or day 32 runs into
    // the neighbouring month.
    const int64_t days = DaysFromCivil(year, month, 1) + int64_t(t.tm_mday) - 1;
    return days * kSecondsPerDay + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month0 counts from 0 and must be within 0..11, as it indexes the table; only February depends on
// the year.
int DaysInMonth(int64_t year, int month0) {
    return month0 == 1 && Date_IsLeapYear(year) ? 29 : kMonthDays[month0];
}

// Seconds from the start of the year to the given moment, with month and day counted from 1. For 1
// March in a common year, 31 + 28 = 59 whole days give 5097600.
int64_t SecondsOfYear(int64_t year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    int64_t days = 0;
    for (int m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(year, m);
    return (days + day - 1) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

void SetReal(RValue& result, double d) { result = RValue_MakeReal(d); }

// ---- builtins ----------------------------------------------------------------------------------

void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, Date_FromSeconds(int64_t(std::time(nullptr))));
}

void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm t{};
    // Computed in 64 bits so that the lowest possible year does not overflow; years before 1900
    // are taken as 1900.
    const int64_t year = int64_t(ZBGetInt32(args, 0)) - 1900;
    t.tm_year = int(year < 0 ? 0 : year);
    t.tm_mon = int(int64_t(ZBGetInt32(args, 1)) - 1);
    t.tm_mday = ZBGetInt32(args, 2);
    t.tm_hour = ZBGetInt32(args, 3);
    t.tm_min = ZBGetInt32(args, 4);
    t.tm_sec = ZBGetInt32(args, 5);
    // Fields beyond their usual range are carried over by the build, so 31 April becomes 1 May. A
    // failed build is always reported as -1.
    const int64_t s = Date_Build(&t);
    if (s == -1) {
        Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    SetReal(result, Date_FromSeconds(s));
}

void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t year = ZBGetInt32(args, 0), month = ZBGetInt32(args, 1), day = ZBGetInt32(args, 2);
    const int32_t hour = ZBGetInt32(args, 3), minute = ZBGetInt32(args, 4), second = ZBGetInt32(args, 5);
    // The month test has to come before DaysInMonth, which would otherwise index outside its
    // table. Unlike date creation, nothing is carried over: 31 April is simply invalid.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month - 1) &&
                       hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    SetReal(result, valid ? 1 : 0);
}

enum class Field { Year, Month, Week, Day, Hour, Minute, Second };

// Breaks the datetime down, adds to a single field and lets Date_Build carry any excess. Adding a
// month to 31 January gives day 31 of February, which ends up as 3 March in a common year.
void Increment(RValue& result, RValue* args, Field field) {
    std::tm t{};
    if (!Date_BreakDown(ZBGetReal(args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // Amounts are added in 64 bits and refused (as a failed build) when the
    // field would leave its 32-bit range.
    const int64_t amount = ZBGetInt32(args, 1);
    int* target = nullptr;
    int64_t add = amount;
    switch (field) {
    case Field::Year: target = &t.tm_year; break;
    case Field::Month: target = &t.tm_mon; break;
    // A week has no field of its own and is added as seven days.
    case Field::Week: target = &t.tm_mday; add = amount * 7; break;
    case Field::Day: target = &t.tm_mday; break;
    case Field::Hour: target = &t.tm_hour; break;
    case Field::Minute: target = &t.tm_min; break;
    case Field::Second: target = &t.tm_sec; break;
    }
    const int64_t sum = int64_t(*target) + add;
    // Starts as a failure, so a sum that is refused and a build that fails take the same way out.
    int64_t s = -1;
    if (sum >= INT32_MIN && sum <= INT32_MAX) {
        *target = int(sum);
        s = Date_Build(&t);
    }
    SetReal(result, Date_FromSeconds(s));
}

// Defines one builtin per field, since a registered function has no other way to tell Increment
// which field is meant.
#define DATE_INC(name, field) \
    void name(RValue& result, CInstance*, CInstance*, int, RValue* args) { Increment(result, args, field); }
DATE_INC(F_DateIncYear, Field::Year)
DATE_INC(F_DateIncMonth, Field::Month)
DATE_INC(F_DateIncWeek, Field::Week)
DATE_INC(F_DateIncDay, Field::Day)
DATE_INC(F_DateIncHour, Field::Hour)
DATE_INC(F_DateIncMinute, Field::Minute)
DATE_INC(F_DateIncSecond, Field::Second)
#undef DATE_INC

enum class Part { Year, Month, Week, Day, Hour, Minute, Second, Weekday, DayOfYear, HourOfYear, MinuteOfYear,
                  SecondOfYear, DaysInMonth, DaysInYear, LeapYear };

// Reads one property of a datetime. When it cannot be broken down, the answer depends on the
// property: 365 for the days in the year, 0 for the other derived values and -1 for the rest.
void GetPart(RValue& result, RValue* args, Part part) {
    std::tm t{};
    if (!Date_BreakDown(ZBGetReal(args, 0), &t)) {
        switch (part) {
        case Part::DayOfYear:
        case Part::HourOfYear:
        case Part::MinuteOfYear:
        case Part::SecondOfYear:
        case Part::DaysInMonth:
        case Part::LeapYear: SetReal(result, 0); break;
        case Part::DaysInYear: SetReal(result, 365); break;
        default: SetReal(result, -1); break;
        }
        return;
    }
    const int64_t year = int64_t(t.tm_year) + 1900;
    const int month = t.tm_mon + 1;
    double v = 0;
    switch (part) {
    case Part::Year: v = double(year); break;
    case Part::Month: v = month; break;
    case Part::Week:
        // Passing the day plus one makes the day number start at 1 before it is divided into
        // weeks. 1 January is day 1, so week 0, and 7 January is day 7, so week 1.
        v = double(int32_t(SecondsOfYear(year, month, t.tm_mday + 1, t.tm_hour, t.tm_min, t.tm_sec)) / 86400 / 7);
        break;
    case Part::Day: v = t.tm_mday; break;
    case Part::Hour: v = t.tm_hour; break;
    case Part::Minute: v = t.tm_min; break;
    case Part::Second: v = t.tm_sec; break;
    case Part::Weekday: v = t.tm_wday; break;
    case Part::DayOfYear:
        // The added day makes 1 January day 1 and 1 February day 32. The hour, minute and second
        // forms below leave it out and count from 0.
        v = double(int32_t(SecondsOfYear(year, month, t.tm_mday + 1, t.tm_hour, t.tm_min, t.tm_sec)) / 86400);
        break;
    case Part::HourOfYear:
        // Counts whole hours since the year began: 2 January 03:00 is 27.
        v = double(int32_t(SecondsOfYear(year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)) / 3600);
        break;
    case Part::MinuteOfYear:
        v = double(int32_t(SecondsOfYear(year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)) / 60);
        break;
    case Part::SecondOfYear:
        v = double(int32_t(SecondsOfYear(year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)));
        break;
    case Part::DaysInMonth: v = DaysInMonth(year, t.tm_mon); break;
    case Part::DaysInYear: v = Date_IsLeapYear(year) ? 366 : 365; break;
    case Part::LeapYear: v = Date_IsLeapYear(year) ? 1 : 0; break;
    }
    SetReal(result, v);
}

#define DATE_GET(name, part) \
    void name(RValue& result, CInstance*, CInstance*, int, RValue* args) { GetPart(result, args, part); }
DATE_GET(F_DateGetYear, Part::Year)
DATE_GET(F_DateGetMonth, Part::Month)
DATE_GET(F_DateGetWeek, Part::Week)
DATE_GET(F_DateGetDay, Part::Day)
DATE_GET(F_DateGetHour, Part::Hour)
DATE_GET(F_DateGetMinute, Part::Minute)
DATE_GET(F_DateGetSecond, Part::Second)
DATE_GET(F_DateGetWeekday, Part::Weekday)
DATE_GET(F_DateGetDayOfYear, Part::DayOfYear)
DATE_GET(F_DateGetHourOfYear, Part::HourOfYear)
DATE_GET(F_DateGetMinuteOfYear, Part::MinuteOfYear)
DATE_GET(F_DateGetSecondOfYear, Part::SecondOfYear)
DATE_GET(F_DateDaysInMonth, Part::DaysInMonth)
DATE_GET(F_DateDaysInYear, Part::DaysInYear)
DATE_GET(F_DateLeapYear, Part::LeapYear)
#undef DATE_GET

void Span(RValue& result, RValue* args, double scale) {
    // The absolute value makes the order of the two dates irrelevant. The result keeps its
    // fraction, so 36 hours are 1.5 days.
    SetReal(result, std::fabs(ZBGetReal(args, 0) - ZBGetReal(args, 1)) * scale);
}

#define DATE_SPAN(name, scale) \
    void name(RValue& result, CInstance*, CInstance*, int, RValue* args) { Span(result, args, scale); }
// The scales turn days into the unit. Years and months use average lengths, 1 / 365.25 and 12 /
// 365.25, so a span of 365 days is slightly under one year.
DATE_SPAN(F_DateYearSpan, 0.0027378507871321013)
DATE_SPAN(F_DateMonthSpan, 0.03285420944558522)
DATE_SPAN(F_DateWeekSpan, 0.14285714285714285)
DATE_SPAN(F_DateDaySpan, 1.0)
DATE_SPAN(F_DateHourSpan, 24.0)
DATE_SPAN(F_DateMinuteSpan, 1440.0)
DATE_SPAN(F_DateSecondSpan, 86400.0)
#undef DATE_SPAN

void F_DateCompareDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Compares the full values, so a difference within the same second already counts.
    const double a = ZBGetReal(args, 0), b = ZBGetReal(args, 1);
    SetReal(result, a == b ? 0 : a > b ? 1 : -1);
}

void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Compares the values as integers without breaking them down, so the timezone setting plays no
    // part here.
    const int32_t a = ZBGetInt32(args, 0), b = ZBGetInt32(args, 1);
    SetReal(result, a == b ? 0 : a > b ? 1 : -1);
}

void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm a{}, b{};
    // If either value cannot be broken down, the result is left as it was on entry.
    if (!Date_BreakDown(ZBGetReal(args, 0), &a) || !Date_BreakDown(ZBGetReal(args, 1), &b)) return;
    const int sa = a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec;
    const int sb = b.tm_hour * 3600 + b.tm_min * 60 + b.tm_sec;
    SetReal(result, sa == sb ? 0 : sa > sb ? 1 : -1);
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm t{};
    if (!Date_BreakDown(ZBGetReal(args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // Clears the time in the zone that the breakdown used, so the result is midnight in that zone.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    SetReal(result, Date_FromSeconds(Date_Build(&t)));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm t{};
    if (!Date_BreakDown(ZBGetReal(args, 0), &t)) {
        SetReal(result, -1);
        return;
    }
    // Moves the time onto 1 January 1970, a Thursday, so that times taken from different days can
    // be compared with each other.
    t.tm_year = 70;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_wday = 4;
    t.tm_yday = 0;
    SetReal(result, Date_FromSeconds(Date_Build(&t)));
}

enum class TextForm { DateTime, Date, Time };

// "%c" and "%x" are the locale's own forms: the two-digit years some
// locales print are what the player's settings ask for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
void DateText(RValue& result, RValue* args, TextForm form) {
    std::tm t{};
    char text[1024];
    size_t n = 0;
    if (Date_BreakDown(ZBGetReal(args, 0), &t)) {
        switch (form) {
        case TextForm::DateTime: n = std::strftime(text, sizeof text, "%c", &t); break;
        case TextForm::Date: n = std::strftime(text, sizeof text, "%x", &t); break;
        case TextForm::Time: n = std::strftime(text, sizeof text, "%X", &t); break;
        }
    }
    // n is 0 both when the breakdown failed and when strftime wrote nothing. The buffer has no
    // defined content then, so it must not be used.
    RValue_SetString(&result, n ? text : "invalid time");
}
#pragma GCC diagnostic pop

void F_DateDatetimeString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DateText(result, args, TextForm::DateTime);
}
void F_DateDateString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DateText(result, args, TextForm::Date);
}
void F_DateTimeString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    DateText(result, args, TextForm::Time);
}

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm t{}, now{};
    // The current time takes the same route as the argument, so both are split under the same
    // timezone setting.
    if (!Date_BreakDown(ZBGetReal(args, 0), &t) ||
        !Date_BreakDown(Date_FromSeconds(int64_t(std::time(nullptr))), &now)) {
        SetReal(result, 0);
        return;
    }
    SetReal(result, t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday ? 1 : 0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Shared by Date_BreakDown and Date_Build, so it affects the later calls that use them.
    // Datetime values do not change with it, only the fields read from them; any non-zero argument
    // selects UTC.
    g_DateTimezoneUTC = ZBGetInt32(args, 0) != 0;
    SetReal(result, 0);
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_DateTimezoneUTC ? 1 : 0);
}

}  // namespace

bool Date_IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The half second keeps rounding in the division from losing a second on the way back: 1 is stored
// as 1.5 seconds, and the truncation in Date_BreakDown returns 1.
double Date_FromSeconds(int64_t seconds) { return (double(seconds) + 0.5) / 86400.0 + kEpochDay; }

bool Date_BreakDown(double datetime, std::tm* out) {
    const double seconds = std::trunc((datetime - kEpochDay) * 86400.0);
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. It must
    // precede the conversion, which is undefined for values that do not fit 64 bits.
    if (!(seconds >= double(kFirstBreakDown) && seconds <= double(kLastBreakDown))) return false;
    const int64_t s = int64_t(seconds);
    if (g_DateTimezoneUTC) return UtcBreakDown(s, out);
    const std::time_t t = static_cast<std::time_t>(s);
    const std::tm* local = std::localtime(&t);
    // Local dates before 1970 are refused. In a zone behind UTC this includes second 0, which is
    // still in 1969 there.
    if (!local || local->tm_year < 70) return false;
    *out = *local;
    return true;
}

// Turns fields into seconds, using the zone chosen by the timezone setting, and returns -1 for
// failure.
int64_t Date_Build(std::tm* fields) {
    int64_t s;
    if (g_DateTimezoneUTC) {
        s = UtcBuild(*fields);
        // Writes the carried-over fields back, as mktime does for local time, so both modes leave
        // the caller with normalised fields. Results outside the valid range skip this step.
        if (s >= 0 && s <= kLastBuild) UtcBreakDown(s, fields);
    } else {
        // Lets mktime find out whether daylight saving applies; a flag left from an earlier
        // breakdown could be wrong after the date has moved.
        fields->tm_isdst = -1;
        s = int64_t(std::mktime(fields));
    }
    // Every result outside 0..kLastBuild becomes -1, including the -1 that mktime itself returns
    // on failure.
    if (s < 0 || s > kLastBuild) return -1;
    return s;
}

void Library_RegisterDateBuiltins() {
    // Makes a repeated call harmless. The name tested is one that this function registers itself,
    // so it stands for the whole group.
    if (Function_IsRegistered("date_current_datetime")) return;
    Function_Add("date_current_datetime", F_DateCurrentDatetime, 0);
    Function_Add("date_create_datetime", F_DateCreateDatetime, 6);
    Function_Add("date_valid_datetime", F_DateValidDatetime, 6);
    Function_Add("date_inc_year", F_DateIncYear, 2);
    Function_Add("date_inc_month", F_DateIncMonth, 2);
    Function_Add("date_inc_week", F_DateIncWeek, 2);
    Function_Add("date_inc_day", F_DateIncDay, 2);
    Function_Add("date_inc_hour", F_DateIncHour, 2);
    Function_Add("date_inc_minute", F_DateIncMinute, 2);
    Function_Add("date_inc_second", F_DateIncSecond, 2);
    Function_Add("date_get_year", F_DateGetYear, 1);
    Function_Add("date_get_month", F_DateGetMonth, 1);
    Function_Add("date_get_week", F_DateGetWeek, 1);
    Function_Add("date_get_day", F_DateGetDay, 1);
    Function_Add("date_get_hour", F_DateGetHour, 1);
    Function_Add("date_get_minute", F_DateGetMinute, 1);
    Function_Add("date_get_second", F_DateGetSecond, 1);
    Function_Add("date_get_weekday", F_DateGetWeekday, 1);
    Function_Add("date_get_day_of_year", F_DateGetDayOfYear, 1);
    Function_Add("date_get_hour_of_year", F_DateGetHourOfYear, 1);
    Function_Add("date_get_minute_of_year", F_DateGetMinuteOfYear, 1);
    Function_Add("date_get_second_of_year", F_DateGetSecondOfYear, 1);
    Function_Add("date_year_span", F_DateYearSpan, 2);
    Function_Add("date_month_span", F_DateMonthSpan, 2);
    Function_Add("date_week_span", F_DateWeekSpan, 2);
    Function_Add("date_day_span", F_DateDaySpan, 2);
    Function_Add("date_hour_span", F_DateHourSpan, 2);
    Function_Add("date_minute_span", F_DateMinuteSpan, 2);
    Function_Add("date_second_span", F_DateSecondSpan, 2);
    Function_Add("date_compare_datetime", F_DateCompareDatetime, 2);
    Function_Add("date_compare_date", F_DateCompareDate, 2);
    Function_Add("date_compare_time", F_DateCompareTime, 2);
    Function_Add("date_date_of", F_DateDateOf, 1);
    Function_Add("date_time_of", F_DateTimeOf, 1);
    Function_Add("date_datetime_string", F_DateDatetimeString, 1);
    Function_Add("date_date_string", F_DateDateString, 1);
    Function_Add("date_time_string", F_DateTimeString, 1);
    Function_Add("date_days_in_month", F_DateDaysInMonth, 1);
    Function_Add("date_days_in_year", F_DateDaysInYear, 1);
    Function_Add("date_leap_year", F_DateLeapYear, 1);
    Function_Add("date_is_today", F_DateIsToday, 1);
    Function_Add("date_set_timezone", F_DateSetTimezone, 1);
    Function_Add("date_get_timezone", F_DateGetTimezone, 0);
}

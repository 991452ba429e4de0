// Datetimes: creation, break-down, increments, spans, comparisons and text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "library/DateBuiltins.h"
#include "platform/Thread.h"
#include "runtime/BuiltinVariables.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"

namespace {

using Args = std::vector<RValue>;

// Runs each test with dates read as UTC, so expected day numbers can be written as constants on a
// machine in another zone. Tests reach the builtins by name through Call, or through Real, Text
// and Create, which rest on it.
class DateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        VM_InstallCoreServices();
        Library_RegisterDateBuiltins();
        Error_ResetState();
        g_ErrorState.headless = true;
        // The zone is a global that TimezoneSetting changes through the builtin, so the old value
        // is kept before it is overwritten and TearDown puts it back.
        m_savedZone = g_DateTimezoneUTC;
        g_DateTimezoneUTC = true;
    }
    void TearDown() override {
        g_DateTimezoneUTC = m_savedZone;
        Error_ResetState();
    }

    // Takes over the arguments: each is freed after the call, so a caller must not use or free a
    // value it passed in. An unknown name is a non-fatal failure, and without an entry the result
    // stays undefined.
    RValue Call(const char* name, Args args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        RValue result = RValue_MakeUndefined();
        if (BuiltinFunctionEntry* e = Function_GetEntry(index))
            e->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // For builtins that must answer with a number, which has no payload to free. Another kind is
    // reported under the builtin's name, but the test goes on.
    double Real(const char* name, Args args) {
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL) << name;
        return r.real;
    }
    // The text is copied out before the result is freed, since the pointer belongs to the result.
    std::string Text(const char* name, Args args) {
        RValue r = Call(name, std::move(args));
        std::string s = RValue_GetStringText(&r);
        RValue_Free(&r);
        return s;
    }
    static RValue N(double d) { return RValue_MakeReal(d); }
    // Goes through the builtin itself, so it suits only dates that the builtin accepts; for an
    // earlier one the result is undefined and Real reports a failure.
    double Create(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return Real("date_create_datetime", Args{N(y), N(mo), N(d), N(h), N(mi), N(s)});
    }

    bool m_savedZone = false;
};

TEST_F(DateTest, CreateCountsDaysFromTheEpochDay) {
    // Day 25569 is 1 January 1970, and the fraction is half a second: 0.5 / 86400 = 0.000005787.
    EXPECT_DOUBLE_EQ(Create(1970, 1, 1), 25569.000005787037);
    // The tolerance of 1e-4 days, about 9 seconds, covers that half second.
    EXPECT_NEAR(Create(2000, 3, 1, 12), 36586.5, 1e-4);
    EXPECT_NEAR(Create(2024, 1, 32), Create(2024, 2, 1), 1e-9);  // fields are normalised
    EXPECT_NEAR(Create(2024, 13, 1), Create(2025, 1, 1), 1e-9);

    // Uses Call and not Create because the result here is undefined, with the reason left in the
    // error state.
    RValue r = Call("date_create_datetime", Args{N(1969), N(12), N(31), N(0), N(0), N(0)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_NE(std::string(Error_LastText()).find("invalid date conversion - dates earlier than 1 Jan 1970"),
              std::string::npos);
}

TEST_F(DateTest, ValidDatetime) {
    // Nothing is normalised here: month 13 and hour 24 are refused, though date_create_datetime
    // accepts an overlarge month. 1900 + 300 is 2200, a century year not divisible by 400, so it
    // has no 29 February, while 2000 has one.
    struct Case {
        int y, mo, d, h, mi, s;
        double expected;
    } cases[] = {
        {2024, 2, 29, 0, 0, 0, 1}, {2023, 2, 29, 0, 0, 0, 0}, {1969, 12, 31, 0, 0, 0, 0}, {2000, 2, 29, 23, 59, 59, 1},
        {1900 + 300, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {-5, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Real("date_valid_datetime", Args{N(c.y), N(c.mo), N(c.d), N(c.h), N(c.mi), N(c.s)}), c.expected)
            << c.y << "-" << c.mo << "-" << c.d;
}

TEST_F(DateTest, PartsOfADate) {
    const double d = Create(2024, 3, 10, 13, 45, 30);  // a Sunday
    // The day of the year counts from 1: 31 + 29 + 10 = 70. Hours, minutes and seconds of the year
    // count what has elapsed, so they start from the 69 whole days before this one.
    struct Case {
        const char* name;
        double expected;
    } cases[] = {
        {"date_get_year", 2024}, {"date_get_month", 3}, {"date_get_day", 10}, {"date_get_hour", 13},
        {"date_get_minute", 45}, {"date_get_second", 30}, {"date_get_weekday", 0}, {"date_get_day_of_year", 70},
        {"date_get_hour_of_year", 69 * 24 + 13}, {"date_get_minute_of_year", (69 * 24 + 13) * 60 + 45},
        {"date_get_second_of_year", ((69 * 24 + 13) * 60 + 45) * 60 + 30}, {"date_days_in_month", 31},
        {"date_days_in_year", 366}, {"date_leap_year", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Real(c.name, Args{N(d)}), c.expected) << c.name;
    // Weeks count from 0: Saturday the 6th is still in week 0 and Sunday the 7th is in week 1.
    EXPECT_EQ(Real("date_get_week", Args{N(Create(2024, 1, 7))}), 1);
    EXPECT_EQ(Real("date_get_week", Args{N(Create(2024, 1, 6))}), 0);
    EXPECT_EQ(Real("date_days_in_month", Args{N(Create(2023, 2, 3))}), 28);

    // 25000 is a day in 1968: every break-down fails with its own value.
    EXPECT_EQ(Real("date_get_year", Args{N(25000)}), -1);
    EXPECT_EQ(Real("date_get_day_of_year", Args{N(25000)}), 0);
    // 365 is a fixed fallback and not worked out from the date, since 1968 was a leap year with
    // 366 days.
    EXPECT_EQ(Real("date_days_in_year", Args{N(25000)}), 365);
    // A day number too large for any calendar date, and NaN below, end in the same -1 as a date
    // before 1970.
    EXPECT_EQ(Real("date_get_year", Args{N(1e300)}), -1);
    EXPECT_EQ(Real("date_get_year", Args{N(std::nan(""))}), -1);
}

TEST_F(DateTest, IncrementsNormaliseAndFailSafely) {
    const double d = Create(2024, 1, 31, 12);
    // 31 January plus a month is 31 February, which normalises to 2 March because February 2024
    // has 29 days.
    EXPECT_NEAR(Real("date_inc_month", Args{N(d), N(1)}), Create(2024, 3, 2, 12), 1e-9);
    EXPECT_NEAR(Real("date_inc_year", Args{N(d), N(1)}), Create(2025, 1, 31, 12), 1e-9);
    EXPECT_NEAR(Real("date_inc_week", Args{N(d), N(2)}), Create(2024, 2, 14, 12), 1e-9);
    EXPECT_NEAR(Real("date_inc_day", Args{N(d), N(-30)}), Create(2024, 1, 1, 12), 1e-9);
    EXPECT_NEAR(Real("date_inc_hour", Args{N(d), N(12)}), Create(2024, 2, 1), 1e-9);
    EXPECT_NEAR(Real("date_inc_minute", Args{N(d), N(90)}), Create(2024, 1, 31, 13, 30), 1e-9);
    EXPECT_NEAR(Real("date_inc_second", Args{N(d), N(-1)}), Create(2024, 1, 31, 11, 59, 59), 1e-9);
    // A failed increment yields second -1 put through the same conversion as a real date, half
    // second included: just under 25569.
    const double failed = (-1 + 0.5) / 86400 + 25569;
    EXPECT_DOUBLE_EQ(Real("date_inc_year", Args{N(d), N(-100)}), failed);
    // Seven times this count is 15032385529 days, far beyond 32 bits.
    EXPECT_DOUBLE_EQ(Real("date_inc_week", Args{N(d), N(2147483647)}), failed);  // no 32-bit overflow
    // Here the starting date itself is before 1970, and the answer is a plain -1 instead of the
    // converted one.
    EXPECT_EQ(Real("date_inc_day", Args{N(25000), N(1)}), -1);
}

TEST_F(DateTest, SpansAndComparisons) {
    EXPECT_DOUBLE_EQ(Real("date_day_span", Args{N(100), N(101.5)}), 1.5);
    // A year is a fixed 365.25 days, whatever the calendar years between the two dates.
    EXPECT_NEAR(Real("date_year_span", Args{N(30000), N(30365.25)}), 1, 1e-12);
    EXPECT_DOUBLE_EQ(Real("date_hour_span", Args{N(1), N(2)}), 24);
    EXPECT_DOUBLE_EQ(Real("date_second_span", Args{N(1), N(2)}), 86400);
    EXPECT_EQ(Real("date_compare_datetime", Args{N(2), N(1)}), 1);
    // NaN is neither equal to nor greater than 1, and the expected answer is -1, not 0.
    EXPECT_EQ(Real("date_compare_datetime", Args{N(1), N(std::nan(""))}), -1);
    // Only the whole day counts: these two lie 0.8 apart within day 25569, while the next pair is
    // 0.2 apart but crosses midnight.
    EXPECT_EQ(Real("date_compare_date", Args{N(25569.9), N(25569.1)}), 0);
    EXPECT_EQ(Real("date_compare_date", Args{N(25570.1), N(25569.9)}), 1);
    EXPECT_EQ(Real("date_compare_time", Args{N(Create(2024, 1, 1, 10)), N(Create(2020, 5, 5, 9))}), 1);
    // Comparing times needs a break-down of both dates, so one before 1970 gives undefined,
    // whereas date_compare_datetime above takes small day numbers as they are.
    RValue r = Call("date_compare_time", Args{N(25000), N(Create(2024, 1, 1))});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
}

TEST_F(DateTest, DateOfTimeOfAndText) {
    const double d = Create(2024, 3, 10, 13, 45, 30);
    EXPECT_NEAR(Real("date_date_of", Args{N(d)}), Create(2024, 3, 10), 1e-9);
    // The time of day is placed on 1 January 1970, so the result is itself a date the other
    // functions accept.
    EXPECT_NEAR(Real("date_time_of", Args{N(d)}), Create(1970, 1, 1, 13, 45, 30), 1e-9);
    EXPECT_EQ(Real("date_date_of", Args{N(25000)}), -1);
    EXPECT_EQ(Text("date_time_string", Args{N(25000)}), "invalid time");
    EXPECT_EQ(Text("date_date_string", Args{N(1e18)}), "invalid time");
    EXPECT_NE(Text("date_datetime_string", Args{N(d)}).find("13:45:30"), std::string::npos);
    EXPECT_EQ(Real("date_is_today", Args{N(Real("date_current_datetime", Args{}))}), 1);
    EXPECT_EQ(Real("date_is_today", Args{N(d)}), 0);
}

TEST_F(DateTest, TimezoneSetting) {
    EXPECT_EQ(Real("date_set_timezone", Args{N(0)}), 0);
    EXPECT_EQ(Real("date_get_timezone", Args{}), 0);
    // In the local zone a created date reads back its own fields.
    const double d = Create(2024, 6, 15, 8, 30, 0);
    EXPECT_EQ(Real("date_get_hour", Args{N(d)}), 8);
    EXPECT_EQ(Real("date_get_day", Args{N(d)}), 15);
    // The setting is kept as a flag, so 5 reads back as 1.
    Call("date_set_timezone", Args{N(5)});
    EXPECT_EQ(Real("date_get_timezone", Args{}), 1);
}

}  // namespace

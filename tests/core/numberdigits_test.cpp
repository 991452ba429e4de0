// Shortest round-trip digits against the C++ library's shortest formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/NumberDigits.h"

namespace {

struct Digits {
    std::string text;
    int32_t position;
};

Digits Ours(double v) {
    int32_t position = 0;
    char* end = nullptr;
    char* d = Dtoa_DigitsOfDouble(v, &position, &end);
    // The length comes from end, one past the last digit, and the copy has to be made before the
    // digits are freed.
    Digits out{std::string(d, end), position};
    Dtoa_FreeDigits(d);
    return out;
}

// Digits and point position from the library's shortest scientific form.
Digits Library(double v) {
    char buf[64];
    // The sign is not part of the digits, so the magnitude is formatted. The buffer has ample room
    // for 17 digits, a point and an exponent such as e-308.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string s(buf, res.ptr);
    const size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    mant.erase(std::remove(mant.begin(), mant.end(), '.'), mant.end());
    // Scientific form puts the point after the first digit, hence the added 1: 1.23456e+02 has
    // exponent 2 and position 3.
    return {mant, std::stoi(s.substr(e + 1)) + 1};
}

double FromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

TEST(NumberDigits, KnownValues) {
    struct Case {
        double v;
        const char* digits;
        int32_t position;
    } cases[] = {
        {0.1, "1", 0},
        {100.0, "1", 3},
        {123.456, "123456", 3},
        {std::numeric_limits<double>::max(), "17976931348623157", 309},
        {std::numeric_limits<double>::denorm_min(), "5", -323},
        {9007199254740994.0, "9007199254740994", 16},
        {5e-324 * 3, "15", -322},
        {1e21, "1", 22},
        {1e15, "1", 16},
        {999999999999999.0, "999999999999999", 15},
        {1e23, "1", 24},
        {2.2250738585072014e-308, "22250738585072014", -307},
    };
    for (const Case& c : cases) {
        const Digits d = Ours(c.v);
        EXPECT_EQ(d.text, c.digits) << c.v;
        EXPECT_EQ(d.position, c.position) << c.v;
    }
}

TEST(NumberDigits, SpecialKinds) {
    int32_t position = 0;
    char* end = nullptr;
    EXPECT_STREQ(Dtoa_DigitsOfDouble(std::numeric_limits<double>::infinity(), &position, &end), "Infinity");
    EXPECT_EQ(position, DTOA_SPECIAL_POSITION);
    EXPECT_STREQ(Dtoa_DigitsOfDouble(std::nan(""), &position, &end), "NaN");
    EXPECT_EQ(position, DTOA_SPECIAL_POSITION);
    uint32_t words[2] = {1, 0};
    int32_t kind = 5;
    EXPECT_EQ(Dtoa_Digits(&g_DtoaDoubleFormat, 0, words, &kind, 0, 0, &position, &end), nullptr);
}

// Seeded random bit patterns of every class: any exponent, subnormals,
// powers of two, integers around 2^53 and short decimals.
TEST(NumberDigits, MatchesLibraryShortestOnRandomSample) {
    // The fixed seed repeats the same values on each run. The loops share one generator, so a new
    // draw in an early loop changes the samples of the later ones.
    std::mt19937_64 rng(20261217);
    auto check = [](double v) {
        // Infinities and NaN have no exponent part for Library to parse, so std::stoi would throw
        // on them.
        if (!std::isfinite(v) || v == 0) return;
        const Digits ours = Ours(v);
        const Digits lib = Library(v);
        // A failed ASSERT leaves only this lambda, so the loops go on to the next value.
        ASSERT_EQ(ours.text, lib.text) << std::hexfloat << v;
        ASSERT_EQ(ours.position, lib.position) << std::hexfloat << v;
    };
    for (int i = 0; i < 200000; ++i) check(FromBits(rng()));
    // The mask clears the sign and the exponent field and keeps the 52 fraction bits.
    for (int i = 0; i < 20000; ++i) check(FromBits(rng() & 0x000FFFFFFFFFFFFFull));  // subnormal
    for (int e = -1074; e <= 1023; ++e) {
        check(std::ldexp(1.0, e));
        // Below a power of two the spacing of normal doubles is half of that above it, so the
        // rounding interval is lopsided. For e = -1074 this neighbour is 0, which check skips.
        check(std::nextafter(std::ldexp(1.0, e), 0.0));
        check(std::nextafter(std::ldexp(1.0, e), INFINITY));
    }
    // Above 2^53 doubles are 2 apart, so odd sums round to an even neighbour and some values
    // repeat.
    for (int64_t i = -3000; i <= 3000; ++i) check(double((int64_t(1) << 53) + i));
    for (int i = 0; i < 20000; ++i) check(double(rng() % 100000000) / 1000.0);
    for (int i = 0; i < 20000; ++i) check(double(rng() >> 11));  // integers up to 2^53
    // Moderate exponents, where the digit loop fits fixed-width integers
    // and where it just stops fitting.
    for (int i = 0; i < 100000; ++i) {
        const double mantissa = double(rng() >> 11) / double(uint64_t(1) << 53) + 0.5;
        // The mantissa runs from 0.5 to about 1.5 and the exponent from -200 to 199.
        check(std::ldexp(mantissa, int(rng() % 400) - 200));
    }
}

}  // namespace

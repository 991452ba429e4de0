// Shortest round-trip decimal digits of a double: the digit string that reads
// back as exactly the same double and, among strings of that length, the one
// nearest the value. The caller places the sign, the decimal point and any
// exponent itself.
//
// The generator keeps global free lists and caches without a lock: main
// thread only.
#pragma once

#include <cstdint>

// Description of a binary floating-point format.
struct DtoaFormat {
    int32_t mantissaBits;  // 53
    int32_t minExponent;   // -1074
    int32_t maxExponent;   // 971
    int32_t rounding;      // 1: round to nearest
    bool suddenUnderflow;  // false
};

extern const DtoaFormat g_DtoaDoubleFormat;

// Kind codes (in/out).
constexpr int32_t DTOA_KIND_ZERO = 0;
constexpr int32_t DTOA_KIND_NORMAL = 1;
constexpr int32_t DTOA_KIND_DENORMAL = 2;
constexpr int32_t DTOA_KIND_INFINITE = 3;
constexpr int32_t DTOA_KIND_NAN = 4;
constexpr int32_t DTOA_KIND_MASK = 7;
constexpr int32_t DTOA_KIND_NEGATIVE = 0x08;
constexpr int32_t DTOA_KIND_INEXACT = 0x30;

// Decimal position returned with "Infinity" and "NaN".
constexpr int32_t DTOA_SPECIAL_POSITION = -32768;

// Digits of mantissa * 2^exponent (mantissa words least significant first,
// two words for a double). Mode 0 (digit count ignored) is the shortest
// round-trip form. The result holds the significant digits without leading or
// trailing zeros; *decimalPosition says where the point falls (value =
// 0.d1d2... * 10^position) and *end points at the terminating NUL. Zero gives
// "0" at position 1. Kinds 5..7 give null. The result stays valid until the
// next conversion or Dtoa_FreeDigits.
char* Dtoa_Digits(const DtoaFormat* format, int32_t exponent, const uint32_t* mantissa, int32_t* kind,
                  int32_t mode, int32_t digitCount, int32_t* decimalPosition, char** end);

// Gives a result back (to its free list or the heap).
void Dtoa_FreeDigits(char* digits);

// Convenience for a finite, non-zero double: fills the arguments of
// Dtoa_Digits from its bits (sign ignored).
char* Dtoa_DigitsOfDouble(double value, int32_t* decimalPosition, char** end);

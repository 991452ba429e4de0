// The offset-and-length rule of the builtins that take an optional offset
// and length over an array (or a text): a first index, a step of +1 or -1
// and a count. A negative length runs backwards from the start.
#pragma once

#include <cstdint>

struct ArrayRange {
    int64_t first = 0;
    int64_t step = 1;
    int64_t count = 0;

    int64_t At(int64_t k) const { return first + step * k; }
    // Lowest index the range covers.
    int64_t Low() const { return step > 0 ? first : first - count + 1; }
};

// Resolves offset o and length l over n elements. False when the offset is
// outside -n .. n-1 (an offset of exactly 0 is not checked unless
// checkZeroOffset): the caller warns and stops. NaN offsets count as 0 and
// NaN lengths as empty; every index is computed in 64 bits.
bool Range_Resolve(int64_t n, double o, double l, bool checkZeroOffset, ArrayRange* range);

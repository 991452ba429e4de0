// Truncation of doubles toward zero into integers, with every input defined:
// the value conversions, the argument readers and the interpreter share
// these.
#pragma once

#include <cstdint>

// Into 64 bits: NaN gives 0, values beyond the range clamp to its ends.
inline int64_t Real_TruncToInt64(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The low 32 bits of Real_TruncToInt64.
inline int32_t Real_TruncToInt32Low(double d) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(d))));
}

// Into 32 bits as the processor truncates: NaN and values outside the
// 32-bit range give 0x80000000.
inline int32_t Real_TruncToInt32Processor(double d) {
    if (d != d || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

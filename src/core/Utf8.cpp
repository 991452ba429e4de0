/*
 * Counts code points and classifies white space without validating anything: bytes C3 A9 count as
 * one, and a stray continuation byte counts as none.
 */
#include "core/Utf8.h"

int64_t Utf8_Length(const char* text) {
    int64_t n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if ((*p & 0xC0) != 0x80) ++n;
    return n;
}

bool Utf8_IsSpace(uint32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
    if (c < 0x1680) return false;
    return c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

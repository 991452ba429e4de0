/*
 * Walks, decodes and encodes UTF-8 text one character at a time, keeping no state between calls.
 * StringText_CharLength is the base of the reading side: StringText_Decode chooses its bit layout
 * by that length, and StringText_Skip adds up such lengths until it has passed n characters or
 * gets 0 at the NUL.
 */
#include "library/StringText.h"

size_t StringText_CharLength(const char* p) {
    const auto b = static_cast<unsigned char>(p[0]);
    if (b == 0) return 0;
    size_t n;
    // The four-byte test must precede the 0x20 test, since F0 has that bit too. E2 has it and
    // gives 3; C3 lacks it and gives 2.
    if (b < 0x80)
        n = 1;
    else if ((b & 0xF8) == 0xF0)
        n = 4;
    else if (b & 0x20)
        n = 3;
    else
        n = 2;
    // A sequence cut short by the end of the text stops at the NUL.
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '\0') return i;
    return n;
}

uint32_t StringText_Decode(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const size_t n = StringText_CharLength(p);
    switch (n) {
    case 0: return 0;
    case 1: return u[0];
    case 2: return (uint32_t(u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    case 3: return (uint32_t(u[0] & 0x0F) << 12) | (uint32_t(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    default:
        return (uint32_t(u[0] & 0x07) << 18) | (uint32_t(u[1] & 0x3F) << 12) | (uint32_t(u[2] & 0x3F) << 6) |
               (u[3] & 0x3F);
    }
}

size_t StringText_Encode(uint32_t c, char* out) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        return 1;
    }
    // The lead byte takes the bits above the low six: E9 becomes C3 A9.
    if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

const char* StringText_Skip(const char* p, int64_t n, int64_t* skipped) {
    int64_t k = 0;
    while (k < n) {
        const size_t len = StringText_CharLength(p);
        if (len == 0) break;
        p += len;
        ++k;
    }
    if (skipped) *skipped = k;
    return p;
}

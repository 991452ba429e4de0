// Case mapping on Windows: the system's Unicode case tables through
// LCMapStringEx with the invariant locale and linguistic casing (the full
// one-to-one mappings, as the C library's tables have them: long s to S,
// Kelvin sign to k). Code points outside the basic plane, and mappings that
// would change the number of UTF-16 units, are left unchanged.
#include "platform/TextCase.h"

#include <windows.h>

namespace {

uint32_t MapCodePoint(uint32_t c, DWORD flags) {
    if (c == 0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
    const WCHAR in = static_cast<WCHAR>(c);
    WCHAR out[4] = {};
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, &in, 1, out, 4, nullptr, nullptr, 0);
    return n == 1 ? static_cast<uint32_t>(out[0]) : c;
}

}  // namespace

void Platform_PrepareCaseMapping() {}

uint32_t Platform_LowerCodePoint(uint32_t c) { return MapCodePoint(c, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING); }

uint32_t Platform_UpperCodePoint(uint32_t c) { return MapCodePoint(c, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING); }

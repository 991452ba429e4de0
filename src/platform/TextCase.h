// Upper- and lower-case mapping of single Unicode code points by the
// system's case tables: the same answers on every build for the letters
// both tables know. A code point without a mapping comes back unchanged.
#pragma once

#include <cstdint>

// Loads the case tables (start-up); the mapping functions load them on
// first use otherwise.
void Platform_PrepareCaseMapping();
uint32_t Platform_LowerCodePoint(uint32_t codePoint);
uint32_t Platform_UpperCodePoint(uint32_t codePoint);

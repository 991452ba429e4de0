// UTF-8 text helpers: lenient counting and the white-space class of texts.
#pragma once

#include <cstdint>

// Number of code points of a NUL-terminated text: its bytes minus the
// continuation bytes (10xxxxxx).
int64_t Utf8_Length(const char* text);
// White space of texts: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+180E, U+2000-U+200D, U+2028, U+2029, U+202F, U+205F, U+2060, U+3000
// and U+FEFF.
bool Utf8_IsSpace(uint32_t codePoint);

// The built-in default font as the build writes it: an alpha sheet of the
// glyphs of characters 32 to 127 and their records.
#pragma once

#include <cstdint>

struct DefaultFontGlyph {
    uint16_t ch;
    int16_t x, y, w, h, shift, offset;
};

extern const int32_t kDefaultFontSheetWidth;
extern const int32_t kDefaultFontSheetHeight;
extern const uint8_t g_DefaultFontSheetAlpha[];  // width x height coverage bytes, rows top first
constexpr int32_t kDefaultFontGlyphCount = 96;
extern const DefaultFontGlyph g_DefaultFontGlyphs[kDefaultFontGlyphCount];

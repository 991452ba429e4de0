// The builder's fonts: glyph sheets rendered with FreeType from font files,
// packed onto one texture page stored as PNG, with each glyph's record and
// kerning pairs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GameProject.h"

namespace vorrel::builder {

struct SheetGlyph {
    uint16_t ch = 0;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yoffset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning;  // preceding character, amount; sorted
};

struct SheetFont {
    std::string faceName;
    int16_t x = 0, y = 0, w = 0, h = 0;  // the sheet on the page
    int32_t ascender = 0, lineHeight = 0;
    std::vector<SheetGlyph> glyphs;  // ascending characters; x, y relative to the sheet
};

struct FontPage {
    std::vector<SheetFont> fonts;  // one per described font
    int32_t pageWidth = 0, pageHeight = 0;
    std::vector<uint32_t> page;
    std::vector<uint8_t> png;
};

// Renders every font; throws BuildError for a file FreeType cannot open or size.
FontPage BuildFontPage(const std::vector<FontDesc>& fonts);

}  // namespace vorrel::builder

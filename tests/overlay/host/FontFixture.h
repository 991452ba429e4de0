// A small TrueType font made here: the tables the overlay's font builder
// reads (cmap with one format 4 map of U+0020..U+007E, head, hhea, hmtx,
// maxp, loca and glyf), every glyph empty.
#pragma once

#include <cstdint>
#include <vector>

namespace vtest {

std::vector<uint8_t> SmallTrueTypeFont();

}  // namespace vtest

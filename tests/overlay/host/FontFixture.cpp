/*
 * Builds a TrueType font in memory, byte by byte. Each table is first written into its own
 * big-endian buffer and queued with its tag; a second stage writes the header and directory, then
 * the table bodies in the same queue order. The directory's offsets hold only while both loops
 * round sizes alike.
 */
#include "FontFixture.h"

#include <cstring>
#include <string>
#include <utility>

namespace vtest {

namespace {

struct Bytes {
    std::vector<uint8_t> data;
    // Keeps the low 16 bits, high byte first: uint16_t(-200) goes out as FF 38.
    void U16(uint32_t v) {
        data.push_back(uint8_t(v >> 8));
        data.push_back(uint8_t(v));
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void Zeros(size_t n) { data.insert(data.end(), n, 0); }
};

}  // namespace

std::vector<uint8_t> SmallTrueTypeFont() {
    constexpr uint32_t kGlyphs = 96;  // .notdef, then U+0020..U+007E
    std::vector<std::pair<std::string, Bytes>> tables;

    Bytes cmap;
    cmap.U16(0);
    cmap.U16(1);
    cmap.U16(3);  // Windows, Unicode BMP
    cmap.U16(1);
    cmap.U32(12);
    cmap.U16(4);                   // format
    cmap.U16(14 + 2 * 2 * 4 + 2);  // length: the header, four arrays of two segments, a pad
    cmap.U16(0);
    cmap.U16(4);  // two segments
    cmap.U16(4);
    cmap.U16(1);
    cmap.U16(0);
    cmap.U16(0x7E);  // end codes
    cmap.U16(0xFFFF);
    cmap.U16(0);
    cmap.U16(0x20);  // start codes
    cmap.U16(0xFFFF);
    // Glyph is code plus delta modulo 65536, so U+007E gives 126 - 31 = 95, the last of the 96
    // glyphs.
    cmap.U16(uint16_t(1 - 0x20));  // deltas: U+0020 is glyph 1
    // The closing segment wraps: 0xFFFF + 1 is glyph 0.
    cmap.U16(1);
    cmap.U16(0);  // no range offsets
    cmap.U16(0);
    tables.emplace_back("cmap", cmap);

    Bytes head;
    head.U32(0x00010000);
    head.U32(0x00010000);
    head.U32(0);
    head.U32(0x5F0F3CF5);
    head.U16(0);
    head.U16(1000);  // units per em
    head.Zeros(16);  // created, modified
    head.U16(0);
    head.U16(uint16_t(-200));
    head.U16(500);
    head.U16(800);
    head.U16(0);
    head.U16(8);
    head.U16(2);
    head.U16(0);  // short glyph offsets
    head.U16(0);
    tables.emplace_back("head", head);

    Bytes hhea;
    hhea.U32(0x00010000);
    hhea.U16(800);
    hhea.U16(uint16_t(-200));
    hhea.U16(0);
    hhea.U16(500);
    hhea.Zeros(22);
    hhea.U16(kGlyphs);
    tables.emplace_back("hhea", hhea);

    Bytes hmtx;
    for (uint32_t g = 0; g < kGlyphs; ++g) {
        hmtx.U16(500);
        hmtx.U16(0);
    }
    tables.emplace_back("hmtx", hmtx);

    Bytes maxp;
    maxp.U32(0x00005000);
    maxp.U16(kGlyphs);
    tables.emplace_back("maxp", maxp);

    Bytes loca;
    // One entry more than there are glyphs, since a glyph's length is the next offset minus its
    // own; equal offsets make each glyph empty.
    for (uint32_t g = 0; g <= kGlyphs; ++g) loca.U16(0);
    tables.emplace_back("loca", loca);

    Bytes glyf;
    glyf.Zeros(4);
    tables.emplace_back("glyf", glyf);

    Bytes font;
    font.U32(0x00010000);
    font.U16(uint32_t(tables.size()));
    font.U16(0);
    font.U16(0);
    font.U16(0);
    // Bodies start after the 12-byte header and 16 bytes per table: with seven tables, at 124.
    uint32_t offset = uint32_t(12 + 16 * tables.size());
    for (const auto& [tag, body] : tables) {
        font.data.insert(font.data.end(), tag.begin(), tag.end());
        font.U32(0);
        font.U32(offset);
        font.U32(uint32_t(body.data.size()));
        // Rounds up to four bytes: the 54 bytes of head advance the offset by 56.
        offset += uint32_t((body.data.size() + 3) & ~size_t(3));
    }
    for (const auto& table : tables) {
        font.data.insert(font.data.end(), table.second.data.begin(), table.second.data.end());
        // Writes the padding already counted in the offsets; without it, tables after head would
        // start two bytes early.
        font.Zeros(((table.second.data.size() + 3) & ~size_t(3)) - table.second.data.size());
    }
    return font.data;
}

}  // namespace vtest

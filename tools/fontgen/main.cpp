// Writes the engine's built-in default font as C++ arrays: the glyphs of
// characters 32 to 127 of a monospaced bold face at 11 points (96 dots per
// inch), rendered with FreeType into one alpha sheet, and their records.
// Every glyph advances 9 pixels.
//
//   vorrel-fontgen <font file> <output .cpp>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFirst = 32;
constexpr int kCount = 96;
constexpr int kColumns = 16;
constexpr int kAdvance = 9;
// Together with the + 1 in each glyph's position, this leaves one empty pixel on every side of a
// cell, so neighbouring glyphs never touch in the sheet.
constexpr int kPad = 2;

struct Glyph {
    int ch = 0, x = 0, y = 0, w = 0, h = 0, offset = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vorrel-fontgen <font file> <output .cpp>\n");
        return 2;
    }
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // FreeType returns nonzero on failure, so the chain stops at the first call that fails. The
    // size is in 1/64 points, and a width of 0 means the same as the height.
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face) || FT_Set_Char_Size(face, 0, 11 * 64, 96, 96)) {
        std::fprintf(stderr, "vorrel-fontgen: cannot open %s at 11 points\n", argv[1]);
        return 1;
    }
    // Metrics are in 1/64 pixels; adding 63 before the shift rounds up, so 641 becomes 11 pixels
    // rather than 10.
    const int ascender = int((face->size->metrics.ascender + 63) >> 6);
    const int lineH = int((face->size->metrics.height + 63) >> 6);
    // Pass 1: the widest image, for the cell size.
    int cellW = kAdvance;
    for (int i = 0; i < kCount; ++i) {
        if (FT_Load_Char(face, FT_ULong(kFirst + i), FT_LOAD_RENDER)) continue;
        cellW = std::max(cellW, int(face->glyph->bitmap.width));
    }
    const int cellH = lineH;
    // Rounds up to whole rows: (96 + 15) / 16 gives 6.
    const int rows = (kCount + kColumns - 1) / kColumns;
    const int sheetW = kColumns * (cellW + kPad);
    const int sheetH = rows * (cellH + kPad);
    std::vector<unsigned char> alpha(size_t(sheetW) * size_t(sheetH), 0);
    std::vector<Glyph> glyphs(kCount);
    for (int i = 0; i < kCount; ++i) {
        Glyph& g = glyphs[size_t(i)];
        g.ch = kFirst + i;
        g.x = (i % kColumns) * (cellW + kPad) + 1;
        g.y = (i / kColumns) * (cellH + kPad) + 1;
        // A character that fails to load keeps its record with zero size, so a glyph's index stays
        // its character code minus 32.
        if (FT_Load_Char(face, FT_ULong(g.ch), FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot s = face->glyph;
        const FT_Bitmap& bm = s->bitmap;
        if (bm.width == 0 || bm.rows == 0) continue;  // the space
        // Blank rows above the image put every glyph on a common baseline. An image reaching above
        // the ascender is clamped to the top of its cell.
        const int top = std::max(0, ascender - s->bitmap_top);
        g.w = int(bm.width);
        // The height includes those blank rows: ascender 12, bitmap_top 8 and 8 image rows give
        // top 4 and height 12, provided the cell is that tall.
        g.h = std::min(cellH, top + int(bm.rows));
        g.offset = s->bitmap_left;
        // Rows that would run past the cell are dropped so they cannot spill into the glyph below.
        // Source rows are stepped by pitch, which can be larger than the width.
        for (int row = 0; row < int(bm.rows) && top + row < cellH; ++row)
            for (int col = 0; col < int(bm.width); ++col)
                alpha[size_t(g.y + top + row) * size_t(sheetW) + size_t(g.x + col)] = bm.buffer[row * bm.pitch + col];
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    std::string out;
    char line[256];
    out += "// Written by vorrel-fontgen at build time.\n#include \"text/DefaultFontData.h\"\n\n";
    std::snprintf(line, sizeof line, "extern const int32_t kDefaultFontSheetWidth = %d;\n", sheetW);
    out += line;
    std::snprintf(line, sizeof line, "extern const int32_t kDefaultFontSheetHeight = %d;\n", sheetH);
    out += line;
    out += "extern const uint8_t g_DefaultFontSheetAlpha[] = {";
    for (size_t i = 0; i < alpha.size(); ++i) {
        if (i % 24 == 0) out += "\n   ";
        std::snprintf(line, sizeof line, " %u,", unsigned(alpha[i]));
        out += line;
    }
    out += "\n};\nextern const DefaultFontGlyph g_DefaultFontGlyphs[kDefaultFontGlyphCount] = {\n";
    for (const Glyph& g : glyphs) {
        std::snprintf(line, sizeof line, "    {%d, %d, %d, %d, %d, %d, %d},\n", g.ch, g.x, g.y, g.w, g.h, kAdvance,
                      g.offset);
        out += line;
    }
    out += "};\n";
    std::FILE* f = std::fopen(argv[2], "wb");
    // Closing is part of the test because buffered bytes may only reach the disk then, and a full
    // disk can show up that late.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "vorrel-fontgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

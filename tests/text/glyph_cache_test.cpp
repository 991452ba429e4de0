// FreeType fonts and the glyph cache, checked against FreeType called
// directly: the glyph table and metrics, kerning from the kern table (and a
// damaged one), images in the cache page, eviction in fill order, the
// batch flush before a glyph drawn this frame is evicted, and rebuilds.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "TextTest.h"
#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Texture.h"
#include "runtime/BuiltinVariables.h"
#include "text/Font.h"

namespace {

// Tests here need the DejaVu fonts installed in this folder. The closing slash matters, since file
// names are simply appended.
const char* const kDir = "/usr/share/fonts/truetype/dejavu/";

// A second, independent FreeType instance that supplies the expected numbers. It owns both handles
// and must not be copied, or they would be released twice.
struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Face(const std::string& file, float size) {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, file.c_str(), 0, &face);
        // The size is in points as 26.6 fixed point at 96 dpi: 16 becomes 1024, which is 16 * 96 /
        // 72 = 21.33 pixels. It has to match the size passed to Add for the numbers to be
        // comparable.
        FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64), 96, 96);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    }
    ~Face() {
        // The face belongs to the library, so it goes first.
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

class GlyphCacheTest : public ttest::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        Font_SetSystemFolder(kDir);
        // The page size and the system folder are globals shared with other tests; TearDown puts
        // both back even when an assertion ended the test early.
        savedPage = g_FontTexturePageSize;
    }
    void TearDown() override {
        g_FontTexturePageSize = savedPage;
        Font_SetSystemFolder(Font_DefaultSystemFolder().c_str());
        FontTest::TearDown();
    }
    // Gives null when the font cannot be added, so callers assert on the result first. A test that
    // wants another page size sets it before this call.
    CFont* Add(const char* name, float size, int32_t first = 0, int32_t last = 255) {
        const int32_t id = Font_Add(name, size, false, false, first, last);
        return id >= 0 ? Font_Get(id) : nullptr;
    }
    int32_t savedPage = 1024;
};

TEST_F(GlyphCacheTest, GlyphTableAndMetricsMatchFreeType) {
    CFont* f = Add("DejaVuSans.ttf", 16);
    ASSERT_NE(f, nullptr) << Output();
    EXPECT_TRUE(f->IsFreeType());
    Face ref(std::string(kDir) + "DejaVuSans.ttf", 16);
    const FT_Size_Metrics& m = ref.face->size->metrics;
    // Adding 63 before the shift rounds 26.6 values up to whole pixels: 833, about 13.02 pixels,
    // gives 896 >> 6 = 14.
    EXPECT_EQ(f->lineHeight, int32_t((m.height + 63) >> 6));
    int32_t below = 0;
    FT_UInt gi = 0;
    FT_ULong largest = 0;
    // FreeType signals the end of the character map with glyph index 0. Only characters below
    // 0x10000 count, and the requested range of 0 to 255 does not shorten the table.
    for (FT_ULong c = FT_Get_First_Char(ref.face, &gi); gi; c = FT_Get_Next_Char(ref.face, c, &gi))
        if (c < 0x10000) ++below, largest = c;
    EXPECT_EQ(f->glyphCount, below + 1);  // and the space made up front
    EXPECT_EQ(f->last, int32_t(largest));
    for (uint32_t ch : {uint32_t('A'), uint32_t('g'), uint32_t(0xE9)}) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(FT_Load_Char(ref.face, ch, FT_LOAD_DEFAULT), 0);
        const FT_Glyph_Metrics& gm = ref.face->glyph->metrics;
        const FontGlyph* g = f->FindGlyph(int32_t(ch), false);
        ASSERT_NE(g, nullptr);
        // The lookup passed false, so nothing was rendered and the glyph has no place in the cache
        // page; only its metrics are known.
        EXPECT_EQ(g->x, -1);
        EXPECT_EQ(g->w, (gm.width + 63) >> 6);
        // The height runs from the ascender line down to the bottom of the glyph, so it includes
        // the blank rows above the image.
        EXPECT_EQ(g->h, (m.ascender + gm.height - gm.horiBearingY + 63) >> 6);
        EXPECT_EQ(g->shift, (ref.face->glyph->advance.x + 63) >> 6);
        EXPECT_EQ(g->offset, (gm.horiBearingX + 63) >> 6);
    }
    // Two entries for the space: the one made up front and the face's.
    int32_t spaces = 0;
    for (const FontGlyph* g : f->glyphs) spaces += g->ch == 32;
    EXPECT_EQ(spaces, 2);
}

TEST_F(GlyphCacheTest, KerningComesFromTheKernTableSortedByPrecedingCharacter) {
    CFont* f = Add("DejaVuSans.ttf", 24);
    ASSERT_NE(f, nullptr);
    Face ref(std::string(kDir) + "DejaVuSans.ttf", 24);
    FT_Vector k{};
    FT_Get_Kerning(ref.face, FT_Get_Char_Index(ref.face, 'A'), FT_Get_Char_Index(ref.face, 'V'), FT_KERNING_UNFITTED,
                   &k);
    ASSERT_NE(k.x, 0);
    const FontGlyph* v = f->FindGlyph('V', false);
    // Kerning is rounded to the nearest pixel, not up: -100 gives (-100 + 32) >> 6 = -2, for an
    // exact -1.56.
    EXPECT_EQ(f->GetKernedShift('A', 'V'), v->shift + int32_t((k.x + 32) >> 6));
    int32_t pairs = 0;
    for (const FontGlyph* g : f->glyphs) {
        pairs += g->kerningCount;
        // The order is what a search by preceding character depends on; equal neighbours are
        // accepted.
        for (int32_t i = 1; i < g->kerningCount; ++i) EXPECT_LE(g->Pairs()[i - 1].other, g->Pairs()[i].other);
    }
    EXPECT_GT(pairs, 1000);
    // Characters below first take no pairs, and pairs name no character below it.
    CFont* late = Add("DejaVuSans.ttf", 24, 'B', 255);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->GetKernedShift('A', 'V'), late->FindGlyph('V', false)->shift);
    EXPECT_EQ(late->FindGlyph('A', false)->kerningCount, 0);
}

// A pair whose preceding character lies above U+7FFF applies too, and
// font_get_info's list names that character as the positive number it is.
TEST_F(GlyphCacheTest, KerningAfterCharactersAboveU7FFF) {
    CFont* f = Add("DejaVuSans.ttf", 24, 0, 0xFFFF);
    ASSERT_NE(f, nullptr);
    Face ref(std::string(kDir) + "DejaVuSans.ttf", 24);
    const FontGlyph* a = f->FindGlyph('A', false);
    ASSERT_NE(a, nullptr);
    // The loop compares through uint16_t, so it would also find a character stored with a wrapped
    // sign. 0xFB01 kept as a signed 16-bit number would read as -1279, and the comparison of
    // stored with high would fail.
    int32_t high = -1, stored = 0;
    for (int32_t i = 0; i < a->kerningCount; ++i)
        if (uint16_t(a->Pairs()[i].other) > 0x7FFF) high = uint16_t(a->Pairs()[i].other), stored = a->Pairs()[i].other;
    ASSERT_GT(high, 0x7FFF) << "DejaVu Sans kerns 'A' after a character above U+7FFF";
    EXPECT_EQ(stored, high) << "stored as the character, not as a negative number";
    FT_Vector k{};
    FT_Get_Kerning(ref.face, FT_Get_Char_Index(ref.face, FT_ULong(high)), FT_Get_Char_Index(ref.face, 'A'),
                   FT_KERNING_UNFITTED, &k);
    ASSERT_NE(k.x, 0);
    // Uses the positive character as the lookup key, with FreeType's own value for the same pair
    // as the reference.
    EXPECT_EQ(f->GetKernedShift(high, 'A'), a->shift + int32_t((k.x + 32) >> 6));
    for (int32_t i = 1; i < a->kerningCount; ++i) EXPECT_LE(a->Pairs()[i - 1].other, a->Pairs()[i].other);
}

// A kern table whose counts and lengths run past its end is read only as
// far as it goes.
TEST_F(GlyphCacheTest, DamagedKernTableIsReadBounded) {
    std::ifstream in(std::string(kDir) + "DejaVuSans.ttf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 12u);
    // TrueType files are big-endian, so values are put together byte by byte, whatever the host's
    // byte order.
    auto be16 = [&](size_t at) { return uint32_t(bytes[at] << 8 | bytes[at + 1]); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    const uint32_t tables = be16(4);
    size_t kern = 0, kernLength = 0;
    for (uint32_t i = 0; i < tables; ++i) {
        // The table directory starts at byte 12 with 16 bytes per entry: tag, checksum, offset at
        // +8 and length at +12.
        const size_t e = 12 + 16 * size_t(i);
        if (std::memcmp(&bytes[e], "kern", 4) == 0) kern = be32(e + 8), kernLength = be32(e + 12);
    }
    ASSERT_NE(kern, 0u) << "the face has no kern table";
    // First subtable: length and pair count made huge; a second table count too.
    bytes[kern + 2] = 0x7F, bytes[kern + 3] = 0xFF;          // nTables
    // The subtable starts four bytes into the table, with its length at +2 and its pair count at
    // +6. At six bytes a pair, 65535 pairs would claim 393210 bytes.
    bytes[kern + 4 + 2] = 0xFF, bytes[kern + 4 + 3] = 0xFF;  // length
    bytes[kern + 4 + 6] = 0xFF, bytes[kern + 4 + 7] = 0xFF;  // nPairs
    (void)kernLength;
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/vorrel_fontsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/Damaged.ttf";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the font is added.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Font_SetSystemFolder((std::string(dir) + "/").c_str());
    CFont* f = Add("Damaged", 20);  // ".ttf" is tried too
    ASSERT_NE(f, nullptr) << Output();
    int32_t pairs = 0;
    for (const FontGlyph* g : f->glyphs) pairs += g->kerningCount;
    // The pairs that really are in the table still load; the damage does not discard the kerning
    // as a whole.
    EXPECT_GT(pairs, 0);
    // The file goes first, as rmdir removes only empty directories.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(GlyphCacheTest, FailedAddsReturnMinusOneAndKeepTheCount) {
    struct Case {
        const char* name;
        float size;
    };
    // NaN needs its own case: it compares false with everything, so a check such as size <= 0
    // would let it pass.
    const Case cases[] = {
        {"NoSuchFont.ttf", 12},
        {"../dejavu/DejaVuSans.ttf", 12},  // the system folder takes bare names only
        {"DejaVuSans.ttf", std::numeric_limits<float>::quiet_NaN()},
        {"DejaVuSans.ttf", -3},
        {"DejaVuSans.ttf", 1e30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = g_Fonts.count;
        EXPECT_EQ(Font_Add(c.name, c.size, false, false, 32, 127), -1);
        // A failed add must not leave a slot behind, or later ids would shift.
        EXPECT_EQ(g_Fonts.count, before);
    }
    EXPECT_NE(Output().find("FreeType :: unable to find font file NoSuchFont.ttf"), std::string::npos);
}

TEST_F(GlyphCacheTest, CachedImageIsFreeTypesBitmapInAlpha) {
    CFont* f = Add("DejaVuSans.ttf", 20);
    ASSERT_NE(f, nullptr);
    FontGlyph* g = f->FindGlyph('A', true);
    ASSERT_GE(g->x, 0);
    Face ref(std::string(kDir) + "DejaVuSans.ttf", 20);
    ASSERT_EQ(FT_Load_Char(ref.face, 'A', FT_LOAD_RENDER), 0);
    const FT_Bitmap& bm = ref.face->glyph->bitmap;
    // Blank rows between the ascender line and the top of the bitmap, rounded up: (1200 - 940 +
    // 63) >> 6 = 5. The image starts this far below g->y.
    const int32_t top = int32_t((ref.face->size->metrics.ascender - ref.face->glyph->metrics.horiBearingY + 63) >> 6);
    // Caching replaces the width taken from the metrics with that of the rendered bitmap.
    EXPECT_EQ(g->w, int32_t(bm.width));
    EXPECT_EQ(g->h, top + int32_t(bm.rows));
    const CTexture* tex = f->glyphCache.texture;
    ASSERT_NE(tex, nullptr);
    int32_t mismatches = 0;
    for (uint32_t y = 0; y < bm.rows; ++y)
        for (uint32_t x = 0; x < bm.width; ++x) {
            // Texels are white with FreeType's coverage in the top byte, so the vertex colour
            // alone decides the colour of the text.
            const uint32_t texel = tex->pixels[size_t(g->y + top + int32_t(y)) * size_t(tex->width) + size_t(g->x) + x];
            mismatches += (texel >> 24) != bm.buffer[y * uint32_t(bm.pitch) + x] || (texel & 0xFFFFFF) != 0xFFFFFF;
        }
    EXPECT_EQ(mismatches, 0);
    // Outside the image the cell stays empty.
    EXPECT_EQ(tex->pixels[size_t(g->y) * size_t(tex->width) + size_t(g->x + g->w + 1)], 0x00FFFFFFu);
}

TEST_F(GlyphCacheTest, PageIsHalvedToFourCellsPerCharacter) {
    g_FontTexturePageSize = 4096;
    CFont* f = Add("DejaVuSansMono.ttf", 12);
    ASSERT_NE(f, nullptr);
    Face ref(std::string(kDir) + "DejaVuSansMono.ttf", 12);
    const FT_Size_Metrics& m = ref.face->size->metrics;
    // A cell is the largest advance by the line height, both rounded up, plus 4 pixels each way.
    const int64_t cell = (((m.max_advance + 63) >> 6) + 4) * (((m.height + 63) >> 6) + 4);
    int64_t entries = 0;
    FT_UInt gi = 0;
    for (FT_ULong c = FT_Get_First_Char(ref.face, &gi); gi; c = FT_Get_Next_Char(ref.face, c, &gi)) ++entries;
    const int64_t side = f->glyphCache.texWidth;
    EXPECT_LE(side * side / cell, 4 * (1 + entries));
    // Together with the check above this pins the side: it fits the limit, while twice the side
    // would not. For a cell of 266 pixels and 3300 characters the limit is 13204 cells; 2048 gives
    // 15768 and 1024 gives 3942, so 1024 is chosen.
    EXPECT_GT(2 * side * 2 * side / cell, 4 * (1 + entries));
    EXPECT_LT(side, 4096);
}

// Caches every Latin-1 glyph once, so that the cell size is final; the cell
// count then. The printable ASCII glyphs are out of the cache afterwards.
int32_t Settle(CFont* f) {
    // Ends on the upper half of Latin-1, which has far more characters than the 40 cells its
    // callers allow, and so pushes out the ASCII glyphs they look up next.
    for (int32_t c = 0x20; c <= 0xFF; ++c) f->FindGlyph(c, true);
    return f->glyphCache.slotCount;
}

TEST_F(GlyphCacheTest, CellsAreReusedInFillOrder) {
    // A tiny page keeps the number of cells low enough to fill by hand.
    g_FontTexturePageSize = 64;
    CFont* f = Add("DejaVuSansMono.ttf", 10);
    ASSERT_NE(f, nullptr);
    const int32_t cells = Settle(f);
    ASSERT_GE(cells, 2);
    ASSERT_LE(cells, 40);
    std::vector<FontGlyph*> order;
    // One glyph more than there are cells, so exactly one eviction takes place, and it falls on
    // the glyph cached first.
    for (int32_t i = 0; i <= cells; ++i) {
        order.push_back(f->FindGlyph(0x21 + i, true));
        // With least-recently-used eviction this lookup would save order[0] and order[1] would go
        // instead.
        if (i == 1) f->FindGlyph(order[0]->ch, true);  // looking it up again does not keep it
    }
    // The record itself survives eviction and the pointer stays usable; only its position is
    // reset.
    EXPECT_EQ(order[0]->x, -1);
    EXPECT_EQ(order[0]->y, -1);
    for (int32_t i = 1; i <= cells; ++i) EXPECT_GE(order[size_t(i)]->x, 0) << i;
}

TEST_F(GlyphCacheTest, EvictingAGlyphDrawnThisFrameFlushesTheBatchFirst) {
    g_FontTexturePageSize = 64;
    CFont* f = Add("DejaVuSansMono.ttf", 10);
    ASSERT_NE(f, nullptr);
    const int32_t cells = Settle(f);
    // Every cell holds a glyph stamped with this frame.
    for (int32_t i = 0; i < cells; ++i) f->FindGlyph(0x21 + i, true);
    // Queues a triangle so that a flush has something to send. It is called again for the second
    // part because the first flush emptied the batch.
    auto pending = [] {
        return Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 3) != nullptr;
    };
    ASSERT_TRUE(pending());
    // Read after the triangle is queued, so only a flush caused by the lookup is counted.
    const uint32_t flushes = g_Batch.flushes;
    // Takes the cell of 0x21, stamped this frame. Quads already queued may still point at that
    // cell, and overwriting it before they are sent would show the wrong glyph.
    f->FindGlyph(0x21 + cells, true);
    EXPECT_EQ(g_Batch.flushes, flushes + 1);
    // A frame later, evicting glyphs of the earlier frame needs no flush.
    ++g_FramesEnded;
    ASSERT_TRUE(pending());
    const uint32_t later = g_Batch.flushes;
    f->FindGlyph(0x22 + cells, true);
    EXPECT_EQ(g_Batch.flushes, later);
}

TEST_F(GlyphCacheTest, AWiderGlyphRebuildsTheGrid) {
    CFont* f = Add("DejaVuSans.ttf", 14);
    ASSERT_NE(f, nullptr);
    FontGlyph* i = f->FindGlyph('i', true);
    ASSERT_GE(i->x, 0);
    // Read before 'W' is cached, as the lookup changes the cell size in place.
    const int32_t narrow = f->glyphCache.cellWidth;
    f->FindGlyph('W', true);
    EXPECT_GT(f->glyphCache.cellWidth, narrow);
    // A new grid invalidates the old positions, so a glyph cached earlier has to be looked up
    // again with true before it is drawn.
    EXPECT_EQ(i->x, -1);
    EXPECT_EQ(i->y, -1);
}

TEST_F(GlyphCacheTest, AFontWithoutItsPageDrawsNothingAndWritesNothing) {
    CFont* f = Add("DejaVuSans.ttf", 14);
    ASSERT_NE(f, nullptr);
    f->glyphCache.texture = nullptr;
    // The glyph still comes back with its metrics, so a non-null result does not mean there is an
    // image; x tells whether there is one.
    const FontGlyph* g = f->FindGlyph('A', true);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, -1);
}

}  // namespace

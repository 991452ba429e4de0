// Fonts written by the game data builder and read back by the FONT reader:
// the sheet entry on the font page, glyph images that match FreeType's,
// kerning pairs in lookup order, both record layouts, and text items.
#include <gtest/gtest.h>

#include <cstring>

#include "FontSheet.h"
#include "GameDataBuilder.h"
#include "TextTest.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameHeader.h"
#include "text/Font.h"

namespace {

using namespace vorrel::builder;

bool FindChunk(std::vector<uint8_t>& file, const char* tag, uint8_t** body, uint32_t* length) {
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t len = 0;
        std::memcpy(&len, &file[at + 4], 4);
        if (std::memcmp(&file[at], tag, 4) == 0) {
            *body = &file[at + 8];
            *length = len;
            return true;
        }
        at += 8 + len;
    }
    return false;
}

std::string Game(int version) {
    return "[game]\nname = fonts\nformat_version = " + std::to_string(version) +
           "\n\n[sprite spr]\nsize = 8 8\n\n"
           "[font fnt_a]\nfile = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\nsize = 18\nrange = 32 127\n"
           "record = " +
           std::to_string(version >= 17 ? 17 : 16) +
           "\n\n[room rm]\nlayer Words type=assets\ntext fnt_a 4 5 \"two words\" frame=100,20 wrap=true halign=1\n";
}

class BuilderFontTest : public ttest::FontTest {};

TEST_F(BuilderFontTest, FontsRoundTripThroughTheReader) {
    for (int version : {17, 16}) {
        SCOPED_TRACE(version);
        FreeType_Init();
        std::vector<uint8_t> file = BuildGameImage(ParseProject(Game(version), "game.txt")).bytes;
        GameImage_Set(file.data(), file.size());
        g_GameHeader.formatVersion = uint8_t(version);
        uint8_t* body = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(FindChunk(file, "FONT", &body, &length));
        ASSERT_TRUE(FONT_Load(body, length, file.data()));
        CFont* f = Font_Get(0);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(Font_GetName(0), "fnt_a");
        EXPECT_EQ(f->fontName, "DejaVu Sans");
        EXPECT_EQ(f->glyphCount, 95);
        ASSERT_NE(f->tpe, nullptr);
        EXPECT_EQ(f->tpe->texture, 1);  // the font page follows the sprite page
        EXPECT_LT(f->GetKernedShift('A', 'V'), f->FindGlyph('V', false)->shift);
        for (const FontGlyph* g : f->glyphs)
            for (int32_t i = 1; i < g->kerningCount; ++i) EXPECT_LT(g->Pairs()[i - 1].other, g->Pairs()[i].other);
        GameImage_Set(nullptr, 0);
    }
}

TEST(FontSheet, ImagesAreFreeTypesAndSdfSheetsAreDistanceFields) {
    FontDesc d;
    d.name = "f";
    d.file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    d.size = 24;
    d.first = 'O';
    d.last = 'O';
    const FontPage plain = BuildFontPage({d});
    d.sdfSpread = 4;
    const FontPage sdf = BuildFontPage({d});
    ASSERT_EQ(plain.fonts[0].glyphs.size(), 1u);
    const SheetGlyph& p = plain.fonts[0].glyphs[0];
    const SheetGlyph& s = sdf.fonts[0].glyphs[0];
    // The distance field carries the spread on every side, and the offsets
    // put the outline where the plain image has it.
    EXPECT_EQ(s.w, p.w + 8);
    EXPECT_EQ(s.offset - 4, p.offset - 4);
    // The plain image has hard edges; the field ramps over the spread on
    // both sides of the outline.
    auto midTones = [](const FontPage& page, const SheetGlyph& g) {
        int n = 0;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const int a = int(page.page[size_t((page.fonts[0].y + g.y + y) * page.pageWidth + g.x + x)] >> 24);
                n += a > 20 && a < 235;
            }
        return n;
    };
    EXPECT_GT(midTones(sdf, s), 2 * midTones(plain, p));
}

}  // namespace

// Fonts: FONT records of both layouts read in place, refused records,
// glyph lookups with the U+25AF fallback and kerning, sprite fonts, the
// table's add and delete, and the built-in default font.
#include <gtest/gtest.h>

#include <string>

#include "TextTest.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstall.h"
#include "core/DebugOutput.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameHeader.h"
#include "runtime/GameRun.h"
#include "text/DefaultFontData.h"
#include "text/Font.h"

namespace {

using ttest::Image;

// Describes one font for FontChunk to serialise. The defaults give a font without SDF whose line
// height is left to the loader; legacy must agree with g_GameHeader.formatVersion, because the
// record itself holds nothing that tells its layout.
struct RecordSpec {
    const char* name = "fnt_a";
    float size = 12;
    uint32_t word = 32;  // first character, character set, antialias + 1
    int32_t spread = 0;
    int32_t lineHeight = 0;
    bool legacy = false;
    std::vector<ttest::GlyphSpec> glyphs;
};

// A FONT chunk with one record per described font (null: an absent font) and a
// sheet entry at (512, 256) on page 0.
struct FontChunk {
    // Backs every loaded glyph: the fonts point into these bytes, so the chunk has to outlive them
    // and img must not grow after Load.
    Image img;
    // Both are measured from the font count word, just after the tag and length words, which is
    // where FONT_Load starts reading.
    uint32_t body = 0, length = 0;
    uint32_t firstGlyph = 0;  // file offset of the first glyph of the first record

    // Writes front to back and fixes up forward references afterwards: each offset word goes out
    // as 0, its position is remembered, and Set fills it in once the target's place is known. All
    // offsets count from the start of the image, not of the chunk.
    explicit FontChunk(const std::vector<const RecordSpec*>& fonts) {
        const uint32_t tpe = img.Here();
        for (int16_t v : {512, 256, 64, 64, 0, 0, 64, 64, 64, 64, 0}) img.U16(uint16_t(v));
        img.U16(0);
        img.U32(0);  // chunk tag, patched below
        const uint32_t lengthAt = img.U32(0);
        body = img.Here();
        img.U32(uint32_t(fonts.size()));
        std::vector<uint32_t> slots;
        // The whole offset table must come before the first record, so all slots are reserved in a
        // pass of their own.
        for (size_t i = 0; i < fonts.size(); ++i) slots.push_back(img.U32(0));
        for (size_t i = 0; i < fonts.size(); ++i) {
            const RecordSpec* f = fonts[i];
            // The slot keeps its 0, which is how the file marks an absent font.
            if (!f) continue;
            // The strings go out before the record begins; written later, they would land between
            // its fields.
            const uint32_t name = img.Text(f->name);
            const uint32_t face = img.Text("Face Name");
            img.Set(slots[i], img.Here());
            img.U32(name);
            img.U32(face);
            // The older layout stores the size as a whole number, so a fraction in the spec is cut
            // off here.
            if (f->legacy) img.U32(uint32_t(int32_t(f->size)));
            else img.F32(f->size);
            img.U32(1);  // bold
            img.U32(0);  // italic
            img.U32(f->word);
            img.U32(127);
            img.U32(tpe);
            img.F32(1);
            img.F32(1);
            // These four words are the difference between the layouts. Leaving them out moves the
            // glyph count 16 bytes nearer to the record's start, so reading with the wrong version
            // takes the wrong word as the count.
            if (!f->legacy) {
                img.U32(3);  // ascender offset
                img.U32(9);  // ascender
                img.U32(uint32_t(f->spread));
                img.U32(uint32_t(f->lineHeight));
            }
            img.U32(uint32_t(f->glyphs.size()));
            std::vector<uint32_t> gslots;
            // Count, offset words and glyphs follow each other without a gap.
            // BrokenRecordsAreRefused relies on this when it steps back from firstGlyph to reach
            // them.
            for (size_t g = 0; g < f->glyphs.size(); ++g) gslots.push_back(img.U32(0));
            for (size_t g = 0; g < f->glyphs.size(); ++g) {
                const ttest::GlyphSpec& s = f->glyphs[g];
                img.Set(gslots[g], img.Here());
                // Zero can stand for "not set yet" because the sheet entry already occupies the
                // start of the image.
                if (!firstGlyph) firstGlyph = img.Here();
                img.U16(s.ch);
                // With the character in front, these eight values make 18 bytes, and the pair
                // count sits at byte 16. A glyph without pairs is then padded to 20 bytes, so the
                // next one starts on a multiple of four.
                for (int16_t v : {s.x, s.y, s.w, s.h, s.shift, s.offset, s.yoffset, int16_t(s.pairs.size())})
                    img.U16(uint16_t(v));
                for (const FontKerningPair& p : s.pairs) {
                    img.U16(uint16_t(p.other));
                    img.U16(uint16_t(p.amount));
                }
                while (img.Here() % 4) img.bytes.push_back(0);
            }
        }
        // Taken after the last glyph's padding, so the length covers all of the records.
        length = img.Here() - body;
        img.Set(lengthAt, length);
    }
    // Registers the whole image first, since the record offsets reach outside the chunk body, for
    // example to the sheet entry in front of it. Returns what FONT_Load reports.
    bool Load() {
        GameImage_Set(img.bytes.data(), img.bytes.size());
        return FONT_Load(img.bytes.data() + body, length, img.bytes.data());
    }
};

// Three glyphs with heights 0, 11 and 14, so a computed line height is 14. Kerning sits on the
// second character of a pair: 'V' moves by -2 after 'A' (65) and by -1 after 'T' (84), though 'T'
// has no glyph.
std::vector<ttest::GlyphSpec> SomeGlyphs() {
    return {{32, 0, 0, 0, 0, 4, 0, 0, {}},
            {65, 10, 20, 7, 11, 8, 0, 0, {}},
            {86, 20, 20, 7, 14, 8, 1, 0, {{int16_t(65), int16_t(-2)}, {int16_t(84), int16_t(-1)}}}};
}

class FontRecordTest : public ttest::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        // Selects the layout with the four extra words. A test for the older layout overrides this
        // before it calls Load.
        g_GameHeader.formatVersion = 17;
    }
};

TEST_F(FontRecordTest, CurrentRecordFieldsFollowTheFile) {
    RecordSpec spec;
    spec.size = -12.5f;
    // The word splits into 0x0020 for the first character, 0x01 for the character set and 0x03 for
    // antialias plus one, which loads as 2.
    spec.word = 0x03010020u;  // antialias 3 - 1, character set 1, first 32
    spec.glyphs = SomeGlyphs();
    FontChunk chunk({&spec});
    ASSERT_TRUE(chunk.Load());
    CFont* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    // The sign of the stored size is dropped.
    EXPECT_FLOAT_EQ(f->size, 12.5f);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->antialias, 2);
    EXPECT_EQ(f->last, 127);
    EXPECT_TRUE(f->bold);
    EXPECT_FALSE(f->sdfEnabled);   // spread 0
    EXPECT_EQ(f->lineHeight, 14);  // 0 in the record: the tallest glyph
    EXPECT_EQ(f->ascenderOffset, 3);
    EXPECT_EQ(f->ascender, 9);
    EXPECT_EQ(f->fontName, "Face Name");
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    ASSERT_NE(f->tpe, nullptr);
    EXPECT_EQ(f->tpe->x, 512);
    // Glyph records are read in place.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(f->FindGlyph('A', false)),
              chunk.img.bytes.data() + chunk.firstGlyph + 20);
}

TEST_F(FontRecordTest, WordWithoutAntialiasKeepsTheDefaultAndSpreadEnablesSdf) {
    RecordSpec spec;
    spec.word = 32;
    spec.spread = 6;
    spec.lineHeight = 20;
    spec.glyphs = SomeGlyphs();
    FontChunk chunk({&spec});
    ASSERT_TRUE(chunk.Load());
    // The top byte is 0 here; subtracting one regardless would give -1.
    EXPECT_EQ(Font_Get(0)->antialias, 0);
    EXPECT_TRUE(Font_Get(0)->sdfEnabled);
    EXPECT_EQ(Font_Get(0)->sdfSpread, 6);
    EXPECT_EQ(Font_Get(0)->lineHeight, 20);
}

TEST_F(FontRecordTest, OlderRecordComputesItsLineHeightAndHasNoAscender) {
    // Any FontChunk loaded from here on must be written with legacy set.
    g_GameHeader.formatVersion = 16;
    RecordSpec spec;
    spec.legacy = true;
    spec.size = 9;
    spec.glyphs = SomeGlyphs();
    FontChunk chunk({&spec});
    ASSERT_TRUE(chunk.Load());
    const CFont* f = Font_Get(0);
    EXPECT_FLOAT_EQ(f->size, 9);
    EXPECT_EQ(f->lineHeight, 14);
    EXPECT_EQ(f->ascender, 0);
    EXPECT_EQ(f->ascenderOffset, 0);
    EXPECT_EQ(f->glyphCount, 3);
}

TEST_F(FontRecordTest, AbsentEntriesLeaveEmptySlotsAndAnEmptyChunkAnEmptyTable) {
    RecordSpec spec;
    spec.glyphs = SomeGlyphs();
    FontChunk chunk({nullptr, &spec});
    ASSERT_TRUE(chunk.Load());
    EXPECT_EQ(g_Fonts.count, 2);
    EXPECT_FALSE(Font_Exists(0));
    EXPECT_TRUE(Font_Exists(1));
    // Asking an empty slot for its name yields this placeholder, not null.
    EXPECT_STREQ(Font_GetName(0), "<undefined>");
    FreeType_Init();
    FontChunk empty({});
    ASSERT_TRUE(empty.Load());
    EXPECT_EQ(g_Fonts.count, 0);
}

// Records whose parts lie outside the file are refused as malformed game
// data naming FONT; the table stays empty.
TEST_F(FontRecordTest, BrokenRecordsAreRefused) {
    // Each case damages one field of an otherwise valid image, so a refusal can only come from
    // that field. The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*breakIt)(FontChunk&);
    };
    const Case cases[] = {
        {"glyph offset past the end",
         [](FontChunk& c) {
             // The first glyph-offset word of the record.
             c.img.Set(c.firstGlyph - 4 * 3, uint32_t(c.img.bytes.size() + 100));
         }},
        {"odd glyph offset", [](FontChunk& c) { c.img.Set(c.firstGlyph - 4 * 3, c.firstGlyph + 1); }},
        {"kerning count past the end",
         [](FontChunk& c) {
             // Little-endian 0x7FFF, that is 32767 pairs of four bytes each, far more than the
             // image holds.
             c.img.bytes[c.firstGlyph + 16] = 0xFF;
             c.img.bytes[c.firstGlyph + 17] = 0x7F;
         }},
        {"negative kerning count", [](FontChunk& c) { c.img.bytes[c.firstGlyph + 17] = 0x80; }},
        {"glyph count past the end", [](FontChunk& c) { c.img.Set(c.firstGlyph - 4 * 4, 0x10000000u); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The refusal flag and the captured output outlast a case; without clearing them a later
        // case could pass on an earlier one's result.
        GameData_ClearRefusal();
        DebugOutput_ClearCapture();
        RecordSpec spec;
        spec.glyphs = SomeGlyphs();
        FontChunk chunk({&spec});
        // Has to come before Load, which reads the bytes as they are at that moment.
        k.breakIt(chunk);
        EXPECT_FALSE(chunk.Load());
        EXPECT_TRUE(GameData_Refused());
        EXPECT_NE(Output().find("FONT"), std::string::npos) << Output();
        EXPECT_EQ(g_Fonts.count, 0);
    }
}

TEST_F(FontRecordTest, LookupsFallBackToTheBoxGlyphAndReadKerning) {
    RecordSpec spec;
    spec.glyphs = SomeGlyphs();
    FontChunk chunk({&spec});
    ASSERT_TRUE(chunk.Load());
    CFont* f = Font_Get(0);
    EXPECT_EQ(f->FindGlyph('Z', false), nullptr);  // no U+25AF in this font
    EXPECT_EQ(f->GetKernedShift('A', 'V'), 8 - 2);
    // The pair is found although 'T' has no glyph; only the second character needs one.
    EXPECT_EQ(f->GetKernedShift('T', 'V'), 8 - 1);
    EXPECT_EQ(f->GetKernedShift('B', 'V'), 8);
    // Without a glyph for 'Z' and without a box glyph there is nothing to advance by, so the shift
    // is 0.
    EXPECT_EQ(f->GetKernedShift('A', 'Z'), 0);

    CFont box;
    std::vector<std::vector<uint8_t>> storage;
    ttest::FillFont(&box, &storage, ttest::Monospaced(9, 12), 12);
    const FontGlyph* fallback = box.FindGlyph(0x4E2D, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->ch, 0x25AF);
    // storage is declared after box and therefore destroyed first. Emptying the list keeps box
    // from holding pointers to dead records when its own destructor runs.
    box.glyphs.clear();
    box.glyphCount = 0;
}

// ---- sprite fonts -----------------------------------------------------------------------------------
class SpriteFontTest : public ttest::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        Runtime_InstallModule(g_AssetsModule);
    }
    void TearDown() override {
        // Runs before the base class tears down what the sprites were created on.
        Sprite_FreeAll();
        FontTest::TearDown();
    }
    // A sprite of `frames` frames of 8 x 10 pixels; its index.
    int32_t AddSprite(int32_t frames) {
        // One strip with the frames side by side: three frames make 24 x 10 opaque white pixels.
        std::vector<uint32_t> px(size_t(8 * frames * 10), 0xFFFFFFFFu);
        auto* s = new CSprite();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
        // return an index.
        EXPECT_TRUE(s->LoadFromPixels(px.data(), 8 * frames, 10, frames, 1, false, false, 0, 0, true));
        g_Sprites.push_back(s);
        return int32_t(g_Sprites.size()) - 1;
    }
};

// Lists the characters in table order, so comparisons check the sorting as well as the contents.
// The cast suits only the ASCII characters used here.
std::string Chars(const CFont& f) {
    std::string s;
    for (const FontGlyph* g : f.glyphs) s += char(g->ch);
    return s;
}

TEST_F(SpriteFontTest, ConsecutiveCharactersFromTheFirstOne) {
    const int32_t sprite = AddSprite(3);
    // Frames 0 to 2 become 'A' to 'C'. The last argument is the separation, which is added to the
    // frame width of 8 to give a shift of 10, for the space too.
    const int32_t a = Font_AddSprite(sprite, 65, false, 2);
    ASSERT_GE(a, 0);
    CFont* f = Font_Get(a);
    EXPECT_EQ(Chars(*f), " ABC");  // a space is appended
    for (const FontGlyph* g : f->glyphs) {
        EXPECT_EQ(g->shift, 8 + 2);
        EXPECT_EQ(g->offset, 0);
        EXPECT_EQ(g->h, 10);
    }
    // In sprite fonts w holds a frame number, not a width. The space gets 3, one past the last
    // real frame.
    EXPECT_EQ(f->FindGlyph(' ', false)->w, 3);  // the appended space's frame index
    EXPECT_EQ(f->spriteIndex, sprite);
    EXPECT_STREQ(Font_GetName(a), ("__newfont" + std::to_string(a)).c_str());

    const int32_t b = Font_AddSprite(sprite, 32, false, 0);
    EXPECT_EQ(Chars(*Font_Get(b)), " !\"");  // holds a space already
    EXPECT_EQ(Font_Get(b)->glyphCount, 3);
}

TEST_F(SpriteFontTest, MapLongerThanTheFramesKeepsTheFirstOnes) {
    const int32_t sprite = AddSprite(3);
    const int32_t id = Font_AddSpriteExt(sprite, "ABCDE", true, 0);
    ASSERT_GE(id, 0);
    const CFont* f = Font_Get(id);
    EXPECT_EQ(Chars(*f), " ABC");
    EXPECT_EQ(f->first, 32);
    // The highest glyph is 'C' at 67, so first and last do not bound the characters of a mapped
    // sprite font.
    EXPECT_EQ(f->last, 36);
    const FontGlyph* space = f->glyphs[0];
    EXPECT_EQ(space->w, 3);
    int32_t widest = 0;
    for (const FontGlyph* g : f->glyphs)
        if (g->ch != 32) widest = std::max<int32_t>(widest, g->shift);
    // With proportional spacing on, the space takes the largest advance among the other glyphs.
    EXPECT_EQ(space->shift, widest);
}

TEST_F(SpriteFontTest, MissingSpriteFailsAndIdsAreNotReused) {
    const int32_t before = g_Fonts.count;
    EXPECT_EQ(Font_AddSprite(42, 65, false, 0), -1);
    EXPECT_EQ(g_Fonts.count, before);
    const int32_t sprite = AddSprite(2);
    const int32_t id = Font_AddSprite(sprite, 65, false, 0);
    ASSERT_TRUE(Font_Delete(id));
    EXPECT_FALSE(Font_Exists(id));
    EXPECT_FALSE(Font_Delete(id));
    // A deleted slot stays empty and the new font goes behind it, so an id kept from before the
    // delete cannot come to name another font.
    EXPECT_GT(Font_AddSprite(sprite, 65, false, 0), id);
    // A replacement keeps the slot's name; a failed one keeps the old font.
    const int32_t kept = Font_AddSprite(sprite, 65, false, 0);
    const std::string name = Font_GetName(kept);
    EXPECT_TRUE(Font_ReplaceSprite(kept, sprite, 97, false, 0));
    EXPECT_EQ(Font_GetName(kept), name);
    // The two frames now stand for 'a' and 'b', which shows the contents were exchanged under the
    // same id.
    EXPECT_NE(Font_Get(kept)->FindGlyph('a', false), nullptr);
    EXPECT_FALSE(Font_ReplaceSprite(kept, 99, 65, false, 0));
    EXPECT_NE(Font_Get(kept), nullptr);
}

// ---- the default font --------------------------------------------------------------------------------
TEST_F(FontRecordTest, DefaultFontHas96MonospacedGlyphsOnItsOwnSheet) {
    CFont* f = Font_EnsureDefault();
    // A second call hands back the same font instead of building another.
    EXPECT_EQ(Font_EnsureDefault(), f);
    EXPECT_EQ(f->glyphCount, 96);
    EXPECT_EQ(f->fontName, "Roboto Mono");
    EXPECT_TRUE(f->bold);
    EXPECT_FLOAT_EQ(f->size, 11);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->last, 127);
    EXPECT_EQ(f->antialias, 2);
    EXPECT_EQ(f->texture, -1);  // the page belongs to the sheet entry
    ASSERT_NE(f->tpe, nullptr);
    EXPECT_EQ(f->tpe->w, kDefaultFontSheetWidth);
    int32_t tallest = 0;
    for (int32_t i = 0; i < 96; ++i) {
        const FontGlyph* g = f->glyphs[size_t(i)];
        EXPECT_EQ(g->ch, 32 + i);
        EXPECT_EQ(g->shift, 9);
        EXPECT_LE(g->x + g->w, kDefaultFontSheetWidth);
        EXPECT_LE(g->y + g->h, kDefaultFontSheetHeight);
        tallest = std::max<int32_t>(tallest, g->h);
    }
    EXPECT_EQ(f->lineHeight, tallest);
    EXPECT_EQ(f->glyphs[0]->w, 0);  // the space has no image
    // 'M' has ink on the sheet.
    const FontGlyph* m = f->FindGlyph('M', false);
    // Counts pixels above half alpha inside the glyph's rectangle, which shows that the glyph
    // table and the sheet belong together.
    int32_t ink = 0;
    for (int32_t y = 0; y < m->h; ++y)
        for (int32_t x = 0; x < m->w; ++x)
            ink += g_DefaultFontSheetAlpha[size_t((m->y + y) * kDefaultFontSheetWidth + m->x + x)] > 128;
    EXPECT_GT(ink, 15);
}

}  // namespace

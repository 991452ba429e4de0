/*
 * Builds fonts in memory and surrounds each test with a fresh text state on the null device.
 * FillFont turns glyph specs, such as those of Monospaced, into packed records that stay in the
 * caller's storage, which must therefore outlive the font's use. FontTest::Vertices reads back
 * what the text code drew.
 */
#include "TextTest.h"

#include "gamedata/GameDataImage.h"
#include "graphics/Batch.h"
#include "text/TextDraw.h"

namespace ttest {

void FillFont(CFont* font, std::vector<std::vector<uint8_t>>* storage, const std::vector<GlyphSpec>& glyphs,
              int32_t lineHeight) {
    font->glyphs.clear();
    for (const GlyphSpec& g : glyphs) {
        // Each record has its own inner vector, so when storage grows the bytes stay put and the
        // pointers already in font->glyphs remain valid.
        storage->emplace_back(sizeof(FontGlyph) + g.pairs.size() * sizeof(FontKerningPair));
        auto* rec = reinterpret_cast<FontGlyph*>(storage->back().data());
        *rec = FontGlyph{g.ch, g.x, g.y, g.w, g.h, g.shift, g.offset, g.yoffset, int16_t(g.pairs.size())};
        if (!g.pairs.empty()) std::memcpy(rec->Pairs(), g.pairs.data(), g.pairs.size() * sizeof(FontKerningPair));
        font->glyphs.push_back(rec);
    }
    font->glyphCount = int32_t(font->glyphs.size());
    font->lineHeight = lineHeight;
}

std::vector<GlyphSpec> Monospaced(int16_t advance, int16_t height) {
    std::vector<GlyphSpec> out;
    // The space has an image width of 0 but still advances. 'A' (65) lands at x = 10 * 33 = 330.
    for (uint16_t c = 32; c < 127; ++c)
        out.push_back({c, int16_t(10 * (c - 32)), 0, c == 32 ? int16_t(0) : advance, height, advance, 0, 0, {}});
    out.push_back({0x25AF, 950, 0, advance, height, advance, 0, 0, {}});
    return out;
}

void FontTest::SetUp() {
    NullGraphicsTest::SetUp();
    FreeType_Init();
    g_TextDrawState = TextDrawState{};
    g_CurrentFont = nullptr;
}

void FontTest::TearDown() {
    FreeType_Shutdown();
    g_CurrentFont = nullptr;
    GameImage_Set(nullptr, 0);
    GameData_ClearRefusal();
    NullGraphicsTest::TearDown();
}

std::vector<VertexUVCXYZ> FontTest::Vertices() {
    // Vertices still in the batch are not in dev->draws until it is flushed.
    Graphics_FlushBatch();
    std::vector<VertexUVCXYZ> out;
    for (const NullDrawRecord& d : dev->draws) {
        if (d.call.format != VERTEX_FORMAT_UVCXYZ) continue;
        const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
        out.insert(out.end(), v, v + d.vertices.size() / sizeof(VertexUVCXYZ));
    }
    return out;
}

}  // namespace ttest

// Glyph quads on the null device: positions, texture coordinates, corner
// ids and alignment of the draw entries; gradients; SDF passes; the numbers
// the SDF shaders would get; boxed text and its stencil clip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TextTest.h"
#include "graphics/Draw.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "layers/Layers.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextDraw.h"
#include "text/TextElement.h"
#include "text/TextLayout.h"

namespace {

class TextDrawTest : public ttest::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        font = Font_EnsureDefault();
        page = TexturePage_Get(font->tpe->texture);
        ASSERT_NE(page, nullptr);
    }
    // The quads (six vertices each) drawn so far.
    std::vector<std::vector<VertexUVCXYZ>> Quads() {
        const auto v = Vertices();
        std::vector<std::vector<VertexUVCXYZ>> out;
        for (size_t i = 0; i + 6 <= v.size(); i += 6) out.emplace_back(v.begin() + long(i), v.begin() + long(i) + 6);
        return out;
    }
    CFont* font = nullptr;
    CTexturePage* page = nullptr;
};

TEST_F(TextDrawTest, GlyphQuadsCoverEachImageWithABorder) {
    g_DrawState.colour = 0xFF00FF00u;
    g_DrawState.alpha = 128;
    Text_Draw(10, 20, "A B", -1, -1);
    const auto quads = Quads();
    ASSERT_EQ(quads.size(), 2u);  // the space draws nothing
    const FontGlyph* a = font->FindGlyph('A', false);
    const FontGlyph* b = font->FindGlyph('B', false);
    const float left[2] = {10.0f + a->offset - 1, 10.0f + 9 + 9 + b->offset - 1};
    const FontGlyph* g[2] = {a, b};
    for (int q = 0; q < 2; ++q) {
        SCOPED_TRACE(q);
        const auto& v = quads[size_t(q)];
        // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
        EXPECT_FLOAT_EQ(v[0].x, left[q]);
        EXPECT_FLOAT_EQ(v[0].y, 20.0f + g[q]->yoffset - 1);
        EXPECT_FLOAT_EQ(v[1].x, left[q] + g[q]->w + 2);
        EXPECT_FLOAT_EQ(v[2].y, 20.0f + g[q]->yoffset - 1 + g[q]->h + 2);
        EXPECT_FLOAT_EQ(v[4].x, left[q]);
        EXPECT_FLOAT_EQ(v[5].x, v[0].x);
        EXPECT_FLOAT_EQ(v[0].u, float(g[q]->x - 1) * page->texelWidth);
        EXPECT_FLOAT_EQ(v[0].v, float(g[q]->y - 1) * page->texelHeight);
        EXPECT_FLOAT_EQ(v[2].u, float(g[q]->x - 1 + g[q]->w + 2) * page->texelWidth);
        EXPECT_EQ(v[0].colour, 0x8000FF00u);
    }
}

TEST_F(TextDrawTest, CornerIdsMarkEachCorner) {
    g_DrawState.cornerIds = true;
    g_DrawState.colour = 0xFFFFFFFFu;
    Text_Draw(0, 0, "A", -1, -1);
    const auto q = Quads();
    g_DrawState.cornerIds = false;
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0][0].colour & 0x10001u, 0u);
    EXPECT_EQ(q[0][1].colour & 0x10001u, 1u);
    EXPECT_EQ(q[0][2].colour & 0x10001u, 0x10000u);
    EXPECT_EQ(q[0][4].colour & 0x10001u, 0x10001u);
}

TEST_F(TextDrawTest, AlignmentMovesLinesByTheirWidthAndCount) {
    const int32_t lineH = font->lineHeight;
    struct Case {
        int32_t halign, valign;
        float dx, dy;  // of the first line's first glyph against left/top alignment
    };
    const Case cases[] = {
        {1, 0, -float(27 / 2), 0},
        {2, 0, -27, 0},
        {0, 1, 0, -float(lineH / 2) - float(lineH / 2)},
        {0, 2, 0, -float(lineH) - float(lineH)},
    };
    Text_Draw(100, 100, "abc\nabc", -1, -1);
    const auto base = Quads();
    ASSERT_EQ(base.size(), 6u);
    EXPECT_FLOAT_EQ(base[3][0].y - base[0][0].y, float(lineH));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.halign) + "/" + std::to_string(c.valign));
        dev->ClearRecords();
        g_TextDrawState.halign = c.halign;
        g_TextDrawState.valign = c.valign;
        Text_Draw(100, 100, "abc\nabc", -1, -1);
        const auto q = Quads();
        ASSERT_EQ(q.size(), 6u);
        EXPECT_FLOAT_EQ(q[0][0].x - base[0][0].x, c.dx);
        EXPECT_FLOAT_EQ(q[0][0].y - base[0][0].y, c.dy);
    }
}

TEST_F(TextDrawTest, UnturnedTransformedTextLandsWhereTheDrawEntryPutsIt) {
    Text_Draw(30, 40, "Hi there", -1, -1);
    const auto plain = Vertices();
    dev->ClearRecords();
    Text_DrawTransformed(30, 40, "Hi there", -1, -1, 1, 1, 0);
    const auto turned = Vertices();
    ASSERT_EQ(plain.size(), turned.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_FLOAT_EQ(plain[i].x, turned[i].x);
        EXPECT_FLOAT_EQ(plain[i].y, turned[i].y);
    }
    dev->ClearRecords();
    // A quarter turn: the pen runs up the screen.
    Text_DrawTransformed(30, 40, "ab", -1, -1, 1, 1, 90);
    const auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[1][0].x, q[0][0].x, 1e-3);
    const int32_t dOffset = font->FindGlyph('b', false)->offset - font->FindGlyph('a', false)->offset;
    EXPECT_NEAR(q[1][0].y, q[0][0].y - 9 - float(dOffset), 1e-3);
}

TEST_F(TextDrawTest, GradientRepeatsOnEveryLineAndAZeroWidthLineTakesTheStart) {
    Text_DrawColour(0, 0, "ab\nab", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1);
    const auto q = Quads();
    ASSERT_EQ(q.size(), 4u);
    for (int line = 0; line < 2; ++line) {
        const auto& first = q[size_t(2 * line)];
        const auto& last = q[size_t(2 * line + 1)];
        EXPECT_EQ(first[0].colour & 0xFFFFFF, 0x0000FFu);  // c1 at the left of the first glyph
        EXPECT_EQ(last[1].colour & 0xFFFFFF, 0xFF0000u);   // c2 at the right of the last
    }
    // A line that measures 0 but still draws an image: fraction 0, no division by zero.
    CFont zero;
    std::vector<std::vector<uint8_t>> storage;
    ttest::FillFont(&zero, &storage, {{'x', 0, 0, 4, 4, 0, 0, 0, {}}}, 4);
    zero.tpe = font->tpe;
    CFont* saved = g_CurrentFont;
    g_CurrentFont = &zero;
    dev->ClearRecords();
    std::vector<uint32_t> line;
    Text_DecodeUtf8("x", &line);
    Font_DrawLineColour(0, 0, line.data(), 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1);
    g_CurrentFont = saved;
    zero.tpe = nullptr;
    zero.glyphs.clear();
    const auto z = Quads();
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0][0].colour & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(z[0][1].colour & 0xFFFFFF, 0x0000FFu);
}

TEST_F(TextDrawTest, MissingFontIndexDrawsInTheDefaultFontAndEmptyLinesStillAdvance) {
    g_TextDrawState.font = 17;
    Text_Draw(0, 0, "a\n\na", -1, -1);
    const auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[1][0].y - q[0][0].y, 2.0f * float(font->lineHeight));
    EXPECT_EQ(g_CurrentFont, font);
}

TEST_F(TextDrawTest, AnSdfFontWithADropShadowDrawsTwiceShadowFirst) {
    font->sdfEnabled = true;
    font->effects.enabled = true;
    font->effects.dropShadowEnable = true;
    font->effects.dropShadowOffsetX = 3;
    font->effects.dropShadowOffsetY = 4;
    const int32_t spread = font->sdfSpread;
    Text_Draw(0, 0, "A", -1, -1);
    auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0][0].x - q[1][0].x, 3);
    EXPECT_FLOAT_EQ(q[0][0].y - q[1][0].y, 4);
    // The quad grows by the spread on every side.
    const FontGlyph* a = font->FindGlyph('A', false);
    EXPECT_FLOAT_EQ(q[1][0].x, float(a->offset - spread - 1));
    EXPECT_EQ(SDF_CurrentMode(), SDF_MODE_NONE);  // no shader of the game: no pass stays open
    // With a script shader applied there is one pass only.
    CShader applied;
    g_Shaders.current = &applied;
    dev->ClearRecords();
    Text_Draw(0, 0, "A", -1, -1);
    g_Shaders.current = nullptr;
    EXPECT_EQ(Quads().size(), 1u);
    font->sdfEnabled = false;
    font->effects = FontEffectParams{};
}

TEST(SdfNumbers, UniformsOfThePasses) {
    FontEffectParams p;
    p.enabled = true;
    SdfUniforms u = SDF_ComputeUniforms(p, SDF_MODE_PLAIN, 8, 1024, 512);
    EXPECT_FLOAT_EQ(u.distUV[0], 51.2f);
    EXPECT_FLOAT_EQ(u.distUV[1], 25.6f);
    p.glowStart = 0;
    p.glowEnd = 32;
    p.outlineDistance = 1;
    u = SDF_ComputeUniforms(p, SDF_MODE_EFFECT, 8, 1024, 512);
    EXPECT_FLOAT_EQ(u.glowMinMax[0], 0.001f);
    EXPECT_FLOAT_EQ(u.glowMinMax[1], 0.5f);
    EXPECT_FLOAT_EQ(u.coreThresh, 0.5f);
    EXPECT_FLOAT_EQ(u.outlineThresh, 0.4375f);
    EXPECT_FLOAT_EQ(u.outlineCol[0], 1.0f);
    p.dropShadowSoftness = 4;
    u = SDF_ComputeUniforms(p, SDF_MODE_BLUR, 8, 1024, 512);
    EXPECT_FLOAT_EQ(u.blurMinMax[0], 0.375f);
    EXPECT_FLOAT_EQ(u.blurMinMax[1], 0.625f);
    EXPECT_EQ(SDF_PassMode(p, true), SDF_MODE_EFFECT);  // no drop shadow enabled
    p.dropShadowEnable = true;
    EXPECT_EQ(SDF_PassMode(p, true), SDF_MODE_BLUR);
    p.enabled = false;
    EXPECT_EQ(SDF_PassMode(p, true), SDF_MODE_PLAIN);
}

TEST_F(TextDrawTest, BoxedTextIsClippedOnlyWhenItOverflows) {
    std::vector<uint32_t> stencilRefs;
    // Fits: no stencil state is touched.
    const uint32_t before = g_RenderStateManager.RenderState(RS_STENCILENABLE);
    Text_DrawBox("ab", -1, 0xFFFFFF, 1, 100, 40, 0, true, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(g_RenderStateManager.RenderState(RS_STENCILENABLE), before);
    EXPECT_EQ(Quads().size(), 2u);
    // Overflows: the box goes into the stencil before and after the text,
    // and every state is back afterwards.
    dev->ClearRecords();
    Text_DrawBox("ab cd ef gh ij kl mn op", -1, 0xFFFFFF, 1, 30, 10, 0, true, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(Text_ClipDepth(), 0);
    EXPECT_EQ(g_RenderStateManager.RenderState(RS_STENCILENABLE), before);
    int32_t boxes = 0;
    for (const NullDrawRecord& d : dev->draws) boxes += d.call.format == VERTEX_FORMAT_XYZC;
    EXPECT_EQ(boxes, 2);
    // Without wrapping the text is never clipped.
    dev->ClearRecords();
    Text_DrawBox("ab cd ef gh ij kl mn op", -1, 0xFFFFFF, 1, 30, 10, 0, false, 0, 0, 0, 0, nullptr);
    boxes = 0;
    for (const NullDrawRecord& d : dev->draws) boxes += d.call.format == VERTEX_FORMAT_XYZC;
    EXPECT_EQ(boxes, 0);
}

// Values scripts and files may hold: NaN and huge alphas, spacings, boxes and
// scales draw something or nothing, never an undefined conversion.
TEST_F(TextDrawTest, HostileValuesAreDefined) {
    const float nan = std::nanf("");
    for (float v : {nan, 1e30f, -1e30f, 3e9f}) {
        SCOPED_TRACE(v);
        Text_DrawBox("ab cd ef", -1, 0xFFFFFF, v, v, v, 3, true, 1, v, v, v, nullptr);
        TextLineList list;
        g_CurrentFont = font;
        Text_Layout("abcdef ghij", &list, 20, 20, 0, true, 1, v, 0, 0, nullptr, nullptr);
        std::vector<uint32_t> text;
        Text_DecodeUtf8("ab", &text);
        Font_TextWidth(font, text.data(), v);
        const float scale = font->scaleY;
        font->scaleY = v;
        Text_Draw(0, 0, "a\nb", -1, -1);
        Text_MeasureHeight("a\nb", -1, -1);
        font->scaleY = scale;
    }
    EXPECT_EQ(Text_ClipDepth(), 0);
}

TEST_F(TextDrawTest, TextElementDrawsItsTextAtItsPosition) {
    CLayerElement e;
    e.type = LAYER_ELEMENT_TEXT;
    e.text.text = "A";
    e.text.font = 99;  // names no font: the default font
    e.text.x = 5;
    e.text.y = 6;
    TextElement_Draw(&e);
    const auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    // The position goes into the world matrix; the glyph sits at the box origin.
    const FontGlyph* a = font->FindGlyph('A', false);
    EXPECT_FLOAT_EQ(q[0][0].x, float(a->offset - 1));
    EXPECT_FLOAT_EQ(g_Matrices[MATRIX_WORLD].m[12], 0.0f);  // restored afterwards
}

}  // namespace

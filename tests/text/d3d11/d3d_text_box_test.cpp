// Boxed text on Direct3D 11 (under Wine), read back: text that overflows its
// wrapped box is clipped through the stencil to the box, and is otherwise
// the same picture as the unclipped text; the stencil is clear again after;
// a drop-shadow pass of an SDF font lands at its offset.
#include <gtest/gtest.h>

#include <vector>

#include "D3DFixture.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/RenderState.h"
#include "text/Font.h"
#include "text/TextDraw.h"
#include "text/TextElement.h"

namespace {

constexpr uint32_t kClear = 0xFF000000u;

class D3DTextTest : public D3DGraphicsTest {
protected:
    void SetUp() override {
        D3DGraphicsTest::SetUp();
        FreeType_Init();
    }
    void TearDown() override {
        FreeType_Shutdown();
        D3DGraphicsTest::TearDown();
    }
    // One frame drawn by `draw`, read back.
    template <typename Draw>
    std::vector<uint32_t> Frame(Draw draw) {
        EXPECT_TRUE(Graphics_BeginFrame());
        Graphics_ClearColour(kClear);
        draw();
        std::vector<uint32_t> px = ReadScreen();
        Graphics_EndFrame(false);
        return px;
    }
    static bool Inked(uint32_t p) { return (p & 0xFF) > 60; }
};

const char kText[] = "ab cd ef gh ij kl mn op qr st";

TEST_F(D3DTextTest, OverflowingWrappedTextIsClippedToItsBox) {
    constexpr float boxW = 40, boxH = 14;
    const auto clipped = Frame([&] {
        Text_DrawBox(kText, -1, 0xFFFFFF, 1, boxW, boxH, 0, true, 0, 0, 0, 0, nullptr);
        Graphics_FlushBatch();
    });
    // The same layout without the clip: the box's own lines drawn whole.
    const auto whole = Frame([&] {
        Text_DrawBox(kText, -1, 0xFFFFFF, 1, boxW, 100000, 0, true, 0, 0, 0, 0, nullptr);
        Graphics_FlushBatch();
    });
    int inside = 0, outside = 0, differ = 0, cut = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = clipped[size_t(y * kWidth + x)], w = whole[size_t(y * kWidth + x)];
            const bool inBox = x <= int(boxW) && y <= int(boxH);
            if (inBox) {
                inside += Inked(c);
                differ += c != w;
            } else {
                outside += Inked(c);
                cut += Inked(w);
            }
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(differ, 0) << "inside the box the clip changes nothing";
    EXPECT_EQ(outside, 0) << "nothing is drawn outside the box";
    EXPECT_GT(cut, 20) << "the unclipped layout does run past the box";
    EXPECT_EQ(Text_ClipDepth(), 0);
    // The stencil is clear again: a full-screen quad that passes only where
    // it is 0 covers every pixel.
    const auto after = Frame([&] {
        Text_DrawBox(kText, -1, 0xFFFFFF, 1, boxW, boxH, 0, true, 0, 0, 0, 0, nullptr);
        RenderStateManager& m = g_RenderStateManager;
        m.SetRenderState(RS_STENCILENABLE, 1);
        m.SetRenderState(RS_STENCILFUNC, 3);  // equal
        m.SetRenderState(RS_STENCILREF, 0);
        m.SetRenderState(RS_STENCILPASS, 1);  // keep
        Draw_Rectangle(0, 0, kWidth, kHeight, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, false);
        Graphics_FlushBatch();
        m.SetRenderState(RS_STENCILENABLE, 0);
    });
    int green = 0;
    for (uint32_t p : after) green += p == 0xFF00FF00u;
    EXPECT_EQ(green, kWidth * kHeight);
}

TEST_F(D3DTextTest, DropShadowPassLandsAtItsOffset) {
    CFont* f = Font_EnsureDefault();
    g_TextDrawState.font = -1;
    g_DrawState.colour = 0xFFFFFFFFu;
    const auto plain = Frame([&] { Text_Draw(4, 4, "Ho", -1, -1); });
    f->sdfEnabled = true;
    f->sdfSpread = 0;
    f->effects.enabled = true;
    f->effects.dropShadowEnable = true;
    f->effects.dropShadowOffsetX = 20;
    f->effects.dropShadowOffsetY = 16;
    const auto shadowed = Frame([&] { Text_Draw(4, 4, "Ho", -1, -1); });
    f->sdfEnabled = false;
    f->effects = FontEffectParams{};
    int checked = 0, wrong = 0;
    for (int y = 0; y + 16 < kHeight; ++y)
        for (int x = 0; x + 20 < kWidth; ++x) {
            if (!Inked(plain[size_t(y * kWidth + x)])) continue;
            ++checked;
            wrong += !Inked(shadowed[size_t((y + 16) * kWidth + x + 20)]);
            wrong += !Inked(shadowed[size_t(y * kWidth + x)]);
        }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(wrong, 0);
}

}  // namespace

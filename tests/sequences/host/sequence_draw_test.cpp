// Sequence elements drawn on the test host's null device: the batches a
// moved, turned, scaled and tinted sprite gives are rasterised by the
// reference rasteriser and compared with the sprite's shape computed here;
// a clip mask leaves the render states and the state stack as it found
// them.
#include <gtest/gtest.h>

#include "SequenceDrawFixture.h"
#include "graphics/host/NullFixture.h"

namespace {

using namespace seqdraw;
using SequenceHostDraw = SequenceDrawTest<NullGraphicsTest>;

TEST_F(SequenceHostDraw, MovedSpriteCoversItsTransformedSquare) {
    ASSERT_GE(sprite, 0);
    CLayerElement* e =
        StartElement(room, layer, MovedSprite::Build(sprite), MovedSprite::kElementX, MovedSprite::kElementY);
    DrawFrame(e);
    Graphics_EndFrame(false);
    ASSERT_FALSE(g_tapped.empty());
    const RefImage ref = Reference();
    int32_t inside = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            if (MovedSprite::NearEdge(cx, cy)) continue;
            const bool in = MovedSprite::Inside(cx, cy);
            inside += in;
            EXPECT_EQ(ref.at(x, y), in ? TintPixel() : kClear) << x << "," << y;
        }
    EXPECT_GT(inside, 60);
}

TEST_F(SequenceHostDraw, ClipMaskRestoresTheRenderStates) {
    CLayerElement* e = StartElement(room, layer, ClipMask::Build(sprite));
    const uint32_t before[] = {g_RenderStateManager.RenderState(RS_STENCILENABLE),
                               g_RenderStateManager.RenderState(RS_COLORWRITEENABLE),
                               g_RenderStateManager.RenderState(RS_ALPHATESTENABLE)};
    DrawFrame(e);
    Graphics_EndFrame(false);
    // Mask, subject, mask again: three batches.
    EXPECT_EQ(g_tapped.size(), 3u);
    EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);
    const uint32_t after[] = {g_RenderStateManager.RenderState(RS_STENCILENABLE),
                              g_RenderStateManager.RenderState(RS_COLORWRITEENABLE),
                              g_RenderStateManager.RenderState(RS_ALPHATESTENABLE)};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

}  // namespace

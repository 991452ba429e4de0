// Sequence elements drawn on Direct3D 11 under Wine and read back: a moved,
// turned, scaled and tinted sprite matches the reference rasteriser; a clip
// mask shows its subject only where the mask covers, draws nothing of the
// mask itself, and leaves the stencil as it found it.
#include <gtest/gtest.h>

#include "SequenceDrawFixture.h"
#include "d3d11/D3DFixture.h"
#include "graphics/Draw.h"

namespace {

using namespace seqdraw;
using SequenceD3DDraw = SequenceDrawTest<D3DGraphicsTest>;

TEST_F(SequenceD3DDraw, MovedSpriteMatchesTheReferenceRasteriser) {
    ASSERT_GE(sprite, 0);
    CLayerElement* e =
        StartElement(room, layer, MovedSprite::Build(sprite), MovedSprite::kElementX, MovedSprite::kElementY);
    DrawFrame(e);
    const std::vector<uint32_t> gpu = ReadScreen();
    Graphics_EndFrame(false);
    const RefImage ref = Reference();
    int32_t mismatches = 0;
    const std::string report = RefRaster_Compare(ref, gpu.data(), 2, &mismatches);
    EXPECT_EQ(mismatches, 0) << report;
    int32_t tinted = 0;
    for (uint32_t p : gpu) tinted += p == TintPixel();
    EXPECT_GT(tinted, 60);
    // The picture is the sprite's transformed square.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            if (MovedSprite::NearEdge(cx, cy)) continue;
            EXPECT_EQ(gpu[size_t(y) * kWidth + x], MovedSprite::Inside(cx, cy) ? TintPixel() : kClear) << x << "," << y;
        }
}

TEST_F(SequenceD3DDraw, ClipMaskShowsItsSubjectInsideTheMaskAndLeavesTheStencil) {
    CLayerElement* e = StartElement(room, layer, ClipMask::Build(sprite));
    Sequence_UpdateElement(e->id, e, false);
    ASSERT_TRUE(Graphics_BeginFrame());
    Graphics_Clear(kClear, 1.0f, 0, 7);  // colour, depth and stencil 0
    SequenceElement_Draw(e);
    Graphics_FlushBatch();
    const std::vector<uint32_t> gpu = ReadScreen();
    int32_t red = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            if (ClipMask::NearEdge(x, y)) continue;
            const uint32_t want = ClipMask::Red(x, y) ? 0xFF0000FFu : kClear;
            EXPECT_EQ(gpu[size_t(y) * kWidth + x], want) << x << "," << y;
            red += ClipMask::Red(x, y);
        }
    EXPECT_GT(red, 100);
    // Stencil read-back: a quad over the whole target that passes only where
    // the stencil holds 0 paints a marker everywhere.
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_STENCILENABLE, 1);
    m.SetRenderState(RS_STENCILFUNC, 3);  // equal
    m.SetRenderState(RS_STENCILREF, 0);
    m.SetRenderState(RS_STENCILPASS, 1);  // keep
    m.SetRenderState(RS_ALPHABLENDENABLE, 0);
    Graphics_FlushBatch();
    const uint32_t marker = 0xFFFF00FFu;
    Draw_Rectangle(0, 0, kWidth, kHeight, marker, marker, marker, marker, false);
    const std::vector<uint32_t> marked = ReadScreen();
    int32_t unmarked = 0;
    for (uint32_t p : marked) unmarked += p != marker;
    EXPECT_EQ(unmarked, 0) << "pixels whose stencil is no longer 0";
    Graphics_EndFrame(false);
}

}  // namespace

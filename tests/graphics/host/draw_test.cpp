// Primitive geometry and draw state on the null device; covered pixels are
// checked through the reference rasteriser.
#include <cstring>
#include <vector>

#include "host/NullFixture.h"
#include "support/RefRaster.h"

namespace {

using DrawTest = NullGraphicsTest;

// One vertex cut down to what the tests compare: its position and its packed colour, whichever
// layout it came from.
struct Pt {
    float x, y;
    uint32_t c;
};

// Decodes the raw vertex bytes the null device recorded. Format 24 has the colour at byte 8 and
// the position at 12; the other layout read here has the position first and the colour at 12. A
// change of vertex layout must be followed here, or the tests compare the wrong bytes.
std::vector<Pt> Points(const NullDrawRecord& d) {
    std::vector<Pt> out;
    for (uint32_t i = 0; i < d.call.count; ++i) {
        // The index is widened before the multiplication, so the byte offset is not worked out in
        // 32 bits.
        const uint8_t* v = d.vertices.data() + size_t(i) * d.call.stride;
        Pt p;
        if (d.call.format == 24) {
            std::memcpy(&p.c, v + 8, 4), std::memcpy(&p.x, v + 12, 4), std::memcpy(&p.y, v + 16, 4);
        } else {
            std::memcpy(&p.x, v, 4), std::memcpy(&p.y, v + 4, 4), std::memcpy(&p.c, v + 12, 4);
        }
        out.push_back(p);
    }
    return out;
}

TEST_F(DrawTest, CirclePrecisionIsAMultipleOfFourBetweenFourAnd64) {
    // Values between the limits are rounded down to a multiple of four, so 63 gives 60 and 30
    // gives 28, while 3 and -5 are raised to 4 and 100 is cut to 64.
    const int32_t cases[][2] = {{3, 4}, {4, 4}, {63, 60}, {64, 64}, {100, 64}, {-5, 4}, {30, 28}};
    for (const auto& c : cases) {
        Draw_SetCirclePrecision(c[0]);
        EXPECT_EQ(g_DrawState.circlePrecision, c[1]) << c[0];
    }
    // The table has an entry at the index of the precision itself, a full turn with cosine 1, so a
    // closed outline can end where it began.
    EXPECT_NEAR(g_DrawState.cosine[g_DrawState.circlePrecision], 1.0f, 1e-6f);
}

TEST_F(DrawTest, DepthIsClamped) {
    const float cases[][2] = {{20000, 16000}, {-20000, -16000}, {12.5f, 12.5f}};
    for (const auto& c : cases) {
        Draw_SetDepth(c[0]);
        EXPECT_EQ(g_DrawState.depth, c[1]);
    }
}

TEST_F(DrawTest, QuadColoursWithAlphaAndCornerIds) {
    EXPECT_EQ(Draw_GetQuadColours(0xFFFFFF, 1.0f)[0], 0xFFFFFFFFu);
    // Half of 255 is 127.5, which is cut down to 127, or 0x7F, and not rounded up. The next two
    // checks show the alpha held between 0 and 1 first.
    EXPECT_EQ(Draw_GetQuadColours(0x123456, 0.5f)[3], 0x7F123456u);
    EXPECT_EQ(Draw_GetQuadColours(0x123456, 7.0f)[0], 0xFF123456u);
    EXPECT_EQ(Draw_GetQuadColours(0x123456, -1.0f)[0], 0x00123456u);
    // With corner ids on, the corner's number replaces two colour bits: its low bit goes to bit 0
    // and its high bit to bit 16. Corner 2 of 0x010101 therefore becomes 0x010100, and the middle
    // byte is untouched.
    g_DrawState.cornerIds = true;
    const uint32_t* white = Draw_GetQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(white[0], 0xFFFEFFFEu);
    EXPECT_EQ(white[3], 0xFFFFFFFFu);
    const uint32_t* c = Draw_GetQuadColours(0x010101, 1.0f);
    EXPECT_EQ(c[0], 0xFF000100u);
    EXPECT_EQ(c[1], 0xFF000101u);
    EXPECT_EQ(c[2], 0xFF010100u);
    EXPECT_EQ(c[3], 0xFF010101u);
}

TEST_F(DrawTest, RectangleCornersWithOffsetAreOrderedAndNudged) {
    g_DrawState.primitiveOffset = 1.0f;
    Draw_Rectangle(20, 30, 10, 5, 1, 2, 3, 4, false);  // x1 > x2 and y1 > y2
    // Shapes gather in a batch, and the device records a draw only once the batch is flushed, so
    // each test flushes before it looks.
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    const std::vector<Pt> p = Points(dev->draws[0]);
    ASSERT_EQ(p.size(), 6u);
    // Only the second corner is shifted before ordering: (11, 6) and (20, 30);
    // whole right and bottom edges move by 0.01.
    EXPECT_FLOAT_EQ(p[0].x, 11); EXPECT_FLOAT_EQ(p[0].y, 6);
    EXPECT_FLOAT_EQ(p[2].x, 20.01f); EXPECT_FLOAT_EQ(p[2].y, 30.01f);
    // The two triangles use corners 1, 2, 3 and 3, 4, 1. The colours belong to the ordered
    // corners, not to the caller's: colour 1 sits at the smallest x and y although the caller's
    // first corner was the opposite one.
    const uint32_t order[6] = {1, 2, 3, 3, 4, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[size_t(i)].c, order[i]);
}

TEST_F(DrawTest, OutlineRectangleIsAClosedStripPlusCornerPoints) {
    Draw_Rectangle(2, 2, 9, 9, 7, 7, 7, 7, true);
    Graphics_FlushBatch();
    // Lines and points are different topologies, so they cannot share a draw. The strip has five
    // points because it returns to its first corner.
    ASSERT_EQ(dev->draws.size(), 2u);
    EXPECT_EQ(dev->draws[0].call.topology, PRIM_LINESTRIP);
    EXPECT_EQ(dev->draws[0].call.count, 5u);
    EXPECT_EQ(dev->draws[1].call.topology, PRIM_POINTLIST);
    EXPECT_EQ(dev->draws[1].call.count, 4u);
}

TEST_F(DrawTest, VertexCountsOfShapes) {
    // The counts below follow from four segments. A filled ellipse is 4 triangles, so 12 vertices,
    // and its outline 4 points plus the closing one. The round rectangle has 8 points round its
    // edge, giving 9 for the outline and 24 when filled.
    Draw_SetCirclePrecision(4);
    struct Case {
        const char* what;
        void (*draw)();
        uint32_t count;
        int32_t topology;
    };
    const Case cases[] = {
        {"filled ellipse", [] { Draw_Ellipse(0, 0, 10, 10, 1, 2, false); }, 12, PRIM_TRIANGLELIST},
        {"outline ellipse", [] { Draw_Ellipse(0, 0, 10, 10, 1, 2, true); }, 5, PRIM_LINESTRIP},
        {"outline round rectangle", [] { Draw_RoundRect(0, 0, 20, 10, 4, 4, true); }, 9, PRIM_LINESTRIP},
        {"filled round rectangle", [] { Draw_RoundRect(0, 0, 20, 10, 4, 4, false); }, 24, PRIM_TRIANGLELIST},
        {"outline triangle", [] { Draw_Triangle(0, 0, 5, 0, 0, 5, true); }, 4, PRIM_LINESTRIP},
        {"line", [] { Draw_Line(0, 0, 5, 5); }, 2, PRIM_LINELIST},
    };
    for (const Case& c : cases) {
        // Without this the first record would still be the one of the shape before.
        dev->ClearRecords();
        c.draw();
        Graphics_FlushBatch();
        ASSERT_EQ(dev->draws.size(), 1u) << c.what;
        EXPECT_EQ(dev->draws[0].call.count, c.count) << c.what;
        EXPECT_EQ(dev->draws[0].call.topology, c.topology) << c.what;
    }
}

TEST_F(DrawTest, HealthBarBlendsItsColoursAndStopsAtZero) {
    // At an amount of 0 no bar is drawn, which leaves the three draws of the back and the border.
    Draw_HealthBar(0, 0, 100, 10, 0, 0x111111, 0x0000FF, 0x00FF00, 0xFF0000, 0, true, true);
    Graphics_FlushBatch();
    EXPECT_EQ(dev->draws.size(), 3u);  // back, border strip, border points
    dev->ClearRecords();
    // With back and border off, the bar is the only draw. An amount of 75 lies half-way between 50
    // and 100, hence the even mix of two colours, and on a width of 100 it ends at x 75.
    Draw_HealthBar(0, 0, 100, 10, 75, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, false);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    const std::vector<Pt> p = Points(dev->draws[0]);
    EXPECT_EQ(p[0].c, 0xFF808000u);  // half-way between mid and max, drawn opaque
    EXPECT_FLOAT_EQ(p[1].x, 75.0f);
}

TEST_F(DrawTest, ColourLerpRoundsEachChannelAndDropsAlpha) {
    // Each channel comes to 127.5 and is rounded up to 0x80. In the next check 16 + 0.25 * 16 is
    // 20, or 0x14.
    EXPECT_EQ(Colour_Lerp(0xFF000000u, 0x00FFFFFFu, 0.5f), 0x00808080u);
    EXPECT_EQ(Colour_Lerp(0x000010u, 0x000020u, 0.25f), 0x000014u);
}

// The whole path (geometry, 2D view matrices, batch) gives the pixels the
// shapes ask for: a filled rectangle (10,8)-(20,16) covers pixels 10..20
// across and 8..16 down with the primitive offset of 1.
TEST_F(DrawTest, RecordedRectangleRasterisesToItsInclusiveBox) {
    g_DrawState.primitiveOffset = 1.0f;
    g_DrawState.colour = 0xFF0000FFu;
    Draw_Rectangle(10, 8, 20, 16, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, false);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    RefImage img(kWidth, kHeight, 0xFF000000u);
    RefDraw d;
    d.type = dev->draws[0].call.topology;
    d.format = dev->draws[0].call.format;
    d.vertices = dev->draws[0].vertices;
    d.count = dev->draws[0].call.count;
    // The matrix is read after the flush, so the reference rasteriser places the vertices with the
    // same transform as the recorded draw.
    d.wvp = g_Matrices[MATRIX_WORLD_VIEW_PROJECTION];
    RefRaster_Draw(img, d);
    // Every pixel of the image is compared, so paint outside the box fails as surely as a gap
    // inside it.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= 10 && x <= 20 && y >= 8 && y <= 16;
            EXPECT_EQ(img.at(x, y), inside ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
        }
}

}  // namespace

namespace {

TEST_F(DrawTest, ClearOfAViewportSmallerThanTheTargetDrawsAQuadWithClearStates) {
    // While the viewport covers the whole target, the device's own clear is used and nothing is
    // drawn.
    Graphics_ClearColour(0xFF112233u);
    EXPECT_EQ(dev->clears, 1u);
    EXPECT_TRUE(dev->draws.empty());
    const DeviceStateRecord before = g_DeviceState;
    Graphics_SetViewport(8, 8, 16, 16);
    dev->ClearRecords();
    // The flags 1 | 4 ask for colour and stencil but not depth, so the quad writes all colour
    // channels, replaces the stencil with 7 and leaves the depth test off.
    Graphics_Clear(0xFF445566u, 1.0f, 7, 1 | 4);
    EXPECT_EQ(dev->clears, 0u);
    ASSERT_EQ(dev->draws.size(), 1u);
    EXPECT_EQ(dev->draws[0].call.topology, PRIM_TRIANGLESTRIP);
    EXPECT_EQ(dev->draws[0].call.count, 4u);
    // The device still shows the states it was given for the quad, while g_DeviceState, checked
    // below, is the record that has already been put back.
    EXPECT_FALSE(dev->blend.enable);
    EXPECT_EQ(dev->blend.writeMask, 15u);
    EXPECT_TRUE(dev->depthStencil.stencilEnable);
    EXPECT_EQ(dev->depthStencil.passOp, 3);  // replace
    EXPECT_EQ(dev->depthStencil.reference, 7u);
    EXPECT_FALSE(dev->depthStencil.depthEnable);
    // The record and the matrices come back.
    EXPECT_EQ(g_DeviceState.blendEnable, before.blendEnable);
    EXPECT_EQ(g_DeviceState.stencilEnable, before.stencilEnable);
    // An identity projection left over from the quad would have 1 here.
    EXPECT_NE(g_Matrices[MATRIX_PROJECTION].at(1, 1), 1.0f);
}

}  // namespace

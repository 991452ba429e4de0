// The precise tests of sprite masks: mask layout and frame choice, the pixel
// test with nine-slice mapping, the shape tests and the scaled mask box.
#include <gtest/gtest.h>

#include <memory>

#include "MaskFixtures.h"
#include "collision/SpriteCollide.h"

using namespace coltest;

namespace {

std::unique_ptr<CSprite> LeftColumn10() {
    std::vector<std::string> pic(10, "#.........");
    return std::unique_ptr<CSprite>(MakeSprite({.width = 10, .height = 10, .frames = {pic}}));
}

TEST(SpriteMask, BitLayoutAndPixelTestTruncationAndFlooring) {
    auto sp = LeftColumn10();
    const uint8_t* bits = Sprite_GetFrameMask(sp.get(), 0);
    ASSERT_NE(bits, nullptr);
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(bits[row * 2], 0x80) << "column 0 is bit 7 of the first byte of row " << row;
        EXPECT_EQ(bits[row * 2 + 1], 0);
    }
    struct Case {
        float x, y;
        bool floorFirst, hit;
    } cases[] = {
        {0.9f, 5, false, true},  {0.9f, 5, true, true}, {-0.1f, 5, false, true},  // truncation gives column 0
        {-0.1f, 5, true, false},                                                  // floor gives column -1
        {1.0f, 5, false, false}, {0, 10, false, false}, {0, 9.5f, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sprite_TestMaskPixel(sp.get(), c.x, c.y, bits, 1, 1, c.floorFirst), c.hit)
            << c.x << "," << c.y << " floor " << c.floorFirst;
    EXPECT_TRUE(Sprite_TestMaskPixel(sp.get(), 5, 5, nullptr, 1, 1, false)) << "no mask is solid";
}

TEST(SpriteMask, FrameChoiceWrapsBothWaysAndSharedMaskIgnoresTheFrame) {
    SpriteSpec spec{.width = 1, .height = 1, .frames = {{"#"}, {"#"}, {"#"}}};
    std::unique_ptr<CSprite> sep(MakeSprite(spec));
    struct Case {
        int32_t frame, mask;
    } cases[] = {{0, 0}, {2, 2}, {4, 1}, {-2, 1}, {-3, 0}, {-1, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(Sprite_GetFrameMask(sep.get(), c.frame), sep->m_masks[c.mask].bits) << c.frame;
    spec.separate = false;
    std::unique_ptr<CSprite> shared(MakeSprite(spec));
    EXPECT_EQ(Sprite_GetFrameMask(shared.get(), 2), shared->m_masks[0].bits);
    std::unique_ptr<CSprite> none(MakeSprite({.width = 4, .height = 4}));
    EXPECT_EQ(Sprite_GetFrameMask(none.get(), 3), nullptr) << "no masks: none, no remainder by zero";
    EXPECT_EQ(Sprite_GetFrameMask(nullptr, 0), nullptr);
}

TEST(SpriteMask, NineSliceHiddenCentreAndRepeatedMiddle) {
    // 9x9 sprite, borders of 3, centre column pattern marks its first pixel.
    std::vector<std::string> pic = {
        "#########", "#########", "#########", "####.####", "###.#####",
        "#########", "#########", "#########", "#########",
    };
    std::unique_ptr<CSprite> sp(MakeSprite({.width = 9, .height = 9, .frames = {pic}}));
    CNineSlice ns;
    ns.m_left = ns.m_top = ns.m_right = ns.m_bottom = 3;
    ns.m_enabled = true;
    ns.m_tileModes[4] = NINESLICE_HIDDEN;
    sp->m_nineSlice = &ns;
    const uint8_t* bits = Sprite_GetFrameMask(sp.get(), 0);
    EXPECT_FALSE(Sprite_TestMaskPixel(sp.get(), 4.5f, 4.5f, bits, 1, 1, false)) << "hidden centre";
    EXPECT_TRUE(Sprite_TestMaskPixel(sp.get(), 1.5f, 1.5f, bits, 1, 1, false)) << "corners stay";
    // Scale 3, repeat: scaled-down space x in [1, 2) is the middle; (x - 1) * 3 past one tile wraps back.
    ns.m_tileModes[4] = NINESLICE_REPEAT;
    // Row 4 of the source (y = 4 in the middle at scale 1 maps to itself vertically with sy = 1).
    // The source middle is columns 3..5 (m = 3); x = 1 + 4/3 gives (x - 1) * 3 = 4, one tile on: 1, so column 4.
    // Column 3 of row 4 is clear, column 4 is solid, so compare with the same point one tile back.
    const float y = 4.5f;
    EXPECT_FALSE(Sprite_TestMaskPixel(sp.get(), 1.0f + 0.1f / 3, y, bits, 3, 1, false)) << "first tile, column 3";
    EXPECT_FALSE(Sprite_TestMaskPixel(sp.get(), 1.0f + 3.1f / 3, y, bits, 3, 1, false)) << "second tile maps back";
    EXPECT_TRUE(Sprite_TestMaskPixel(sp.get(), 1.0f + 4.1f / 3, y, bits, 3, 1, false));
    ns.m_tileModes[4] = NINESLICE_ONCE;
    EXPECT_FALSE(Sprite_TestMaskPixel(sp.get(), 1.0f + 4.1f / 3, y, bits, 3, 1, false)) << "blank past one tile";
    sp->m_nineSlice = nullptr;
}

TEST(SpriteMask, ShapeTestsOnAnUnscaledSprite) {
    // 8x8 sprite with one solid pixel at (6, 6) and one at (1, 1).
    std::vector<std::string> pic = {"........", ".#......", "........", "........",
                                    "........", "........", "......#.", "........"};
    std::unique_ptr<CSprite> sp(MakeSprite({.width = 8, .height = 8, .frames = {pic}}));
    const CollisionBox box{100, 100, 108, 108};  // instance at (100, 100), float box
    EXPECT_TRUE(Sprite_CollidePoint(sp.get(), 0, 100, 100, 1, 1, 0, 106.5f, 106.2f));
    EXPECT_FALSE(Sprite_CollidePoint(sp.get(), 0, 100, 100, 1, 1, 0, 105.5f, 106.2f));
    // A line with equal end points is the point test.
    for (float px : {106.5f, 105.5f})
        EXPECT_EQ(Sprite_CollideLine(sp.get(), 0, box, 100, 100, 1, 1, 0, px, 106.2f, px, 106.2f),
                  Sprite_CollidePoint(sp.get(), 0, 100, 100, 1, 1, 0, px, 106.2f));
    EXPECT_TRUE(Sprite_CollideLine(sp.get(), 0, box, 100, 100, 1, 1, 0, 100, 100, 108, 108)) << "diagonal";
    EXPECT_FALSE(Sprite_CollideLine(sp.get(), 0, box, 100, 100, 1, 1, 0, 100, 104, 108, 104));
    EXPECT_TRUE(Sprite_CollideRectangle(sp.get(), 0, box, 100, 100, 1, 1, 0, {105, 105, 107, 107}));
    EXPECT_FALSE(Sprite_CollideRectangle(sp.get(), 0, box, 100, 100, 1, 1, 0, {102, 102, 105, 105}));
    EXPECT_TRUE(Sprite_CollideRectangleInt(sp.get(), 0, box, 100, 100, 1, 1, 0, {106, 106, 106, 106}));
    EXPECT_FALSE(Sprite_CollideRectangleInt(sp.get(), 0, box, 100, 100, 1, 1, 0, {102, 102, 105, 105}));
    EXPECT_TRUE(Sprite_CollideLineInt(sp.get(), 0, box, 100, 100, 101, 101, 107, 107, 1, 1, 0));
    // Mirrored: the pixel at (6, 6) lands at (93..94) with scale -1.
    EXPECT_TRUE(Sprite_CollidePoint(sp.get(), 0, 100, 100, -1, -1, 0, 93.5f, 93.5f));
    EXPECT_FALSE(Sprite_CollidePoint(sp.get(), 0, 100, 100, -1, -1, 0, 106.5f, 106.5f));
    // Rotated 90 degrees counter-clockwise: local (6, 6) goes to world (106, 94).
    EXPECT_TRUE(Sprite_CollidePoint(sp.get(), 0, 100, 100, 1, 1, 90, 106.5f, 93.5f));
}

TEST(SpriteMask, EllipseMeasuresPixelCornersAndFlatEllipsesAreLines) {
    // A fully solid 10x10 sprite at (0, 0).
    std::unique_ptr<CSprite> sp(MakeSprite({.width = 10, .height = 10, .frames = {Solid(10, 10)}}));
    const CollisionBox box{0, 0, 9, 9};
    // Ellipse box (8, 8)-(12, 12): centre (10, 10), radii 2; the corner of
    // pixel (9, 9) lies inside.
    EXPECT_TRUE(Sprite_CollideEllipse(sp.get(), 0, box, 0, 0, 1, 1, 0, {8, 8, 12, 12}));
    // Ellipse box (9.4, 3)-(13.4, 7): the pixels of column 9 have their centres
    // inside it but their corners outside, so none is tested.
    EXPECT_FALSE(Sprite_CollideEllipse(sp.get(), 0, {0, 0, 9.6f, 9}, 0, 0, 1, 1, 0, {9.4f, 3, 13.4f, 7}));
    // Zero height: tested as the line it is, no division by zero.
    EXPECT_TRUE(Sprite_CollideEllipse(sp.get(), 0, box, 0, 0, 1, 1, 0, {2, 5, 7, 5}));
    EXPECT_FALSE(Sprite_CollideEllipse(sp.get(), 0, box, 0, 0, 1, 1, 0, {12, 5, 17, 5}));
    EXPECT_TRUE(Sprite_CollideEllipse(sp.get(), 0, box, 0, 0, 1, 1, 0, {4, 4, 4, 4})) << "a point";
}

TEST(SpriteMask, ScaledBoxMirrorsAroundTheOriginAndDropsOneInIntegerMode) {
    std::unique_ptr<CSprite> sp(
        MakeSprite({.width = 32, .height = 16, .xorigin = 4, .yorigin = 2, .box = {2, 1, 29, 13}}));
    struct Case {
        float sx, sy;
        bool integer;
        CollisionBox want;
    } cases[] = {
        {1, 1, false, {-2, -1, 26, 12}},
        {-1, 1, false, {-26, -1, 2, 12}},
        {2, -1, false, {-4, -12, 52, 1}},
        {1, 1, true, {-2, -1, 25, 11}},
    };
    for (const Case& c : cases) {
        g_IntegerCollisionBoxes = c.integer;
        const CollisionBox b = Sprite_GetScaledBBox(sp.get(), c.sx, c.sy);
        EXPECT_FLOAT_EQ(b.left, c.want.left) << c.sx << " " << c.sy;
        EXPECT_FLOAT_EQ(b.top, c.want.top);
        EXPECT_FLOAT_EQ(b.right, c.want.right);
        EXPECT_FLOAT_EQ(b.bottom, c.want.bottom);
    }
    g_IntegerCollisionBoxes = false;
}

}  // namespace

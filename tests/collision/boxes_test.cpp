// Instance boxes from the collision sprite (float and whole-pixel modes,
// mirrored, rotated, no sprite) and the instance shape tests on them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MaskFixtures.h"
#include "collision/InstanceCollision.h"
#include "collision/SpriteCollide.h"
#include "platform/Thread.h"
#include "runtime/Instance.h"

using namespace coltest;

namespace {

// Checks boxes and shape tests on bare instances that no room holds. Each test adds sprites to the
// table, wraps instances in Loose, changes their fields and marks the box dirty before asking for
// a box or a collision. The whole-pixel mode is a global that tests switch per case and TearDown
// resets. A field change without the dirty flag could leave the answer resting on the old box.
struct Loose {
    explicit Loose(float x, float y, int32_t sprite) : i(new CInstance(x, y, 1, -1, false)) {
        i->x = x, i->y = y, i->sprite_index = sprite;
    }
    // The wrapper owns the instance, so copying a Loose would delete it twice.
    ~Loose() { delete i; }
    CInstance* operator->() const { return i; }
    CInstance* i;
};

class BoxTest : public ::testing::Test {
protected:
    void SetUp() override { Thread_SetMainMarker(); }
    void TearDown() override { g_IntegerCollisionBoxes = false; }
    SpriteTable table;
};

TEST_F(BoxTest, BoxesFromTheSprite) {
    const int32_t s32 = table.Add(MakeSprite({.width = 32, .height = 32, .maskType = 0}));
    const int32_t s16x8 = table.Add(MakeSprite({.width = 16, .height = 8, .xorigin = 8, .yorigin = 8, .maskType = 0}));
    // A 32 pixel sprite at x 10 ends at 42 in float mode and at 41, its last pixel, in integer
    // mode. Mirrored, it extends left from the origin: 10 - 32 = -22. With origin 8,8 the 16x8
    // sprite spans 92 to 108; turned by 90 degrees, its height of 8 becomes the width, 92 to 100,
    // and its 16 pixels run from 42 to 58.
    struct Case {
        const char* what;
        int32_t sprite;
        float x, y, sx, sy, angle;
        bool integer;
        CollisionBox want;
    } cases[] = {
        {"float", s32, 10, 20, 1, 1, 0, false, {10, 20, 42, 52}},
        {"integer", s32, 10, 20, 1, 1, 0, true, {10, 20, 41, 51}},
        {"mirrored x", s32, 10, 20, 1 * -1, 1, 0, false, {-22, 20, 10, 52}},
        {"origin 8,8", s16x8, 100, 50, 1, 1, 0, false, {92, 42, 108, 50}},
        {"integer rounds half to even", s32, 10.5f, 20.5f, 1, 1, 0, true, {10, 20, 41, 51}},
        {"angle 90: width is the height", s16x8, 100, 50, 1, 1, 90, false, {92, 42, 100, 58}},
    };
    for (const Case& c : cases) {
        g_IntegerCollisionBoxes = c.integer;
        Loose in(c.x, c.y, c.sprite);
        in->image_xscale = c.sx, in->image_yscale = c.sy, in->image_angle = c.angle;
        in->flags |= INSTFLAG_BBOX_DIRTY;
        Collision_ComputeBoundingBox(in.i, false);
        // The tolerance leaves room for rounding in the rotated case.
        EXPECT_NEAR(in->bbox_left, c.want.left, 1e-4) << c.what;
        EXPECT_NEAR(in->bbox_top, c.want.top, 1e-4) << c.what;
        EXPECT_NEAR(in->bbox_right, c.want.right, 1e-4) << c.what;
        EXPECT_NEAR(in->bbox_bottom, c.want.bottom, 1e-4) << c.what;
        EXPECT_FALSE(in->flags & INSTFLAG_BBOX_DIRTY) << c.what;
    }
}

TEST_F(BoxTest, NoSpriteOrAMaskPastTheTableIsAPointThatNeverCollides) {
    const int32_t s = table.Add(MakeSprite({.width = 8, .height = 8, .maskType = 0}));
    Loose in(30, 40, s);
    // The sprite index stays valid, so the point box shows that the mask index takes precedence.
    in->mask_index = 99;  // beyond the table
    in->flags |= INSTFLAG_BBOX_DIRTY;
    Collision_ComputeBoundingBox(in.i, false);
    EXPECT_EQ(in->bbox_left, 30);
    EXPECT_EQ(in->bbox_right, 30);
    EXPECT_EQ(in->bbox_top, 40);
    EXPECT_FALSE(Collision_Point(in.i, 30, 40, false));
    EXPECT_FALSE(Collision_Rectangle(in.i, 0, 0, 100, 100, false));
    // The line runs straight through the point at 30,40, and still must miss.
    EXPECT_FALSE(Collision_Line(in.i, 0, 40, 100, 40, false));
    EXPECT_FALSE(Collision_Ellipse(in.i, 0, 0, 100, 100, false));
}

TEST_F(BoxTest, RightEdgeAndTouchingBoxesDependOnTheMode) {
    const int32_t s = table.Add(MakeSprite({.width = 10, .height = 10, .maskType = 0}));
    for (bool integer : {false, true}) {
        g_IntegerCollisionBoxes = integer;
        Loose a(0, 0, s), b(0, 0, s);
        a->flags |= INSTFLAG_BBOX_DIRTY;
        Collision_RefreshBox(a.i);
        // Float box 0..10, integer box 0..9: the pixel at the right edge.
        const float edge = a->bbox_right;
        // The right edge is outside in float mode and inside in integer mode: x 10 misses the box
        // 0..10, while x 9 hits the box 0..9.
        EXPECT_EQ(Collision_Point(a.i, edge, 5, false), integer) << "integer " << integer;
        EXPECT_TRUE(Collision_Point(a.i, edge - 0.5f, 5, false));
        // b starts where a's box ends.
        b->x = integer ? 9 : 10;
        b->flags |= INSTFLAG_BBOX_DIRTY;
        // In float mode the boxes share only the edge at 10, which is no hit; in integer mode both
        // cover column 9. Nothing refreshes b by hand, so the call has to update its box from the
        // dirty flag.
        EXPECT_EQ(Collision_Instances(a.i, b.i, true), integer) << "touching, integer " << integer;
        b->x += 1;
        b->flags |= INSTFLAG_BBOX_DIRTY;
        EXPECT_FALSE(Collision_Instances(a.i, b.i, true));
    }
}

TEST_F(BoxTest, LinesReversedEllipsesThinAndOnePixelWide) {
    const int32_t s = table.Add(MakeSprite({.width = 10, .height = 10, .maskType = 0}));
    Loose a(20, 20, s);
    a->flags |= INSTFLAG_BBOX_DIRTY;
    // The box is 20..30 on both axes. The line from 0,10 to 40,15 passes above it, being at y 12.5
    // to 13.75 there; the one starting at x 31 begins past the right edge, and the one at 29.5
    // begins just inside.
    struct Line {
        float x1, y1, x2, y2;
        bool hit;
    } lines[] = {
        {0, 0, 40, 40, true},   {0, 25, 19, 25, false},  {25, 0, 25, 40, true},  // vertical, no division by zero
        {0, 10, 40, 15, false}, {31, 25, 40, 25, false}, {29.5f, 25, 40, 25, true},
    };
    for (const Line& l : lines) {
        EXPECT_EQ(Collision_Line(a.i, l.x1, l.y1, l.x2, l.y2, false), l.hit) << l.x1 << "," << l.y1;
        // Swapping the end points must not change the answer.
        EXPECT_EQ(Collision_Line(a.i, l.x2, l.y2, l.x1, l.y1, false), l.hit) << "reversed";
    }
    // An ellipse one pixel wide after rounding answers as the rectangle test.
    for (float x : {10.f, 25.f, 35.f})
        EXPECT_EQ(Collision_Ellipse(a.i, x, 0, x + 0.2f, 40, false),
                  Collision_Rectangle(a.i, x, 0, x + 0.2f, 40, false))
            << x;
    // Box corners outside the ellipse: the ellipse box overlaps the instance
    // box at a corner, the ellipse itself does not.
    EXPECT_TRUE(Collision_Rectangle(a.i, 29, 29, 41, 41, false));
    // The ellipse has its centre at 35,35 and radius 6. The nearest box corner, 30,30, is 5 away
    // on both axes, and 25/36 + 25/36 is above 1, so it lies outside.
    EXPECT_FALSE(Collision_Ellipse(a.i, 29, 29, 41, 41, false));
    // Here the centre is the corner 30,30 itself, so the ellipse reaches into the box.
    EXPECT_TRUE(Collision_Ellipse(a.i, 24, 24, 36, 36, false));
}

TEST_F(BoxTest, PreciseInstancePairsFollowTheMasks) {
    // Two 4x4 sprites: a diagonal and its mirror.
    std::vector<std::string> diag = {"#...", ".#..", "..#.", "...#"};
    std::vector<std::string> anti = {"...#", "..#.", ".#..", "#..."};
    std::vector<std::string> corner = {"....", "....", "....", "...#"};
    // The default mask type is precise, so the pictures decide these pairs, not the boxes.
    const int32_t sd = table.Add(MakeSprite({.width = 4, .height = 4, .frames = {diag}}));
    const int32_t sa = table.Add(MakeSprite({.width = 4, .height = 4, .frames = {anti}}));
    const int32_t sc = table.Add(MakeSprite({.width = 4, .height = 4, .frames = {corner}}));
    for (bool integer : {false, true}) {
        g_IntegerCollisionBoxes = integer;
        Loose a(0, 0, sd), b(0, 0, sa), c(0, 0, sc);
        for (CInstance* i : {a.i, b.i, c.i}) i->flags |= INSTFLAG_BBOX_DIRTY;
        EXPECT_TRUE(Collision_Instances(a.i, c.i, true)) << "both have (3, 3), integer " << integer;
        // The diagonals of 4 cross between pixels: no common pixel.
        EXPECT_FALSE(Collision_Instances(a.i, b.i, true)) << integer;
        b->x = 1;  // b's pixels are now (4,0), (3,1), (2,2), (1,3)
        b->flags |= INSTFLAG_BBOX_DIRTY;
        EXPECT_TRUE(Collision_Instances(a.i, b.i, true)) << "(2, 2) is shared, integer " << integer;
        // This pair collided at the start of the pass, so only the zero scale can turn the answer
        // to false.
        c->image_xscale = 0;
        c->flags |= INSTFLAG_BBOX_DIRTY;
        EXPECT_FALSE(Collision_Instances(a.i, c.i, true)) << "scale 0 never collides precisely";
        // Precise point tests.
        EXPECT_TRUE(Collision_Point(a.i, 2.5f, 2.5f, true));
        // The point falls in pixel (2, 1), which is clear in the diagonal, while 2.5, 2.5 falls in
        // the solid pixel (2, 2).
        EXPECT_FALSE(Collision_Point(a.i, 2.5f, 1.2f, true));
        EXPECT_TRUE(Collision_Point(a.i, 2.5f, 1.2f, false)) << "rough: the box";
    }
}

}  // namespace

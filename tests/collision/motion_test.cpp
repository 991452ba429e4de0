// Motion on built games: the motion vector's two forms with snapping, paths
// read from the file and followed with each end action, the motion
// builtins (contact, outside, bounce, snap, move_and_collide, wrap,
// distances) and the step planners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MotionGame.h"
#include "collision/InstanceCollision.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/SpriteHooks.h"
#include "vm/RefTypes.h"

using namespace coltest;

namespace {

// Paths are numbered by their order here, p_line 0 and p_short 1, and StartPath gets those bare
// numbers. With 16x16 boxes the wall covers x 40 to 56 and y 0 to 16; many expected positions
// below follow from that, so moving an instance changes them.
const std::string kGame = R"(
[path p_line]
point = 0 0
point = 50 0

[path p_short]
point = 0 0
point = 10 0

[object o_mover]
sprite = 0

[object o_wall]
sprite = 0
solid = true

[object o_ghost]
sprite = 0

[room r0]
width = 640
height = 480
instance o_mover 0 0 id=100001
instance o_wall 40 0 id=100002
instance o_ghost 300 300 id=100003
)";

class MotionTest : public MotionGameTest {
protected:
    // The base set-up comes before Run loads the game. A failed assertion here makes GoogleTest
    // skip the test body, so the tests use mover without a null check.
    void SetUp() override {
        MotionGameTest::SetUp();
        Run(kGame);
        mover = Instance_Find(100001);
        ASSERT_TRUE(mover);
    }
    CInstance* mover = nullptr;
};

// Each row writes one form of the vector and checks both. Angles count anticlockwise while y grows
// downwards, so hspeed 3 with vspeed -4 points up and right: atan(4/3) is 53.13 degrees and the
// length is sqrt(9 + 16) = 5.
TEST_F(MotionTest, MotionVectorFormsStayConsistent) {
    struct Case {
        const char* name;
        void (*act)(CInstance*);
        float direction, speed, hspeed, vspeed;
    } cases[] = {
        {"speeds 3, -4", [](CInstance* i) { i->hspeed = 3, i->vspeed = -4, i->UpdateDirectionFromSpeeds(); },
         53.130104f, 5, 3, -4},
        {"direction -90 stores 270", [](CInstance* i) { i->speed = 1, i->SetDirection(-90); }, 270, 1, 0, 1},
        {"direction 90 at speed 2 gives exact speeds", [](CInstance* i) { i->speed = 2, i->SetDirection(90); }, 90, 2,
         0, -2},
        {"speed 3; direction 90; vspeed 0 keeps 90",
         [](CInstance* i) {
             // Assigning speed changes no other field, so the call after it derives hspeed 3 and
             // vspeed 0. SetDirection(90) turns that into 0 and -3. Clearing vspeed leaves a zero
             // vector, which has no angle, so the stored 90 must survive.
             i->speed = 3, i->UpdateSpeedsFromDirection();
             i->SetDirection(90);
             i->vspeed = 0, i->UpdateDirectionFromSpeeds();
         },
         90, 0, 0, 0},
        {"hspeed 0; vspeed 5; vspeed 0 keeps 270",
         [](CInstance* i) {
             i->hspeed = 0, i->UpdateDirectionFromSpeeds();
             i->vspeed = 5, i->UpdateDirectionFromSpeeds();
             i->vspeed = 0, i->UpdateDirectionFromSpeeds();
         },
         270, 0, 0, 0},
        {"motion added at 0", [](CInstance* i) { i->AddMotion(0, 4); }, 0, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four fields are cleared together so that both forms agree on a zero vector;
        // otherwise the direction kept by one row would leak into the next.
        mover->hspeed = mover->vspeed = mover->speed = mover->direction = 0;
        c.act(mover);
        EXPECT_FLOAT_EQ(mover->direction, c.direction);
        EXPECT_FLOAT_EQ(mover->speed, c.speed);
        // The computed cosine of 90 degrees is a tiny number rather than 0, because pi is rounded,
        // so this exact comparison holds only if such results are snapped.
        EXPECT_EQ(mover->hspeed, c.hspeed) << "exact, snapped";
        EXPECT_EQ(mover->vspeed, c.vspeed);
    }
}

TEST_F(MotionTest, PathsComeFromTheFile) {
    ASSERT_EQ(Path_Count(), 2);
    EXPECT_STREQ(Path_GetName(0), "p_line");
    EXPECT_FLOAT_EQ(Path_Get(0)->Length(), 50);
    EXPECT_FALSE(Path_Get(0)->Closed());
}

// Follows p_short (10 pixels) at 5 per step from (100, 100), relative.
struct EndCase {
    const char* name;
    float speed;
    int32_t action;
    std::vector<float> xs;  // x after each step
    // What each FollowPath call returns. It needs as many entries as xs, whose size drives the
    // loop that indexes both.
    std::vector<bool> ends;
    int32_t pathAfter;
};

// Two steps of 5 cover the 10 pixels, so the second step ends the path. Stop then stays at 110,
// restart is back at 100 within that same step, continue takes 110 as its new start and goes on to
// 115, and reverse turns back to 105. Action 9 drops the path as stop does.
TEST_F(MotionTest, EachEndAction) {
    const EndCase cases[] = {
        {"stop", 5, 0, {105, 110, 110}, {false, true, false}, -1},
        {"restart", 5, 1, {105, 100, 105}, {false, true, false}, 1},
        {"continue", 5, 2, {105, 110, 115}, {false, true, false}, 1},
        {"reverse", 5, 3, {105, 110, 105}, {false, true, false}, 1},
        {"negative speed stops at the start", -5, 0, {105, 100}, {false, true}, -1},
        {"unknown action leaves at an end", 5, 9, {105, 110}, {false, true}, -1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        mover->SetPosition(100, 100);
        // The arguments are path, speed, scale, rotation, relative and end action. Relative lays
        // the path's first point on the instance, so SetPosition must come first. With a negative
        // speed the walk begins at 110, and its first step gives 105.
        mover->StartPath(1, c.speed, 1, 0, true, c.action);
        ASSERT_EQ(mover->path_state->path_index, 1);
        EXPECT_EQ(mover->path_state->path_position, c.speed < 0 ? 1.0f : 0.0f);
        for (size_t k = 0; k < c.xs.size(); ++k) {
            const bool ended = mover->FollowPath();
            EXPECT_EQ(ended, c.ends[k]) << "step " << k;
            EXPECT_FLOAT_EQ(mover->x, c.xs[k]) << "step " << k;
            EXPECT_EQ(mover->y, 100);
            EXPECT_EQ(mover->speed, 0) << "speeds end at 0";
        }
        EXPECT_EQ(mover->path_state->path_index, c.pathAfter == 1 ? 1 : -1);
    }
    mover->SetPosition(100, 100);
    mover->StartPath(0, 25, 1, 0, true, 0);
    mover->FollowPath();
    mover->FollowPath();
    EXPECT_EQ(mover->x, 150) << "relative: the path's end offset from the start";
    EXPECT_EQ(mover->direction, 0) << "direction of the last move";
}

TEST_F(MotionTest, PathStartsAndOddScales) {
    mover->SetPosition(7, 7);
    // Starting a path already places the instance. Without relative the path keeps its own
    // coordinates, so x jumps from 7 to the last point, and the stored origin is 0 instead of 7.
    mover->StartPath(0, -5, 1, 0, false, 0);
    EXPECT_EQ(mover->x, 50) << "absolute with a negative speed: at the end";
    EXPECT_EQ(mover->path_state->path_xstart, 0);

    mover->StartPath(0, 5, -1, 0, true, 0);
    EXPECT_EQ(mover->path_state->path_index, -1) << "a negative scale cancels";
    mover->StartPath(5, 5, 1, 0, true, 0);
    EXPECT_EQ(mover->path_state->path_index, -1) << "no such path";

    mover->SetPosition(10, 10);
    // At scale 0 the path is 50 x 0 = 0 pixels long, and a step taken as a share of that length
    // would divide by zero. The checks below catch a NaN position.
    mover->StartPath(0, 5, 0, 0, true, 0);
    ASSERT_EQ(mover->path_state->path_index, 0) << "scale 0 is accepted";
    for (int i = 0; i < 3; ++i) mover->FollowPath();
    EXPECT_EQ(mover->path_state->path_position, 0) << "and makes no progress";
    EXPECT_FALSE(std::isnan(mover->x));
    EXPECT_EQ(mover->x, 10);

    // Rotated by 90 degrees and doubled: the line runs upwards.
    mover->SetPosition(0, 200);
    // Scaled, the line is 100 pixels long, so a step of 25 is a quarter of it: 200 - 25 = 175. The
    // tolerance is there because the rotation's sine and cosine are rounded.
    mover->StartPath(0, 25, 2, 90, true, 0);
    mover->FollowPath();
    EXPECT_NEAR(mover->x, 0, 1e-4);
    EXPECT_NEAR(mover->y, 175, 1e-4) << "a quarter of 50, doubled, upwards";
}

TEST_F(MotionTest, EndOfPathComesFromTheMotionPass) {
    mover->SetPosition(100, 100);
    mover->StartPath(1, 10, 1, 0, true, 0);
    Instance_UpdateAllMotion(true);
    EXPECT_EQ(mover->x, 110);
    EXPECT_EQ(mover->path_state->path_index, -1);
}

TEST_F(MotionTest, ContactOutsideAndWrap) {
    mover->SetPosition(0, 0);
    // The second argument is the longest distance to move, and 0 sets no such limit. At 24 the box
    // spans 24 to 40: it touches the wall's left edge, which does not count as overlap.
    Call("move_contact_solid", mover, {Num(0), Num(0)});
    EXPECT_EQ(mover->x, 24) << "stops just before the wall at 40 (16 wide)";
    Call("move_contact_solid", mover, {Num(0), Num(0)});
    EXPECT_EQ(mover->x, 24) << "blocked: no move";

    // At 30 the box reaches 46 and overlaps the wall. Getting clear upwards would take 16 pixels,
    // so the limit of 5 ends the move while still inside.
    mover->SetPosition(30, 0);
    Call("move_outside_all", mover, {Num(90), Num(5)});
    EXPECT_EQ(mover->y, -5) << "at most 5 pixels up";
    EXPECT_EQ(mover->x, 30);

    mover->SetPosition(-1, 0);
    Call("move_wrap", mover, {Num(1), Num(0), Num(0)});
    EXPECT_EQ(mover->x, 639);

    Call("motion_set", mover, {Num(-90), Num(3)});
    EXPECT_EQ(mover->direction, 270);
    EXPECT_EQ(mover->vspeed, 3);
}

TEST_F(MotionTest, PlaceQuestions) {
    mover->SetPosition(0, 0);
    RValue target = Num(-1);
    std::vector<RValue> args = {Num(0), Num(0), target};
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("place_meeting", &index));
    RValue r = Num(0);
    // Called through the function table instead of Call so that the argument array stays in this
    // test's hands and the value written back to args[2] can be read.
    Function_GetEntry(index)->function(r, mover, nullptr, 3, args.data());
    EXPECT_EQ(r.real, 0) << "never meets itself";
    EXPECT_EQ(args[2].real, 100001) << "the argument now holds self's id";

    EXPECT_EQ(Real(Call("place_meeting", mover, {Num(30), Num(0), Num(100002)})), 1);
    // A box at 290 reaches 306 and overlaps the ghost at 300. place_free asks about solid
    // instances, place_empty about others too, unless a third argument narrows the question.
    EXPECT_EQ(Real(Call("place_free", mover, {Num(290), Num(290)})), 1) << "the ghost is not solid";
    EXPECT_EQ(Real(Call("place_empty", mover, {Num(290), Num(290)})), 0);
    EXPECT_EQ(Real(Call("place_empty", mover, {Num(290), Num(290), Num(100002)})), 1) << "only the wall";
    mover->SetPosition(32, 16);
    EXPECT_EQ(Real(Call("place_snapped", mover, {Num(16), Num(16)})), 1);
    EXPECT_EQ(Real(Call("place_snapped", mover, {Num(32), Num(32)})), 0);
}

TEST_F(MotionTest, SnapAndBounce) {
    // Halves go to the even multiple: 24 / 16 = 1.5 becomes 2 and gives 32, 8 / 16 = 0.5 becomes
    // 0, and -1.5 becomes -2. A snap of 0 leaves its axis alone, which keeps y at 5.
    struct Snap {
        float x, hsnap, want;
    } snaps[] = {{24, 16, 32}, {8, 16, 0}, {9, 0, 9}, {-24, 16, -32}};
    for (const Snap& s : snaps) {
        mover->SetPosition(s.x, 5);
        Call("move_snap", mover, {Num(s.hsnap), Num(0)});
        EXPECT_EQ(mover->x, s.want) << s.x << " by " << s.hsnap;
        EXPECT_EQ(mover->y, 5);
    }

    // Moving right into the wall at 40 with room above and below.
    mover->SetPosition(20, 0);
    mover->xprevious = 20, mover->yprevious = 0;
    mover->speed = 8;
    mover->SetDirection(0);
    Call("move_bounce_solid", mover, {Num(1)});
    EXPECT_NEAR(mover->direction, 180, 10);

    mover->SetPosition(20, 0);
    // These are direct field writes, so UpdateDirectionFromSpeeds must follow before the bounce;
    // otherwise speed and direction would still hold the result of the bounce above.
    mover->hspeed = 8, mover->vspeed = 0;
    mover->UpdateDirectionFromSpeeds();
    Call("move_bounce_solid", mover, {Num(0)});
    EXPECT_EQ(mover->hspeed, -8);
    EXPECT_EQ(mover->direction, 180);

    // hspeed 0 against a blocked horizontal test: stays 0.
    mover->SetPosition(24, 0);
    mover->hspeed = 0, mover->vspeed = 2;
    mover->UpdateDirectionFromSpeeds();
    Call("move_bounce_all", mover, {Num(0)});
    EXPECT_EQ(mover->hspeed, 0);
    EXPECT_EQ(mover->direction, 270);
}

TEST_F(MotionTest, MoveAndCollide) {
    auto refs = [](const RValue& r) {
        std::vector<int32_t> out;
        EXPECT_EQ(r.kind & RVALUE_KIND_MASK, uint32_t(VALUE_ARRAY));
        for (int32_t i = 0; r.arr && i < r.arr->length; ++i) out.push_back(Ref_Index(&r.arr->values[i]));
        return out;
    };
    const double wall = 100002;
    mover->SetPosition(100, 100);
    EXPECT_TRUE(refs(Call("move_and_collide", mover, {Num(10), Num(0), Num(wall)})).empty());
    EXPECT_FLOAT_EQ(mover->x, 110) << "a free path: all of it in 4 steps of 2.5";

    EXPECT_TRUE(refs(Call("move_and_collide", mover, {Num(10), Num(0), Num(-4)})).empty());
    EXPECT_FLOAT_EQ(mover->x, 110) << "no instance: no move";
    EXPECT_TRUE(refs(Call("move_and_collide", mover, {Num(0), Num(0), Num(wall)})).empty());

    mover->SetPosition(30, 0);
    EXPECT_EQ(refs(Call("move_and_collide", mover, {Num(10), Num(0), Num(wall)})), std::vector<int32_t>{100002});
    EXPECT_EQ(mover->x, 30) << "already touching: stays";

    // Into the wall at 40: slides past its corner, reporting it once.
    mover->SetPosition(20, 10);
    // The steps are 12 / 4 = 3 pixels. The first leads to 23, with the right edge at 39; the next
    // would bring that edge to 42, past 40, while y 10 to 26 overlaps the wall's 0 to 16.
    const std::vector<int32_t> met = refs(Call("move_and_collide", mover, {Num(12), Num(0), Num(wall)}));
    EXPECT_EQ(met, std::vector<int32_t>{100002});
    EXPECT_NE(mover->y, 10) << "moved sideways";
    EXPECT_EQ(Real(Call("place_meeting", mover, {Num(mover->x), Num(mover->y), Num(wall)})), 0) << "never into it";

    // The fifth argument alone is ignored (offsets count only in pairs).
    mover->SetPosition(20, 10);
    Call("move_and_collide", mover, {Num(12), Num(0), Num(wall), Num(4), Num(5)});
    EXPECT_NE(mover->y, 10);
    mover->SetPosition(200, 200);
    // After the step count and one pair of offsets come the largest moves in x and y. Nothing
    // stands near (200, 200), so only the 5 keeps x from reaching 212.
    Call("move_and_collide", mover, {Num(12), Num(0), Num(wall), Num(4), Num(0), Num(0), Num(5), Num(-1)});
    EXPECT_EQ(mover->x, 205) << "max_x_move clamps";
}

// Distances and counts no game needs end at the bound of one call (65536
// places tested) or where a step falls below the position's resolution;
// move_and_collide takes fewer, longer steps and goes the whole way.
TEST_F(MotionTest, HugeMotionsEndAtTheirBoundAndTheGameGoesOn) {
    // Row 200 is clear of the wall at y 0 and the ghost at y 300, so no contact ends these moves.
    // Each place tested is one pixel further, hence 65536 pixels.
    mover->SetPosition(100, 200);
    Call("move_contact_solid", mover, {Num(0), Num(1e9)});
    EXPECT_EQ(mover->x, 100 + 65536);
    Call("move_contact_all", mover, {Num(0), Num(1e12)});
    EXPECT_EQ(mover->x, 100 + 2 * 65536) << "a distance past the integers is bounded too";
    // This is 2 to the power 24, from where neighbouring floats are 2 apart; adding 1 rounds back
    // to the same number.
    mover->SetPosition(16777216, 200);
    Call("move_contact_solid", mover, {Num(0), Num(1e9)});
    EXPECT_EQ(mover->x, 16777216) << "one pixel is below the resolution there";

    mover->SetPosition(100, 200);
    // Asks for the largest 32-bit number of steps. Floats near 1e9 are 64 apart and rounding adds
    // up over the steps, so the check allows 1e-5 of the distance, 10000 pixels.
    Call("move_and_collide", mover, {Num(1e9), Num(1e9), Num(100002), Num(2147483647)});
    // The bound lowers the number of steps, never the distance.
    EXPECT_NEAR(mover->x, 100 + 1e9, 1e9 * 1e-5);
    EXPECT_NEAR(mover->y, 200 + 1e9, 1e9 * 1e-5) << "along the diagonal";
    mover->SetPosition(1e9, 200);
    Call("move_and_collide", mover, {Num(10), Num(0), Num(100002), Num(1000000)});
    EXPECT_EQ(mover->x, 1e9) << "steps of a thousandth of a pixel do not move it";

    // Stuck inside the wall, far from any way out.
    Instance_Find(100002)->image_xscale = 1e6;
    // The scale was written straight to the field, so the collision box is recomputed by hand. It
    // is now 16 x 1e6 = 16 million pixels wide, far more than 65536 steps can cross.
    Collision_ComputeBoundingBox(Instance_Find(100002), true);
    mover->SetPosition(100, 0);
    Call("move_outside_solid", mover, {Num(0), Num(1e9)});
    EXPECT_EQ(mover->x, 100 + 65536);
}

TEST_F(MotionTest, Distances) {
    mover->SetPosition(0, 0);
    // Distances run from the nearest edge of the box, not from the position. (8, 8) is inside;
    // (19, 20) lies 3 right of and 4 below the corner (16, 16), which gives 5.
    EXPECT_EQ(Real(Call("distance_to_point", mover, {Num(8), Num(8)})), 0);
    EXPECT_EQ(Real(Call("distance_to_point", mover, {Num(19), Num(20)})), 5);
    EXPECT_EQ(Real(Call("distance_to_object", mover, {Num(-4)})), 1000000);
    EXPECT_EQ(Real(Call("distance_to_object", mover, {Num(100001)})), 1000000) << "self only";
    EXPECT_EQ(Real(Call("distance_to_object", mover, {Num(100002)})), 24);
}

TEST_F(MotionTest, MoveRandomKeepsToTheGridAndTheRoom) {
    for (int i = 0; i < 20; ++i) {
        Call("move_random", mover, {Num(32), Num(32)});
        EXPECT_EQ(std::fmod(mover->x, 32.0f), 0);
        EXPECT_EQ(std::fmod(mover->y, 32.0f), 0);
        EXPECT_GE(mover->x, 0);
        EXPECT_LT(mover->x, 640);
    }
    // A box as wide and high as the room: an empty range keeps its start.
    mover->SetImageXScale(40);
    // The box is now 16 x 40 = 640 by 16 x 30 = 480, which leaves no range to draw a place from.
    mover->SetImageYScale(30);
    mover->SetPosition(5, 5);
    Call("move_random", mover, {Num(0), Num(0)});
    EXPECT_EQ(mover->x, 5);
}

TEST_F(MotionTest, StepPlanners) {
    struct Dir {
        float x2, y2, want;
    } dirs[] = {{0, 10, 270}, {10, 0, 0}, {-10, 0, 180}, {0, -10, 90}, {0, 0, 0}, {10, -10, 45}};
    for (const Dir& d : dirs) EXPECT_FLOAT_EQ(MP_PointDirection(0, 0, d.x2, d.y2), d.want) << d.x2 << "," << d.y2;

    Call("mp_potential_settings", mover, {Num(0), Num(0), Num(0), Num(0)});
    EXPECT_EQ(g_MPPotentialSettings.maxRotation, 1);
    EXPECT_EQ(g_MPPotentialSettings.rotationStep, 1);
    EXPECT_EQ(g_MPPotentialSettings.ahead, 1);
    EXPECT_FALSE(g_MPPotentialSettings.onSpot);
    // The settings are global and outlive the call, so the defaults are put back before the
    // planners below read them.
    g_MPPotentialSettings = MPPotentialSettings{};

    mover->SetPosition(0, 0);
    mover->speed = 1;
    mover->SetDirection(90);
    EXPECT_EQ(Real(Call("mp_linear_step", mover, {Num(100), Num(0), Num(0), Num(0)})), 0);
    EXPECT_EQ(mover->x, 0);
    EXPECT_EQ(mover->direction, 0) << "heading to its own place";

    mover->SetPosition(20, 0);
    // The goal is within the step of 20, but a box at 30 would overlap the wall. The result is 1
    // although x stays 20, so 1 does not prove the goal was reached.
    EXPECT_EQ(Real(Call("mp_linear_step", mover, {Num(30), Num(0), Num(20), Num(0)})), 1) << "goal blocked";
    EXPECT_EQ(mover->x, 20);

    mover->SetPosition(0, 0);
    EXPECT_EQ(Real(Call("mp_linear_step", mover, {Num(10), Num(0), Num(4), Num(0)})), 0);
    EXPECT_EQ(mover->x, 4);

    // Boxed in by walls on every side: turns on the spot by 30.
    mover->SetPosition(24, 0);
    mover->SetDirection(0);
    g_MPPotentialSettings.ahead = 100;
    Call("mp_potential_step", mover, {Num(200), Num(0), Num(4), Num(0)});
    g_MPPotentialSettings = MPPotentialSettings{};
    EXPECT_EQ(mover->x, 24);
    EXPECT_EQ(mover->direction, 30);
}

TEST_F(MotionTest, PlannerPathsRecordAndPutBack) {
    const int32_t p = Path_Add();
    mover->SetPosition(0, 100);
    mover->speed = 0;
    mover->SetDirection(45);
    EXPECT_EQ(Real(Call("mp_linear_path", mover, {Num(p), Num(10), Num(100), Num(4), Num(0)})), 1);
    EXPECT_EQ(Path_Get(p)->PointCount(), 4) << "0, 4, 8, then the goal";
    EXPECT_FALSE(Path_Get(p)->Closed());
    EXPECT_FLOAT_EQ(Path_Get(p)->Length(), 10);
    // Planning must leave no trace on the instance: direction would be 0 here if the heading
    // towards the goal had stayed.
    EXPECT_EQ(mover->x, 0);
    EXPECT_EQ(mover->y, 100);
    EXPECT_EQ(mover->direction, 45);

    // Straight into the wall: fails, keeping what it recorded.
    mover->SetPosition(0, 0);
    EXPECT_EQ(Real(Call("mp_linear_path", mover, {Num(p), Num(100), Num(0), Num(4), Num(0)})), 0);
    EXPECT_GT(Path_Get(p)->PointCount(), 1);
    EXPECT_EQ(mover->x, 0);

    EXPECT_EQ(Real(Call("mp_potential_path", mover, {Num(p), Num(100), Num(0), Num(4), Num(0.5), Num(0)})), 0);
    mover->SetPosition(0, 100);
    EXPECT_EQ(Real(Call("mp_potential_path", mover, {Num(p), Num(60), Num(100), Num(4), Num(4), Num(0)})), 1);
    EXPECT_EQ(mover->x, 0);
    EXPECT_TRUE(Raises([&] { Call("mp_linear_path", mover, {Num(99), Num(1), Num(1), Num(1), Num(0)}); }));

    // A goal more than 65536 steps away is not found, and the call ends.
    mover->SetPosition(100, 200);
    for (const char* planner : {"mp_linear_path", "mp_potential_path"}) {
        SCOPED_TRACE(planner);
        // Steps of 0.01 towards a goal 1e9 away would take about 1e11 of them, so the bound ends
        // the search after 65536 x 0.01 = 655.36 pixels.
        std::vector<RValue> args = {Num(p), Num(1e9), Num(200), Num(0.01), Num(0)};
        if (std::string(planner) == "mp_potential_path") args.insert(args.begin() + 4, Num(2));
        EXPECT_EQ(Real(Call(planner, mover, args)), 0);
        EXPECT_EQ(Path_Get(p)->PointCount(), 65536 + (std::string(planner) == "mp_potential_path"));
        EXPECT_NEAR(Path_Get(p)->Length(), 655.36, 1) << "steps of 0.01, rounded as they add up";
        EXPECT_EQ(mover->x, 100);
    }
}

// ---- the path builtins -------------------------------------------------------------------------

TEST_F(MotionTest, PathBuiltins) {
    const RValue added = Call("path_add", mover, {});
    ASSERT_EQ(added.kind & RVALUE_KIND_MASK, uint32_t(VALUE_REF));
    EXPECT_EQ(Ref_Tag(&added), REFTAG_PATH);
    const double p = Ref_Index(&added);
    EXPECT_EQ(Real(Call("path_get_closed", mover, {Num(p)})), 1);
    EXPECT_EQ(Real(Call("path_get_precision", mover, {Num(p)})), 4);
    EXPECT_EQ(Real(Call("path_get_speed", mover, {Num(p), Num(0.3)})), 100);

    Call("path_add_point", mover, {Num(p), Num(10), Num(0), Num(100)});
    Call("path_add_point", mover, {Num(p), Num(-10), Num(0), Num(50)});
    // The path holds points 0 and 1, so 2 is past the end. It reads as a point at x 0 with speed
    // 1.
    EXPECT_EQ(Real(Call("path_get_point_speed", mover, {Num(p), Num(2)})), 1) << "the default point";
    EXPECT_EQ(Real(Call("path_get_point_x", mover, {Num(p), Num(2)})), 0);
    Call("path_insert_point", mover, {Num(p), Num(3), Num(1), Num(1), Num(1)});
    EXPECT_EQ(Real(Call("path_get_number", mover, {Num(p)})), 2) << "count + 1: nothing";

    // The points (10, 0) and (-10, 0) turn about their centre (0, 0). With y growing downwards, a
    // quarter turn takes the right one up to (0, -10).
    Call("path_rotate", mover, {Num(p), Num(90)});
    EXPECT_NEAR(Real(Call("path_get_point_x", mover, {Num(p), Num(0)})), 0, 1e-5);
    EXPECT_NEAR(Real(Call("path_get_point_y", mover, {Num(p), Num(0)})), -10, 1e-5);
    EXPECT_NEAR(Real(Call("path_get_point_y", mover, {Num(p), Num(1)})), 10, 1e-5);

    // Out-of-range values are adjusted, not refused: precision is held between 0 and 8, and a kind
    // of 2 reads back as 0. The rows run in order on one path.
    struct Setting {
        const char* setter;
        double value;
        const char* getter;
        double want;
    } settings[] = {
        {"path_set_precision", 12, "path_get_precision", 8},
        {"path_set_precision", -3, "path_get_precision", 0},
        {"path_set_kind", 2, "path_get_kind", 0},
        {"path_set_kind", 1, "path_get_kind", 1},
        {"path_set_closed", 0, "path_get_closed", 0},
    };
    for (const Setting& s : settings) {
        Call(s.setter, mover, {Num(p), Num(s.value)});
        EXPECT_EQ(Real(Call(s.getter, mover, {Num(p)})), s.want) << s.setter << " " << s.value;
    }

    const RValue dup = Call("path_duplicate", mover, {Num(p)});
    EXPECT_EQ(dup.kind & RVALUE_KIND_MASK, uint32_t(VALUE_REAL)) << "a plain number";
    EXPECT_EQ(dup.real, p + 1);

    // A copy loop that compared against the growing count would not end; 4 shows that just the
    // original two points were copied.
    Call("path_append", mover, {Num(p), Num(p)});
    EXPECT_EQ(Real(Call("path_get_number", mover, {Num(p)})), 4) << "appending itself doubles it";

    EXPECT_TRUE(Raises([&] { Call("path_assign", mover, {Num(p), Num(p)}); }));
    EXPECT_EQ(Real(Call("path_delete", mover, {Num(p + 1)})), 1);
    EXPECT_TRUE(Raises([&] { EXPECT_EQ(Real(Call("path_delete", mover, {Num(p + 1)})), 0); }));
    Call("path_assign", mover, {Num(p + 1), Num(p)});
    EXPECT_EQ(Real(Call("path_exists", mover, {Num(p + 1)})), 1) << "assigning revives the slot";
    EXPECT_EQ(Real(Call("path_exists", mover, {RValue_MakeRef(REFTAG_SPRITE, int32_t(p))})), 0);

    const double before = Real(Call("path_get_length", mover, {Num(p)}));
    EXPECT_GT(before, 0);
    Call("path_clear_points", mover, {Num(p)});
    EXPECT_EQ(Real(Call("path_get_length", mover, {Num(p)})), 0) << "no old length after clearing";
    EXPECT_EQ(Real(Call("path_get_number", mover, {Num(p)})), 0);

    // Mirror about the centre (5, 0).
    Call("path_add_point", mover, {Num(p), Num(0), Num(0), Num(100)});
    Call("path_add_point", mover, {Num(p), Num(10), Num(0), Num(100)});
    Call("path_mirror", mover, {Num(p)});
    EXPECT_EQ(Real(Call("path_get_point_x", mover, {Num(p), Num(0)})), 10);
    EXPECT_EQ(Real(Call("path_get_point_x", mover, {Num(p), Num(1)})), 0);

    EXPECT_TRUE(Raises([&] { Call("path_get_length", mover, {Num(-1)}); }));
    EXPECT_TRUE(Raises([&] { Call("draw_path", mover, {Num(-1), Num(0), Num(0), Num(1)}); }));
}

TEST_F(MotionTest, ErrorsOutsideAnInstance) {
    CInstance* none = nullptr;
    for (const char* name : {"motion_set", "motion_add", "move_random", "place_snapped", "distance_to_point",
                             "path_end", "move_and_collide", "mp_linear_step"}) {
        EXPECT_TRUE(Raises([&] { Call(name, none, {Num(1), Num(1), Num(1), Num(1), Num(0)}); })) << name;
    }
}

}  // namespace

namespace {

// A ball between two solid walls; its Collision event bounces it.
TEST_F(MotionGameTest, ABallBouncesBetweenSolidWalls) {
    // The event passes 0 to move_bounce_solid, the mode that reverses a blocked component exactly.
    // The room stands last in the text so that the wall lines appended below belong to it.
    std::string text = R"(
[code bounce]
push.i.e 0
conv.i.v
call.i move_bounce_solid(1)
popz.v

[object o_wall]
sprite = 0
solid = true

[object o_ball]
sprite = 0
event collision o_wall = bounce

[room r0]
width = 400
height = 200
instance o_ball 100 40 id=100001
)";
    // Thirteen walls per column leave no gap. Their inner edges are at x 16 and 200, so the
    // 16-pixel ball may range from 16 to 184.
    for (int y = 0; y < 200; y += 16)
        text += "instance o_wall 0 " + std::to_string(y) + "\ninstance o_wall 200 " + std::to_string(y) + "\n";
    Run(text);
    CInstance* ball = Instance_Find(100001);
    ASSERT_TRUE(ball);
    ball->hspeed = 6, ball->vspeed = 1;
    ball->UpdateDirectionFromSpeeds();
    // The first 84 pixels at 6 per frame take 14 frames and a full crossing of 168 takes 28, so
    // turns fall around frames 14, 42, 70 and 98.
    int turns = 0;
    float last = ball->hspeed;
    for (int frame = 0; frame < 120; ++frame) {
        Frame_Update();
        EXPECT_GE(ball->x, 16) << "frame " << frame;
        EXPECT_LE(ball->x, 184) << "frame " << frame;
        if ((ball->hspeed > 0) != (last > 0)) ++turns;
        last = ball->hspeed;
    }
    EXPECT_GE(turns, 4) << "back and forth between the walls";
    EXPECT_EQ(ball->vspeed, 1) << "the vertical motion is kept";
}

}  // namespace

namespace {

// A PATH chunk whose counts, offsets or point lists leave the file is
// refused as malformed; the table keeps no half-read path.
void (*g_breakPath)(std::vector<uint8_t>& bytes, uint32_t body, uint32_t entry) = nullptr;

// Changes the built image's bytes before they are loaded. The chunk body begins with the path
// count, then the first entry's offset, which is read here so that a case can damage the entry
// too.
void BreakPath(const vorrel::builder::GameImage& image, std::vector<uint8_t>& bytes) {
    const vorrel::builder::ChunkInfo* c = image.layout.find("PATH");
    ASSERT_TRUE(c);
    uint32_t entry = 0;
    std::memcpy(&entry, &bytes[c->body + 4], 4);
    g_breakPath(bytes, c->body, entry);
}

void Put(std::vector<uint8_t>& bytes, uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

TEST_F(MotionGameTest, MalformedPathChunksAreRefused) {
    const std::string text = "[path p]\npoint = 1 2\npoint = 3 4\n\n[object o]\n\n[room r0]\n";
    struct Case {
        const char* name;
        // Receives the file's bytes, the start of the chunk body and the first entry's offset. The
        // entry begins with its name offset and has its point count at 16; at 12 bytes a point,
        // size / 12 + 1 points cannot fit.
        void (*brk)(std::vector<uint8_t>&, uint32_t, uint32_t);
    } cases[] = {
        {"path count past the chunk",
         [](std::vector<uint8_t>& b, uint32_t body, uint32_t) { Put(b, body, 0x40000000); }},
        {"entry past the file",
         [](std::vector<uint8_t>& b, uint32_t body, uint32_t) { Put(b, body + 4, uint32_t(b.size()) + 64); }},
        {"name past the file",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t e) { Put(b, e, uint32_t(b.size()) + 8); }},
        {"points past the file",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t e) { Put(b, e + 16, uint32_t(b.size() / 12 + 1)); }},
        {"negative point count", [](std::vector<uint8_t>& b, uint32_t, uint32_t e) { Put(b, e + 16, 0x80000000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_breakPath = c.brk;
        rttest::g_mutateImage = BreakPath;
        std::string why;
        const bool loaded = rttest::LoadBroken(game, text, rttest::kNoBrokenVariant, &why);
        rttest::g_mutateImage = nullptr;
        EXPECT_FALSE(loaded);
        EXPECT_NE(why.find("Malformed game data"), std::string::npos) << why;
        EXPECT_EQ(Path_Count(), 0);
    }
    std::string why;
    // The same text loads when its bytes are left alone, so the refusals above come from the
    // changes. From (1, 2) to (3, 4) is sqrt(4 + 4).
    ASSERT_TRUE(rttest::LoadBroken(game, text, rttest::kNoBrokenVariant, &why)) << why;
    ASSERT_EQ(Path_Count(), 1);
    EXPECT_FLOAT_EQ(Path_Get(0)->Length(), std::sqrt(8.0f)) << "the unbroken file: open by default";
}

}  // namespace

namespace {

// Sprite 0 has 1 frame (the fixture's box), sprite 1 has 4.
TEST_F(MotionGameTest, SpriteChangesResetTheFrameOnlyWhenItIsGone) {
    Run("[object o]\nsprite = 0\n\n[room r0]\ninstance o 0 0 id=100001\n");
    table.Add(MakeSprite({.width = 8, .height = 8, .maskType = 0, .frameCount = 4}));
    // Supplies frame counts from the sprite table; it returns false when the table has no such
    // sprite, and then out is left untouched.
    g_SpriteHooks.animation = [](int32_t sprite, SpriteAnimationInfo* out) {
        const CSprite* s = Sprite_Get(sprite);
        if (!s) return false;
        out->frameCount = s->m_numFrames;
        return true;
    };
    CInstance* i = Instance_Find(100001);
    ASSERT_TRUE(i);
    // Frame 2.5 exists among 4 frames but not in a sprite of 1, so going from sprite 1 to 0 resets
    // it. 0.5 fits both and is lost only without a sprite.
    struct Case {
        const char* name;
        int32_t from;
        float index;
        int32_t to;
        float want;
    } cases[] = {
        {"the same sprite keeps the frame", 1, 2.5f, 1, 2.5f},
        {"fewer frames: back to 0", 1, 2.5f, 0, 0},
        {"more frames: kept", 0, 0.5f, 1, 0.5f},
        {"no sprite: back to 0", 1, 0.5f, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i->SetSpriteIndex(c.from);
        // Set after the first SetSpriteIndex, which may itself reset them. The carry of 3 and the
        // cleared flag are markers that show whether the second call changed anything.
        i->image_index = c.index;
        i->image_wrap_carry = 3;
        i->flags &= ~INSTFLAG_BBOX_DIRTY;
        i->SetSpriteIndex(c.to);
        EXPECT_EQ(i->image_index, c.want);
        EXPECT_EQ(i->GetImageNumber(), c.to == 1 ? 4 : c.to == 0 ? 1 : 0);
        if (c.from != c.to) {
            EXPECT_EQ(i->image_wrap_carry, 0);
            EXPECT_TRUE(i->flags & INSTFLAG_BBOX_DIRTY);
        }
    }

    i->flags &= ~INSTFLAG_BBOX_DIRTY;
    i->SetImageXScale(i->image_xscale);
    EXPECT_FALSE(i->flags & INSTFLAG_BBOX_DIRTY) << "an unchanged scale marks nothing";
    i->SetImageYScale(2);
    EXPECT_TRUE(i->flags & INSTFLAG_BBOX_DIRTY);
    EXPECT_FALSE(i->flags & INSTFLAG_PLAIN_DRAW);
    EXPECT_TRUE(Raises([&] { i->SetImageAngle(NAN); }));
    EXPECT_TRUE(std::isnan(i->image_angle)) << "stored after the message";
}

}  // namespace

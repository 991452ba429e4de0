// Games with physics run by the test host's program as a player runs them:
// the example drops boxes that land on the floor and raise their Collision
// events; a game that destroys a box in its Collision event and removes
// fixtures runs clean under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "GameDataBuilder.h"
#include "TestProcess.h"

#if defined(VORREL_APP) && defined(VORREL_EXAMPLE_PHYSICS)

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void ExpectClean(const std::string& out) {
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "ERROR!!!"})
        EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}

TEST(PhysicsExample, BoxesLandOnTheFloorOnceEach) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -windowless -frames 400 -game " + VORREL_EXAMPLE_PHYSICS + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "physics: a box landed with"), 4) << out;
    EXPECT_EQ(Count(out, "physics: poured 81 particles"), 1) << out;
    EXPECT_EQ(Count(out, "physics: paused after five seconds"), 1) << out;
    ExpectClean(out);
}

// A box that falls on a floor, destroys itself in its first Collision event
// (the other instance's event of the same pair still reads the contact),
// and a second box whose only fixture the floor removes on contact.
const char* const kDestroyGame = R"(
[game]
name = physdestroy
format_version = 17
game_speed = 60
debugger_disabled = true

[sprite spr_box]
size = 16 16
origin = 8 8
shape = box

[sprite spr_floor]
size = 320 16
shape = box

[code box_hit]
push.v self.$phy_collision_points$
push.s "box hit {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i instance_destroy(0)
popz.v

[code floor_hit]
push.v self.$phy_collision_points$
push.s "floor hit {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 0
conv.i.v
push.i.e -2
conv.i.v
call.i physics_remove_fixture(2)
popz.v

[object obj_floor]
sprite = spr_floor
physics = true
physics_shape = 1
physics_density = 0
point = 0 0
point = 320 0
point = 320 16
point = 0 16
event collision obj_box = floor_hit

[object obj_box]
sprite = spr_box
physics = true
physics_shape = 0
physics_density = 1
point = 0 0
point = 8 0
event collision obj_floor = box_hit

[room rm]
width = 320
height = 240
physics_world = true
gravity = 0 40
pixels_to_metres = 0.1
instance obj_floor 0 200
instance obj_box 100 180
instance obj_box 200 150
)";

TEST(PhysicsGame, DestroyingAndRemovingInCollisionEventsRunsClean) {
    namespace b = vorrel::builder;
    const std::vector<uint8_t> bytes = b::BuildGameImage(b::ParseProject(kDestroyGame, "game.txt")).bytes;
    const std::string path = ::testing::TempDir() + "physics_destroy.win";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    int status = -1;
    const std::string out =
        vtest::RunCommand(std::string(VORREL_APP) + " -windowless -frames 120 -game " + path + " 2>&1", &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << out;
    // Each box is hit once: it is gone (or fixture-less) afterwards.
    EXPECT_EQ(Count(out, "box hit "), 2) << out;
    EXPECT_GE(Count(out, "floor hit "), 1) << out;
    ExpectClean(out);
}

// Bodies from object settings follow the instance's scale: a circle's radius
// grows with a uniform scale, a mirrored polygon is taken in reverse order
// (still clockwise), and a circle scaled unevenly is refused.
const char* const kScaledGame = R"(
[game]
name = p512
format_version = 17
game_speed = 60
debugger_disabled = true

[sprite spr_ball]
size = 16 16
origin = 8 8
shape = disc

[code report]
push.v self.$phy_mass$
push.v self.$image_xscale$
push.s "body {0} mass {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[object obj_ball]
sprite = spr_ball
physics = true
physics_shape = 0
physics_density = 1
point = 0 0
point = 8 0
event create = report

[object obj_wedge]
sprite = spr_ball
physics = true
physics_shape = 1
physics_density = 1
point = 0 0
point = 10 0
point = 0 10
event create = report

[room rm]
width = 320
height = 240
physics_world = true
gravity = 0 10
pixels_to_metres = 0.1
instance obj_ball 50 50 scale_x=1 scale_y=1
instance obj_ball 100 50 scale_x=2 scale_y=2
instance obj_wedge 200 50 scale_x=1 scale_y=1
instance obj_wedge 250 50 scale_x=-1 scale_y=1
)";

// Builds the game, runs it in the test host's program with the options
// (at most two minutes) and returns what it printed.
std::string RunGame(const char* text, const char* name, const std::string& options = "-noerrors -frames 3",
                    int* status = nullptr) {
    namespace b = vorrel::builder;
    const std::vector<uint8_t> bytes = b::BuildGameImage(b::ParseProject(text, "game.txt")).bytes;
    const std::string path = ::testing::TempDir() + name;
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string out = vtest::RunCommand(
        "timeout 120 " + std::string(VORREL_APP) + " -windowless " + options + " -game " + path + " 2>&1", status);
    std::remove(path.c_str());
    return out;
}

// What would make the library divide by zero, in a game: the room's world
// asked for a zero scale and a huge update speed, a zero-area box with
// density; the game runs its frames and every position stays a number.
const char* const kDivideGame = R"(
[game]
name = pdivide
format_version = 17
game_speed = 60
debugger_disabled = true

[sprite spr_box]
size = 16 16

[code ctrl_create]
push.i.e 0
conv.i.v
call.i physics_world_create(1)
popz.v
push.i 2000000000
conv.i.v
call.i physics_world_update_speed(1)
popz.v

[code box_create]
call.i physics_fixture_create(0)
pop.v.v self.$fix$
push.v self.$size$
push.v self.$size$
push.v self.$fix$
call.i physics_fixture_set_box_shape(3)
popz.v
push.i.e 1
conv.i.v
push.v self.$fix$
call.i physics_fixture_set_density(2)
popz.v
push.v self.$id$
push.v self.$fix$
call.i physics_fixture_bind(2)
push.v self.$size$
push.s "box {0} bound {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[code box_step]
push.v self.$y$
push.v self.$x$
push.v self.$size$
push.s "box {0} at {1} {2}"
conv.s.v
call.i show_debug_message(4)
popz.v

[object obj_ctrl]
event create = ctrl_create

[object obj_box]
sprite = spr_box
event create = box_create
event step = box_step

[code flat_pre]
push.i.e 0
conv.i.v
pop.v.v self.$size$

[code square_pre]
push.i.e 8
conv.i.v
pop.v.v self.$size$

[room rm]
width = 320
height = 240
physics_world = true
gravity = 0 10
pixels_to_metres = 0.1
instance obj_ctrl 0 0
instance obj_box 100 100 pre_code=flat_pre
instance obj_box 200 100 pre_code=square_pre
)";

TEST(PhysicsGame, AZeroScaleAHugeUpdateSpeedAndAFlatMassiveBoxLeavePositionsNumbers) {
    int status = -1;
    // Unbounded, each frame would take millions of sub-steps.
    const std::string out = RunGame(kDivideGame, "physics_divide.win", "-frames 10", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("box 0 bound -1\n"), std::string::npos) << "the flat box is refused\n" << out;
    EXPECT_NE(out.find("Physics fixture of obj_box refused: area > b2_epsilon\n"), std::string::npos)
        << "the refusal names its check\n"
        << out;
    EXPECT_NE(out.find("box 8 bound 0\n"), std::string::npos) << out;
    EXPECT_GE(Count(out, "box 0 at 100 100\n"), 9) << "no body: it stays\n" << out;
    EXPECT_GE(Count(out, "box 8 at 200 "), 9) << out;
    for (const char* bad : {"nan", "NaN", "inf"}) EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
    ExpectClean(out);
}

// An object whose physics polygon has its points on one line, with
// density: the body is refused with the check it failed, the game goes on.
TEST(PhysicsGame, AnObjectPolygonWithoutAreaIsRefusedWithItsCheck) {
    const char* game =
        "[game]\nname = pflat\nformat_version = 17\ndebugger_disabled = true\n\n"
        "[code c_step]\npush.s \"flat: step\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[sprite spr_flat]\nsize = 16 16\n\n[object obj_flat]\nsprite = spr_flat\nphysics = true\nphysics_shape = "
        "1\nphysics_density = 1\n"
        "point = 0 0\npoint = 0 10\npoint = 0 20\nevent step 0 = c_step\n\n"
        "[room rm]\nphysics_world = true\ninstance obj_flat 0 0\n";
    int status = -1;
    const std::string out = RunGame(game, "physics_flat.win", "-frames 5", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Physics fixture of obj_flat refused: area > b2_epsilon\n"), std::string::npos) << out;
    EXPECT_NE(out.find("flat: step\n"), std::string::npos) << out;
    ExpectClean(out);
}

TEST(PhysicsGame, ObjectBodiesFollowTheInstanceScale) {
    const std::string out = RunGame(kScaledGame, "physics_scaled.win");
    EXPECT_EQ(Count(out, "body 1 mass 2.01"), 1) << out;   // radius 8 px at scale 1
    EXPECT_EQ(Count(out, "body 2 mass 8.04"), 1) << out;   // twice the radius
    EXPECT_EQ(Count(out, "body 1 mass 0.50"), 1) << out;   // the wedge
    EXPECT_EQ(Count(out, "body -1 mass 0.50"), 1) << out;  // mirrored, no concave report
    EXPECT_EQ(out.find("concave"), std::string::npos) << out;
    ExpectClean(out);

    std::string uneven = kScaledGame;
    uneven += "instance obj_ball 150 50 scale_x=2 scale_y=1\n";
    const std::string refused = RunGame(uneven.c_str(), "physics_uneven.win");
    EXPECT_NE(refused.find("Image scale for physics object using circle collision should not vary across axes: "
                           "obj_ball"),
              std::string::npos)
        << refused;
}

}  // namespace

#endif

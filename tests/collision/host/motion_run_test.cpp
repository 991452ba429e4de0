// Motion builtins asked to go absurdly far, in a game run by the test
// host's program: each call ends at its bound and the game goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// The mover is far right of the wall: move_contact_solid(0, 1e9) walks a
// pixel at a time, then move_and_collide(1e9, 1e9, obj_wall, 2147483647)
// takes its 2^31 - 1 iterations; both lines must come out and the game end.
constexpr const char* kFarGame = R"([game]
name = farmotion

[sprite spr_box]
size = 16 16

[code mover_create]
push.d 1e9
conv.d.v
push.i.e 0
conv.i.v
call.i move_contact_solid(2)
popz.v
push.v self.$x$
push.s "contact x {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i 2147483647
conv.i.v
push.i.e 1
conv.i.v
push.d 1e9
conv.d.v
push.d 1e9
conv.d.v
call.i move_and_collide(4)
popz.v
push.v self.$y$
push.v self.$x$
push.s "collide {0} {1}"
conv.s.v
call.i show_debug_message(3)
popz.v
call.i game_end(0)
popz.v

[object obj_mover]
sprite = spr_box
event create = mover_create

[object obj_wall]
sprite = spr_box
solid = true

[room rm_main]
width = 320
height = 240
instance obj_wall 0 0
instance obj_mover 100 200
)";

TEST(MotionRun, FarContactAndCollideMovesEndAtTheirBoundAndTheGameGoesOn) {
    const std::string path = ::testing::TempDir() + "/vorrel_far_motion.win";
    vtest::WriteFile(path, vtest::BuildGame(kFarGame).bytes);
    int status = -1;
    // Unbounded, these calls would take minutes.
    const std::string out = vtest::RunCommand(
        "timeout 120 " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("contact x 65636\n"), std::string::npos) << out;
    const size_t at = out.find("collide ");
    ASSERT_NE(at, std::string::npos) << out;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "collide %lf %lf", &x, &y), 2) << out;
    // The whole distance along the diagonal: the bound lowers the number
    // of steps, never how far the call goes.
    EXPECT_NEAR(x, 65636 + 1e9, 1e9 * 1e-5) << out;
    EXPECT_NEAR(y, 200 + 1e9, 1e9 * 1e-5) << out;
}

// From (0, 0) in a room without the target's instances, move_and_collide
// with iteration counts past the work bound ends at the point asked for.
TEST(MotionRun, CollideWithManyIterationsWalksTheWholeDistance) {
    const struct {
        double dx, dy, iterations;
    } cases[] = {{1000, 0, 1e5}, {1000, 0, 1e6}, {300, 400, 200000}, {-50, 20, 3000}, {10, 0, 4}};
    std::string create;
    for (const auto& c : cases) {
        create += "push.d 0\nconv.d.v\npop.v.v self.$x$\npush.d 0\nconv.d.v\npop.v.v self.$y$\n";
        create += "push.d " + std::to_string(c.iterations) + "\nconv.d.v\npush.i.e 1\nconv.i.v\n";
        create += "push.d " + std::to_string(c.dy) + "\nconv.d.v\npush.d " + std::to_string(c.dx) + "\nconv.d.v\n";
        create += "call.i move_and_collide(4)\npopz.v\n";
        create +=
            "push.v self.$y$\npush.v self.$x$\npush.s \"at {0} {1}\"\nconv.s.v\ncall.i show_debug_message(3)\npopz.v\n";
    }
    const std::string game = "[game]\nname = longmotion\n\n[sprite spr_box]\nsize = 16 16\n\n[code c_create]\n" +
                             create +
                             "call.i game_end(0)\npopz.v\n\n"
                             "[object obj_mover]\nsprite = spr_box\nevent create = c_create\n\n"
                             "[object obj_wall]\nsprite = spr_box\nsolid = true\n\n"
                             "[room rm_main]\nwidth = 320\nheight = 240\ninstance obj_mover 0 0\n";
    const std::string path = ::testing::TempDir() + "/vorrel_long_motion.win";
    vtest::WriteFile(path, vtest::BuildGame(game).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "timeout 120 " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    size_t at = 0;
    for (const auto& c : cases) {
        at = out.find("at ", at);
        ASSERT_NE(at, std::string::npos) << out;
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "at %lf %lf", &x, &y), 2) << out;
        EXPECT_NEAR(x, c.dx, 0.01) << c.iterations << "\n" << out;
        EXPECT_NEAR(y, c.dy, 0.01) << c.iterations << "\n" << out;
        at += 3;
    }
}

}  // namespace

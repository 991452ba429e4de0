// Vorrel.exe under Wine draws a room's physics world: a static floor drawn by
// physics_world_draw_debug in its Draw event is read from the display at the
// window's client area, in the library's colour for static bodies; a
// particle group drawn by physics_particle_draw shows in its colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TestGames.h"
#include "VorrelExeRun.h"

#ifdef VORREL_EXE
namespace {

const char kGame[] = R"(
[game]
name = exe_physics
display_name = Physics
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[sprite spr_floor]
size = 80 40
shape = box
colour = 0xFFFFFFFF

[code floor_draw]
push.i 1
conv.i.v
call.i physics_world_draw_debug(1)
popz.v

[object obj_floor]
sprite = spr_floor
physics = true
physics_shape = 1
physics_density = 0
point = 0 0
point = 80 0
point = 80 40
point = 0 40
event draw 0 = floor_draw

[room rm_main]
width = 160
height = 120
physics_world = true
gravity = 0 10
pixels_to_metres = 0.1
instance obj_floor 40 40
)";

// The runner once more when Wine could not start the program at all (seen
// on a loaded machine); a window that does not appear still fails.
VorrelExeRun RunGame(const std::vector<uint8_t>& image, const std::string& name,
                     const std::function<void(HWND)>& whileShown) {
    VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image, name, 700, whileShown);
    if (!run.started) run = VorrelExe_RunGame(VORREL_EXE, image, name, 700, whileShown);
    return run;
}

::testing::AssertionResult Near(COLORREF got, COLORREF want) {
    const int d[3] = {std::abs(GetRValue(got) - GetRValue(want)), std::abs(GetGValue(got) - GetGValue(want)),
                      std::abs(GetBValue(got) - GetBValue(want))};
    if (d[0] <= 3 && d[1] <= 3 && d[2] <= 3) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << int(GetRValue(got)) << "," << int(GetGValue(got)) << ","
                                         << int(GetBValue(got)) << " want " << int(GetRValue(want)) << ","
                                         << int(GetGValue(want)) << "," << int(GetBValue(want));
}

TEST(VorrelExePhysics, TheWorldsDebugDrawingAppearsInTheWindow) {
    const auto image = vtest::BuildGame(kGame, "exe_physics.txt");
    COLORREF floor = 0, back = 0;
    const VorrelExeRun run = RunGame(image.bytes, "vorrel_physics_exe", [&](HWND window) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        floor = GetPixel(dc, origin.x + 80, origin.y + 60);
        back = GetPixel(dc, origin.x + 10, origin.y + 10);
        ReleaseDC(nullptr, dc);
    });
    ASSERT_TRUE(run.windowShown) << "no visible game window (started: " << run.started << ")\n" << run.log;
    // The library fills static bodies in (0.5, 0.9, 0.5): 128, 230, 128.
    EXPECT_TRUE(Near(floor, RGB(128, 230, 128))) << "floor";
    EXPECT_TRUE(Near(back, RGB(0x10, 0x20, 0x40))) << "window colour";
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

// A group of particles 8 pixels apart in a box of 60 x 40 around (80, 60),
// each drawn as a white 8 x 8 sprite tinted by its colour (red).
const char kParticleGame[] = R"(
[game]
name = exe_particles
display_name = Particles
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[sprite spr_dot]
size = 8 8
origin = 4 4
shape = box
colour = 0xFFFFFFFF

[code pour_create]
push.i.e 4
conv.i.v
call.i physics_particle_set_radius(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
push.i.e 1
conv.i.v
push.i 255
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 60
conv.i.v
push.i.e 80
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i physics_particle_group_begin(12)
popz.v
push.i.e 20
conv.i.v
push.i.e 30
conv.i.v
call.i physics_particle_group_box(2)
popz.v
call.i physics_particle_group_end(0)
popz.v

[code pour_draw]
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i physics_particle_draw(4)
popz.v

[object obj_pour]
event create = pour_create
event draw 0 = pour_draw

[room rm_main]
width = 160
height = 120
physics_world = true
gravity = 0 0
pixels_to_metres = 0.1
instance obj_pour 0 0
)";

TEST(VorrelExePhysics, ParticlesAppearInTheWindowInTheirColour) {
    const auto image = vtest::BuildGame(kParticleGame, "exe_particles.txt");
    COLORREF inside = 0, outside = 0;
    const VorrelExeRun run = RunGame(image.bytes, "vorrel_particles_exe", [&](HWND window) {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        inside = GetPixel(dc, origin.x + 82, origin.y + 61);
        outside = GetPixel(dc, origin.x + 10, origin.y + 10);
        ReleaseDC(nullptr, dc);
    });
    ASSERT_TRUE(run.windowShown) << "no visible game window (started: " << run.started << ")\n" << run.log;
    EXPECT_TRUE(Near(inside, RGB(255, 0, 0))) << "particles";
    EXPECT_TRUE(Near(outside, RGB(0x10, 0x20, 0x40))) << "window colour";
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

}  // namespace
#endif

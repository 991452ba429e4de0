// Vorrel.exe under Wine draws particles: a game makes a red disk particle and
// an additive green one over the window colour, and both are read from the
// display at the window's client area.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// Arguments are pushed last first: for part_particles_create that is the count, type, y, x and
// then the system. The disks are therefore centred at (40, 60) and (120, 60), the points sampled
// below. A life of 100000 steps at 60 per second is over 27 minutes, so neither particle expires
// during the run. Colours hold red in the low byte: 255 is red and 65280 is green.
const char kGame[] = R"(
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

[code particles_create]
call.i part_system_create(0)
pop.v.v global.$ps$
call.i part_type_create(0)
pop.v.v global.$red$
push.i 1
conv.i.v
push.v global.$red$
call.i part_type_shape(2)
popz.v
push.i 100000
conv.i.v
push.i 100000
conv.i.v
push.v global.$red$
call.i part_type_life(3)
popz.v
push.i 255
conv.i.v
push.v global.$red$
call.i part_type_colour1(2)
popz.v
call.i part_type_create(0)
pop.v.v global.$glow$
push.i 1
conv.i.v
push.v global.$glow$
call.i part_type_shape(2)
popz.v
push.i 100000
conv.i.v
push.i 100000
conv.i.v
push.v global.$glow$
call.i part_type_life(3)
popz.v
push.i 65280
conv.i.v
push.v global.$glow$
call.i part_type_colour1(2)
popz.v
push.i 1
conv.i.v
push.v global.$glow$
call.i part_type_blend(2)
popz.v
push.i 1
conv.i.v
push.v global.$red$
push.i 60
conv.i.v
push.i 40
conv.i.v
push.v global.$ps$
call.i part_particles_create(5)
popz.v
push.i 1
conv.i.v
push.v global.$glow$
push.i 60
conv.i.v
push.i 120
conv.i.v
push.v global.$ps$
call.i part_particles_create(5)
popz.v

[object obj_particles]
event create = particles_create

[room rm_main]
width = 160
height = 120
instance obj_particles 0 0
)";

// Each channel within a few steps: the disk's texture is sampled with
// filtering, and its middle is opaque.
::testing::AssertionResult Near(COLORREF got, COLORREF want) {
    // The channel bytes are promoted to int before subtracting, so a difference can go negative
    // and abs sees its true size.
    const int d[3] = {std::abs(GetRValue(got) - GetRValue(want)), std::abs(GetGValue(got) - GetGValue(want)),
                      std::abs(GetBValue(got) - GetBValue(want))};
    if (d[0] <= 3 && d[1] <= 3 && d[2] <= 3) return ::testing::AssertionSuccess();
    // The int casts make the stream print numbers; a bare byte would come out as a character.
    return ::testing::AssertionFailure() << "got " << int(GetRValue(got)) << "," << int(GetGValue(got)) << ","
                                         << int(GetBValue(got)) << " want " << int(GetRValue(want)) << ","
                                         << int(GetGValue(want)) << "," << int(GetBValue(want));
}

TEST(VorrelExeParticles, ANormalAndAnAdditiveParticleAppearInTheWindow) {
    const auto image = vtest::BuildGame(kGame, "exe_particles.txt");
    COLORREF plain = 0, glow = 0, back = 0;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_particles_exe", 700, [&](HWND window) {
        POINT origin{0, 0};
        // Pixels are read from the whole screen's device context, so the client area's corner is
        // first turned into screen coordinates.
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        plain = GetPixel(dc, origin.x + 40, origin.y + 60);
        glow = GetPixel(dc, origin.x + 120, origin.y + 60);
        // This point lies midway between the disks and near the top edge, where only the
        // background shows.
        back = GetPixel(dc, origin.x + 80, origin.y + 5);
        ReleaseDC(nullptr, dc);
    });
    // Checked first and fatally: without a window the three colours say nothing about drawing.
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    EXPECT_TRUE(Near(plain, RGB(255, 0, 0))) << "normal particle";
    // Additive: the window colour plus full green.
    EXPECT_TRUE(Near(glow, RGB(0x10, 0xFF, 0x40))) << "additive particle";
    // The window_colour 0x402010 reads as red 0x10, green 0x20, blue 0x40. The glow expectation
    // above builds on it: 0x20 + 0xFF saturates at 0xFF, and the other channels stay unchanged.
    EXPECT_TRUE(Near(back, RGB(0x10, 0x20, 0x40))) << "window colour";
    EXPECT_EQ(run.exitCode, 0u) << run.log;
}

}  // namespace
#endif

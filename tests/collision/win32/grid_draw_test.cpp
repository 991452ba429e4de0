// Vorrel.exe under Wine draws a motion-planning grid with mp_grid_draw: the
// game's Draw event clears the screen, draws the grid and reads a forbidden
// and a free cell back with draw_getpixel.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// A 4 x 3 grid of 40-pixel cells with cell (1, 1) forbidden, drawn over a
// cleared screen: the forbidden cell's centre (60, 60) reads red, the free
// cell (0, 0) at (20, 20) green 128.
const char kGame[] = R"(
[game]
name = grid_draw
display_name = GridDraw
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[code create]
push.i.e 40
conv.i.v
push.i.e 40
conv.i.v
push.i.e 3
conv.i.v
push.i.e 4
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i mp_grid_create(6)
pop.v.v global.$grid$
push.i.e 1
conv.i.v
push.i.e 1
conv.i.v
push.v global.$grid$
call.i mp_grid_add_cell(3)
popz.v

[code draw]
push.i.e 0
conv.i.v
call.i draw_clear(1)
popz.v
push.v global.$grid$
call.i mp_grid_draw(1)
popz.v
push.s "forbidden"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 60
conv.i.v
push.i 60
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v
push.s "free"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 20
conv.i.v
push.i 20
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v

[object o_drawer]
event create = create
event draw 0 = draw

[room r0]
width = 160
height = 120
instance o_drawer 0 0
)";

TEST(VorrelExeGrid, ForbiddenCellsDrawRedAndFreeCellsGreen) {
    // A few frames, each drawing and reading again.
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(kGame, "grid_draw.txt").bytes, "vorrel_grid_draw", 700);
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "forbidden"), "255") << "pure red in the forbidden cell\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "free"), "32768") << "green 128 in a free cell\n" << run.log;
}

}  // namespace
#endif

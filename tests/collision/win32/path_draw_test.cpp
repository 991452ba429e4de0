// Vorrel.exe under Wine draws a path with draw_path: the game's Draw event
// clears the screen, draws a straight path in red and reads two pixels back
// with draw_getpixel, one on the path's line and one beside it.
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

// The line runs through the middle of pixel row 60, from x 20 to 140.
const char kGame[] = R"(
[game]
name = path_draw
display_name = PathDraw
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[path p_line]
point = 20 60.5
point = 140 60.5

[code draw]
push.i.e 0
conv.i.v
call.i draw_clear(1)
popz.v
push.i 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i draw_path(4)
popz.v
push.s "on the line"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 60
conv.i.v
push.i 80
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v
push.s "beside it"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i 30
conv.i.v
push.i 80
conv.i.v
call.i draw_getpixel(2)
call.i show_debug_message(1)
popz.v

[object o_drawer]
event draw 0 = draw

[room r0]
width = 160
height = 120
instance o_drawer 0 0
)";

TEST(VorrelExePath, DrawPathDrawsTheLineInTheDrawColour) {
    // A few frames, each drawing and reading again.
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(kGame, "path_draw.txt").bytes, "vorrel_path_draw", 700);
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "on the line"), "255") << "red on the path's line\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "beside it"), "0") << "the cleared black beside it\n" << run.log;
}

}  // namespace
#endif

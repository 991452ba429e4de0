// Vorrel.exe under Wine draws a view-pass UI layer in the view's own
// coordinates: with the view scrolled 200 pixels into the room, the layer's
// red sprite at (10, 10) is still there on the view (room x 210), read back
// with draw_getpixel at the end of the view's drawing.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"

#include <windows.h>

#include <string>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

// draw_getpixel(x, y) shown after a label (room coordinates: the view
// starts at room x 200).
std::string Probe(const char* label, int x, int y) {
    return std::string("push.s \"") + label + "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" + "push.i " +
           std::to_string(y) + "\nconv.i.v\npush.i " + std::to_string(x) +
           "\nconv.i.v\ncall.i draw_getpixel(2)\ncall.i show_debug_message(1)\npopz.v\n";
}

std::string Game() {
    return std::string(R"(
[game]
name = ui_layer_exe
display_name = UILayerExe
format_version = 17
window_width = 160
window_height = 120
game_speed = 60
debugger_disabled = true

[sprite spr_red]
size = 16 16
colour = 0xFF0000FF

[code c_begin]
push.i.e 0
conv.i.v
call.i draw_clear(1)
popz.v

[code c_end]
)") + Probe("on the sprite", 218, 18) +
           Probe("beside it", 260, 60) + R"(
[object o_probe]
event draw 72 = c_begin
event draw 73 = c_end

[ui_layer Hud]
display = view
sprite spr_red x=10 y=10

[room r0]
width = 1000
height = 120
views_enabled = true
view visible=1 x=200 y=0 w=160 h=120 port_x=0 port_y=0 port_w=160 port_h=120 border_x=0 border_y=0 speed_x=-1 speed_y=-1
instance o_probe 300 60
)";
}

TEST(VorrelExeUILayer, AViewLayerSpriteStaysOnTheScrolledView) {
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, vtest::BuildGame(Game(), "ui_layer_exe.txt").bytes, "vorrel_ui_layer", 700);
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "on the sprite"), "255") << "the red sprite on the view\n" << run.log;
    EXPECT_EQ(Log_LineAfter(run.log, "beside it"), "0") << "the cleared black beside it\n" << run.log;
}

}  // namespace
#endif

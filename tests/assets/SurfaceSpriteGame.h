// A game that makes sprites from regions of surfaces: a 32 x 16 surface of
// colour A and a 16 x 16 one of colour B; sprite_create_from_surface of A's
// left half, sprite_add_from_surface of B as frame 1, a region of A that
// runs 8 pixels past its right edge, a region larger
// than any texture and one of a surface that does not exist. It prints each
// sprite's frame count, width and height, saves the frames as PNG, draws
// them from its third frame on and prints what draw_getpixel reads there on
// its sixth, then ends.
#pragma once

#include <string>

#include "FileGame.h"

namespace surfacegame {

// draw_getpixel's 0xBBGGRR values of the two halves.
constexpr int kColourA = 0x2060C0, kColourB = 0x40C020;

inline std::string PrintPixel(const char* name, int x, int y) {
    return "push.s \"" + std::string(name) + " \"\nconv.s.v\npush.i.e " + std::to_string(y) + "\nconv.i.v\npush.i.e " +
           std::to_string(x) + "\nconv.i.v\ncall.i draw_getpixel(2)\ncall.i string(1)\nadd.v.v\n" +
           "call.i show_debug_message(1)\npopz.v\n";
}

inline std::string GameText() {
    using filegame::Code;
    using V = Code::Var;
    Code make;
    make.Store("surf", "surface_create", {32.0, 16.0});
    make.Call("surface_set_target", {V{"surf"}});
    make.Call("draw_clear_alpha", {double(kColourA), 1.0});
    make.Call("surface_reset_target", {});
    make.Store("surfB", "surface_create", {16.0, 16.0});
    make.Call("surface_set_target", {V{"surfB"}});
    make.Call("draw_clear_alpha", {double(kColourB), 1.0});
    make.Call("surface_reset_target", {});
    make.Store("s", "sprite_create_from_surface", {V{"surf"}, 0.0, 0.0, 16.0, 16.0, 0.0, 0.0, 0.0, 0.0});
    make.Call("sprite_add_from_surface", {V{"s"}, V{"surfB"}, 0.0, 0.0, 16.0, 16.0, 0.0, 0.0});
    make.Store("edge", "sprite_create_from_surface", {V{"surf"}, 24.0, 0.0, 16.0, 16.0, 0.0, 0.0, 0.0, 0.0});
    make.Store("huge", "sprite_create_from_surface", {V{"surf"}, 0.0, 0.0, 100000.0, 100000.0, 0.0, 0.0, 0.0, 0.0});
    make.Store("none", "sprite_create_from_surface", {999.0, 0.0, 0.0, 8.0, 8.0, 0.0, 0.0, 0.0, 0.0});
    make.Say("sprites");
    for (const char* v : {"s", "edge", "huge", "none"})
        for (const char* q : {"sprite_get_number", "sprite_get_width", "sprite_get_height"}) make.Print(q, {V{v}});
    make.Call("sprite_save", {V{"s"}, 0.0, std::string("left.png")});
    make.Call("sprite_save", {V{"s"}, 1.0, std::string("right.png")});
    make.Call("sprite_save", {V{"edge"}, 0.0, std::string("edge.png")});
    Code draw;
    draw.Raw("push.v self.$t$\npush.i.e 1\nadd.i.v\npop.v.v self.$t$\n");
    draw.IfEquals("t", 2, [&] { draw.Raw(make.Text()); });
    // From the third frame on the sprites are drawn; draw_getpixel reads
    // the window, which shows the frame drawn before.
    draw.Raw("push.v self.$t$\npush.i.e 3\nset.i.v ge\nbf not_drawn\n");
    draw.Call("draw_sprite", {V{"s"}, 0.0, 100.0, 100.0});
    draw.Call("draw_sprite", {V{"s"}, 1.0, 140.0, 100.0});
    draw.Call("draw_sprite", {V{"edge"}, 0.0, 180.0, 100.0});
    draw.Raw("not_drawn:\n");
    draw.IfEquals("t", 6, [&] {
        draw.Raw(PrintPixel("left", 108, 108) + PrintPixel("right", 148, 108) + PrintPixel("edge", 184, 108) +
                 PrintPixel("past", 192, 108));
        draw.Call("game_end", {});
    });
    return R"([game]
name = surfacesprites
format_version = 17
window_width = 320
window_height = 240

[options]
window_colour = 0

[object obj_maker]
event create = maker_create
event draw 0 = maker_draw

[room rm_start]
width = 320
height = 240
instance obj_maker 0 0

[code maker_create]
push.i.e 0
pop.v.i self.$t$

[code maker_draw]
)" + draw.Text();
}

}  // namespace surfacegame

// A game that copies a surface's pixels and depths into byte buffers and
// back in its first Draw event, prints what it read and ends; both programs
// run it. Its lines, in order: the cursor after the whole 4 x 2 surface (32)
// and its last pixel (0xFF2060C0), the cursor of a 20-byte fixed buffer that
// takes one row (16), a pixel uploaded from a buffer (0xBBGGRR 65280), the
// two depth calls' results (1, 1) and a depth read back (0.25).
#pragma once

#include <string>

#include "../library/files/FileGame.h"

namespace buffersurfacegame {

constexpr const char* kExpected = "32\n4280312000\n16\n65280\n1\n1\n0.25\n";

inline std::string GameText() {
    using filegame::Code;
    using V = Code::Var;
    Code c;
    c.Store("surf", "surface_create", {4.0, 2.0});
    c.Call("surface_set_target", {V{"surf"}});
    c.Call("draw_clear_alpha", {double(0x2060C0), 1.0});
    c.Call("surface_reset_target", {});
    // The whole surface into a grow buffer: 4 x 2 RGBA8 pixels.
    c.Store("grow", "buffer_create", {8.0, 1.0, 1.0});
    c.Call("buffer_get_surface", {V{"grow"}, V{"surf"}, 0.0});
    c.Print("buffer_tell", {V{"grow"}});
    c.Print("buffer_peek", {V{"grow"}, 28.0, 5.0});
    // A fixed buffer of 20 bytes takes the first row only.
    c.Store("small", "buffer_create", {20.0, 0.0, 1.0});
    c.Call("buffer_get_surface", {V{"small"}, V{"surf"}, 0.0});
    c.Print("buffer_tell", {V{"small"}});
    // Pixels back from a buffer.
    c.Store("green", "buffer_create", {32.0, 0.0, 1.0});
    c.Call("buffer_fill", {V{"green"}, 0.0, 5.0, double(0xFF00FF00u), 32.0});
    c.Call("buffer_set_surface", {V{"green"}, V{"surf"}, 0.0});
    c.Print("surface_getpixel", {V{"surf"}, 3.0, 1.0});
    // Depths: written from a buffer of floats and read back.
    c.Store("depth", "buffer_create", {32.0, 0.0, 1.0});
    c.Call("buffer_fill", {V{"depth"}, 0.0, 8.0, 0.25, 32.0});
    c.Print("buffer_set_surface_depth", {V{"depth"}, V{"surf"}, 0.0});
    c.Store("back", "buffer_create", {32.0, 0.0, 1.0});
    c.Print("buffer_get_surface_depth", {V{"back"}, V{"surf"}, 0.0});
    c.Print("buffer_peek", {V{"back"}, 28.0, 8.0});
    c.Call("game_end", {});
    return "[game]\nname = buffersurface\ndebugger_disabled = true\n\n[object obj_probe]\nevent draw 0 = "
           "probe_draw\n\n[room rm_main]\ninstance obj_probe 0 0\n\n[code probe_draw]\n" +
           c.Text();
}

}  // namespace buffersurfacegame

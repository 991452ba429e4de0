// The test host's program on a game that copies a surface's pixels and
// depths into byte buffers and back (the null device keeps what is cleared
// and uploaded).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../library/files/FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

namespace fs = std::filesystem;
using filegame::Code;
using V = Code::Var;

std::string GameText() {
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

TEST(BufferSurfaceRun, SurfacePixelsAndDepthsCrossByteBuffers) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_buffer_surface";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string game = (root / "data.win").string();
    vtest::WriteFile(game, vtest::BuildGame(GameText()).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "cd " + root.string() + " && " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("surface does not exist"), std::string::npos) << out;
    // Cursor after 32 bytes, the last pixel 0xFF2060C0; 16 bytes in the
    // fixed buffer; the uploaded green pixel (0xBBGGRR); depths 0.25.
    EXPECT_NE(out.find("32\n4280312000\n16\n65280\n1\n1\n0.25\n"), std::string::npos) << out;
    fs::remove_all(root);
}

}  // namespace

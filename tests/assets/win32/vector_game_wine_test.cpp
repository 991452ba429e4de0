// Vector sprites drawn by Vorrel.exe under Wine and read back with
// draw_getpixel: an SWF sprite whose circle clips a red square (red inside
// the circle, the room's colour in the square's corners outside it), a
// tinted copy, and an SVG sprite's second frame; fills kept on texture page
// entries, solid fills through a texture while a shader is set, a sprite
// tiled across the window, and a ".zbs" file beside the game added with
// sprite_add_ext.
#include <gtest/gtest.h>

#include "WineTestPaths.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../SurfaceSpriteGame.h"
#include "FileGame.h"
#include "TestGames.h"
#include "VorrelExeRun.h"

namespace fs = std::filesystem;

namespace {

std::string DrawSprite(int sprite, int frame, int x, int y) {
    return "push.i.e " + std::to_string(y) + "\nconv.i.v\npush.i.e " + std::to_string(x) + "\nconv.i.v\npush.i.e " +
           std::to_string(frame) + "\nconv.i.v\npush.i " + std::to_string(sprite) +
           "\nconv.i.v\ncall.i draw_sprite(4)\npopz.v\n";
}

// A game of the sprites given whose one instance counts its draws in t
// and runs `draw` in its draw event.
std::string DrawerGame(const std::string& sprites, const std::string& draw) {
    return sprites + R"(
[object obj_drawer]
event create = drawer_create
event draw 0 = drawer_draw

[room rm_start]
width = 320
height = 240
instance obj_drawer 0 0

[code drawer_create]
push.i.e 0
pop.v.i self.$t$

[code drawer_draw]
)" + draw;
}

std::string GameText() {
    std::string draw = "push.v self.$t$\npush.i.e 1\nadd.i.v\npop.v.v self.$t$\n";
    draw += DrawSprite(0, 0, 80, 120);
    // The tinted copy: draw_sprite_ext(spr, 0, 200, 120, 1, 1, 0, dark red, 1)
    draw +=
        "push.i.e 1\nconv.i.v\npush.i.e 128\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e "
        "1\nconv.i.v\npush.i.e 120\nconv.i.v\npush.i.e 200\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i 0\nconv.i."
        "v\ncall.i draw_sprite_ext(9)\npopz.v\n";
    draw += DrawSprite(1, 1, 280, 60);
    draw += "push.v self.$t$\npush.i.e 6\nset.i.v eq\nbf not_yet\n";
    draw += surfacegame::PrintPixel("centre", 80, 120) + surfacegame::PrintPixel("corner", 80 - 27, 120 - 27) +
            surfacegame::PrintPixel("tinted", 200, 120) + surfacegame::PrintPixel("frame1", 280, 60) +
            surfacegame::PrintPixel("empty", 150, 20);
    draw += "call.i game_end(0)\npopz.v\nnot_yet:\n";
    return DrawerGame(R"([game]
name = vectorwine
format_version = 17
window_width = 320
window_height = 240

[options]
window_colour = 0

[vector_sprite spr_clipped]
kind = swf
version = 6
bounds = -30 30 -30 30
shape 1 solid=0xFFFFFFFF circle=0,0,24,32
shape 2 solid=0xFF0000FF rect=-30,-30,30,30
frame
place 1 depth=1 clip=2
place 2 depth=2

[vector_sprite spr_shapes]
kind = svg
version = 4
shape 0 solid=0xFF00C000 rect=-20,-20,20,20
shape 1 solid=0xFFFF0000 rect=-20,-20,20,20
frames = 0 1
)",
                      draw);
}

std::string EntriesAndTilesText() {
    std::string draw = "push.v self.$t$\npush.i.e 1\nadd.i.v\npop.v.v self.$t$\n";
    draw += DrawSprite(1, 0, 60, 60);
    // draw_sprite_tiled(spr_tile, 0, 5, 150)
    draw +=
        "push.i.e 150\nconv.i.v\npush.i.e 5\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i 2\nconv.i.v\ncall.i "
        "draw_sprite_tiled(4)\npopz.v\n";
    // Under a shader that shows stage 0's texture, solid fills sample the
    // first page entry's texel, or the white page without entries.
    filegame::Code shaded;
    shaded.Call("shader_set", {0.0});
    shaded.Store("u", "shader_get_uniform", {0.0, std::string("u_tint")});
    shaded.Call("shader_set_uniform_f", {filegame::Code::Var{"u"}, 1.0, 1.0, 1.0, 1.0});
    draw += shaded.Text() + DrawSprite(3, 0, 200, 60) + DrawSprite(4, 0, 260, 60);
    draw += "call.i shader_reset(0)\npopz.v\n";
    draw += "push.v self.$t$\npush.i.e 6\nset.i.v eq\nbf not_yet\n";
    draw += surfacegame::PrintPixel("paged", 200, 60) + surfacegame::PrintPixel("white", 260, 60);
    // Tiles 20 wide from x = 5, red in their left half, every row.
    draw += surfacegame::PrintPixel("bitmap", 60, 60) + surfacegame::PrintPixel("gradient", 120, 60) +
            surfacegame::PrintPixel("tile_left", 5 + 20 * 7 + 3, 230) +
            surfacegame::PrintPixel("tile_right", 5 + 20 * 7 + 13, 10) +
            surfacegame::PrintPixel("tile_first", 5 + 3, 100);
    draw += "call.i game_end(0)\npopz.v\nnot_yet:\n";
    return DrawerGame(R"([game]
name = vectorentries
format_version = 17
window_width = 320
window_height = 240

[options]
window_colour = 0

[sprite spr_pages]
size = 8 8
frames = 1
shape = box
colour = 0xFF00FF00

[vector_sprite spr_entries]
kind = swf
version = 8
pages = spr_pages
bounds = -20 80 -20 20
bitmap 1 size=8,8 entry=0
shape 2 bitmap=1 rect=-20,-20,20,20
shape 3 linear=0:0xFF000000,255:0xFFFFFFFF entry=0 rect=-20,-20,20,20
frame
place 2 depth=1
place 3 depth=2 matrix=1,0,0,1,60,0

[vector_sprite spr_tile]
kind = swf
version = 6
bounds = 0 20 0 20
shape 1 solid=0xFF0000FF rect=0,0,10,20
frame
place 1 depth=1

[vector_sprite spr_paged_solid]
kind = swf
version = 8
pages = spr_pages
shape 1 solid=0xFF0000FF rect=-10,-10,10,10
frame
place 1 depth=1

[vector_sprite spr_plain_solid]
kind = swf
version = 8
shape 1 solid=0xFF0000FF rect=-10,-10,10,10
frame
place 1 depth=1

[shader tint_shader]
program = tint_filter
)",
                      draw);
}

TEST(VectorGameWine, PageEntryFillsTextureModeAndTilesReadBackFromTheWindow) {
    const auto image = vtest::BuildGame(EntriesAndTilesText());
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vectorentries", 4000);
    ASSERT_TRUE(run.started);
    std::string lines = run.log;
    std::erase(lines, '\r');
    // The page entry is green: the bitmap fill and the gradient kept in the
    // entry both sample it. Tiles cover the window in both directions.
    EXPECT_NE(lines.find("bitmap 65280\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("gradient 65280\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("paged 65280\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("white 16777215\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("tile_left 255\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("tile_right 0\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("tile_first 255\n"), std::string::npos) << run.log;
}

TEST(VectorGameWine, ClippedTintedAndFrameShapesReadBackFromTheWindow) {
    const auto image = vtest::BuildGame(GameText());
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vectorwine", 4000);
    ASSERT_TRUE(run.started);
    std::string lines = run.log;
    std::erase(lines, '\r');
    // draw_getpixel gives 0xBBGGRR: red inside the mask, black outside it,
    // red tinted by red 128 is red 128, the SVG sprite's frame 1 is blue.
    EXPECT_NE(lines.find("centre 255\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("corner 0\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("tinted 128\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("frame1 16711680\n"), std::string::npos) << run.log;
    EXPECT_NE(lines.find("empty 0\n"), std::string::npos) << run.log;
}

TEST(VectorGameWine, SpriteAddExtLoadsAZbsFileBesideTheGame) {
    filegame::Code add;
    add.IfEquals("t", 1, [&] {
        add.Store("badge", "sprite_add_ext", {std::string("badge.zbs"), 0.0, 8.0, 8.0, 0.0});
        add.Print("sprite_add_ext", {std::string("missing.zbs"), 0.0, 0.0, 0.0, 0.0});
    });
    std::string draw = "push.v self.$t$\npush.i.e 1\nadd.i.v\npop.v.v self.$t$\n" + add.Text();
    draw += "push.v self.$t$\npush.i.e 1\nset.i.v ge\nbf not_added\n";
    draw +=
        "push.i.e 100\nconv.i.v\npush.i.e 100\nconv.i.v\npush.i.e 0\nconv.i.v\npush.v self.$badge$\ncall.i "
        "draw_sprite(4)\npopz.v\nnot_added:\n";
    draw += "push.v self.$t$\npush.i.e 6\nset.i.v eq\nbf not_yet\n";
    draw += surfacegame::PrintPixel("badge", 100, 100) + surfacegame::PrintPixel("outside", 120, 100);
    draw += "call.i game_end(0)\npopz.v\nnot_yet:\n";
    const vorrel::builder::GameImage image = vtest::BuildGame(DrawerGame(R"([game]
name = vectorzbs
format_version = 17
window_width = 320
window_height = 240

[options]
window_colour = 0

[vector_sprite spr_badge_source]
kind = swf
version = 6
zbs = badge.zbs
bounds = 0 16 0 16
shape 1 solid=0xFF20A0FF rect=0,0,16,16
frame
place 1 depth=1
)",
                                                                         draw));
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const fs::path root = fs::path(temp) / "vorrel_vector_zbs";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game";
    fs::create_directories(game);
    auto write = [&](const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write(game / "data.win", image.bytes);
    for (const auto& [name, bytes] : image.dataFiles) write(game / name, bytes);
    std::string out;
    const DWORD code = VorrelExe_RunToEnd(VORREL_EXE, (game / "data.win").wstring(), game.wstring(),
                                          (root / "appdata").wstring(), &out);
    EXPECT_EQ(code, 0u) << out;
    std::erase(out, '\r');
    // The added sprite draws its 16 x 16 square about its origin (8, 8);
    // draw_getpixel gives 0xBBGGRR. A missing file gives -1.
    EXPECT_NE(out.find("ref sprite -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("badge 2138367\n"), std::string::npos) << out;
    EXPECT_NE(out.find("outside 0\n"), std::string::npos) << out;
    fs::remove_all(root, ec);
}

}  // namespace

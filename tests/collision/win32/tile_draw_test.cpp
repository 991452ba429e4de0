// Tilemaps drawn by Vorrel.exe under Wine: the game sets a cell with
// tilemap_set, draws the tilemap with draw_tilemap and one tile with
// draw_tile, reads the colours back with draw_getpixel from the window (on
// its third frame, when the window shows what the frames drew) and ends
// itself.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <fstream>
#include <string>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

constexpr const char* kGame = R"([game]
name = tile_draw_probe
format_version = 17
window_width = 160
window_height = 120
game_speed = 30

[sprite spr_tiles]
size = 64 16
colour = 0xFF00FF00

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4

[code c_create]
push.s "Tiles"
conv.s.v
call.i layer_tilemap_get_id(1)
pop.v.v global.$tm$
push.i.e 1
conv.i.v
push.i.e 2
conv.i.v
push.i.e 1
conv.i.v
push.v global.$tm$
call.i tilemap_set(4)
popz.v
push.i.e 0
conv.i.v
pop.v.v global.$frames$

[code c_draw]
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.v global.$tm$
call.i draw_tilemap(3)
popz.v
push.i.e 100
conv.i.v
push.i.e 100
conv.i.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
call.i draw_tile(5)
popz.v
push.v global.$frames$
push.i 1
add.i.v
pop.v.v global.$frames$
push.v global.$frames$
push.i 3
set.i.v lt
bt done
push.i.e 108
conv.i.v
push.i.e 108
conv.i.v
call.i draw_getpixel(2)
push.i.e 8
conv.i.v
push.i.e 8
conv.i.v
call.i draw_getpixel(2)
push.i.e 24
conv.i.v
push.i.e 40
conv.i.v
call.i draw_getpixel(2)
push.s "pixels cell {0} empty {1} tile {2}"
conv.s.v
call.i show_debug_message(4)
popz.v
call.i game_end(0)
popz.v
done:

[object o_draw]
event create = c_create
event draw = c_draw

[room r0]
width = 160
height = 120
layer Tiles type=tilemap depth=100 tileset=ts width=10 height=8
layer Instances type=instances depth=0
instance o_draw 0 0
)";

TEST(TileDraw, TilesSetFromScriptAreDrawnAndReadBack) {
    const std::string path = TempFolder() + "vorrel_tile_draw_probe.win";
    const auto image = vtest::BuildGame(kGame, "tile_draw_probe.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + "vorrel_tile_draw_probe_out.txt";
    PROCESS_INFORMATION process;
    ASSERT_TRUE(VorrelExe_Start(VORREL_EXE, path, outPath, &process));
    DWORD code = 99;
    code = VorrelExe_Wait(process, 60000);
    const std::string log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());
    EXPECT_EQ(code, 0u) << log;
    // Green (0x00FF00 as a colour value) where the tiles are; the cleared
    // window (black) where none is.
    EXPECT_NE(log.find("pixels cell 65280 empty 0 tile 65280"), std::string::npos) << log;
}

}  // namespace
#endif

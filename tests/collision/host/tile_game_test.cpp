// Tilemaps in games run by the test host's program as a player runs them:
// an instance stopped by a tile wall that its Create event sets, the
// tileset queries, and a hostile tilemap far larger than its file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GameDataBuilder.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

// A ball rolls right 4 pixels a step until instance_place meets the tile
// that its Create event puts in its row (column 10: x 160); place_meeting
// and position_meeting meet it there too.
constexpr const char* kWallGame = R"([game]
name = tilewall

[sprite spr_tiles]
size = 64 16

[sprite spr_ball]
size = 16 16

[tileset ts_walls]
image = spr_tiles
collision = spr_tiles
tile_size = 16 16
columns = 4
count = 4

[code ball_create]
push.s "Walls"
conv.s.v
call.i layer_tilemap_get_id(1)
pop.v.v global.$tm$
push.i.e 5
conv.i.v
push.i.e 10
conv.i.v
push.i.e 1
conv.i.v
push.v global.$tm$
call.i tilemap_set(4)
popz.v
push.v global.$tm$
call.i tilemap_get_width(1)
push.s "width {0}"
conv.s.v
call.i show_debug_message(2)
popz.v

[code ball_step]
push.v global.$tm$
push.v self.$y$
push.v self.$x$
push.i.e 4
add.i.v
call.i instance_place(3)
push.v global.$tm$
set.v.v eq
bf roll
push.v self.$x$
push.s "wall at {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.v global.$tm$
push.i.e 88
conv.i.v
push.i.e 168
conv.i.v
call.i position_meeting(3)
push.v global.$tm$
push.v self.$y$
push.v self.$x$
push.i.e 4
add.i.v
call.i place_meeting(3)
push.s "meeting place {0} position {1}"
conv.s.v
call.i show_debug_message(3)
popz.v
call.i game_end(0)
popz.v
b done
roll:
push.v self.$x$
push.i.e 4
add.i.v
pop.v.v self.$x$
done:

[code ball_draw]
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
push.v global.$tm$
call.i draw_tilemap(3)
popz.v

[object obj_ball]
sprite = spr_ball
event create = ball_create
event step = ball_step
event draw = ball_draw

[room rm_main]
width = 320
height = 240
layer Walls type=tilemap depth=100 tileset=ts_walls width=20 height=15
layer Instances type=instances depth=0
instance obj_ball 32 80
)";

std::string RunGame(const std::vector<uint8_t>& bytes, const std::string& name, int* status) {
    const std::string path = ::testing::TempDir() + "/vorrel_tiles_" + name + ".win";
    vtest::WriteFile(path, bytes);
    return vtest::RunCommand(std::string(VORREL_APP) + " -windowless -frames 60 -game " + path + " 2>&1", status);
}

TEST(TileGame, AnInstanceStopsAtTheTileWallItsCreateEventSets) {
    int status = -1;
    const std::string out = RunGame(vtest::BuildGame(kWallGame).bytes, "wall", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("width 20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("wall at 144\n"), std::string::npos) << out;
    EXPECT_NE(out.find("meeting place 1 position 1\n"), std::string::npos) << out;
}

TEST(TileGame, TilesetQueriesDescribeTheTilesetAndItsAnimatedTiles) {
    const std::string game = R"([game]
name = tileinfo

[sprite spr_tiles]
size = 64 16

[tileset ts_anim]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4
frames = 2
frame_length = 66667
anim 1 1 3
anim 2 2 2

[code show]
push.i.e 0
conv.i.v
call.i tileset_get_name(1)
push.i.e 0
conv.i.v
call.i tileset_get_info(1)
push.s "info {1}: {0}"
conv.s.v
call.i show_debug_message(3)
popz.v
push.i.e 5
conv.i.v
call.i tileset_get_name(1)
push.s "name of 5: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i game_end(0)
popz.v

[object obj_show]
event create = show

[room rm]
instance obj_show 0 0
)";
    int status = -1;
    const std::string out = RunGame(vtest::BuildGame(game).bytes, "info", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info ts_anim: { width : 64, height : 16, "), std::string::npos) << out;
    EXPECT_NE(out.find("tile_count : 4, frame_count : 2, frame_length_ms : 66.67, frames : { 1 : [ 1,3 ] }, "
                       "sprite_index : -1 }"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("name of 5: <undefined>\n"), std::string::npos) << out;
}

// Separations no texture page can hold: the tileset chunk is refused with
// a clear line, before any tile query sums them.
TEST(TileGame, ATilesetSeparationBeyondAnyPageIsRefusedAtLoad) {
    for (const char* separation : {"2147483647 0", "0 2147483647", "-1 0"}) {
        std::string text = kWallGame;
        const std::string at = "columns = 4\n";
        text.replace(text.find(at), at.size(), at + "separation = " + separation + "\n");
        int status = -1;
        const std::string out = RunGame(vtest::BuildGame(text).bytes, "separation", &status);
        EXPECT_EQ(status, 1) << separation << "\n" << out;
        EXPECT_NE(out.find("tileset 0 has tile separations"), std::string::npos) << separation << "\n" << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << separation << "\n" << out;
        EXPECT_EQ(out.find("wall at"), std::string::npos) << separation << "\n" << out;
    }
}

// The builder's variant says 16384 x 16384 cells over a few packed bytes:
// the room starts with an empty tilemap, without a gigabyte of cells.
TEST(TileGame, ATilemapLargerThanItsFileStaysEmptyAndSmall) {
    const auto image = vtest::BuildGame(kWallGame);
    int status = -1;
    const std::string out = RunGame(
        vorrel::builder::MakeBrokenVariant(image, vorrel::builder::BrokenVariant::HugeTilemap), "huge", &status);
    EXPECT_NE(out.find("size mismatch got "), std::string::npos) << out;
    EXPECT_NE(out.find("width 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tilemap is 0 by 0, not setting anything"), std::string::npos) << out;
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    const size_t at = out.find("Peak memory used = ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(std::strtoull(out.c_str() + at + 19, nullptr, 10), 64ull << 20) << out;
}

}  // namespace

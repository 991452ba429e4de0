// Tilesets of games written by the builder: the BGND records read by the
// loader (tile fields, animation table, names, empty slots, refused
// chunks) and single tiles drawn on the null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "GameDataTestSupport.h"
#include "assets/AssetsModule.h"
#include "assets/Background.h"
#include "assets/SpriteInstall.h"
#include "assets/TileDraw.h"
#include "assets/TilesetInstall.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "graphics/GraphicsTypes.h"
#include "host/NullFixture.h"
#include "layers/Layers.h"
#include "runtime/GameRun.h"

namespace {

using vorrel::builder::ReadU32;
using vorrel::builder::WriteU32;

// Tiles 1 and 3 have anim lines and tile 2 has none, so the tests can tell a given row from the
// default one. "anim 1 1 3" makes tile 1 show tile 1 in frame 0 and tile 3 in frame 1. An entry of
// 0, as in the second frame of tile 3, hides the tile for that frame. spr_mask comes second so
// that its sprite index is 1, not the 0 an unset field could also hold.
constexpr const char* kTilesetGame = R"([game]
name = tilesets

[sprite spr_tiles]
size = 64 16
colour = 0xFF00FF00

[sprite spr_mask]
size = 64 16
mask_type = 1

[tileset ts_anim]
image = spr_tiles
collision = spr_mask
tile_size = 16 16
columns = 4
count = 4
frames = 2
frame_length = 66667
anim 1 1 3
anim 3 3 0

[tileset ts_old]
image = spr_tiles
version = 1

[room rm_start]
layer Ground type=tilemap depth=0 tileset=ts_anim width=2 height=1
tiles 1 0x10000002
)";

class TilesetGameTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        // The BGND reader has to be registered before the load below, because the tilesets are
        // read while the project loads.
        GameData_SetChunkReader(ChunkTag("BGND"), Tilesets_ReadChunk);
        game = gdtest::LoadProject(kTilesetGame);
        ASSERT_TRUE(game.loaded) << GameData_RefusalText();
    }
    void TearDown() override {
        // Detaches the loader from the fixture's output and debug strings before they are
        // destroyed with the fixture.
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        NullGraphicsTest::TearDown();
    }
    // The file offset of the BGND entry offsets.
    uint32_t EntryList() const {
        // The body opens with a 4-byte word and the entry offsets follow it, so slot i lies at
        // body + 4 + 4 * i. The result is 0 if the image has no BGND chunk.
        const auto* c = game.image.layout.find("BGND");
        return c ? c->body + 4 : 0;
    }
    gdtest::LoadedGame game;
    std::string output, debug;
};

TEST_F(TilesetGameTest, RecordsCarryTheTileFieldsAndTheAnimationTable) {
    ASSERT_EQ(Background_Count(), 2);
    const CBackground* a = Background_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 64);
    EXPECT_EQ(a->height, 16);
    EXPECT_EQ(a->tileWidth, 16);
    EXPECT_EQ(a->tileColumns, 4);
    EXPECT_EQ(a->tileCount, 4);
    EXPECT_EQ(a->frameCount, 2);
    EXPECT_EQ(a->spriteIndex, 1);
    EXPECT_EQ(a->frameLength, 66667);
    EXPECT_TRUE(a->preload);
    struct Frame {
        int tile, frame;
        uint32_t shown;
    };
    // Tile 2 has no anim line and shows itself in frame 1. Tile 0, tile 4 (one past the last of
    // four) and frame 2 (one past the last of two) all give 0: this lookup does not wrap the
    // frame, whereas drawing a tile does.
    for (const Frame& f : {Frame{0, 0, 0}, Frame{1, 0, 1}, Frame{1, 1, 3}, Frame{2, 1, 2}, Frame{3, 1, 0},
                           Frame{4, 0, 0}, Frame{1, 2, 0}})
        EXPECT_EQ(a->TileFrame(f.tile, f.frame), f.shown) << f.tile << "/" << f.frame;
    // A version-1 record has no tile block.
    const CBackground* old = Background_Get(1);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->tileWidth, 0);
    EXPECT_EQ(old->tileFrames, nullptr);
    EXPECT_EQ(old->width, 64);
    EXPECT_STREQ(Background_GetName(0), "ts_anim");
    EXPECT_STREQ(Background_GetName(1), "ts_old");
    EXPECT_STREQ(Background_GetName(2), "<undefined>");
    EXPECT_STREQ(Background_GetName(-1), "<undefined>");
}

TEST_F(TilesetGameTest, AnEmptySlotHasNoRecordAndNoName) {
    std::vector<uint8_t> bytes = game.image.bytes;
    // An offset of 0 marks the slot as empty. The slot still counts, so ts_old keeps index 1 and
    // references by index stay valid.
    WriteU32(bytes, EntryList(), 0);
    gdtest::LoadBytes(game, bytes);
    ASSERT_TRUE(game.loaded);
    EXPECT_EQ(Background_Count(), 2);
    EXPECT_EQ(Background_Get(0), nullptr);
    EXPECT_STREQ(Background_GetName(0), "<undefined>");
    EXPECT_STREQ(Background_GetName(1), "ts_old");
}

TEST_F(TilesetGameTest, MalformedRecordsRefuseTheFile) {
    struct Case {
        const char* what;
        uint32_t field;  // offset in the first entry
        uint32_t value;
    };
    const uint32_t size = uint32_t(game.image.bytes.size());
    const Case cases[] = {
        {"tile frames", 56, size / 4 + 1},  // the animation table runs past the file
        {"texture entry", 16, size + 64},   // the texture entry lies outside
        {"frames", 52, 0xFFFFFFFFu},        // a negative frame count
        {"name", 0, size + 8},              // the name lies outside
    };
    const uint32_t entry = ReadU32(game.image.bytes, EntryList());
    for (const Case& c : cases) {
        // Each case patches a fresh copy, so exactly one field is wrong at a time.
        std::vector<uint8_t> bytes = game.image.bytes;
        WriteU32(bytes, entry + c.field, c.value);
        gdtest::LoadBytes(game, bytes);
        EXPECT_FALSE(game.loaded) << c.what;
        // rfind with position 0 is a prefix test. The offset after the prefix depends on the case
        // and is left unchecked.
        EXPECT_EQ(std::string(GameData_RefusalText()).rfind("Malformed game data: chunk BGND, offset ", 0), 0u)
            << c.what << ": " << GameData_RefusalText();
        // A refused file leaves no tilesets at all, not even the two that SetUp had loaded.
        EXPECT_EQ(Background_Count(), 0) << c.what;
    }
    // The builder's own variant of the first case.
    gdtest::LoadBytes(game, MakeBrokenVariant(game.image, vorrel::builder::BrokenVariant::TileFramesOutside));
    EXPECT_FALSE(game.loaded);
}

// The x and y extents of the quads drawn so far.
struct Extent {
    // The limits start inverted, so the first vertex sets all four of them. With no vertex drawn
    // they stay inverted and mean nothing, so check the vertex count first.
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    size_t vertices = 0;
};
// Sums up the draws the null device has recorded since the last ClearRecords. Flush the batch
// first, or pending quads are missing. The bytes of each record are read as VertexUVCXYZ, so only
// textured draws may be among them.
Extent Drawn(const NullDevice* dev) {
    Extent e;
    for (const NullDrawRecord& d : dev->draws) {
        const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
        for (size_t i = 0; i < d.vertices.size() / sizeof(VertexUVCXYZ); ++i, ++e.vertices) {
            e.left = std::min(e.left, v[i].x), e.right = std::max(e.right, v[i].x);
            e.top = std::min(e.top, v[i].y), e.bottom = std::max(e.bottom, v[i].y);
        }
    }
    return e;
}

TEST_F(TilesetGameTest, TilesDrawInTheirCellWhateverTheirFlags) {
    // The flags share one 32-bit value with the tile index, hence the OR. The tile is 16 x 16, so
    // even a quarter turn keeps the same box: 100 to 116 across and 50 to 66 down.
    for (uint32_t flags : {0u, TILE_MIRROR, TILE_FLIP, TILE_ROTATE, TILE_MIRROR | TILE_FLIP | TILE_ROTATE}) {
        dev->ClearRecords();
        Tileset_DrawTile(0, 2 | flags, 0, 100, 50, 0);
        Graphics_FlushBatch();
        const Extent e = Drawn(dev);
        ASSERT_GT(e.vertices, 0u) << flags;
        EXPECT_FLOAT_EQ(e.left, 100) << flags;
        EXPECT_FLOAT_EQ(e.right, 116) << flags;
        EXPECT_FLOAT_EQ(e.top, 50) << flags;
        EXPECT_FLOAT_EQ(e.bottom, 66) << flags;
    }
    // Tile 0, and tile 3 in its frame 1 (an entry of 0), draw nothing.
    dev->ClearRecords();
    Tileset_DrawTile(0, 0, 0, 0, 0, 0);
    Tileset_DrawTile(0, 3, 1, 0, 0, 0);
    Tileset_DrawTile(0, 3, 3, 0, 0, 0);  // frame 3 is frame 1 of two
    Graphics_FlushBatch();
    EXPECT_EQ(Drawn(dev).vertices, 0u);
    // Without frames per tile a tile shows itself in frame 0.
    Background_Get(0)->frameCount = 0;
    // A frame count of 0 leaves nothing to wrap frame 5 by, yet the tile still has to draw.
    Tileset_DrawTile(0, 1, 5, 0, 0, 0);
    Graphics_FlushBatch();
    // The records need no clearing first: the count was 0 just above, so any vertex here comes
    // from this last draw.
    EXPECT_GT(Drawn(dev).vertices, 0u);
}

}  // namespace

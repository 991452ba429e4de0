// Tile quads of a tileset addressable on its page: the texture corner each
// screen corner shows for the eight mirror / flip / rotate combinations, a
// tilemap of many tiles in few allocations with unused vertices handed
// back, and negative frames counting back from the last.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GameDataTestSupport.h"
#include "assets/AssetsModule.h"
#include "assets/Background.h"
#include "assets/SpriteInstall.h"
#include "assets/TileDraw.h"
#include "assets/TilesetInstall.h"
#include "gamedata/GameDataServices.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"
#include "host/NullFixture.h"
#include "layers/Layers.h"
#include "runtime/GameRun.h"

namespace {

constexpr const char* kGame = R"([game]
name = tilequads

[sprite spr_tiles]
size = 64 16
colour = 0xFF00FF00

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4
frames = 2
anim 1 1 3
anim 2 2 0
anim 3 3 1

[room rm_start]
)";

std::vector<VertexUVCXYZ> g_vertices;
void Tap(int32_t, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
    if (format != VERTEX_FORMAT_UVCXYZ) return;
    const auto* p = reinterpret_cast<const VertexUVCXYZ*>(v);
    g_vertices.insert(g_vertices.end(), p, p + count);
}

class TileQuadTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        GameData_SetChunkReader(ChunkTag("BGND"), Tilesets_ReadChunk);
        game = gdtest::LoadProject(kGame);
        ASSERT_TRUE(game.loaded) << GameData_RefusalText();
        g_vertices.clear();
        g_BatchTap = Tap;
    }
    void TearDown() override {
        g_BatchTap = nullptr;
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        NullGraphicsTest::TearDown();
    }
    gdtest::LoadedGame game;
    std::string output, debug;
};

enum Corner { TL, TR, BL, BR };

TEST_F(TileQuadTest, EachFlagCombinationShowsTheTileTurnedAsAsked) {
    const CBackground* b = Background_Get(0);
    ASSERT_NE(b, nullptr);
    TileLayout layout;
    ASSERT_TRUE(Tileset_GetTileLayout(b, &layout));
    // Tile 2 of the page: the third 16-pixel square of the strip.
    const TexturePageEntry* e = b->entry;
    ASSERT_NE(e, nullptr);
    const CTexturePage* page = TexturePage_Get(e->texture);
    const float pw = float(page->width), ph = float(page->height);
    const float u0 = (e->x + 32) / pw, u1 = (e->x + 48) / pw, v0 = e->y / ph, v1 = (e->y + 16) / ph;
    const float cornerU[4] = {u0, u1, u0, u1}, cornerV[4] = {v0, v0, v1, v1};

    struct Case {
        uint32_t flags;
        Corner shown[4];  // the tile corner at the screen's TL, TR, BL, BR
    };
    const Case cases[] = {
        {0, {TL, TR, BL, BR}},
        {TILE_MIRROR, {TR, TL, BR, BL}},
        {TILE_FLIP, {BL, BR, TL, TR}},
        {TILE_MIRROR | TILE_FLIP, {BR, BL, TR, TL}},
        {TILE_ROTATE, {BL, TL, BR, TR}},  // a quarter clockwise
        {TILE_ROTATE | TILE_MIRROR, {BR, TR, BL, TL}},
        {TILE_ROTATE | TILE_FLIP, {TL, BL, TR, BR}},
        {TILE_ROTATE | TILE_MIRROR | TILE_FLIP, {TR, BR, TL, BL}},
    };
    for (const Case& c : cases) {
        g_vertices.clear();
        Tileset_DrawTile(0, 2 | c.flags, 0, 100, 50, 0);
        Graphics_FlushBatch();
        ASSERT_EQ(g_vertices.size(), 6u) << c.flags;
        const float sx[4] = {100, 116, 100, 116}, sy[4] = {50, 50, 66, 66};
        for (int corner = 0; corner < 4; ++corner) {
            const VertexUVCXYZ* at = nullptr;
            for (const VertexUVCXYZ& v : g_vertices)
                if (v.x == sx[corner] && v.y == sy[corner]) at = &v;
            ASSERT_NE(at, nullptr) << c.flags << " corner " << corner;
            EXPECT_FLOAT_EQ(at->u, cornerU[c.shown[corner]]) << std::hex << c.flags << " corner " << corner;
            EXPECT_FLOAT_EQ(at->v, cornerV[c.shown[corner]]) << std::hex << c.flags << " corner " << corner;
        }
    }
}

TEST_F(TileQuadTest, ATilemapDrawsInFewBatchesAndHidesWhatItsFramesHide) {
    // 100 x 60 cells of tile 2 (shown in frame 0, hidden in frame 1): 6000
    // tiles in three allocations of at most 2730.
    std::vector<uint32_t> cells(6000, 2);
    cells[0] = 0;  // an empty cell
    cells[1] = 9;  // past the tile count: nothing
    LayerTilemap t;
    t.tileset = 0;
    t.width = 100, t.height = 60;
    t.cells = cells.data();
    const uint32_t drawsBefore = g_Batch.drawCalls;
    Tilemap_Draw(nullptr, &t, 0, 0, 0);
    Graphics_FlushBatch();
    EXPECT_EQ(g_vertices.size(), 5998u * 6u);
    EXPECT_LE(g_Batch.drawCalls - drawsBefore, 3u);
    // Frame 1 of tile 2 is 0: nothing; frame -1 is the last frame, also 1.
    for (float frame : {1.0f, -1.0f}) {
        g_vertices.clear();
        t.frame = frame;
        Tilemap_Draw(nullptr, &t, 0, 0, 0);
        Graphics_FlushBatch();
        EXPECT_TRUE(g_vertices.empty()) << frame;
    }
    // Culling: a view over 2 x 2 cells draws at most 3 x 3 of them.
    g_vertices.clear();
    t.frame = 0;
    const float bounds[4] = {160, 160, 191, 191};
    Tilemap_Draw(bounds, &t, 0, 0, 0);
    Graphics_FlushBatch();
    EXPECT_GT(g_vertices.size(), 0u);
    EXPECT_LE(g_vertices.size(), 9u * 6u);
}

}  // namespace

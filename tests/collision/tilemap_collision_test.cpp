// Tilemaps as collision targets, on a tilemap made in the test over a
// tileset whose collision sprite holds three 16 x 16 tile masks: tile 0
// clear, tile 1 solid on its left half, tile 2 solid on its top half.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MaskFixtures.h"
#include "ScriptState.h"
#include "assets/Background.h"
#include "collision/CollisionBuiltins.h"
#include "collision/InstanceCollision.h"
#include "collision/SpriteCollide.h"
#include "collision/TilemapCollision.h"
#include "core/MemoryManager.h"
#include "layers/Layers.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"

using namespace coltest;

namespace {

constexpr uint32_t M = TILE_MIRROR, F = TILE_FLIP, R = TILE_ROTATE;

// Three tile masks side by side: clear, left half, top half.
std::vector<std::string> TileMasks() {
    std::vector<std::string> rows;
    for (int y = 0; y < 16; ++y)
        rows.push_back(std::string(16, '.') + std::string(8, '#') + std::string(8, '.') +
                       std::string(16, y < 8 ? '#' : '.'));
    return rows;
}

std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

class TilemapCollisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        LayerSystem_Init();
        room = Room_Create();
        g_CurrentRoom = room;
        layer = Layer_CreateNamed(room, 0, "Tiles", LAYER_KIND_ROOM);
        precise = sprites.Add(MakeSprite({.width = 48, .height = 16, .maskType = 1, .frames = {TileMasks()}}));
        boxes = sprites.Add(MakeSprite({.width = 48, .height = 16, .maskType = 0}));
        frames = {0, 1, 2};
        auto* b = new CBackground();
        b->tileWidth = b->tileHeight = 16;
        b->tileCount = 3;
        b->frameCount = 1;
        b->spriteIndex = precise;
        b->tileFrames = reinterpret_cast<const uint8_t*>(frames.data());
        g_Backgrounds.push_back(b);
    }
    void TearDown() override {
        Room_ClearLayers(room);
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
        g_CurrentRoom = nullptr;
        Background_FreeAll();
        LayerSystem_Shutdown();
        g_IntegerCollisionBoxes = false;
        g_LayerSystem.tilemapGlobalMask = TILE_DEFAULT_MASK;
        VMServices_Reset();
        Error_ResetState();
    }
    // A tilemap of the given rows of words at (x, y) on the layer.
    int32_t Map(const std::vector<std::vector<uint32_t>>& rows, float x = 0, float y = 0) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
        LayerTilemap& t = e->tilemap;
        t.tileset = 0;
        t.x = x, t.y = y;
        t.height = int32_t(rows.size());
        t.width = int32_t(rows[0].size());
        t.cells =
            static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(t.width) * t.height * 4, __FILE__, __LINE__, true));
        for (size_t r = 0; r < rows.size(); ++r)
            std::memcpy(t.cells + r * size_t(t.width), rows[r].data(), size_t(t.width) * 4);
        return Layer_AddElement(room, layer, e, true);
    }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    SpriteTable sprites;
    int32_t precise = -1, boxes = -1;
    std::vector<uint32_t> frames;
};

TEST_F(TilemapCollisionTest, PointsMeetTheMaskOfEachCellsTileMirroredFlippedAndRotated) {
    // Columns: plain, mirrored, empty, top half, flipped, rotated, index past the count.
    const int32_t map = Map({{1, 1 | M, 0, 2, 2 | F, 1 | R, 5}});
    struct Case {
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        {0, 8, true},    {4, 8, true},      {12, 8, false},  // left half solid
        {20, 8, false},  {28, 8, true},                      // mirrored: the right half
        {40, 8, false},                                      // tile 0
        {56, 4, true},   {56, 12, false},                    // top half
        {72, 4, false},  {72, 12, true},                     // flipped: the bottom half
        {88, 4, true},   {88, 12, false},                    // rotated: the left half turns to the top
        {104, 8, false},                                     // an index past the tile count is empty
        {112, 8, false}, {-0.5f, 8, false}, {4, 16, false},  // outside the grid
    };
    for (const Case& c : cases) EXPECT_EQ(Tilemap_PointPlace(c.x, c.y, map), c.hit) << c.x << "," << c.y;
}

TEST_F(TilemapCollisionTest, SeparationsAtTheLargestIntegerNeitherOverflowNorMoveRowZero) {
    const int32_t map = Map({{1, 2}});
    CBackground* b = g_Backgrounds[0];
    // Vertical: tiles in the sprite's first row keep their masks.
    b->tileSeparationY = INT32_MAX;
    EXPECT_TRUE(Tilemap_PointPlace(4, 8, map));
    EXPECT_FALSE(Tilemap_PointPlace(12, 8, map));
    EXPECT_TRUE(Tilemap_CollisionRect(0, 0, 8, 8, map, true));
    EXPECT_TRUE(Tilemap_CollisionLine(0, 4, 31, 4, map, true));
    // Horizontal: no tile fits in a row of the sprite, so nothing is solid.
    b->tileSeparationX = INT32_MAX;
    EXPECT_FALSE(Tilemap_PointPlace(4, 8, map));
    EXPECT_FALSE(Tilemap_CollisionRect(0, 0, 31, 15, map, true));
    EXPECT_FALSE(Tilemap_CollisionLine(0, 4, 31, 4, map, true));
}

TEST_F(TilemapCollisionTest, MasksAndTheLayerOffsetMoveWhatIsSolid) {
    const int32_t map = Map({{1, 2}}, 100);
    layer->x = 20;
    EXPECT_TRUE(Tilemap_PointPlace(124, 8, map));
    EXPECT_FALSE(Tilemap_PointPlace(104, 8, map));
    // Clearing index bit 0 turns tile 1 into the empty tile 0 and tile 2 stays.
    g_LayerSystem.tilemapGlobalMask = ~1u;
    EXPECT_FALSE(Tilemap_PointPlace(124, 8, map));
    EXPECT_TRUE(Tilemap_PointPlace(140, 4, map));
    g_LayerSystem.tilemapGlobalMask = TILE_DEFAULT_MASK;
    Room_FindElement(room, map, nullptr)->tilemap.mask = ~2u;
    EXPECT_TRUE(Tilemap_PointPlace(124, 8, map));
    EXPECT_FALSE(Tilemap_PointPlace(140, 4, map));
}

TEST_F(TilemapCollisionTest, RectanglesCoverAPixelCentreOfWholeCellsUnlessBoxesAreIntegers) {
    struct Case {
        std::vector<uint32_t> row;
        float x1, x2;
        bool integer, hit;
    };
    // The rectangle reaches 0.2 pixels into column 1: no pixel centre.
    const Case cases[] = {
        {{0, 1}, 10, 16.2f, false, false}, {{0, 1}, 10, 16.2f, true, true}, {{1, 0}, 10, 16.2f, false, true},
        {{0, 1}, 10, 16.6f, false, true},  {{0, 1}, -20, -4, true, false},  // left of the map
    };
    for (const Case& c : cases) {
        g_IntegerCollisionBoxes = c.integer;
        const int32_t map = Map({c.row});
        EXPECT_EQ(Tilemap_CollisionRect(c.x1, 4, c.x2, 8, map, false), c.hit) << c.x1 << ".." << c.x2;
        Room_RemoveElement(room, map, false, false);
    }
}

TEST_F(TilemapCollisionTest, PreciseShapesSampleOnlyTheSolidPixels) {
    const int32_t map = Map({{1, 1 | M}});
    // Right half of cell 0 is clear; the mirrored cell 1 is solid on its right half.
    EXPECT_FALSE(Tilemap_CollisionRect(9, 2, 15, 14, map, true));
    EXPECT_TRUE(Tilemap_CollisionRect(9, 2, 15, 14, map, false));
    EXPECT_TRUE(Tilemap_CollisionRect(7, 2, 9, 14, map, true));
    EXPECT_FALSE(Tilemap_CollisionRect(17, 2, 23, 14, map, true));
    EXPECT_TRUE(Tilemap_CollisionRect(25, 2, 27, 14, map, true));
    EXPECT_FALSE(Tilemap_CollisionEllipse(9, 5, 15, 11, map, true));
    EXPECT_TRUE(Tilemap_CollisionEllipse(2, 5, 8, 11, map, true));
    EXPECT_TRUE(Tilemap_CollisionEllipse(9, 5, 15, 11, map, false));
    // A flat ellipse is the line it collapses to.
    EXPECT_TRUE(Tilemap_CollisionEllipse(2, 8, 6, 8, map, true));
    EXPECT_FALSE(Tilemap_CollisionLine(10, 1, 14, 15, map, true));
    EXPECT_TRUE(Tilemap_CollisionLine(10, 1, 4, 15, map, true));
    EXPECT_TRUE(Tilemap_CollisionLine(10, 1, 14, 15, map, false));
    // A vertical line through the mirrored tile's solid half.
    EXPECT_TRUE(Tilemap_CollisionLine(28, 0, 28, 15, map, true));
    EXPECT_FALSE(Tilemap_CollisionLine(20, 0, 20, 15, map, true));
}

TEST_F(TilemapCollisionTest, LinesExamineTheirBoxAndMissACornerTheyDoNotCross) {
    // Only cell (1, 1) is solid: [16, 32) x [16, 32).
    const int32_t map = Map({{0, 0}, {0, 1}});
    EXPECT_FALSE(Tilemap_CollisionLine(0, 30, 30, 0, map, false));
    EXPECT_TRUE(Tilemap_CollisionLine(4, 30, 30, 4, map, false));
    EXPECT_TRUE(Tilemap_CollisionLine(30, 4, 4, 30, map, false));
    EXPECT_FALSE(Tilemap_CollisionLine(2, 2, 2, 2, map, false));
    EXPECT_TRUE(Tilemap_CollisionLine(20, 20, 20, 20, map, false));
}

TEST_F(TilemapCollisionTest, MissingPiecesAnswerFalseAndOnlyAMissingTilesetSpeaks) {
    const int32_t map = Map({{1}});
    LayerTilemap& t = Room_FindElement(room, map, nullptr)->tilemap;
    // A collision sprite narrower than one tile has no tile masks.
    t.colMask = sprites.Add(MakeSprite({.width = 8, .height = 16, .maskType = 0}));
    EXPECT_FALSE(Tilemap_PointPlace(4, 4, map));
    t.colMask = -1;
    g_Backgrounds[0]->spriteIndex = -1;
    EXPECT_FALSE(Tilemap_PointPlace(4, 4, map));
    EXPECT_TRUE(g_raised.empty());
    t.tileset = 7;
    EXPECT_FALSE(Tilemap_PointPlace(4, 4, map));
    EXPECT_FALSE(Tilemap_CollisionLine(0, 0, 4, 4, map, true));
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "Tilemap_PointPlace() - could not find tileset for this map");
    EXPECT_EQ(g_raised[1], "Tilemap_CollisionLine() - could not find tileset for this map");
    EXPECT_FALSE(Tilemap_PointPlace(4, 4, 12345));
}

TEST_F(TilemapCollisionTest, AnimatedTilesShowTheFrameOfTheTilemapModuloTheFramesPerTile) {
    // Two frames per tile: tile 1 shows tile 1 then tile 2.
    frames = {0, 0, 1, 2, 2, 2};
    g_Backgrounds[0]->frameCount = 2;
    g_Backgrounds[0]->tileFrames = reinterpret_cast<const uint8_t*>(frames.data());
    const int32_t map = Map({{1}});
    LayerTilemap& t = Room_FindElement(room, map, nullptr)->tilemap;
    struct Case {
        float frame;
        bool leftBottom;  // the bottom of the left half is solid (tile 1, not tile 2)
    };
    for (const Case c : {Case{0, true}, Case{1.5f, false}, Case{2, true}, Case{3, false}}) {
        t.frame = c.frame;
        EXPECT_EQ(Tilemap_PointPlace(4, 12, map), c.leftBottom) << c.frame;
    }
}

TEST_F(TilemapCollisionTest, APlacedInstanceMeetsTilesAndIsLeftWhereItWas) {
    const int32_t box8 = sprites.Add(MakeSprite({.width = 8, .height = 8, .maskType = 0}));
    const int32_t map = Map({{0, 1 | M}});
    auto* i = new CInstance(0, 0, 1, -1, false);
    i->sprite_index = box8;
    i->x = 3, i->y = 3;
    i->flags |= INSTFLAG_BBOX_DIRTY;
    Collision_ComputeBoundingBox(i, false);
    const float before[4] = {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom};
    struct Case {
        float x;
        bool hit;
    };
    // The mirrored tile is solid on [24, 32): the 8-pixel box meets it from x 17.
    for (const Case c : {Case{2, false}, Case{16, false}, Case{17, true}, Case{26, true}, Case{40, false}}) {
        EXPECT_EQ(Tilemap_InstancePlace(i, c.x, 4, map), c.hit) << c.x;
        EXPECT_EQ(i->x, 3);
        EXPECT_EQ(i->y, 3);
        const float after[4] = {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom};
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    }
    // With a collision sprite of plain boxes the whole cell counts.
    Room_FindElement(room, map, nullptr)->tilemap.colMask = boxes;
    EXPECT_TRUE(Tilemap_InstancePlace(i, 12, 4, map));
    delete i;
}

// The collision builtins take tilemap references, alone or in an array,
// and answer with the reference of the tilemap they meet.
TEST_F(TilemapCollisionTest, CollisionBuiltinsAnswerWithTheTilemapTheyMeet) {
    Collision_RegisterBuiltins();
    const int32_t map = Map({{1, 0}});
    auto call = [](const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        RValue result = RValue_MakeUndefined();
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index >= 0) Function_GetEntry(index)->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    };
    const RValue ref = RValue_MakeRef(REFTAG_TILEMAP, map);
    auto n = [](double d) { return RValue_MakeReal(d); };
    RValue hit = call("collision_point", {n(4), n(8), ref, n(1), n(0)});
    EXPECT_EQ(Ref_Tag(&hit), REFTAG_TILEMAP);
    EXPECT_EQ(Ref_Index(&hit), map);
    RValue miss = call("collision_point", {n(12), n(8), ref, n(1), n(0)});
    EXPECT_EQ(Ref_Tag(&miss), REFTAG_INSTANCE);
    // An array of targets: the tilemap first, then an object (never tested after a hit).
    RValue targets = RValue_MakeUndefined();
    const double none[2] = {0, 0};
    ASSERT_TRUE(Array_CreateFromReals(&targets, 2, none));
    targets.arr->values[0] = ref;
    RValue line = call("collision_line", {n(0), n(2), n(30), n(2), targets, n(1), n(0)});
    EXPECT_EQ(Ref_Tag(&line), REFTAG_TILEMAP);
    RValue position = call("instance_position", {n(2), n(2), ref});
    EXPECT_EQ(Ref_Index(&position), map);
}

}  // namespace

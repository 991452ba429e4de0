// The tilemap and tile word builtins on tilemaps made in the test, over a
// stand-in tileset table: tileset 0 has 16 x 16 tiles, 10 of them, and
// collision sprite 7 (32 x 16). Cells of a room resource may lie packed in
// a game image the test makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "gamedata/GameDataImage.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// Script errors land here instead of ending the test. The recorder returns to its caller, so a
// builtin runs on after raising, and the tests can check both the message and the value it then
// returns.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
// The string value made here is released by CallValue once the builtin has run, so a test must not
// pass the same one twice.
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}

// Tests may change this table entry to give the tileset other properties; SetUp puts these values
// back.
TilesetView g_tileset{16, 16, 10, 1, 7, 100000};
// Copies the entry at each lookup, so a change to g_tileset takes effect at the next call. For an
// index other than 0 the output is left untouched.
bool FindTileset(int32_t index, TilesetView* out) {
    if (index != 0) return false;
    *out = g_tileset;
    return true;
}
// Sets the upper limit for sprite indices: 0 to 9 are in range, while 12 is refused in the
// collision sprite test.
int32_t SpriteCount() { return 10; }
// Sprites 3 and 7 are 32 by 16 and sprite 4 is 16 by 16. This gives the tests one replacement that
// matches the tileset's collision sprite and one that does not.
bool SpriteSize(int32_t sprite, int32_t* w, int32_t* h) {
    if (sprite != 3 && sprite != 4 && sprite != 7) return false;
    *w = sprite == 4 ? 16 : 32;
    *h = 16;
    return true;
}
// One record type serves both drawing hooks, so g_drawn keeps the order in which tiles and
// tilemaps were drawn.
struct Drawn {
    int32_t tileset;
    uint32_t word;
    int32_t frame;
    float x, y, depth;
};
std::vector<Drawn> g_drawn;
void DrawTile(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth) {
    g_drawn.push_back({tileset, word, frame, x, y, depth});
}
// A whole tilemap is noted with frame -1 and its first cell as the word. An empty grid may have no
// cells at all, hence the test for null.
void DrawTilemap(const LayerTilemap* t, float x, float y, float depth) {
    g_drawn.push_back({t->tileset, t->cells ? t->cells[0] : 0, -1, x, y, depth});
}
// Chosen above 16000, the depth at which drawing is clamped, so that the clamp can be seen in the
// recorded value.
float DrawDepth() { return 20000; }

// Fixture that calls builtins through the function table as a script would, on one hand-made room
// with one layer. The hooks replace tilesets, sprites and drawing, so no game has to be loaded.
class TilemapBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        g_drawn.clear();
        g_tileset = TilesetView{16, 16, 10, 1, 7, 100000};
        DebugOutput_ResetSinks();
        // Capturing is what lets Output() read the messages of builtins that report to the debug
        // output and do not raise an error.
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
        // The layer builtins look names up in the current room, so "Ground" would not be found if
        // this were not set.
        g_CurrentRoom = room;
        // All hooks are reset first, so one that is not set below cannot be left over from another
        // test.
        TilesetHooks_Reset();
        g_TilesetHooks.find = FindTileset;
        g_TilesetHooks.spriteCount = SpriteCount;
        g_TilesetHooks.spriteSize = SpriteSize;
        g_TilesetHooks.drawTile = DrawTile;
        g_TilesetHooks.drawTilemap = DrawTilemap;
        g_TilesetHooks.currentDrawDepth = DrawDepth;
        Layer_RegisterBuiltins();
        layer = Layer_CreateNamed(room, 0, "Ground", LAYER_KIND_ROOM);
    }
    // Takes things down in the reverse of their use: nothing points at the room any more before it
    // is deleted, and the layers of all rooms are cleared while the layer system still exists.
    void TearDown() override {
        g_CurrentRoom = nullptr;
        // The packed tests aim the layer builtins at a room resource. Setting this back keeps that
        // target from reaching the next test.
        g_LayerSystem.targetRoomIndex = -1;
        for (int32_t i = 0; i < g_RoomResources.Count(); ++i)
            if (CRoom* r = g_RoomResources.At(i)) Clear(r);
        g_RoomResources.Clear();
        Clear(room);
        Room_Delete(room);
        // Ends the use of the image before the vector holding its bytes is destroyed along with
        // the derived fixture.
        GameImage_Set(nullptr, 0);
        LayerSystem_Shutdown();
        TilesetHooks_Reset();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }
    // Empties the layers first, then deletes the structure that held them. The pointer is set to
    // null so that later steps cannot reach the freed memory.
    static void Clear(CRoom* r) {
        Room_ClearLayers(r);
        delete static_cast<RoomLayers*>(r->layers);
        r->layers = nullptr;
    }
    // Finds a builtin by name and runs it with no calling instance. The arguments are freed here
    // after the call, while the result belongs to the caller, who has to free it if it holds a
    // reference.
    RValue CallValue(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        // An EXPECT does not leave the function, so a missing builtin has to be handled here
        // before its entry is read.
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        // Marks this entry as the builtin being run, until the scope ends with the function.
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // The result as a number: a reference gives its index, undefined -999.
    double Call(const char* name, std::vector<RValue> args) {
        // An undefined result becomes -999 and not -1, because -1 is what many of these builtins
        // return on failure and the two must stay apart.
        RValue r = CallValue(name, std::move(args));
        const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                         : RValue_GetKind(&r) == VALUE_REF     ? Ref_Index(&r)
                                                               : r.real;
        RValue_Free(&r);
        return d;
    }
    // A new tilemap of tileset 0 on the Ground layer.
    double Create(double x, double y, double w, double h) {
        // Returns the new element's id, or a negative number when the grid is refused. The fixed 0
        // in the middle is the tileset.
        return Call("layer_tilemap_create", {Text("Ground"), Num(x), Num(y), Num(0), Num(w), Num(h)});
    }
    // Searches the test's own room and gives null once the element is gone. The type of the
    // element is not checked, so only ids of tilemaps may be passed.
    LayerTilemap* Tilemap(double id) {
        CLayerElement* e = Room_FindElement(room, int32_t(id), nullptr);
        return e ? &e->tilemap : nullptr;
    }
    static std::string Output() { return DebugOutput_CapturedText(); }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
};

// The tilemap's x of 100 and the layer's x of 20 add up, so the grid starts at pixel 120. With
// 16-pixel tiles, 4 columns end at 184 and 2 rows end at 32.
TEST_F(TilemapBuiltinsTest, PixelsMapToCellsFromTheTilemapAndLayerOffsets) {
    const double tm = Create(100, 0, 4, 2);
    layer->x = 20;
    struct Case {
        double x, y;
        double column, row;
    };
    // The left edge of a cell belongs to it and the right edge to the next: 135.9 is 15.9 pixels
    // in and gives column 0, while 136 is 16 in and gives column 1. A point outside in one
    // direction makes both results -1.
    const Case cases[] = {
        {120, 0, 0, 0},    {135.9, 0, 0, 0},   {136, 31.9, 1, 1},
        {183.9, 16, 3, 1}, {119.5, 0, -1, -1},  // left of the grid
        {184, 0, -1, -1},                       // right of it
        {130, 32, -1, -1},                      // below: the column reads -1 as well
        {60, 8, -1, -1},                        // x outside, y inside: the row reads -1 too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {Num(tm), Num(c.x), Num(c.y)}), c.column) << c.x << "," << c.y;
        EXPECT_EQ(Call("tilemap_get_cell_y_at_pixel", {Num(tm), Num(c.x), Num(c.y)}), c.row) << c.x << "," << c.y;
    }
    // Pixel 137, 17 is 17 pixels from the left edge and 17 from the top, so both divide down to 1
    // and the word goes to cell 1, 1.
    EXPECT_EQ(CallValue("tilemap_set_at_pixel", {Num(tm), Num(3), Num(137), Num(17)}).real, 1.0);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(1), Num(1)}), 3);
    EXPECT_EQ(Call("tilemap_get_at_pixel", {Num(tm), Num(150), Num(20)}), 3);
    EXPECT_EQ(Call("tilemap_get_at_pixel", {Num(tm), Num(119), Num(20)}), -1);
    // The tileset has 10 tiles, so 9 is the highest index allowed. The call returns 0 and reports
    // to the debug output without raising an error.
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Num(tm), Num(10), Num(137), Num(17)}), 0);
    EXPECT_NE(Output().find("tilemap_set_at_pixel() - tile index outside tile set count\n"), std::string::npos);
    EXPECT_TRUE(g_raised.empty());
}

// The checks come in a fixed order: the argument count, the cell's place in the grid, then the
// tile index after the tilemap's mask.
TEST_F(TilemapBuiltinsTest, SettingCellsChecksTheGridThenTheMaskedIndex) {
    const double tm = Create(0, 0, 3, 2);
    // One column past the edge: false, silently, the word not even read.
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Text("not a number"), Num(3), Num(0)}), 0);
    EXPECT_TRUE(g_raised.empty());
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Num(10), Num(0), Num(0)}), 0);
    EXPECT_NE(Output().find("tilemap_set() - tile index outside tile set size\n"), std::string::npos);
    // With mask 7 the word 10 is tested as 10 & 7 = 2, which is below 10 and passes. The mask is
    // used only for the test, so the full 10 is stored and read back.
    Call("tilemap_set_mask", {Num(tm), Num(7)});
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Num(10), Num(0), Num(0)}), 1);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(0), Num(0)}), 10);
    EXPECT_EQ(Call("tilemap_get_mask", {Num(tm)}), 7);
    // Bit 31 reads back unsigned.
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Num(-2147483647.0 - 1 + 2), Num(1), Num(0)}), 1);
    // The number passed, -2147483646, has the bits 0x80000002. Read as unsigned that is
    // 2147483650. Its masked index is 2, so the bounds check lets it through.
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(1), Num(0)}), 2147483650.0);
    // A tileset index that names nothing stores any word.
    Call("tilemap_tileset", {Num(tm), Num(-1)});
    // With no tileset found there is no tile count to compare with, and a word far above 10 is
    // accepted.
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Num(99999), Num(2), Num(1)}), 1);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(2), Num(1)}), 99999);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(3), Num(1)}), -1);
    Call("tilemap_clear", {Num(tm), Num(6)});
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(2), Num(1)}), 6);
    // Three arguments where four are needed. This one raises an error, unlike the failed bounds
    // checks above, which is why exactly one message is expected.
    EXPECT_EQ(Call("tilemap_set", {Num(tm), Num(1), Num(0)}), 0);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "tilemap_set() - wrong number of arguments\n");
}

// Each case passes plain numbers and compares the whole word, so a builtin that disturbs a flag
// other than its own is caught.
TEST_F(TilemapBuiltinsTest, TileWordsKeepTheirFlagsAndReadBackSigned) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double result;
    };
    // Going through int32_t makes the number negative, as these builtins return their words
    // signed. The cases show the flags: mirror is 0x10000000, flip 0x20000000 and rotate
    // 0x40000000.
    const double word = double(int32_t(0x90000005u));  // bit 31, mirror, index 5
    // Flag arguments are cut at one half: 0.5 clears the flip in 0x20000001 and leaves 1, while
    // 0.6 sets the rotation of 5 and gives 0x40000005.
    const Case cases[] = {
        {"tile_set_empty", {word}, double(int32_t(0x90000000u))},
        {"tile_set_index", {word, 7}, double(int32_t(0x90000007u))},
        {"tile_set_index", {0, -1}, -1},  // a negative index sets flag bits too
        {"tile_set_flip", {word, 1}, double(int32_t(0xB0000005u))},
        {"tile_set_flip", {double(int32_t(0x20000001)), 0.5}, 1},
        {"tile_set_mirror", {word, 0}, double(int32_t(0x80000005u))},
        {"tile_set_rotate", {5, 0.6}, double(0x40000005)},
        {"tile_get_empty", {word}, 0},
        {"tile_get_empty", {double(int32_t(0x90000000u))}, 1},
        {"tile_get_index", {word}, 5},
        {"tile_get_mirror", {word}, 1},
        {"tile_get_flip", {word}, 0},
        {"tile_get_rotate", {double(0x40000000)}, 1},
    };
    for (const Case& c : cases) {
        // The values are built anew for each case, because the call frees the ones it is given.
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Num(a));
        EXPECT_EQ(Call(c.name, args), c.result) << c.name;
    }
    EXPECT_EQ(Call("tile_get_index", {}), -1);
    EXPECT_EQ(Call("tile_set_index", {Num(1)}), -1);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "tilemap_tile_get_index() - wrong number of arguments");
    EXPECT_EQ(g_raised[1], "tile_set_index() - wrong number of arguments");
}

// Takes one tilemap through shrinking, growing, a width of 0 and a size that cannot be allocated,
// each step working on what the one before left behind.
TEST_F(TilemapBuiltinsTest, ResizingKeepsCellsAtTheirPlaceAndNeverGoesBelowOne) {
    const double tm = Create(0, 0, 3, 2);
    // Fills the grid with 1 2 3 in the top row and 4 5 6 below, so each word tells which cell it
    // came from.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) Call("tilemap_set", {Num(tm), Num(1 + c + 3 * r), Num(c), Num(r)});
    Call("tilemap_set_width", {Num(tm), Num(2)});
    struct Cell {
        int c, r;
        double word;
    };
    // Cell 0, 1 must still read 4. Had the words been copied in one piece instead of row by row,
    // it would read 3. Column 2 is now outside the grid and reads -1.
    for (const Cell& k : {Cell{0, 0, 1}, Cell{1, 0, 2}, Cell{0, 1, 4}, Cell{1, 1, 5}, Cell{2, 0, -1}})
        EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(k.c), Num(k.r)}), k.word) << k.c << "," << k.r;
    Call("tilemap_set_width", {Num(tm), Num(3)});
    // The column comes back as 0 and not as the old 3, since shrinking threw its words away.
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(2), Num(0)}), 0);
    Call("tilemap_set_height", {Num(tm), Num(3)});
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(1), Num(1)}), 5);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(1), Num(2)}), 0);
    Call("tilemap_set", {Num(tm), Num(7), Num(0), Num(2)});
    Call("tilemap_set_width", {Num(tm), Num(0)});
    EXPECT_EQ(Call("tilemap_get_width", {Num(tm)}), 1);
    // The pointer is kept only to be compared. The next call replaces the block, so it must not be
    // read through afterwards.
    const uint32_t* before = Tilemap(tm)->cells;
    Call("tilemap_set_width", {Num(tm), Num(0)});  // the equality test sees 0: a new block
    EXPECT_NE(Tilemap(tm)->cells, before);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(0), Num(2)}), 7);
    // A size whose cells do not fit leaves the tilemap as it was.
    Call("tilemap_set_height", {Num(tm), Num(2000000000)});
    // The width is 1 here, so 2000000000 rows would need 8000000000 bytes at four bytes a cell,
    // more than a 32-bit size can hold. The old height and cells must survive the refusal.
    EXPECT_EQ(Call("tilemap_get_height", {Num(tm)}), 3);
    EXPECT_EQ(Call("tilemap_get", {Num(tm), Num(0), Num(2)}), 7);
    Call("tilemap_set_width", {Num(tm)});
    ASSERT_EQ(g_raised.size(), 2u);
    // A result of 0 from this search means that the message starts with the text. The number of
    // bytes after it is left open.
    EXPECT_EQ(g_raised[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u);
    EXPECT_EQ(g_raised[1], "tilemap_set_width() - wrong number of arguments");
}

TEST_F(TilemapBuiltinsTest, CreationRefusesNegativeAndOversizedGrids) {
    struct Case {
        double w, h;
        bool made;
    };
    // 70000 by 70000 is 4900000000 cells, which would wrap to 605032704 in 32 bits and look like a
    // possible size. A grid of 0 by 0 is valid and gives an empty tilemap.
    for (const Case c :
         {Case{-1, 5, false}, Case{5, -1, false}, Case{70000, 70000, false}, Case{0, 0, true}, Case{4, 3, true}}) {
        g_raised.clear();
        const double tm = Create(0, 0, c.w, c.h);
        EXPECT_EQ(tm >= 0, c.made) << c.w << "x" << c.h;
        EXPECT_EQ(g_raised.size(), c.made ? 0u : 1u);
        if (!c.made) {
            EXPECT_EQ(g_raised[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u);
        }
    }
    // Only the two accepted grids left an element, so a refused creation puts nothing on the
    // layer.
    EXPECT_EQ(layer->elements.count, 2);
    EXPECT_EQ(Call("layer_tilemap_create", {Text("Nowhere"), Num(0), Num(0), Num(0), Num(1), Num(1)}), -1);
    EXPECT_EQ(g_raised.back(), "layer_tilemap_create() - could not find specified layer in current room\n");
}

// Three tilemaps share a layer and the names decide which one is returned. The ids are kept in
// order of creation, which is the opposite of the list order.
TEST_F(TilemapBuiltinsTest, TheLayersTilemapIsTheOneNamedLikeTheLayerElseTheLastOne) {
    const double first = Create(0, 0, 1, 1);
    const double named = Create(0, 0, 1, 1);
    const double last = Create(0, 0, 1, 1);
    // The name differs from the layer's only in case, so the match has to ignore case.
    Room_FindElement(room, int32_t(named), nullptr)->name = "GROUND";
    // Elements link at the front: the list runs last, named, first.
    EXPECT_EQ(Call("layer_tilemap_get_id", {Text("Ground")}), named);
    Room_FindElement(room, int32_t(named), nullptr)->name = "Other";
    // With no name matching, the end of the list wins. New elements go in at the front, so the end
    // is the tilemap created first.
    EXPECT_EQ(Call("layer_tilemap_get_id", {Text("Ground")}), first);
    (void)last;
    // This builtin takes the id itself, so it finds any tilemap on the layer and not just the one
    // the layer would choose.
    EXPECT_EQ(Call("layer_tilemap_exists", {Text("Ground"), Num(last)}), 1);
    EXPECT_EQ(Call("layer_tilemap_get_id", {Text("Missing")}), -1);
    EXPECT_NE(Output().find("layer_tilemap_get_id() - specified tilemap not found\n"), std::string::npos);
}

// Destroying only marks the element. The tilemap builtins treat it as gone at once, while the
// element stays in the room until the removals are applied.
TEST_F(TilemapBuiltinsTest, ADestroyedTilemapIsGoneAtOnceAndPendingUntilTheSubTick) {
    const double tm = Create(0, 0, 2, 2);
    EXPECT_EQ(Call("layer_tilemap_destroy", {Num(tm)}), -1);
    EXPECT_EQ(Call("tilemap_get_width", {Num(tm)}), -1);
    EXPECT_EQ(Call("layer_tilemap_exists", {Text("Ground"), Num(tm)}), 0);
    // The element can still be asked for its type at this point, which shows that it has not been
    // removed yet.
    EXPECT_EQ(Call("layer_get_element_type", {Num(tm)}), 65541);
    Layers_ApplyElementRemovals();
    // Only now is the element gone from the room, so a pointer to it must not be kept across the
    // removal step.
    EXPECT_EQ(Room_FindElement(room, int32_t(tm), nullptr), nullptr);
}

TEST_F(TilemapBuiltinsTest, TheCollisionSpriteComesFromTheTilemapElseItsTileset) {
    const double tm = Create(0, 0, 2, 2);
    const double empty = Create(0, 0, 0, 0);
    EXPECT_EQ(Call("layer_tilemap_get_colmask", {Num(tm)}), 7);
    // An empty grid gives -1 although it uses the same tileset, so the tileset's sprite is taken
    // only for a tilemap that has cells.
    EXPECT_EQ(Call("layer_tilemap_get_colmask", {Num(empty)}), -1);
    // Sprite 3 has the same 32 by 16 size as the tileset's sprite 7, so it is accepted without a
    // report.
    EXPECT_EQ(Call("layer_tilemap_set_colmask", {Num(tm), Num(3)}), 0);
    EXPECT_EQ(Call("layer_tilemap_get_colmask", {Num(tm)}), 3);
    // A sprite of another size is reported and, when the report returns, stored.
    EXPECT_EQ(Call("layer_tilemap_set_colmask", {Num(tm), Num(4)}), 0);
    // Index 12 is beyond the 10 sprites: the call raises an error and stores nothing, which is why
    // 4 is still read below. The call after it, with its argument missing, returns -1 without
    // raising anything.
    EXPECT_EQ(Call("layer_tilemap_set_colmask", {Num(tm), Num(12)}), -1);
    EXPECT_EQ(Call("layer_tilemap_set_colmask", {Num(tm)}), -1);
    EXPECT_EQ(Call("layer_tilemap_get_colmask", {Num(tm)}), 4);
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "layer_tilemap_set_colmask size mismatch, expecting 32 by 16 and received 16 by 16\n");
    EXPECT_EQ(g_raised[1],
              "layer_tilemap_set_colmask argument 2 invalid reference to (sprite) - requested 12 max is 10");
}

// Makes four draw calls of which two must reach the hooks. The other two are refused with a
// message in the debug output.
TEST_F(TilemapBuiltinsTest, DrawingChecksItsArgumentsAndUsesTheForcedOrClampedDepth) {
    const double tm = Create(0, 0, 1, 1);
    Call("tilemap_set", {Num(tm), Num(3), Num(0), Num(0)});
    // The current depth is 20000 here and is recorded as 16000.
    Call("draw_tilemap", {Num(tm), Num(5), Num(6)});
    // A forced depth takes the place of the current one and is used as it is. It is switched off
    // again after one draw so that it affects nothing else.
    g_LayerSystem.forcedDrawDepthEnabled = true;
    g_LayerSystem.forcedDrawDepth = -7;
    Call("draw_tile", {Num(0), Num(9), Num(2), Num(1), Num(2)});
    g_LayerSystem.forcedDrawDepthEnabled = false;
    // The index check ignores the global mask.
    Call("tilemap_set_global_mask", {Num(1)});
    // With the global mask of 1 the word 11 would become 1 and pass. It is refused because the
    // check looks at the plain index, and 11 is not below 10.
    Call("draw_tile", {Num(0), Num(11), Num(0), Num(0), Num(0)});
    Call("draw_tile", {Num(3), Num(1), Num(0), Num(0), Num(0)});
    EXPECT_EQ(Call("tilemap_get_global_mask", {}), 1);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].word, 3u);
    EXPECT_EQ(g_drawn[0].x, 5);
    EXPECT_EQ(g_drawn[0].depth, 16000);
    EXPECT_EQ(g_drawn[1].word, 9u);
    EXPECT_EQ(g_drawn[1].frame, 2);
    EXPECT_EQ(g_drawn[1].depth, -7);
    EXPECT_NE(Output().find("draw_tile() - tile index outside tile set count\n"), std::string::npos);
    EXPECT_NE(Output().find("draw_tile() - couldn't find specified tilemap\n"), std::string::npos);
}

// Both properties are needed: four frames with no frame length leave the tilemap on frame 0, and
// setting the length makes it move.
TEST_F(TilemapBuiltinsTest, TilemapsAnimateWhenTheirTilesetHasFramesAndAFrameLength) {
    const double tm = Create(0, 0, 1, 1);
    g_tileset.framesPerTile = 4;
    g_tileset.frameLength = 0;  // no length: the frame stays
    Tilemap_AnimateRoom(room);
    EXPECT_EQ(Call("tilemap_get_frame", {Num(tm)}), 0);
    g_tileset.frameLength = 1000000 / 30;  // one animation frame per game frame at 30 frames per second
    // Five steps are more than the four frames, so the frame has to wrap around. Only its range is
    // checked, because the exact value depends on rounding.
    for (int i = 0; i < 5; ++i) Tilemap_AnimateRoom(room);
    const double frame = Call("tilemap_get_frame", {Num(tm)});
    EXPECT_GT(frame, 0.0);
    EXPECT_LT(frame, 4.0);
}

// A room resource whose tilemap's cells still lie packed in the game image.
class PackedTilemapTest : public TilemapBuiltinsTest {
protected:
    // The base fixture has to run first, since it sets up the layer system and registers the
    // builtin called at the end.
    void SetUp() override {
        TilemapBuiltinsTest::SetUp();
        // Runs: 4 cells of word 2, then the literal words 5 and 6.
        const uint8_t packed[] = {0x83, 2, 0, 0, 0, 0x02, 5, 0, 0, 0, 6, 0, 0, 0};
        // The packed bytes sit 16 bytes into a 64-byte image, so they have other image bytes on
        // both sides and a write outside them would show in the comparison.
        image.assign(64, 0);
        std::memcpy(image.data() + 16, packed, sizeof packed);
        // The image must be known before the tilemap is used, as cells are recognised as packed by
        // lying inside it.
        GameImage_Set(image.data(), image.size());
        resource = Room_Create();
        g_RoomResources.SetLength(1);
        g_RoomResources.Set(0, resource);
        CLayer* l = Layer_CreateNamed(resource, 0, "Ground", LAYER_KIND_ROOM);
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
        e->tilemap.tileset = 0;
        e->tilemap.width = 3;
        e->tilemap.height = 2;
        // The cast only stores the address. These are packed bytes, so they must not be read as
        // words until a builtin has unpacked them.
        e->tilemap.cells = reinterpret_cast<uint32_t*>(image.data() + 16);
        id = Layer_AddElement(resource, l, e, false);
        // Directs the layer builtins to the resource at index 0 instead of the current room;
        // TearDown sets the target back.
        Call("layer_set_target_room", {Num(0)});
    }
    std::vector<uint8_t> image;
    CRoom* resource = nullptr;
    int32_t id = -1;
};

// The first write has to move the cells into memory of their own. If it went to the image, each
// later room made from this resource would start with the changed tile.
TEST_F(PackedTilemapTest, EveryCellBuiltinUnpacksFirstAndNeverWritesTheGameData) {
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(Call("tilemap_set", {Num(id), Num(9), Num(2), Num(1)}), 1);
    EXPECT_EQ(image, before);
    struct Cell {
        int c, r;
        double word;
    };
    // The unpacked grid is 2 2 2 over 2 5 6, and the call above replaced the final 6 with 9.
    for (const Cell& k : {Cell{0, 0, 2}, Cell{2, 0, 2}, Cell{0, 1, 2}, Cell{1, 1, 5}, Cell{2, 1, 9}})
        EXPECT_EQ(Call("tilemap_get", {Num(id), Num(k.c), Num(k.r)}), k.word) << k.c << "," << k.r;
    Call("tilemap_clear", {Num(id), Num(1)});
    EXPECT_EQ(image, before);
}

TEST_F(PackedTilemapTest, AGridLargerThanItsPackedBytesCanDescribeStaysEmpty) {
    CLayerElement* e = Room_FindElement(resource, id, nullptr);
    // 16384 squared is 268435456 cells, the expected size in the message. The 48 bytes from the
    // packed data to the end of the image cannot describe that many.
    e->tilemap.width = e->tilemap.height = 16384;
    EXPECT_EQ(Call("tilemap_get", {Num(id), Num(0), Num(0)}), -1);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "tilemap_get() - tilemap element corrupted");
    EXPECT_NE(Output().find("size mismatch got 1152 expected 268435456"), std::string::npos);
    // The failed tilemap becomes an empty grid with no cells, so later calls find nothing to
    // unpack and do not try the bad size again.
    EXPECT_EQ(e->tilemap.width, 0);
    EXPECT_EQ(e->tilemap.cells, nullptr);
    // A copy of the resource (a room start) is bounded the same way.
    e->tilemap.width = e->tilemap.height = 16384;
    // The refusal above cleared both the size and the pointer, so both are set again before the
    // copy is tested.
    e->tilemap.cells = reinterpret_cast<uint32_t*>(image.data() + 16);
    CRoom* running = Room_Create();
    Room_CopyLayers(running, resource);
    // The copy keeps the element's id, so the same number finds it in the other room.
    CLayerElement* copy = Room_FindElement(running, id, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->tilemap.cells, nullptr);
    EXPECT_EQ(copy->tilemap.width, 0);
    // This room is neither the fixture's own nor a resource, so TearDown does not know it and the
    // test has to free it.
    Clear(running);
    Room_Delete(running);
}

}  // namespace

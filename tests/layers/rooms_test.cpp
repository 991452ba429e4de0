// Rooms built by the builder with several layer kinds: the resource's layers
// read back element by element, the copy a running room gets (unpacked
// tiles, instances on their layers), dynamic layers for instances made in
// code, and persistent rooms keeping their layers across a room change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "gamedata/GameDataImage.h"
#include "io/buffer/BufferTable.h"
#include "layers/Layers.h"
#include "layers/LayersModule.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/GameSave.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"

namespace {

using namespace rttest;

// Room 0 mixes every layer kind these tests read. The object's own depth of 35 differs from its
// layer's -10, so a test can tell which one an instance ends up with. The spawner's create event
// makes object 0, an o_a, from code, which puts a second o_a into the room without any layer named
// for it.
const char* kGame = R"([code make]
push.i 0
conv.i.v
call.i t_create(1)
popz.v

[code go_next]
call.i room_goto_next(0)
popz.v

[object o_a]
depth = 35
[object o_spawner]
event create = make

[room r_first]
persistent = true
layer Back type=background depth=100 sprite=5 colour=0x80FF0000 htiled=1
layer Floor type=tilemap depth=50 tileset=1 width=3 height=2
tiles 1 1 1 2 3 3
layer Glow type=effect depth=5
layer Upper type=instances depth=-10 id=40
layer Lower type=instances depth=0
instance o_a 1 2 layer=Upper
instance o_spawner 3 4 layer=Lower

[room r_second]
layer Only type=instances depth=0
instance o_a 5 5
)";

// Fixture for whole games built from the texts in this file. SetUp only prepares the layer system
// and the install hook, so each test calls Load itself, and Start when it needs a running room.
class LayerRoomsTest : public GameTest {
protected:
    // The shutdown drops whatever an earlier test left in the global layer state. The hook has to
    // be in place before a test calls Load, so that the game comes up with the layers module
    // installed.
    void SetUp() override {
        GameTest::SetUp();
        LayerSystem_Shutdown();
        g_installSubsystems = [] { Runtime_InstallModule(g_LayersModule); };
    }
    // The game is unloaded first, while the layer system its rooms use still stands. The hook is
    // cleared after that, so later tests do not install the layers module by accident.
    void TearDown() override {
        Unload();
        g_installSubsystems = nullptr;
        LayerSystem_Shutdown();
    }
    // Gives the layer names in list order, so one comparison checks both which layers exist and
    // how they are sorted. A layer without a name gives an empty string, which is how a dynamic
    // layer shows up in the list.
    static std::vector<std::string> Names(CRoom* room) {
        std::vector<std::string> names;
        for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) names.push_back(l->name ? l->name : "");
        return names;
    }
    LoadedGame game;
};

// Looks at the room resource after Load and before Start, when nothing has been unpacked or
// started. The expected names run by rising depth, -10, 0, 5, 50, 100, which is the reverse of the
// order in the game text.
TEST_F(LayerRoomsTest, ResourcesHoldTheirLayersAndElementsStopped) {
    Load(game, kGame);
    CRoom* resource = g_RoomResources.At(0);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(Names(resource), (std::vector<std::string>{"Upper", "Lower", "Glow", "Floor", "Back"}));
    CLayer* back = Room_FindLayerByDepth(resource, 100, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->elements.count, 1);
    const CLayerElement* bg = back->elements.first;
    ASSERT_EQ(bg->type, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(bg->background->sprite, 5);
    EXPECT_EQ(bg->background->htiled, 1);
    // The colour 0x80FF0000 is split in two: the low 24 bits give the blend 0xFF0000, and the top
    // byte 0x80, which is 128, gives an alpha of 128/255, about 0.502.
    EXPECT_EQ(bg->background->blend, 0xFF0000);
    EXPECT_NEAR(bg->background->alpha, 128.0f / 255.0f, 1e-6);
    CLayer* floor = Room_FindLayerByDepth(resource, 50, false);
    ASSERT_NE(floor, nullptr);
    const CLayerElement* tm = floor->elements.first;
    ASSERT_EQ(tm->type, LAYER_ELEMENT_TILEMAP);
    EXPECT_EQ(tm->tilemap.width, 3);
    // While the cells are packed the pointer leads to run data, not to one word for each cell, so
    // this test checks only the size and the place and reads no cell.
    EXPECT_TRUE(Layers_InGameData(tm->tilemap.cells)) << "resource cells stay packed in the game data";
    // The instance layer already has an element for its listed instance, although no room has been
    // started yet.
    EXPECT_EQ(Room_FindLayer(resource, 40)->elements.count, 1);
    // Starting belongs to the running copy. An element marked as started in the resource would
    // carry that state into each room made from it.
    for (CLayer* l = Room_Layers(resource)->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) EXPECT_EQ(e->started, 0);
    // A lower bound is enough here: 40 is the only id the text sets, and the layers without one
    // may have been numbered higher.
    EXPECT_GE(g_LayerSystem.maxRoomLayerId, 40);
}

// Follows the same room into its running copy: first the tiles, then the instance listed in the
// room data, then the instance made by code during the spawner's create event.
TEST_F(LayerRoomsTest, TheRunningRoomHasUnpackedTilesAndInstancesOnTheirLayers) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CRoom* room = g_CurrentRoom;
    CLayer* floor = Room_FindLayerByDepth(room, 50, false);
    ASSERT_NE(floor, nullptr);
    const LayerTilemap& t = floor->elements.first->tilemap;
    // This has to stop the test on failure, since the next line reads six words straight from the
    // pointer and packed data would give nonsense.
    ASSERT_FALSE(Layers_InGameData(t.cells));
    // The grid of 3 by 2 is stored row by row, so the first three words are the top row and the
    // last three the bottom row.
    EXPECT_EQ(std::vector<uint32_t>(t.cells, t.cells + 6), (std::vector<uint32_t>{1, 1, 1, 2, 3, 3}));

    CLayer* upper = Room_FindLayer(room, 40);
    ASSERT_NE(upper, nullptr);
    ASSERT_EQ(upper->elements.count, 1);
    // The element now leads to a real instance. The link runs both ways: the element points at the
    // instance, and the instance holds the layer's id, 40.
    CInstance* a = upper->elements.first->instance;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->layer, 40);
    EXPECT_TRUE(a->flags & INSTFLAG_ON_LAYER);
    // The object itself says 35, so reading -10 here proves that the layer's depth replaced it.
    EXPECT_EQ(a->depth, -10.0f) << "an instance takes its layer's depth";

    // The spawner made an o_a in code at depth 0: it went on a new dynamic
    // layer at that depth (the room's own layer of depth 0 is no dynamic one).
    ASSERT_EQ(g_created.size(), 1u);
    // The one recorded creation is the spawner's. Instances listed in the room data are not
    // counted in this list, or its size would be 3.
    CInstance* made = g_created[0];
    CLayer* dyn = Room_FindLayer(room, made->layer);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 0);
    // Two layers now share depth 0, Lower and the dynamic one. This lookup has to give Lower, so
    // the ids must differ.
    EXPECT_NE(dyn->id, Room_FindLayerByDepth(room, 0, false)->id) << "the room's own layer at depth 0 is not used";
}

// Goes from room 0 to room 1 and back, holding on to the first room's pointer throughout. That
// works only because r_first is persistent and its CRoom object outlives the change.
TEST_F(LayerRoomsTest, APersistentRoomKeepsItsLayersAndTheOtherRoomIsBuiltAnew) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CRoom* first = g_CurrentRoom;
    // The element id serves as a fingerprint. If the layers were rebuilt on the way, the tilemap
    // would be a new element, and comparing names or depths would not show it.
    const int32_t tileElement = Room_FindLayerByDepth(first, 50, false)->elements.first->id;
    // The request is only noted here; the room change itself happens inside the following Frame
    // call.
    g_PendingRoom = 1;
    ASSERT_TRUE(Frame());
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(Names(g_CurrentRoom), (std::vector<std::string>{"Only"}));
    CLayer* kept = Room_FindLayerByDepth(first, 50, false);
    ASSERT_NE(kept, nullptr) << "the persistent room keeps its room layers";
    EXPECT_EQ(kept->elements.first->id, tileElement);
    // Keeping the layers does not mean leaving them running: each element of the room that was
    // left must be stopped until the room is entered again.
    for (CLayer* l = Room_Layers(first)->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) EXPECT_EQ(e->started, 0) << "stopped while away";
    g_PendingRoom = 0;
    ASSERT_TRUE(Frame());
    // The same object must come back, not a fresh copy of the resource, or the layers checked
    // below would prove nothing about persistence.
    ASSERT_EQ(g_CurrentRoom, first);
    CLayer* upper = Room_FindLayer(first, 40);
    ASSERT_NE(upper, nullptr);
    // Exactly one element is expected, so returning must not add a second element for the instance
    // that was kept.
    ASSERT_EQ(upper->elements.count, 1);
    EXPECT_NE(upper->elements.first->instance, nullptr) << "the kept instance is back on its layer";
}

// A saved game brings its rooms' layers back: the same ids, names, depths
// and tiles, fresh element ids; a layer saved without effect reads the
// integer -1 back.
TEST_F(LayerRoomsTest, SavedLayersComeBackWithALoad) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CLayer* floor = Room_FindLayerByDepth(g_CurrentRoom, 50, false);
    ASSERT_NE(floor, nullptr);
    // Cell 4 is column 1 of row 1, since 1 * 3 + 1 = 4. It held 3 in the room data, so a 9 after
    // the load can come only from the saved state.
    floor->elements.first->tilemap.cells[4] = 9;
    const int32_t oldElement = floor->elements.first->id;
    // The buffer starts at 64 bytes and may grow, so the test need not know how large a save is.
    const int32_t slot = Buffer_Create(64, BUFFER_GROW, 1);
    ASSERT_TRUE(Game_SaveToBuffer(slot));
    // The live cell is changed again after saving. Without this step the 9 could simply be the old
    // tilemap left in place, and a load that did nothing would pass.
    floor->elements.first->tilemap.cells[4] = 0;
    // Loading takes two steps: the first call only queues the buffer, and the second one carries
    // out the load.
    ASSERT_TRUE(Game_QueueLoadFromBuffer(slot));
    ASSERT_TRUE(Game_ProcessQueuedLoad());
    // The room is read anew, because pointers taken before the load, such as floor, may belong to
    // a room that the load has replaced.
    CRoom* room = g_CurrentRoom;
    ASSERT_NE(room, nullptr);
    // The dynamic layer the spawned instance went on comes back too.
    EXPECT_EQ(Names(room), (std::vector<std::string>{"Upper", "Lower", "", "Glow", "Floor", "Back"}));
    // Despite its name, this variable holds the Floor layer at depth 50, the one with the tilemap,
    // not the layer called Back.
    CLayer* back = Room_FindLayerByDepth(room, 50, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->elements.count, 1);
    const LayerTilemap& t = back->elements.first->tilemap;
    // Guards the read below, which takes six words from the restored cells.
    ASSERT_EQ(t.width * t.height, 6);
    EXPECT_EQ(std::vector<uint32_t>(t.cells, t.cells + 6), (std::vector<uint32_t>{1, 1, 1, 2, 9, 3}));
    EXPECT_NE(back->elements.first->id, oldElement) << "restored elements get fresh ids";
    // The kind is checked before the value, since v32 means something only when the value holds a
    // 32-bit integer.
    EXPECT_EQ(RValue_GetKind(&back->fx), VALUE_INT32);
    EXPECT_EQ(back->fx.v32, -1);
    EXPECT_NE(Room_FindLayer(room, 40), nullptr);
    Buffer_FreeSlot(slot);
}

// One assets layer with a legacy tile and two sprites. The first sprite sets its optional fields
// and the second leaves them out; it also gives its sprite as the plain index 7, not by name. The
// tile's numbers are its position 4, 8, then its source corner 16, 32, then its size 8 by 8.
const char* kAssetGame = R"([sprite spr_rock]
size = 16 16

[object o_a]

[room r_assets]
layer Decor type=assets depth=10
legacy_tile spr_rock 4 8 16 32 8 8 scale_x=2 colour=0x80FF00FF
sprite spr_rock 32 48 name=first image_index=2 image_speed=0.5 rotation=90 colour=0xFF00FF00
sprite 7 1 2 name=second
layer Inst type=instances depth=0
instance o_a 0 0
)";

// Sprite and legacy tile elements come from the room data: the resource's
// assets layer lists them in the reverse of the record order (the copy a
// running room gets, linked the same way, turns that back), each with the
// fields of its record.
TEST_F(LayerRoomsTest, AssetLayersHoldSpriteAndLegacyTileElementsFromTheRoomData) {
    Load(game, kAssetGame);
    // The resource has to be checked first, since the second pass starts the game and then reads
    // the running copy. Both passes share the field checks and differ only in list order and
    // started state.
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running room" : "resource");
        if (running) {
            ASSERT_TRUE(Start());
        }
        CRoom* room = running ? g_CurrentRoom : g_RoomResources.At(0);
        ASSERT_NE(room, nullptr);
        CLayer* decor = Room_FindLayerByDepth(room, 10, false);
        ASSERT_NE(decor, nullptr);
        std::vector<std::string> order;
        const CLayerElement *first = nullptr, *second = nullptr, *tile = nullptr;
        for (CLayerElement* e = decor->elements.first; e; e = e->next) {
            const std::string name = e->name ? e->name : "";
            // Tiles are told apart by type because the text gives the legacy tile no name; the
            // sprites go by their names.
            order.push_back(e->type == LAYER_ELEMENT_TILE ? "tile" : name);
            if (e->type == LAYER_ELEMENT_TILE) tile = e;
            else if (name == "first") first = e;
            else if (name == "second") second = e;
            EXPECT_EQ(e->started, running ? 1 : 0);
        }
        EXPECT_EQ(order, running ? (std::vector<std::string>{"tile", "first", "second"})
                                 : (std::vector<std::string>{"second", "first", "tile"}));
        // Stops here if an element was not found, because the checks below read through all three
        // pointers.
        ASSERT_TRUE(first && second && tile);
        EXPECT_EQ(second->type, LAYER_ELEMENT_SPRITE);
        EXPECT_EQ(second->sprite.sprite, 7);
        EXPECT_EQ(second->sprite.x, 1.0f);
        EXPECT_EQ(first->type, LAYER_ELEMENT_SPRITE);
        // The name spr_rock resolves to index 0, the only sprite the game text defines.
        EXPECT_EQ(first->sprite.sprite, 0);
        EXPECT_EQ(first->sprite.x, 32.0f);
        EXPECT_EQ(first->sprite.y, 48.0f);
        EXPECT_EQ(first->sprite.index, 2.0f);
        EXPECT_EQ(first->sprite.speed, 0.5f);
        EXPECT_EQ(first->sprite.angle, 90.0f);
        // The colour 0xFF00FF00 gives the blend 0x00FF00, and its top byte 0xFF, which is 255/255,
        // gives the alpha of exactly 1 checked next.
        EXPECT_EQ(first->sprite.blend, 0x00FF00u);
        EXPECT_EQ(first->sprite.alpha, 1.0f);
        const LayerTile& t = tile->tile;
        EXPECT_EQ(t.tileVisible, 1);
        EXPECT_EQ(t.sprite, 0);
        EXPECT_EQ(t.x, 4.0f);
        EXPECT_EQ(t.y, 8.0f);
        EXPECT_EQ(std::vector<int32_t>({t.left, t.top, t.width, t.height}), (std::vector<int32_t>{16, 32, 8, 8}));
        EXPECT_EQ(t.xscale, 2.0f);
        // Only scale_x is written in the text, so the vertical scale has to come out as the
        // default 1.
        EXPECT_EQ(t.yscale, 1.0f);
        EXPECT_EQ(t.blend, 0xFF00FFu);
        EXPECT_NEAR(t.alpha, 128.0f / 255.0f, 1e-6);
    }
}

// A layer list entry or an instance layer's id list past the end of the file
// refuses the whole load with the room chunk's report; no room is made.
TEST_F(LayerRoomsTest, LayerSectionsOutsideTheFileRefuseTheLoad) {
    using BV = vorrel::builder::BrokenVariant;
    // Each variant damages one offset in an otherwise good build of kGame: a layer list entry in
    // the first, the id list of an instance layer in the second.
    for (BV v : {BV::RoomLayerOutside, BV::RoomLayerIdsOutside}) {
        SCOPED_TRACE(static_cast<int>(v));
        LoadedGame g;
        std::string why;
        EXPECT_FALSE(LoadBroken(g, kGame, v, &why));
        // The two texts are joined so that the report is found whichever of them carries it.
        const std::string report = why + GameData_RefusalText();
        EXPECT_NE(report.find("Malformed game data: chunk ROOM, offset"), std::string::npos) << report;
        EXPECT_EQ(g_RoomResources.Count(), 0);
        EXPECT_EQ(DebugOutput().find("lies outside the game data"), std::string::npos) << "no load runs on";
        // Unloading inside the loop lets the second variant start from an empty state, so its room
        // count of 0 is its own result.
        Unload();
    }
    // The refusal text is global and would otherwise still be set when the next test reads it.
    GameData_ClearRefusal();
}

// A file holding one room's layer section, laid out by hand, for the check
// of each part of a layer record.
struct LayerSection {
    // Sixteen zero bytes come first so that no part is ever placed at offset 0. A 0 in the section
    // can then stand for an absent entry or name, and the first word added lands at offset 16.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);
    // Appends one word and returns its offset, which other words can then hold as a reference. The
    // offset stays valid as the vector grows, where a pointer would not.
    uint32_t Word(uint32_t v) {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes.resize(at + 4);
        std::memcpy(&bytes[at], &v, 4);
        return at;
    }
    // Overwrites a word that has already been appended. This lets a part refer to something placed
    // after it in the file.
    void Set(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // A layer record of a type with its type data words; returns its offset.
    uint32_t Record(int32_t type, std::vector<uint32_t> data) {
        // The name word is at the record's start, the id at +4 and the type at +8. Nine more words
        // fill +12 to +44, the last being the effect count, so the type data starts at +48. The
        // cases below patch records by these offsets.
        const uint32_t at = Word(0);
        Word(1);                              // id
        Word(static_cast<uint32_t>(type));    // type
        for (int i = 0; i < 9; ++i) Word(0);  // depth ... effect count
        for (uint32_t d : data) Word(d);
        return at;
    }
    // A list of one layer record that ends the file.
    uint32_t LastRecord(int32_t type, std::vector<uint32_t> data) {
        // The list is placed before its record and its entry at +4, just after the count, is
        // filled in later. In List({Record(...)}) the list's own words follow the record, and a
        // check for data cut short would find those words instead of the end of the file.
        const uint32_t list = List({0});
        Set(list + 4, Record(type, std::move(data)));
        return list;
    }
    // Writes a count followed by that many words. The layer list and the lists inside an assets
    // layer both have this form.
    uint32_t List(std::vector<uint32_t> values) {
        const uint32_t at = Word(static_cast<uint32_t>(values.size()));
        for (uint32_t v : values) Word(v);
        return at;
    }
};

// Runs the check directly on small sections laid out by hand, with no game loaded. Good sections
// stand beside broken ones, so a check that refused everything would fail as well.
TEST(LayerSectionCheck, EveryPartOfALayerRecordMustLieInsideTheFile) {
    struct Case {
        const char* name;
        // Builds the section; returns the layer list offset.
        uint32_t (*make)(LayerSection& s);
        bool accepted;
        // A piece of the expected report that names the part at fault. It shows that the section
        // was refused for the intended reason and not for some other one.
        const char* reason;
    };
    const Case cases[] = {
        {"an instance layer with its ids",
         [](LayerSection& s) {
             return s.List({s.Record(2, {2, 100001, 100002})});
         },
         true, ""},
        {"an empty list entry is no layer", [](LayerSection& s) { return s.List({0}); }, true, ""},
        {"an assets layer with a sprite record",
         [](LayerSection& s) {
             // The five data words of an assets layer are list offsets, at +48, +52, +56, +60 and
             // +64. A 0 means that there is no such list.
             const uint32_t rec = s.Record(3, {0, 0, 0, 0, 0});
             const uint32_t spriteAt = s.Record(0, {});  // any 44 bytes inside the file
             s.Set(rec + 48 + 4, s.List({spriteAt}));
             return s.List({rec});
         },
         true, ""},
        {"a layer record cut by the end of the file",
         [](LayerSection& s) {
             // The entry itself points inside the file, but only 4 bytes follow there, where a
             // record's fixed part alone takes 48.
             const uint32_t list = s.List({0});
             s.Set(list + 4, s.Word(0));
             return list;
         },
         false, "layer list entry 0"},
        {"effect entries past the end",
         [](LayerSection& s) {
             const uint32_t rec = s.Record(2, {0});
             s.Set(rec + 44, 1000);
             return s.List({rec});
         },
         false, "effect entries"},
        {"a negative effect entry count",
         [](LayerSection& s) {
             const uint32_t rec = s.Record(2, {0});
             // Read as signed this count is -1, so a check that only compares it with an upper
             // limit would let it pass.
             s.Set(rec + 44, 0xFFFFFFFFu);
             return s.List({rec});
         },
         false, "effect entries"},
        {"instance ids past the end",
         [](LayerSection& s) {
             // The count promises three ids and the file ends after one.
             return s.LastRecord(2, {3, 100001});
         },
         false, "instance id list"},
        {"background data cut short",
         [](LayerSection& s) {
             return s.LastRecord(1, {1, 0, 5});
         },
         false, "background data"},
        {"tilemap header cut short",
         [](LayerSection& s) {
             // The words given are the tileset and the width; the file ends where the height
             // should be.
             return s.LastRecord(4, {0, 4});
         },
         false, "tilemap data"},
        {"asset lists cut short",
         [](LayerSection& s) {
             return s.LastRecord(3, {0, 0});
         },
         false, "asset lists"},
        {"an asset list past the end",
         [](LayerSection& s) {
             // The fourth list offset lies close to 2^32. A check adding 256 or more to it in 32
             // bits would wrap around to a small number and wrongly accept it.
             return s.List({s.Record(3, {0, 0, 0, 0xFFFFFF00u, 0})});
         },
         false, "particle system list"},
        {"a legacy tile record past the end",
         [](LayerSection& s) {
             // The list itself is good and only its entry points outside. Adding just 16 to
             // 0xFFFFFFF0 wraps to 0 in 32 bits, so the end of the record has to be worked out
             // without overflow.
             const uint32_t rec = s.Record(3, {0, 0, 0, 0, 0});
             s.Set(rec + 48, s.List({0xFFFFFFF0u}));
             return s.List({rec});
         },
         false, "legacy tile record 0"},
        {"a text record cut by the end of the file",
         [](LayerSection& s) {
             const uint32_t rec = s.Record(3, {0, 0, 0, 0, 0});
             const uint32_t list = s.List({0});
             s.Set(rec + 48 + 16, list);
             s.Set(list + 4, s.Word(0));  // 4 bytes where 80 are read
             return s.List({rec});
         },
         false, "text record 0"},
        {"a layer name inside the file",
         [](LayerSection& s) {
             const uint32_t rec = s.Record(2, {0});
             const uint32_t name = s.Word(0x00006141);  // "Aa"
             s.Set(rec, name);
             return s.List({rec});
         },
         true, ""},
        {"a layer name past the end of the file",
         [](LayerSection& s) {
             const uint32_t rec = s.Record(2, {0});
             s.Set(rec, 0xFFFFFF00u);
             return s.List({rec});
         },
         false, "the name of the layer record"},
        {"a layer name running into the end of the file",
         [](LayerSection& s) {
             // The order matters: the list and the record go first so that the name's four bytes
             // are the last in the file. The name starts inside the file, and the search for its
             // end is what runs out.
             const uint32_t list = s.List({0});
             const uint32_t rec = s.Record(2, {0});
             s.Set(list + 4, rec);
             s.Set(rec, s.Word(0x41414141u));  // no NUL before the end
             return list;
         },
         false, "the name of the layer record"},
        {"a tilemap of 2^31 columns",
         [](LayerSection& s) {
             // The header is complete, so the size itself must be refused. As a signed 32-bit
             // number 0x80000000 is negative. The next case does the same with the rows, so each
             // dimension needs its own check.
             return s.List({s.Record(4, {0, 0x80000000u, 1})});
         },
         false, "the tilemap of the layer record"},
        {"a tilemap of 2^31 rows",
         [](LayerSection& s) {
             return s.List({s.Record(4, {0, 1, 0x80000000u})});
         },
         false, "the tilemap of the layer record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the report of the case before, so that an accepted case can demand an empty one.
        GameData_ClearRefusal();
        LayerSection s;
        const uint32_t list = c.make(s);
        // Exact size: the sanitizer sees any read past the section.
        std::vector<uint8_t> file = s.bytes;
        EXPECT_EQ(Room_CheckLayerList(file.data(), file.size(), list), c.accepted);
        const std::string report = GameData_RefusalText();
        if (c.accepted) {
            EXPECT_EQ(report, "");
            continue;
        }
        EXPECT_NE(report.find("Malformed game data: chunk ROOM, offset"), std::string::npos) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
    GameData_ClearRefusal();
}

}  // namespace

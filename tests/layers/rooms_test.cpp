// Rooms built by the builder with several layer kinds: the resource's layers
// read back element by element, the copy a running room gets (unpacked
// tiles, instances on their layers), dynamic layers for instances made in
// code, and persistent rooms keeping their layers across a room change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "layers/Layers.h"
#include "io/buffer/BufferTable.h"
#include "runtime/Game.h"
#include "runtime/GameSave.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"

namespace {

using namespace rttest;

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

class LayerRoomsTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        LayerSystem_Shutdown();
        g_installSubsystems = Layers_Install;
    }
    void TearDown() override {
        Unload();
        g_installSubsystems = nullptr;
        LayerSystem_Shutdown();
    }
    static std::vector<std::string> Names(CRoom* room) {
        std::vector<std::string> names;
        for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) names.push_back(l->name ? l->name : "");
        return names;
    }
    LoadedGame game;
};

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
    EXPECT_EQ(bg->background->blend, 0xFF0000);
    EXPECT_NEAR(bg->background->alpha, 128.0f / 255.0f, 1e-6);
    CLayer* floor = Room_FindLayerByDepth(resource, 50, false);
    ASSERT_NE(floor, nullptr);
    const CLayerElement* tm = floor->elements.first;
    ASSERT_EQ(tm->type, LAYER_ELEMENT_TILEMAP);
    EXPECT_EQ(tm->tilemap.width, 3);
    EXPECT_TRUE(Layers_InGameData(tm->tilemap.cells)) << "resource cells stay packed in the game data";
    EXPECT_EQ(Room_FindLayer(resource, 40)->elements.count, 1);
    for (CLayer* l = Room_Layers(resource)->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) EXPECT_EQ(e->started, 0);
    EXPECT_GE(g_LayerSystem.maxRoomLayerId, 40);
}

TEST_F(LayerRoomsTest, TheRunningRoomHasUnpackedTilesAndInstancesOnTheirLayers) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CRoom* room = g_CurrentRoom;
    CLayer* floor = Room_FindLayerByDepth(room, 50, false);
    ASSERT_NE(floor, nullptr);
    const LayerTilemap& t = floor->elements.first->tilemap;
    ASSERT_FALSE(Layers_InGameData(t.cells));
    EXPECT_EQ(std::vector<uint32_t>(t.cells, t.cells + 6), (std::vector<uint32_t>{1, 1, 1, 2, 3, 3}));

    CLayer* upper = Room_FindLayer(room, 40);
    ASSERT_NE(upper, nullptr);
    ASSERT_EQ(upper->elements.count, 1);
    CInstance* a = upper->elements.first->instance;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->layer, 40);
    EXPECT_TRUE(a->flags & INSTFLAG_ON_LAYER);
    EXPECT_EQ(a->depth, -10.0f) << "an instance takes its layer's depth";

    // The spawner made an o_a in code at depth 0: it went on a new dynamic
    // layer at that depth (the room's own layer of depth 0 is no dynamic one).
    ASSERT_EQ(g_created.size(), 1u);
    CInstance* made = g_created[0];
    CLayer* dyn = Room_FindLayer(room, made->layer);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 0);
    EXPECT_NE(dyn->id, Room_FindLayerByDepth(room, 0, false)->id) << "the room's own layer at depth 0 is not used";
}

TEST_F(LayerRoomsTest, APersistentRoomKeepsItsLayersAndTheOtherRoomIsBuiltAnew) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CRoom* first = g_CurrentRoom;
    const int32_t tileElement = Room_FindLayerByDepth(first, 50, false)->elements.first->id;
    g_PendingRoom = 1;
    ASSERT_TRUE(Frame());
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(Names(g_CurrentRoom), (std::vector<std::string>{"Only"}));
    CLayer* kept = Room_FindLayerByDepth(first, 50, false);
    ASSERT_NE(kept, nullptr) << "the persistent room keeps its room layers";
    EXPECT_EQ(kept->elements.first->id, tileElement);
    for (CLayer* l = Room_Layers(first)->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) EXPECT_EQ(e->started, 0) << "stopped while away";
    g_PendingRoom = 0;
    ASSERT_TRUE(Frame());
    ASSERT_EQ(g_CurrentRoom, first);
    CLayer* upper = Room_FindLayer(first, 40);
    ASSERT_NE(upper, nullptr);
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
    floor->elements.first->tilemap.cells[4] = 9;
    const int32_t oldElement = floor->elements.first->id;
    const int32_t slot = Buffer_Create(64, BUFFER_GROW, 1);
    ASSERT_TRUE(Game_SaveToBuffer(slot));
    floor->elements.first->tilemap.cells[4] = 0;
    ASSERT_TRUE(Game_QueueLoadFromBuffer(slot));
    ASSERT_TRUE(Game_ProcessQueuedLoad());
    CRoom* room = g_CurrentRoom;
    ASSERT_NE(room, nullptr);
    // The dynamic layer the spawned instance went on comes back too.
    EXPECT_EQ(Names(room), (std::vector<std::string>{"Upper", "Lower", "", "Glow", "Floor", "Back"}));
    CLayer* back = Room_FindLayerByDepth(room, 50, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->elements.count, 1);
    const LayerTilemap& t = back->elements.first->tilemap;
    ASSERT_EQ(t.width * t.height, 6);
    EXPECT_EQ(std::vector<uint32_t>(t.cells, t.cells + 6), (std::vector<uint32_t>{1, 1, 1, 2, 9, 3}));
    EXPECT_NE(back->elements.first->id, oldElement) << "restored elements get fresh ids";
    EXPECT_EQ(RValue_GetKind(&back->fx), VALUE_INT32);
    EXPECT_EQ(back->fx.v32, -1);
    EXPECT_NE(Room_FindLayer(room, 40), nullptr);
    Buffer_FreeSlot(slot);
}

}  // namespace

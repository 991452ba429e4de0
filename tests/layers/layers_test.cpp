// Layer records and operations on a room made in the test: insertion and
// depth order, merges, element linking and lookup, the pools, the tile cell
// unpacker, the value slots, and a seeded random run of operations checked
// against the invariants after every step.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "LayerInvariants.h"
#include "core/DebugOutput.h"
#include "layers/Layers.h"
#include "platform/Thread.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

// Each test gets its own empty room on a freshly started layer system. Tests hold bare pointers to
// layers and elements, which stay usable only until an operation merges, removes or destroys the
// record, so ids are copied first where a record is about to go.
class LayerOpsTest : public ::testing::Test {
protected:
    // Shutdown comes before Init so that layers, ids and pool counts left by an earlier test in
    // the same process are dropped; the pool test depends on every count starting at 0.
    void SetUp() override {
        Thread_SetMainMarker();
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
    }
    // The order matters: the layers are cleared while the layer system still runs, then their
    // RoomLayers record is deleted, and the pointer is nulled so that Room_Delete cannot meet a
    // freed record. The system is shut down last.
    void TearDown() override {
        Room_ClearLayers(room);
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
        LayerSystem_Shutdown();
    }
    // Lists the depths in list order, first to last, UI layers included, so a test can compare the
    // whole order at once.
    std::vector<int32_t> Depths() const {
        std::vector<int32_t> d;
        for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) d.push_back(l->depth);
        return d;
    }
    CRoom* room = nullptr;
};

::testing::AssertionResult Consistent(CRoom* room) { return Layers_Consistent(room); }

TEST_F(LayerOpsTest, NewLayersGoAfterTheirDepthAndUILayersFirst) {
    CLayer* a = Layer_CreateNamed(room, 100, "a", LAYER_KIND_ROOM);
    Layer_CreateNamed(room, 0, "b", LAYER_KIND_ROOM);
    CLayer* c = Layer_CreateNamed(room, 100, "c", LAYER_KIND_ROOM);
    EXPECT_EQ(Depths(), (std::vector<int32_t>{0, 100, 100}));
    EXPECT_EQ(a->next, c) << "the second layer of depth 100 goes after the first";
    CLayer* ui = Layer_CreateNamed(room, 500, "ui", LAYER_KIND_UI_GUI);
    EXPECT_EQ(Room_Layers(room)->layers.first, ui);
    // Layer b does have depth 0, but the list now reads 500, 0, 100, 100. The lookup counts on
    // ascending depths and gives up at the first deeper layer, here the UI layer at the head.
    EXPECT_EQ(Room_FindLayerByDepth(room, 0, false), nullptr) << "the UI layer of greater depth ends the walk";
    EXPECT_TRUE(Consistent(room));
}

TEST_F(LayerOpsTest, DepthMovesLandInFrontOrBehindAndDynamicLayersMerge) {
    CLayer* at100 = Layer_CreateNamed(room, 100, "at100", LAYER_KIND_ROOM);
    CLayer* from200 = Layer_CreateNamed(room, 200, "from200", LAYER_KIND_ROOM);
    // The place among layers of equal depth depends on the direction of the move. After this move
    // and the next the order is from200, at100, from0, all at depth 100.
    Layer_SetDepth(room, from200, 100, false);
    EXPECT_EQ(from200->next, at100) << "moving to a smaller depth lands in front";
    CLayer* from0 = Layer_CreateNamed(room, 0, "from0", LAYER_KIND_ROOM);
    Layer_SetDepth(room, from0, 100, false);
    EXPECT_EQ(at100->next, from0) << "moving to a greater depth lands behind";
    EXPECT_TRUE(Consistent(room));

    CLayer* target = Layer_CreateDynamic(room, 300);
    CLayer* mover = Layer_CreateDynamic(room, 400);
    CLayerElement* s = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    const int32_t spriteId = Layer_AddElement(room, mover, s, false);
    // The id is copied now because the merge below does away with the mover, whose record must not
    // be read afterwards.
    const int32_t moverId = mover->id;
    Layer_SetDepth(room, mover, 300, true);
    EXPECT_EQ(Room_FindLayer(room, moverId), nullptr) << "the moved dynamic layer is merged away";
    CLayer* holder = nullptr;
    ASSERT_NE(Room_FindElement(room, spriteId, &holder), nullptr);
    // The merge hands the element over with its id unchanged, so an id kept by a caller still
    // finds it, now in the target layer.
    EXPECT_EQ(holder, target);
    CLayer* fixed = Layer_CreateNamed(room, 500, "fixed", LAYER_KIND_ROOM);
    CLayer* dyn = Layer_CreateDynamic(room, 600);
    Layer_SetDepth(room, dyn, 500, true);
    EXPECT_NE(Room_FindLayer(room, dyn->id), nullptr) << "a non-dynamic layer is never merged into";
    EXPECT_EQ(dyn->next, fixed) << "it lands in front of the layer at its new depth";
    EXPECT_TRUE(Consistent(room));
}

TEST_F(LayerOpsTest, RunTimeIdsFollowTheGameDataAndElementsAreFoundAndRemoved) {
    // The counter holds the highest id in use and is raised before it is given out: from 57 the
    // next layers get 58 and 59.
    g_LayerSystem.maxRoomLayerId = 57;
    EXPECT_EQ(Layer_CreateDynamic(room, 0)->id, 58);
    EXPECT_EQ(Layer_CreateDynamic(room, 1)->id, 59);

    CLayer* dyn = Layer_CreateDynamic(room, 7);
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    const int32_t id = Layer_AddElement(room, dyn, e, true);
    EXPECT_EQ(e->started, 1);
    CLayer* found = nullptr;
    EXPECT_EQ(Room_FindElement(room, id, &found), e);
    EXPECT_EQ(Room_Layers(room)->lastFound, e);
    EXPECT_EQ(Room_FindElement(room, id, nullptr), e) << "the second find hits the last-found element";
    Room_RemoveElement(room, id, false, false);
    // The remembered element must be forgotten on removal; otherwise the next lookup would look at
    // a record that has left the room.
    EXPECT_EQ(Room_Layers(room)->lastFound, nullptr);
    EXPECT_NE(Room_FindLayer(room, dyn->id), nullptr) << "without the flag the empty dynamic layer stays";
    CLayerElement* e2 = LayerElementPool_Alloc(LAYER_ELEMENT_TILE);
    const int32_t id2 = Layer_AddElement(room, dyn, e2, false);
    // The layer goes together with its last element, so its id is saved before the removal.
    const int32_t dynId = dyn->id;
    Room_RemoveElement(room, id2, true, false);
    EXPECT_EQ(Room_FindLayer(room, dynId), nullptr) << "with it the empty dynamic layer goes";
    EXPECT_TRUE(Consistent(room));
}

TEST_F(LayerOpsTest, UILayerElementsStayInDescendingOrder) {
    CLayer* ui = Layer_CreateNamed(room, 0, "ui", LAYER_KIND_UI_VIEW);
    std::vector<int32_t> orders = {5, 9, 5, 1, 9};
    std::vector<int32_t> ids;
    for (int32_t o : orders) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TEXT);
        // The order is set before the element is added, since adding it is what picks its place in
        // the list.
        e->order = o;
        ids.push_back(Layer_AddElement(room, ui, e, false));
    }
    std::vector<int32_t> got;
    for (CLayerElement* e = ui->elements.first; e; e = e->next) got.push_back(e->id);
    // Orders 5, 9, 5, 1, 9 become 9, 9, 5, 5, 1. Equal orders keep the sequence in which they were
    // added, so index 1 precedes 4 and index 0 precedes 2.
    EXPECT_EQ(got, (std::vector<int32_t>{ids[1], ids[4], ids[0], ids[2], ids[3]}));
}

TEST_F(LayerOpsTest, PoolsFillOnFirstUseThenRefillInDoublingBatches) {
    int32_t made = -1, free = -1;
    // Kind 0 is the pool of the layers themselves; the element pools are counted under their
    // element kind.
    for (uint32_t kind = 0; kind <= 9; ++kind) {
        LayerPool_Counts(kind, &made, &free);
        EXPECT_EQ(made, 0) << "kind " << kind << ": no record before the first is taken";
    }
    std::vector<CLayer*> taken;
    taken.push_back(LayerPool_Alloc());
    LayerPool_Counts(0, &made, &free);
    EXPECT_EQ(made, 32);
    EXPECT_EQ(free, 31);
    // Together with the first record this makes 33 taken, one more than the first batch of 32
    // holds, so the pool has to refill.
    for (int i = 1; i < 33; ++i) taken.push_back(LayerPool_Alloc());
    LayerPool_Counts(0, &made, &free);
    EXPECT_EQ(made, 64) << "taking the 33rd makes 32 more";
    // Now 65 are taken against 64 made. A refill adds as many records as were made before it,
    // hence 128.
    for (int i = 0; i < 32; ++i) taken.push_back(LayerPool_Alloc());
    LayerPool_Counts(0, &made, &free);
    EXPECT_EQ(made, 128) << "taking the 65th makes 64 more";
    CLayer* last = taken.back();
    for (CLayer* l : taken) LayerPool_Free(l);
    EXPECT_EQ(LayerPool_Alloc(), last) << "records are reused last in, first out";
    LayerPool_Counts(LAYER_ELEMENT_INSTANCE, &made, &free);
    EXPECT_EQ(made, 0) << "taking layers leaves the element pools empty";

    // Each element kind fills with its own first batch, twice over, then doubles.
    struct Case {
        uint32_t kind;
        // Number of records the pool makes when the first one of this kind is taken.
        int32_t first;
    };
    const Case cases[] = {{LAYER_ELEMENT_BACKGROUND, 32},
                          {LAYER_ELEMENT_INSTANCE, 256},
                          {LAYER_ELEMENT_SPRITE, 64},
                          {LAYER_ELEMENT_TILE, 1024},
                          {LAYER_ELEMENT_TEXT, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<CLayerElement*> elements;
        elements.push_back(LayerElementPool_Alloc(c.kind));
        LayerPool_Counts(c.kind, &made, &free);
        EXPECT_EQ(made, c.first);
        EXPECT_EQ(elements[0]->Kind(), c.kind);
        // Takes the count to one above the first batch. For tiles that is 1025 taken and 2048
        // made; the next loop reaches 2049 taken and 4096 made.
        for (int32_t i = 1; i <= c.first; ++i) elements.push_back(LayerElementPool_Alloc(c.kind));
        LayerPool_Counts(c.kind, &made, &free);
        EXPECT_EQ(made, 2 * c.first);
        for (int32_t i = 0; i < c.first; ++i) elements.push_back(LayerElementPool_Alloc(c.kind));
        LayerPool_Counts(c.kind, &made, &free);
        EXPECT_EQ(made, 4 * c.first);
        for (CLayerElement* e : elements) LayerElementPool_Free(e);
        LayerPool_Counts(c.kind, &made, &free);
        // Freed records stay in the pool: the number made does not shrink, and all of them are
        // free again.
        EXPECT_EQ(free, made);
    }
    // This kind has no records to hand out: the allocation gives null and makes nothing.
    EXPECT_EQ(LayerElementPool_Alloc(LAYER_ELEMENT_TILE_BATCH), nullptr);
    LayerPool_Counts(LAYER_ELEMENT_TILE_BATCH, &made, &free);
    EXPECT_EQ(made, 0);
}

// Seeded random operations; the invariants hold after each one.
TEST_F(LayerOpsTest, RandomOperationsKeepTheInvariants) {
    // The fixed seed, and plain remainders instead of library distributions, give the same
    // sequence on each run, so a failing step number can be reproduced.
    std::mt19937 rng(20261217);
    std::vector<int32_t> elements;
    for (int step = 0; step < 3000; ++step) {
        RoomLayers* rl = Room_Layers(room);
        // Collected anew in each step, because a merge, a removal or a destroyed layer would leave
        // stale pointers in a list kept from the step before. Elements are remembered by id for
        // the same reason.
        std::vector<CLayer*> layers;
        for (CLayer* l = rl->layers.first; l; l = l->next) layers.push_back(l);
        auto pick = [&]() -> CLayer* { return layers.empty() ? nullptr : layers[rng() % layers.size()]; };
        // Gives one of nine depths from -100 to 300 in steps of 50, few enough that layers often
        // share a depth and merges occur. The cast comes before the subtraction so that -100 does
        // not wrap around as unsigned.
        const int32_t depth = int32_t(rng() % 9) * 50 - 100;
        switch (rng() % 7) {
        case 0: Layer_CreateDynamic(room, depth); break;
        case 1: Layer_CreateNamed(room, depth, "n", rng() % 4 == 0 ? LAYER_KIND_UI_GUI : LAYER_KIND_ROOM); break;
        case 2:
            // The move may merge the layer away, but its elements keep their ids, so the list of
            // ids needs no change here.
            if (CLayer* l = pick()) Layer_SetDepth(room, l, depth, rng() % 2 == 0);
            break;
        case 3:
        case 4:
            if (CLayer* l = pick()) {
                const uint32_t kinds[] = {LAYER_ELEMENT_SPRITE, LAYER_ELEMENT_TEXT, LAYER_ELEMENT_TILE,
                                          LAYER_ELEMENT_PARTICLES};
                CLayerElement* e = LayerElementPool_Alloc(kinds[rng() % 4]);
                // Set before adding, as UI layers sort by it; the small range 0 to 4 brings up
                // ties.
                e->order = int32_t(rng() % 5);
                elements.push_back(Layer_AddElement(room, l, e, rng() % 2 == 0));
            }
            break;
        case 5:
            if (!elements.empty()) {
                const size_t i = rng() % elements.size();
                // The random flag decides whether an emptied dynamic layer goes along with its
                // last element.
                Room_RemoveElement(room, elements[i], rng() % 2 == 0, false);
                elements.erase(elements.begin() + long(i));
            }
            break;
        case 6:
            if (CLayer* l = pick()) {
                // The ids of this layer's elements are dropped before the layer is destroyed,
                // while its element list can still be walked. Otherwise case 5 would later try to
                // remove elements that no longer exist.
                for (CLayerElement* e = l->elements.first; e; e = e->next)
                    elements.erase(std::remove(elements.begin(), elements.end(), e->id), elements.end());
                Room_DestroyLayer(room, l->id);
            }
            break;
        }
        // The assertion ends the test at the first broken step, so the step reported is the one
        // whose operation did the damage.
        ASSERT_TRUE(Consistent(room)) << "after step " << step;
    }
}

// The expected words also cover the bad streams: a run longer than the space left is cut at the
// count, a value missing some of its bytes writes nothing, and cells never reached keep their
// zero.
TEST(TileCells, RunsAndCopiesUnpackWithinTheirBounds) {
    auto pack = [](std::vector<uint8_t> bytes) { return bytes; };
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        int64_t count;
        std::vector<uint32_t> words;
        bool mismatch;
    } cases[] = {
        {"run of three", pack({0x82, 7, 0, 0, 0}), 3, {7, 7, 7}, false},
        {"copy of two", pack({0x02, 1, 0, 0, 0, 2, 0, 0, 0}), 2, {1, 2}, false},
        {"empty copy then a run", pack({0x00, 0x80, 9, 0, 0, 0}), 1, {9}, false},
        {"run past the count", pack({0x83, 5, 0, 0, 0}), 2, {5, 5}, true},
        {"stream cut inside a run", pack({0x82, 7, 0}), 3, {0, 0, 0}, true},
        {"stream shorter than the cells", pack({0x81, 4, 0, 0, 0}), 4, {4, 4, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.packed;  // exact size: the sanitizer sees any read past it
        std::vector<uint32_t> words(size_t(c.count), 0);
        // The mismatch is told only by debug output here, so the text is captured, and standard
        // output is silenced to keep the test log quiet.
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        Tilemap_UnpackCells(bytes.data(), bytes.data() + bytes.size(), words.data(), c.count);
        // The text is copied out before the sinks are reset.
        const std::string out = DebugOutput_CapturedText();
        DebugOutput_ResetSinks();
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(out.find("size mismatch") != std::string::npos, c.mismatch) << out;
    }
}

TEST_F(LayerOpsTest, ScriptSlotsAcceptScriptsAndRefuseOtherValues) {
    CLayer* l = Layer_CreateNamed(room, 0, "s", LAYER_KIND_ROOM);
    EXPECT_FALSE(Layer_HasBeginScript(l)) << "the default -1 names no script";
    const RValue five = RValue_MakeReal(5);
    Layer_SetScriptBegin(l, &five);
    EXPECT_TRUE(Layer_HasBeginScript(l));
    Error_ResetState();
    // With errors suppressed, a refused value is noted in errorWhileSuppressed. That flag is
    // cleared first, so finding it set can only come from the call below.
    g_ErrorState.suppressed = true;
    g_ErrorState.errorWhileSuppressed = false;
    RValue text = RValue_MakeUndefined();
    RValue_SetString(&text, "nope");
    Layer_SetScriptEnd(l, &text);
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed) << "a text is no script reference";
    EXPECT_FALSE(Layer_HasEndScript(l)) << "the slot keeps its value";
    RValue_Free(&text);
    // Lifts the suppression again, so that errors in later tests are not hidden.
    Error_ResetState();
}

}  // namespace

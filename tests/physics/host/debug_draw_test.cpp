// Debug drawing on the test host's null device: what the library's pass and
// an instance's outline put into the batch, and the colours they use.
#include <cstring>
#include <map>

#include "../PhysicsTest.h"

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/host/NullDevice.h"
#include "runtime/Instance.h"
#include "support/GraphicsReset.h"

namespace {

// Checks debug drawing by counting the vertices that reach a null device instead of looking at
// pixels. SetUp starts graphics on top of the physics world, and TearDown undoes the two in
// reverse order.
class DebugDrawTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        ASSERT_TRUE(GR_D3D_Init(info));
        // Flushing first moves anything still batched from the start-up into the records, where
        // the clear drops it; the first Drawn then counts the test's own drawing only.
        Graphics_FlushBatch();
        dev->ClearRecords();
    }
    void TearDown() override {
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
        PhysicsTest::TearDown();
    }
    // Vertices drawn since the last call, by primitive type.
    std::map<int32_t, uint32_t> Drawn() {
        // Vertices wait in the batch until a flush, so without this the records would miss the
        // latest ones. The sums are vertices, not primitives: a line adds 2 and a triangle 3. A
        // type that wasn't drawn has no entry, so an empty map means nothing was drawn.
        Graphics_FlushBatch();
        std::map<int32_t, uint32_t> out;
        for (const NullDrawRecord& d : dev->draws) out[d.call.topology] += d.call.count;
        dev->ClearRecords();
        return out;
    }
    NullDevice* dev = nullptr;
};

TEST_F(DebugDrawTest, WorldPassDrawsWhatTheFlagsSelect) {
    Pair(0, 0);
    CInstance* box = Make(20, 20);
    BindBox(box, 5, 5, 1);
    Call("physics_world_draw_debug", {Num(1)});
    const std::map<int32_t, uint32_t> shapes = Drawn();
    EXPECT_EQ(shapes.count(PRIM_TRIANGLELIST) ? shapes.at(PRIM_TRIANGLELIST) : 0u, 6u);  // the box's two triangles
    for (const double meaningless : {16.0, 32.0, 0.0}) {
        Call("physics_world_draw_debug", {Num(meaningless)});
        EXPECT_TRUE(Drawn().empty()) << meaningless;
    }
    EXPECT_EQ(world->debugDraw.GetFlags(), 0u);
    // Centres of mass: two lines of the transform.
    Call("physics_world_draw_debug", {Num(4)});
    EXPECT_EQ(Drawn()[PRIM_LINELIST], 4u);
}

TEST_F(DebugDrawTest, ColoursTakeTheDrawAlphaAndComeBackAfterwards) {
    g_DrawState.alpha = 128;
    // The draw alpha 128 becomes the top byte 0x80; 0.5 becomes 0x80 and 0.9 becomes 0xE6.
    EXPECT_EQ(PhysicsDebugDraw::Colour(b2Color(0.5f, 0.9f, 0.5f)), 0x8080E680u);
    g_DrawState.colour = 0xFF123456u;
    world->debugDraw.DrawSegment(b2Vec2(0, 0), b2Vec2(1, 1), b2Color(1, 0, 0));
    // The segment was drawn in red, yet the low 24 bits are 123456 again; the top byte now holds
    // the draw alpha 0x80 in place of 0xFF.
    EXPECT_EQ(g_DrawState.colour, 0x80123456u);
}

TEST_F(DebugDrawTest, InstanceOutlinesSkipEdgesAndDrawJoints) {
    Pair(0, 0);
    CInstance* box = Make(20, 20);
    BindBox(box, 5, 5, 1);
    Call("physics_draw_debug", {}, box);
    EXPECT_EQ(Drawn()[PRIM_LINELIST], 8u);  // four lines

    CInstance* edge = Make(40, 40);
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_edge_shape", {Num(f), Num(0), Num(0), Num(10), Num(0)});
    Call("physics_fixture_bind", {Num(f), Num(-1)}, edge);
    Call("physics_draw_debug", {}, edge);
    // The edge fixture adds no vertices, so whatever this instance draws after the next call must
    // come from the joint.
    EXPECT_TRUE(Drawn().empty());

    // Here -1 is the calling instance and -2 the other one, which joins box to edge. Drawing is
    // then asked of edge, the joint's second instance.
    Call("physics_joint_distance_create", {Num(-1), Num(-2), Num(20), Num(20), Num(40), Num(40), Num(0)}, box, edge);
    Call("physics_draw_debug", {}, edge);
    EXPECT_EQ(Drawn()[PRIM_LINELIST], 2u);  // the joint's line
}

}  // namespace

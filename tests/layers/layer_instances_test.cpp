// Layer builtins that act on the instances of a layer, in a game made by the
// builder and started the way the program starts it: membership by instance
// and by ancestor object, destroying a layer's instances (Destroy events run,
// deactivated instances live on), and activation walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/LayersModule.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/Room.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using namespace rttest;

const char* kGame = R"([code a_destroy]
push.s "A.destroy"
conv.s.v
call.i t_log(1)
popz.v

[object o_base]
[object o_mid]
parent = o_base
[object o_a]
parent = o_mid
event destroy = a_destroy
[object o_other]

[room r_one]
layer Units type=instances depth=0
layer Rest type=instances depth=10
instance o_a 1 1 layer=Units
instance o_a 2 2 layer=Units
instance o_other 3 3 layer=Rest
)";

void Install() {
    Runtime_InstallModule(g_LayersModule);
    if (!Function_IsRegistered("layer_get_id")) Layer_RegisterBuiltins();
}

class LayerInstancesTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        LayerSystem_Shutdown();
        g_installSubsystems = Install;
        Load(game, kGame);
        ASSERT_TRUE(Start());
        units = Room_FindLayer(g_CurrentRoom, static_cast<int32_t>(Call("layer_get_id", {Text("units")})));
        ASSERT_NE(units, nullptr);
    }
    void TearDown() override {
        Unload();
        g_installSubsystems = nullptr;
        LayerSystem_Shutdown();
    }
    static RValue Text(const char* s) {
        RValue v = RValue_MakeUndefined();
        RValue_InitString(&v, s);
        return v;
    }
    static double Call(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        const double d = RValue_GetKind(&result) == VALUE_REF ? Ref_Index(&result) : result.real;
        RValue_Free(&result);
        return d;
    }
    std::vector<CInstance*> Instances(CLayer* layer) {
        std::vector<CInstance*> out;
        for (CLayerElement* e = layer->elements.first; e; e = e->next)
            if (e->type == LAYER_ELEMENT_INSTANCE && e->instance) out.push_back(e->instance);
        return out;
    }
    LoadedGame game;
    CLayer* units = nullptr;
};

TEST_F(LayerInstancesTest, MembershipByInstanceAndByAncestorObject) {
    const std::vector<CInstance*> mine = Instances(units);
    ASSERT_EQ(mine.size(), 2u);
    const double id = mine[0]->id;
    struct Case {
        const char* layer;
        double what;
        double expected;
    };
    const Case cases[] = {
        {"Units", 0, 1},   // o_base: a grandparent of o_a
        {"Units", 1, 1},   // o_mid
        {"Units", 2, 1},   // o_a itself
        {"Units", 3, 0},   // o_other lives on the other layer
        {"Rest", 3, 1},    //
        {"Units", id, 1},  // by instance id
        {"Rest", id, 0},   //
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("layer_has_instance", {Text(c.layer), RValue_MakeReal(c.what)}), c.expected)
            << c.layer << " " << c.what;
}

TEST_F(LayerInstancesTest, DeactivationWalksStopAtTheFirstInstanceAlreadyThere) {
    std::vector<CInstance*> mine = Instances(units);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(Call("instance_deactivate_layer", {Text("Units")}), 0);
    for (CInstance* inst : mine) EXPECT_TRUE(inst->IsDeactivated());
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Call("instance_activate_layer", {Text("Units")}), 0);
    for (CInstance* inst : mine) EXPECT_FALSE(inst->IsDeactivated());
    ASSERT_TRUE(Frame());

    // The last element active, an earlier one deactivated (before the
    // sub-tick re-sorts the list): activating stops at once at the tail.
    mine = Instances(units);
    mine.front()->Deactivate();
    ASSERT_FALSE(mine.back()->IsDeactivated());
    EXPECT_EQ(Call("instance_activate_layer", {Text("Units")}), 0);
    EXPECT_TRUE(mine.front()->IsDeactivated());
    // Deactivating from the head stops at that deactivated first instance.
    EXPECT_EQ(Call("instance_deactivate_layer", {Text("Units")}), 0);
    EXPECT_FALSE(mine.back()->IsDeactivated());
}

TEST_F(LayerInstancesTest, DestroyingTheInstancesRunsDestroyEventsAndSparesDeactivatedOnes) {
    std::vector<CInstance*> mine = Instances(units);
    ASSERT_EQ(mine.size(), 2u);
    mine[1]->Deactivate();
    EXPECT_EQ(Call("layer_destroy_instances", {Text("Units")}), -1);
    EXPECT_EQ(LogText(), "A.destroy") << "one Destroy event: the deactivated instance lives";
    EXPECT_EQ(units->elements.count, 0);
    EXPECT_TRUE(mine[0]->IsDestroyed());
    EXPECT_FALSE(mine[1]->IsDestroyed());
    ASSERT_TRUE(Frame());
    EXPECT_NE(Instance_Find(mine[1]->id), nullptr);
}

TEST_F(LayerInstancesTest, LayerDepthCarriesTheInstancesAlong) {
    const std::vector<CInstance*> mine = Instances(units);
    ASSERT_EQ(mine.size(), 2u);
    mine[0]->depth = 3;  // a mark: an unchanged depth leaves the instances alone
    EXPECT_EQ(Call("layer_depth", {Text("Units"), RValue_MakeReal(units->depth)}), -1);
    EXPECT_EQ(mine[0]->depth, 3.0f);
    EXPECT_EQ(Call("layer_depth", {Text("Units"), RValue_MakeReal(50)}), -1);
    EXPECT_EQ(units->depth, 50);
    for (CInstance* inst : mine) EXPECT_EQ(inst->depth, 50.0f);
    EXPECT_EQ(g_CurrentRoom->layers ? Room_Layers(g_CurrentRoom)->layers.last : nullptr, units)
        << "the deepest layer comes last";
    // Element listing skips an instance destroyed but still linked.
    mine[1]->flags |= INSTFLAG_DESTROYED;
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("layer_get_all_elements", &index));
    RValue result = RValue_MakeUndefined();
    RValue arg = Text("Units");
    {
        CurrentBuiltinScope scope(Function_GetEntry(index));
        Function_GetEntry(index)->function(result, nullptr, nullptr, 1, &arg);
    }
    RValue_Free(&arg);
    ASSERT_EQ(RValue_GetKind(&result), VALUE_ARRAY);
    EXPECT_EQ(result.arr->length, 1) << "one id fewer than the layer's two elements";
    RValue_Free(&result);
    mine[1]->flags &= ~INSTFLAG_DESTROYED;
}

// A depth set by a script moves the instance to a layer of the truncated
// depth, and the instance then reads that layer's depth: from a named layer
// onto a new dynamic one, and when a dynamic layer it has alone merely moves.
TEST_F(LayerInstancesTest, ADepthChangeLeavesTheInstanceAtItsLayersDepth) {
    CInstance* inst = Instances(units).at(0);
    const struct {
        const char* path;
        float set;
        int32_t layerDepth;
        bool sameLayerAsBefore;
        float depthAfter;
    } steps[] = {
        {"named layer to a new dynamic layer", 30.5f, 30, false, 30.0f},
        {"its dynamic layer moves with it", 33.5f, 33, true, 33.0f},
        {"a depth of the same layer is kept as set", 33.75f, 33, true, 33.75f},
    };
    int32_t layerBefore = inst->layer;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        inst->depth = step.set;
        g_LayerHooks.applyDepthChange(g_CurrentRoom, inst);
        CLayer* layer = Room_FindLayer(g_CurrentRoom, inst->layer);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->depth, step.layerDepth);
        EXPECT_TRUE(layer->dynamic);
        EXPECT_EQ(inst->layer == layerBefore, step.sameLayerAsBefore);
        EXPECT_EQ(inst->depth, step.depthAfter);
        layerBefore = inst->layer;
    }
    inst->depth = 31.5f;
    g_LayerHooks.applyDepthChange(g_CurrentRoom, inst);
    EXPECT_EQ(inst->depth, 31.0f);
    // Back onto the named layer's depth: a dynamic layer is made there too.
    inst->depth = 0.5f;
    g_LayerHooks.applyDepthChange(g_CurrentRoom, inst);
    EXPECT_EQ(inst->depth, 0.0f);
    EXPECT_NE(inst->layer, units->id);
}

}  // namespace

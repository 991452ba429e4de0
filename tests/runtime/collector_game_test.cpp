// The collector in a running game: objects held by instances and globals
// stay through every frame's collection, dropped ones are freed, destroyed
// instances stay while something refers to them and go after, and a game
// that churns structs every frame keeps a bounded object count.
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"
#include "gamedata/GameData.h"
#include "runtime/Instance.h"
#include "runtime/SubsystemHooks.h"

namespace {

using namespace rttest;

class CollectorGameTest : public GameTest {};

const std::string kGame = R"(
[object o_thing]

[room r0]
)";

bool Alive(CScriptObject* o, int32_t slot) { return ObjectTable_Get(slot) == o; }

RValue ObjectValue(CScriptObject* obj) {
    RValue v = RValue_MakeUndefined();
    v.obj = obj;
    v.kind = VALUE_OBJECT;
    return v;
}

void Store(CScriptObject* holder, const char* name, CScriptObject* value) {
    holder->SetMemberObject(name, value, 0);
    GC_WriteBarrier(holder, value);
}

void CollectOneFrame() {
    Frame();
    g_CollectorHooks.frameStep(0);
}

TEST_F(CollectorGameTest, HeldObjectsStayAndDroppedOnesGo) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CInstance* inst = Instance_CreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(inst, nullptr);
    CScriptObject* onInstance = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Store(inst, "held_by_instance", onInstance);
    CScriptObject* global = GameData_GlobalObject();
    ASSERT_NE(global, nullptr);
    CScriptObject* onGlobal = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Store(global, "held_by_global", onGlobal);
    CScriptObject* dropped = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Store(dropped, "self_cycle", dropped);
    const int32_t s1 = onInstance->m_gcSlot, s2 = onGlobal->m_gcSlot, s3 = dropped->m_gcSlot;
    for (int i = 0; i < 3; ++i) CollectOneFrame();
    EXPECT_TRUE(Alive(onInstance, s1));
    EXPECT_TRUE(Alive(onGlobal, s2));
    EXPECT_FALSE(Alive(dropped, s3));
    EXPECT_TRUE(Alive(inst, inst->m_gcSlot));
}

TEST_F(CollectorGameTest, DestroyedInstanceStaysWhileAMethodIsBoundToIt) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CInstance* inst = Instance_CreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(inst, nullptr);
    auto* method = new CScriptMethod();
    {
        GCOwnerScope scope(method);
        RValue self = ObjectValue(inst);
        RValue_Copy(&method->m_boundSelf, &self);
    }
    CScriptObject* global = GameData_GlobalObject();
    Store(global, "bound_method", method);
    const int32_t slot = inst->m_gcSlot;
    Instance_Destroy(inst);
    for (int i = 0; i < 3; ++i) CollectOneFrame();
    EXPECT_TRUE(Alive(inst, slot)) << "the bound method keeps the destroyed instance";
    EXPECT_TRUE(InstanceRoots_IsReleased(inst));
    RValue undefined = RValue_MakeUndefined();
    global->SetMemberValue("bound_method", &undefined, 0);
    // The global struct (the oldest generation) once held the method: young
    // collections keep what older objects were given; a collection of the
    // next generation looks at what the global struct holds now.
    Frame();
    g_CollectorHooks.frameStep(1);
    EXPECT_EQ(ObjectTable_Get(slot), nullptr);
    EXPECT_EQ(InstanceRoots_ReleasedCount(), 0);
}

// The loader hands the global struct over as a root of the oldest
// generation; unloading the game frees what only the game's globals and its
// load-time objects held.
TEST_F(CollectorGameTest, UnloadingTheGameFreesWhatItsGlobalsHeld) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CScriptObject* global = GameData_GlobalObject();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->m_generation, GC_GENERATION_COUNT - 1);
    EXPECT_TRUE(GC_RememberedSet(GC_GENERATION_COUNT - 1)->Contains(global));
    CScriptObject* held = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Store(global, "held", held);
    // A collection of every generation keeps the running game's globals.
    Frame();
    g_CollectorHooks.frameStep(GC_GENERATION_COUNT - 1);
    EXPECT_EQ(ObjectTable_Get(held->m_gcSlot), held);
    EXPECT_EQ(ObjectTable_Get(global->m_gcSlot), global);
    Unload();
    // Compaction may renumber slots: look through the whole table.
    bool heldStays = false, globalStays = false;
    for (int32_t slot = 0; slot < ObjectTable_Capacity(); ++slot) {
        heldStays |= ObjectTable_Get(slot) == held;
        globalStays |= ObjectTable_Get(slot) == global;
    }
    EXPECT_FALSE(heldStays);
    EXPECT_FALSE(globalStays);
    EXPECT_EQ(GameData_GlobalObject(), nullptr) << "the freed global struct is not named any more";
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) EXPECT_FALSE(GC_RememberedSet(g)->Contains(global));
}

TEST_F(CollectorGameTest, ChurningStructsKeepsTheObjectCountBounded) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    // The collector's own pacing (verification builds slice every cycle).
    GC_SetStressSteps(false);
    CInstance* inst = Instance_CreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(inst, nullptr);
    int32_t peak = 0;
    for (int frame = 0; frame < 60; ++frame) {
        for (int i = 0; i < 2000; ++i) {
            CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            ValueArray* a = ValueArray_Create();
            RValue v = RValue_MakeUndefined();
            v.kind = VALUE_ARRAY;
            v.arr = a;
            s->SetMemberValue("items", &v, 0);
            // The latest struct stays on the instance; the rest are dropped.
            Store(inst, "latest", s);
        }
        Frame();
        g_CollectorHooks.frameStep(-1);
        peak = std::max(peak, ObjectTable_LiveCount());
    }
    EXPECT_LT(peak, 40000) << "dropped structs are freed while the game runs";
    RValue* latest = inst->FindMember("latest");
    ASSERT_NE(latest, nullptr);
    ASSERT_EQ(RValue_GetKind(latest), VALUE_OBJECT);
    EXPECT_EQ(ObjectTable_Get(latest->obj->m_gcSlot), latest->obj);
}

}  // namespace

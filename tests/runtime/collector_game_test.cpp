// The collector in a running game: objects held by instances and globals
// stay through every frame's collection, dropped ones are freed, destroyed
// instances stay while something refers to them and go after, a game that
// churns structs every frame keeps a bounded object count, and a game change
// or restart leaves nothing of the run before it behind.
#include <gtest/gtest.h>

#include <vector>

#include "RuntimeTestSupport.h"
#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "gamedata/GameData.h"
#include "gamedata/Scripts.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/TypeTestBuiltins.h"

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
    GC_Step(0);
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
    GC_Step(1);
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
    GC_Step(GC_GENERATION_COUNT - 1);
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
        GC_Step(-1);
        peak = std::max(peak, ObjectTable_LiveCount());
    }
    EXPECT_LT(peak, 40000) << "dropped structs are freed while the game runs";
    RValue* latest = inst->FindMember("latest");
    ASSERT_NE(latest, nullptr);
    ASSERT_EQ(RValue_GetKind(latest), VALUE_OBJECT);
    EXPECT_EQ(ObjectTable_Get(latest->obj->m_gcSlot), latest->obj);
}

// ---- game change and restart ------------------------------------------------------------

// A game whose objects the root set pins: an unbound method cached per
// function index (global.m), a constructor whose statics hold a method
// (Point.describe), structs inheriting from both. Its Create event logs
// p.describe() and m called on p (both 3); every Step makes a new Point on
// the instance; its room's creation code runs on a struct of its own.
const std::string kPinningGame = R"(
[code c_get]
push.v self.$k$
ret.v

[script scr_get]
code = c_get

[code c_point]
call.i @@SetStatic@@(0)
popz.v
push.i @scr_get
conv.i.v
call.i t_undefined(0)
call.i method(2)
pop.v.v static.$describe$
push.v argument.$argument0$
pop.v.v self.$k$
exit.i

[script Point]
code = c_point
constructor = true

[code c_create]
push.i @scr_get
conv.i.v
call.i t_undefined(0)
call.i method(2)
pop.v.v global.$m$
push.d 3
conv.d.v
push.i @Point
conv.i.v
call.i @@NewLKLObject@@(2)
pop.v.v global.$p$
push.v global.$p$
push.v global.$p$
push.v value.$describe$
call.v 0
call.i t_log_num(1)
popz.v
push.v global.$p$
push.v global.$m$
call.v 0
call.i t_log_num(1)
popz.v

[code c_step]
push.d 4
conv.d.v
push.i @Point
conv.i.v
call.i @@NewLKLObject@@(2)
pop.v.v self.$q$

[code c_room]
push.d 5
conv.d.v
pop.v.v self.$made_in_room$

[object o]
event create = c_create
event step 0 = c_step

[room r0]
creation_code = c_room
instance o 0 0
)";

void T_Undefined(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeUndefined(); }

// Weak references to objects of a run, kept by the test (through a root
// provider) to see whether the collector freed their targets.
std::vector<CWeakRef*> g_watched;
void MarkWatched() {
    for (CWeakRef* w : g_watched) GC_MarkRoot(w);
}

class GameChangeTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        ObjectModel_RegisterBuiltins();
        int32_t index = -1;
        if (!Function_IsRegistered("method")) TypeTest_RegisterBuiltins();
        if (!Function_Find("t_undefined", &index)) Function_Add("t_undefined", T_Undefined, 0);
        GC_AddRootProvider(MarkWatched);
    }
    void TearDown() override {
        GC_RemoveRootProvider(MarkWatched);
        g_watched.clear();
        GameTest::TearDown();
    }

    static CWeakRef* Watch(CScriptObject* target) {
        auto* w = new CWeakRef();
        EXPECT_TRUE(WeakRef_Register(w, target));
        g_watched.push_back(w);
        return w;
    }
    static CScriptObject* Member(CScriptObject* holder, const char* name) {
        RValue* v = holder ? holder->FindMember(name) : nullptr;
        return v && RValue_GetKind(v) == VALUE_OBJECT ? v->obj : nullptr;
    }
    static CScriptObject* PointStatics() {
        const int32_t point = Script_FindIndex("Point");
        return point < 0 ? nullptr : Script_GetStatics(FUNCTION_INDEX_SCRIPT_BASE + point);
    }
    static CInstance* TheInstance() { return g_CurrentRoom ? g_CurrentRoom->active.head : nullptr; }
    // game_restart as a script calls it; the next frame restarts.
    static void Restart() {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find("game_restart", &index));
        RValue result = RValue_MakeUndefined();
        Function_GetEntry(index)->function(result, nullptr, nullptr, 0, nullptr);
    }

    // Loads and starts the game, runs a few frames, and checks that its
    // methods and statics work.
    void Run() {
        Load(game, kPinningGame);
        ASSERT_TRUE(Start());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Frame());
        EXPECT_EQ(LogText(), "3 3") << "the method and the static method both read p.k";
    }
};

// Every game change frees what the game before it pinned: the object count
// after each unload and while each run goes on is the same.
TEST_F(GameChangeTest, GameChangesKeepASteadyObjectCount) {
    std::vector<int32_t> running, unloaded;
    for (int pass = 0; pass < 5; ++pass) {
        SCOPED_TRACE(pass);
        Run();
        GC_CollectNow();
        running.push_back(ObjectTable_LiveCount());
        Unload();
        unloaded.push_back(ObjectTable_LiveCount());
    }
    for (size_t i = 1; i < running.size(); ++i) {
        EXPECT_EQ(running[i], running[0]) << "pass " << i;
        EXPECT_EQ(unloaded[i], unloaded[0]) << "pass " << i;
    }
}

// The method cached for a function index, the constructor's statics and the
// method they hold, the globals and what the instance held all go with the
// game; the next game makes its own and runs as the first did.
TEST_F(GameChangeTest, AGameChangeFreesThePreviousGamesMethodsAndStatics) {
    Run();
    CScriptObject* statics = PointStatics();
    ASSERT_NE(statics, nullptr);
    const CWeakRef* watched[] = {
        Watch(Member(GameData_GlobalObject(), "m")), Watch(statics),
        Watch(Member(statics, "describe")),          Watch(Member(GameData_GlobalObject(), "p")),
        Watch(Member(TheInstance(), "q")),           Watch(GameData_GlobalObject()),
    };
    for (const CWeakRef* w : watched) ASSERT_NE(w->m_target, nullptr);
    Unload();
    for (size_t i = 0; i < std::size(watched); ++i) EXPECT_EQ(watched[i]->m_target, nullptr) << "object " << i;

    // The next game makes statics of its own (the allocator may hand it the
    // old address, so the old statics are told apart by their weak ref).
    Run();
    EXPECT_NE(PointStatics(), nullptr);
    EXPECT_EQ(watched[1]->m_target, nullptr) << "the first game's statics stay freed";
    EXPECT_NE(TheInstance(), nullptr);
}

// A restart keeps the game (its statics and cached methods are still in
// use) but not the run before it: what the old instances held is freed and
// the object count stays the same restart after restart.
TEST_F(GameChangeTest, RestartsFreeTheRunBeforeThemAndKeepTheGame) {
    Run();
    CScriptObject* statics = PointStatics();
    const CWeakRef* kept = Watch(statics);
    const CWeakRef* method = Watch(Member(GameData_GlobalObject(), "m"));
    std::vector<int32_t> counts;
    for (int restart = 0; restart < 4; ++restart) {
        SCOPED_TRACE(restart);
        const CWeakRef* previousRun = Watch(Member(TheInstance(), "q"));
        ASSERT_NE(previousRun->m_target, nullptr);
        g_log.clear();
        Restart();
        ASSERT_TRUE(Frame()) << "the game goes on after the restart";
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(Frame());
        EXPECT_EQ(LogText(), "3 3");
        GC_CollectNow();
        EXPECT_EQ(previousRun->m_target, nullptr);
        // The test lets go of its own weak reference before counting.
        g_watched.pop_back();
        GC_CollectNow();
        counts.push_back(ObjectTable_LiveCount());
    }
    EXPECT_EQ(kept->m_target, statics);
    EXPECT_NE(method->m_target, nullptr);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[0]) << "restart " << i;
}

// The exception structs of runtime errors, each with a prototype of its own:
// a game that makes one every frame (t_error, as a caught error does) keeps
// a steady object count over restarts and game changes; the last one stays
// on the instance.
void T_Error(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Exception_Create(&result, "caught", "caught error", "c_step", 1, {});
}

TEST_F(GameChangeTest, CaughtErrorsOfARunGoWithIt) {
    int32_t index = -1;
    if (!Function_Find("t_error", &index)) Function_Add("t_error", T_Error, 0);
    const std::string erring = R"(
[code c_step]
call.i t_error(0)
pop.v.v self.$caught$

[object o]
event step 0 = c_step

[room r0]
instance o 0 0
)";
    std::vector<int32_t> counts;
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        Load(game, erring);
        ASSERT_TRUE(Start());
        for (int restart = 0; restart < 3; ++restart) {
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(Frame());
            ASSERT_NE(Member(TheInstance(), "caught"), nullptr);
            GC_CollectNow();
            counts.push_back(ObjectTable_LiveCount());
            Restart();
            ASSERT_TRUE(Frame());
        }
        Unload();
    }
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[0]) << "run " << i;
}

}  // namespace

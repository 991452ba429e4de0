/*
 * Gives each physics test its own room and world by filling global state in SetUp (hooks, builtin
 * table, collision pairs, error callback) and emptying it again in TearDown. Test code then
 * reaches the physics by the routes a script takes: Call and CallValue look a builtin up by name
 * and run it, while Read and Write go through the variable hooks. BindBox chains several such
 * calls to give an instance from Make a shape.
 */
#include "PhysicsTest.h"

#include "ScriptState.h"

#include "core/DebugOutput.h"
#include "gamedata/Objects.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

// Static because RecordRaised is a plain function with no fixture object to reach; SetUp clears it
// so that one test's errors don't show up in the next.
std::vector<std::string> PhysicsTest::raised;

namespace {
void RecordRaised(const ScriptErrorInfo& info) { PhysicsTest::raised.push_back(info.message); }
}  // namespace

void PhysicsTest::SetUp() {
    vtest::ResetScriptState(RecordRaised);
    raised.clear();
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    Physics_InstallHooks();
    Physics_RegisterBuiltins();
    GameSpeed_Set(60);
    g_CollisionPairSet.clear();
    room = Room_Create();
    g_CurrentRoom = room;
    world = new CPhysicsWorld(0.1f, 60);
    room->physicsWorldObject = world;
    g_PhysicsAssertHook = Physics_AssertIgnore;
}

void PhysicsTest::TearDown() {
    for (CInstance* i : instances) delete i;
    instances.clear();
    // The hook finds the world through the room, so it must run before Room_Delete and before
    // SubsystemHooks_Reset. The check skips it when the room no longer has a world.
    if (room->physicsWorldObject) g_PhysicsHooks.freeWorld(room);
    g_CurrentRoom = nullptr;
    Room_Delete(room);
    PhysicsFixture_FreeAll();
    g_CollisionPairSet.clear();
    SubsystemHooks_Reset();
    g_PhysicsAssertHook = Physics_AssertIgnore;
    FrameArena_EndFrame();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    VMServices_Reset();
    Error_ResetState();
    DebugOutput_ResetSinks();
}

// An unknown name fails the test but still returns undefined, so the test goes on. The arguments
// are freed here after the call; the result is the caller's to free.
RValue PhysicsTest::CallValue(const char* name, std::vector<RValue> args, CInstance* self, CInstance* other) {
    RValue result = RValue_MakeUndefined();
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    if (index < 0) return result;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, self, other ? other : self, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

double PhysicsTest::Call(const char* name, std::vector<RValue> args, CInstance* self, CInstance* other) {
    RValue r = CallValue(name, std::move(args), self, other);
    const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999 : r.real;
    RValue_Free(&r);
    return d;
}

CInstance* PhysicsTest::Make(float x, float y, int32_t objectIndex) {
    // Ids follow the list's length: the first instance gets 100000, the second 100001.
    auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(instances.size()), objectIndex, false);
    instances.push_back(i);
    return i;
}

int32_t PhysicsTest::BindBox(CInstance* inst, float hw, float hh, float density) {
    const double f = Call("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Num(f), Num(hw), Num(hh)});
    Call("physics_fixture_set_density", {Num(f), Num(density)});
    Call("physics_fixture_set_friction", {Num(f), Num(0.5)});
    const double bind = Call("physics_fixture_bind", {Num(f), Num(-1)}, inst);
    // The record is deleted once bound, so the number returned is the bind's result and not the
    // record's index.
    Call("physics_fixture_delete", {Num(f)});
    return static_cast<int32_t>(bind);
}

void PhysicsTest::Pair(int32_t a, int32_t b) {
    // The larger index goes into the high 32 bits, so the order of arguments doesn't matter:
    // Pair(1, 2) and Pair(2, 1) both insert 0x200000001.
    const uint64_t big = static_cast<uint64_t>(std::max(a, b)), small = static_cast<uint64_t>(std::min(a, b));
    g_CollisionPairSet.insert(big << 32 | small);
}

RValue PhysicsTest::Read(CInstance* inst, int32_t variable, int32_t index) {
    // A result still at -12345 shows that the hook wrote nothing.
    RValue out = RValue_MakeReal(-12345);
    g_PhysicsHooks.getVariable(inst, variable, index, &out);
    return out;
}

bool PhysicsTest::Write(CInstance* inst, int32_t variable, double value) {
    RValue v = RValue_MakeReal(value);
    return g_PhysicsHooks.setVariable(inst, variable, 0, &v);
}

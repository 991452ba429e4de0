// Creation back ends: variable structs (with methods bound to the struct),
// missing rooms, objects and layers, creation while a room change is
// pending, and large removals that rebuild the collision trees.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

using namespace rttest;

// Each test loads the same small game, starts it, drives the creation calls directly and then
// reads back the instance, the event log and the last error text. The log shows event order:
// Pre-Create writes P and Create writes C. Calls expected to end the game run inside
// vtest::EndsGame.
class CreationTest : public GameTest {};

// Both rooms are empty, so the active count of the current room is just what a test created. r1
// serves as the target of a pending room change.
const std::string kGame = LogCode("m_create", "C") + LogCode("m_pre", "P") + R"(
[object o_made]
event create = m_create
event precreate = m_pre

[room r0]
[room r1]
)";

// Only assigns the pointer; storing the value into a collected object is left to the caller.
RValue ObjectValue(CScriptObject* obj) {
    RValue v;
    v.obj = obj;
    v.flags = RVALUE_FLAGS_DEFAULT;
    v.kind = VALUE_OBJECT;
    return v;
}

TEST_F(CreationTest, VariableStructMembersAndBoundMethodsMoveToTheInstance) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    const int32_t hp = Variable_FindOrAddId("hp_test");
    const int32_t act = Variable_FindOrAddId("act_test");
    CScriptObject* vars = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    vars->SetMemberRealById(hp, 12);
    auto* method = new CScriptMethod();
    method->m_name = "act";
    {
        GCOwnerScope scope(method);
        // The method is bound to the struct that also holds it as a member, so creation has a self
        // reference to redirect to the new instance.
        RValue self = ObjectValue(vars);
        RValue_Copy(&method->m_boundSelf, &self);
    }
    RValue methodValue = ObjectValue(method);
    vars->SetMemberValueById(act, &methodValue);

    CInstance* inst = Instance_CreateDepth(0, 4, 5, 0, nullptr, vars);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(LogText(), "P C") << "Pre-Create, the struct's members, then Create";
    EXPECT_TRUE(inst->flags & INSTFLAG_CREATED);
    // Find returns the address of a slot that may itself be null, so both levels are checked
    // before the value is read.
    RValue** hpSlot = inst->m_members->Find(hp);
    ASSERT_TRUE(hpSlot && *hpSlot);
    EXPECT_EQ((*hpSlot)->real, 12);
    RValue** actSlot = inst->m_members->Find(act);
    ASSERT_TRUE(actSlot && *actSlot);
    ASSERT_EQ(RValue_GetKind(*actSlot), VALUE_OBJECT);
    auto* own = static_cast<CScriptMethod*>((*actSlot)->obj);
    EXPECT_NE(own, method) << "the instance holds its own copy";
    EXPECT_STREQ(own->m_name, "act");
    EXPECT_EQ(own->m_boundSelf.obj, inst);
    EXPECT_EQ(method->m_boundSelf.obj, inst) << "the struct's method is rebound too";
    CScriptObject::Recycle(vars, false);
}

TEST_F(CreationTest, MissingRoomObjectOrLayer) {
    Load(game, kGame);
    // Runs before Start, while there is no current room: the result is null and no error text is
    // left.
    EXPECT_EQ(Instance_CreateDepth(0, 0, 0, 0, nullptr, nullptr), nullptr) << "no room: silently nothing";
    EXPECT_STREQ(Error_LastText(), "");
    ASSERT_TRUE(Start());
    EXPECT_EQ(vtest::EndsGame([&] { Instance_CreateDepth(42, 0, 0, 0, nullptr, nullptr); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("Creating instance for non-existing object: 42"), std::string::npos);
    // Clearing the old text keeps the next search from matching an earlier message; headless is
    // set again after every reset.
    Error_ResetState();
    g_ErrorState.headless = true;
    // The object is checked before the layer.
    EXPECT_EQ(vtest::EndsGame([&] { Instance_CreateLayer(42, 0, 0, 3, nullptr, nullptr); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("Creating instance for non-existing object: 42"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    // Object 0 exists, so this call passes the object check and fails on the layer.
    EXPECT_EQ(vtest::EndsGame([&] { Instance_CreateLayer(0, 0, 0, 12345, nullptr, nullptr); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("instance_create_layer :: specified layer (12345) does not exist"),
              std::string::npos);
    // None of the failed calls may leave a half-made instance in the room.
    EXPECT_EQ(g_CurrentRoom->active.count, 0);
}

TEST_F(CreationTest, CreatedWhileARoomChangeIsPendingGetsVariablesButNoEvents) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    const int32_t hp = Variable_FindOrAddId("hp_test");
    CScriptObject* vars = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    vars->SetMemberRealById(hp, 3);
    // Set directly with no frame run afterwards, so the change to r1 stays pending during the
    // creation.
    g_PendingRoom = 1;
    g_log.clear();
    CInstance* inst = Instance_CreateDepth(0, 0, 0, 0, nullptr, vars);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(LogText(), "");
    // The flag is set even though neither event ran.
    EXPECT_TRUE(inst->flags & INSTFLAG_CREATED);
    EXPECT_NE(inst->m_members->Find(hp), nullptr);
    // Withdrawn so that the change is not still pending when the test ends.
    g_PendingRoom = PENDING_ROOM_NONE;
    CScriptObject::Recycle(vars, false);
}

TEST_F(CreationTest, OwnedBySequenceFlagsAndObjectChangeToTheSameType) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CScriptObject* owner = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CInstance* inst = Instance_CreateDepth(0, 0, 0, 0, owner, nullptr);
    ASSERT_NE(inst, nullptr);
    // Comparing with the whole mask requires all three bits (16, 17 and 23); a plain truth test
    // would pass with just one.
    EXPECT_EQ(inst->flags & 0x830000u, 0x830000u);
    EXPECT_EQ(inst->sequence_instance, owner);
    // Drops anything logged by the creation, so the next check sees only the change.
    g_log.clear();
    Instance_Change(inst, 0, true);
    EXPECT_EQ(LogText(), "") << "a change into its own type does nothing";
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(vtest::EndsGame([&] { Instance_Change(inst, 77, false); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("Asking to change into non-existing object: 77"), std::string::npos);
    // The link is cut before the owner is recycled, so the instance keeps no pointer to it.
    inst->sequence_instance = nullptr;
    CScriptObject::Recycle(owner, false);
}

// At namespace scope because the hook lambdas capture nothing and could not reach ordinary locals.
int g_treeClears = 0;
int g_treeResets = 0;

TEST_F(CreationTest, MoreThan250RemovalsRebuildTheTreesOnce) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    g_CollisionHooks.clearTrees = [] { ++g_treeClears; };
    g_CollisionHooks.resetTrees = [](bool) { ++g_treeResets; };
    // The two sides of the limit: 250 removals call neither hook, 251 call each hook once for the
    // whole batch.
    for (int count : {250, 251}) {
        g_treeClears = g_treeResets = 0;
        std::vector<CInstance*> made;
        for (int i = 0; i < count; ++i) made.push_back(Room_CreateInstanceAtDepth(0, 0, 0, 0));
        for (CInstance* inst : made) inst->Destroy();
        EXPECT_EQ(g_DestroyedInstanceCount, count);
        // Takes the destroyed instances off the active list and brings the pending count back to
        // 0.
        Room_RemoveDestroyedInstances();
        EXPECT_EQ(g_treeClears, count > 250 ? 1 : 0) << count;
        EXPECT_EQ(g_treeResets, count > 250 ? 1 : 0) << count;
        EXPECT_EQ(g_CurrentRoom->active.count, 0);
        EXPECT_EQ(g_DestroyedInstanceCount, 0);
    }
}

TEST_F(CreationTest, RemovingAnInstanceOfAnotherRoomLeavesThisRoomsLists) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CInstance* inst = Room_CreateInstanceAtDepth(0, 0, 0, 0);
    CRoom* other = Room_Create();
    // The instance belongs to the current room, so its active list must stay as it was, while the
    // id lookup and the object's list link are dropped.
    other->RemoveInstance(inst, false, false, true);
    EXPECT_EQ(g_CurrentRoom->active.count, 1);
    EXPECT_TRUE(g_CurrentRoom->active.Contains(inst));
    EXPECT_EQ(Instance_Find(inst->id), nullptr) << "the maps and sets still let it go";
    EXPECT_FALSE(inst->object_list_link);
    Room_Delete(other);
}

}  // namespace

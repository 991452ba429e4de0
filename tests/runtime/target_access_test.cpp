// Variables of other instances from script code: through `other`, an object
// index (its first active instance; writes reach every active instance of
// the object and its descendants), an instance id, a number held in a value
// and `all` (reads only: the interpreter refuses writes to it); reads and writes of targets that name nothing; the walk over a
// target's instances behind them.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "runtime/Deferred.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

using namespace rttest;

class TargetAccessTest : public GameTest {
protected:
    // Runs user event n of the reader (id 100004) with `other` as other.
    void User(int n, CInstance* other = nullptr) {
        CInstance* reader = Instance_Find(100004);
        ASSERT_NE(reader, nullptr);
        Instance_PerformEvent(reader, other ? other : reader, EV_OTHER, 10 + n);
    }
};

// A code entry that logs the value pushed by `push`.
std::string ReadCode(const std::string& name, const std::string& push) {
    return "[code " + name + "]\n" + push + "\ncall.i t_log_num(1)\npopz.v\n\n";
}

// A code entry that stores a number through `pop`.
std::string WriteCode(const std::string& name, int value, const std::string& pop) {
    return "[code " + name + "]\npush.i.e " + std::to_string(value) + "\n" + pop + "\n\n";
}

// Objects: o_a (0), o_child (1, parent o_a), o_reader (2), o_none (3, never
// placed). The o_child instance is placed before the o_a instances.
const std::string kGame = WriteCode("a_create", 10, "pop.v.i self.$hp$") +
                          WriteCode("child_create", 20, "pop.v.i self.$hp$") +
                          WriteCode("reader_create", 1, "pop.v.i self.$hp$") +
                          ReadCode("read_object", "push.v 0.$hp$") +
                          ReadCode("read_id", "push.v 3.$hp$ instance") +
                          ReadCode("read_other", "push.v other.$hp$") +
                          ReadCode("read_value", "push.i 100003\nconv.i.v\npush.v value.$hp$") +
                          ReadCode("read_all", "push.v all.$hp$") +
                          ReadCode("read_child", "push.v 1.$hp$") +
                          WriteCode("write_object", 7, "pop.v.i 0.$hp$") +
                          WriteCode("write_id", 8, "pop.v.i 1.$hp$ instance") +
                          WriteCode("write_other", 9, "pop.v.i other.$hp$") +
                          ReadCode("read_none", "push.v 3.$hp$") +
                          WriteCode("write_none", 4, "pop.v.i 3.$hp$") +
                          ReadCode("read_gone_id", "push.v 99.$hp$ instance") +
                          WriteCode("write_gone_id", 4, "pop.v.i 99.$hp$ instance") + R"(
[object o_a]
event create = a_create

[object o_child]
parent = o_a
event create = child_create

[object o_reader]
event create = reader_create
event other 10 = read_object
event other 11 = read_id
event other 12 = read_other
event other 13 = read_value
event other 14 = read_all
event other 15 = read_child
event other 16 = write_object
event other 17 = write_id
event other 18 = write_other
event other 20 = read_none
event other 21 = write_none
event other 22 = read_gone_id
event other 23 = write_gone_id

[object o_none]

[room r0]
instance o_child 0 0 id=100001
instance o_a 0 0 id=100002
instance o_a 0 0 id=100003
instance o_reader 0 0 id=100004
)";

double Hp(int32_t id) {
    CInstance* instance = Instance_Find(id);
    if (!instance || !instance->m_members) return -1;
    RValue** slot = instance->m_members->Find(Variable_FindOrAddId("hp"));
    return slot && *slot ? RValue_ToReal(*slot) : -1;
}

std::vector<double> AllHp() { return {Hp(100001), Hp(100002), Hp(100003), Hp(100004)}; }

const RValue kEight = RValue_MakeReal(8);

void SetHp(int32_t id, double value) {
    CInstance* instance = Instance_Find(id);
    ASSERT_NE(instance, nullptr);
    instance->SetMemberRealById(Variable_FindOrAddId("hp"), value);
}

TEST_F(TargetAccessTest, ReadsThroughAnObjectAnIdOtherAValueAndAll) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    ASSERT_STREQ(Object_GetName(0), "o_a");
    SetHp(100002, 11);
    SetHp(100003, 12);
    User(0);                           // o_a.hp: its own first instance, before the child's
    User(1);                           // (100003).hp
    User(2, Instance_Find(100001));    // other.hp
    User(3);                           // a number in a value names the instance
    User(4);                           // all.hp: the first active instance of the room
    User(5);                           // o_child.hp
    EXPECT_EQ(LogText(), "11 12 20 12 20 20");
    EXPECT_STREQ(Error_LastText(), "");
}

TEST_F(TargetAccessTest, WritesThroughAnObjectReachEveryInstanceOfItAndItsDescendants) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    EXPECT_EQ(AllHp(), (std::vector<double>{20, 10, 10, 1}));
    User(6);  // o_a.hp = 7
    EXPECT_EQ(AllHp(), (std::vector<double>{7, 7, 7, 1}));
    User(7);  // (100001).hp = 8
    EXPECT_EQ(AllHp(), (std::vector<double>{8, 7, 7, 1}));
    User(8, Instance_Find(100003));  // other.hp = 9
    EXPECT_EQ(AllHp(), (std::vector<double>{8, 7, 9, 1}));
    EXPECT_STREQ(Error_LastText(), "");
}

TEST_F(TargetAccessTest, DestroyedAndDeactivatedInstancesAreSkippedAndAnIdOfAnInactiveOneNamesNothing) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    SetHp(100002, 11);
    SetHp(100003, 12);
    Instance_Destroy(Instance_Find(100002));
    User(0);  // o_a.hp: 100002 is destroyed (still in the room this step)
    Instance_Find(100003)->Deactivate();
    User(0);  // then only the child is left
    EXPECT_EQ(LogText(), "12 20");
    User(6);  // o_a.hp = 7
    EXPECT_EQ(AllHp(), (std::vector<double>{7, 11, 12, 1}));
    EXPECT_STREQ(Error_LastText(), "");

    // (100003).hp of the deactivated instance names nothing.
    g_log.clear();
    {
        ErrorSuppressScope quiet;
        g_ErrorState.errorWhileSuppressed = false;
        User(1);
        EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
    }
    EXPECT_EQ(LogText(), "") << "the read failed";
    g_ErrorState.headless = true;
    User(7);  // (100001).hp = 8 still works; a write to the deactivated one fails
    EXPECT_EQ(vtest::EndsGame(
                  [&] { Variable_SetOfTarget(100003, Variable_FindOrAddId("hp"), ARRAY_INDEX_WHOLE_VALUE, &kEight); }),
              1);
    EXPECT_NE(std::string(Error_LastText()).find("Unable to find any instance for object index '100003'"),
              std::string::npos)
        << Error_LastText();
    EXPECT_EQ(AllHp(), (std::vector<double>{8, 11, 12, 1}));
}

TEST_F(TargetAccessTest, TargetsWithoutInstancesFailReadsAndRaiseOnWrites) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    // Reads: the interpreter's report ends the run; suppressed, it ends the
    // event's code. The variable layer sees no instance.
    for (int n : {10, 12}) {  // o_none.hp, (100099).hp
        SCOPED_TRACE(n);
        g_log.clear();
        ErrorSuppressScope quiet;
        g_ErrorState.errorWhileSuppressed = false;
        User(n);
        EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
        EXPECT_EQ(LogText(), "");
    }
    for (int32_t target : {3, 100099, 42}) {
        SCOPED_TRACE(target);
        RValue out = RValue_MakeUndefined();
        g_CurrentEvent.variableNotFound = false;
        EXPECT_FALSE(Variable_GetOfTarget(target, Variable_FindOrAddId("hp"), ARRAY_INDEX_WHOLE_VALUE, &out));
        EXPECT_TRUE(g_CurrentEvent.variableNotFound);
    }
    // Writes raise their errors and store nothing (a failed write in script
    // code then ends the run as well; suppressed, it ends the event's code).
    struct Case {
        int event;
        int32_t target;
        const char* message;
    };
    const Case cases[] = {
        {11, 3, "Unable to find any instance for object index '3' name 'o_none'"},  // o_none.hp = 4
        {13, 100099, "Unable to find any instance for object index '100099'"},       // (100099).hp = 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // A shown report aborts the game: every case starts afresh.
        Error_ResetState();
        g_PendingRoom = PENDING_ROOM_NONE;
        {
            ErrorSuppressScope quiet;
            g_ErrorState.errorWhileSuppressed = false;
            User(c.event);
            EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
        }
        g_ErrorState.headless = true;
        EXPECT_EQ(vtest::EndsGame([&] {
                      Variable_SetOfTarget(c.target, Variable_FindOrAddId("hp"), ARRAY_INDEX_WHOLE_VALUE, &kEight);
                  }),
                  1);
        EXPECT_NE(std::string(Error_LastText()).find(c.message), std::string::npos) << Error_LastText();
        EXPECT_EQ(AllHp(), (std::vector<double>{20, 10, 10, 1})) << "nothing was written";
    }
}

// ---- the walk behind the accesses ----

std::vector<int32_t> Targets(int32_t target) {
    std::vector<int32_t> ids;
    Instance_ForEachTarget(
        target,
        [](CInstance* instance, void* data) {
            static_cast<std::vector<int32_t>*>(data)->push_back(instance->id);
            return true;
        },
        &ids);
    return ids;
}

TEST_F(TargetAccessTest, AWalkMeetsEachInstanceOnceAndNotThoseCreatedMeanwhile) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100002, 100003, 100001})) << "own instances, then descendants'";
    EXPECT_EQ(Targets(1), (std::vector<int32_t>{100001}));
    EXPECT_EQ(Targets(TARGET_ALL), (std::vector<int32_t>{100001, 100002, 100003, 100004}));
    EXPECT_EQ(Targets(100004), (std::vector<int32_t>{100004}));
    for (int32_t nothing : {TARGET_SELF, TARGET_OTHER, TARGET_NOONE, TARGET_GLOBAL, 3, 42, 100099})
        EXPECT_EQ(Targets(nothing), std::vector<int32_t>{}) << nothing;

    // The child turns into o_a and the reader into o_child this step: both
    // are still listed under their old objects until the sub-tick.
    Instance_Change(Instance_Find(100001), 0, false);
    Instance_Change(Instance_Find(100004), 1, false);
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100002, 100003, 100001, 100004}));
    EXPECT_EQ(Targets(1), (std::vector<int32_t>{100001, 100004}));
    Frame_SubTick();
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100002, 100003, 100001, 100004}));
    EXPECT_EQ(Targets(1), (std::vector<int32_t>{100004}));

    // A visit that creates an instance of the walked object each time.
    int32_t visits = 0;
    Instance_ForEachTarget(
        0,
        [](CInstance*, void* data) {
            ++*static_cast<int32_t*>(data);
            Instance_CreateDepth(0, 0, 0, 0, nullptr, nullptr);
            return true;
        },
        &visits);
    EXPECT_EQ(visits, 4);
    EXPECT_EQ(Targets(0).size(), 8u);
}

TEST_F(TargetAccessTest, AnInstanceActivatedThisStepIsReachedThroughItsObject) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CInstance* a = Instance_Find(100002);
    a->Deactivate();
    Frame_SubTick();
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100003, 100001}));
    a->Activate();
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100003, 100001, 100002})) << "from the activation set";
    EXPECT_EQ(Targets(100002), (std::vector<int32_t>{100002}));
    Frame_SubTick();
    EXPECT_EQ(Targets(0), (std::vector<int32_t>{100003, 100002, 100001}));
}

TEST_F(TargetAccessTest, ErrorReportsNameTheObjectOfAnInstanceTarget) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    CInstance* reader = Instance_Find(100004);
    ASSERT_NE(reader, nullptr);
    const int32_t hp = Variable_FindId("hp");
    EXPECT_STREQ(Variable_TargetName(reader, reader, 0, hp), "o_a");
    EXPECT_STREQ(Variable_TargetName(reader, reader, -1, hp), "o_reader");
    EXPECT_STREQ(Variable_TargetName(reader, reader, 100001, hp), "o_child");
}

}  // namespace

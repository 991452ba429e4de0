// Instances created and destroyed while an event pass runs: the dispatch
// stamp keeps new instances out of the pass that made them, destroyed ones
// are skipped and removed at the sub-tick, and whole-room passes reach
// instances appended during the walk.
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "platform/Thread.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"

namespace {

using namespace rttest;

class PassTest : public GameTest {};

TEST_F(PassTest, InstancesCreatedInAStepWaitForTheNextPass) {
    Load(game, R"(
[code spawn]
push.s "S"
conv.s.v
call.i t_log(1)
popz.v
push.d 0
conv.d.v
call.i t_create(1)
popz.v

[object o_spawner]
event step = spawn

[room r0]
instance o_spawner 0 0 id=100001
)");
    ASSERT_TRUE(Start());
    const size_t expected[] = {1, 2, 4, 8};
    for (size_t frame = 0; frame < 4; ++frame) {
        g_log.clear();
        ASSERT_TRUE(Frame());
        EXPECT_EQ(g_log.size(), expected[frame]) << "frame " << frame;
    }
    EXPECT_EQ(g_CurrentRoom->active.count, 16);
    // New ids follow the highest one issued, without repeats.
    for (size_t i = 0; i < g_created.size(); ++i) EXPECT_EQ(g_created[i]->id, 100002 + static_cast<int32_t>(i));
    EXPECT_EQ(Instance_Find(100016), g_created.back());
}

TEST_F(PassTest, DestroyedInstancesAreSkippedAndRemovedAtTheEndOfThePass) {
    Load(game, R"(
[code kill]
push.s "K"
conv.s.v
call.i t_log(1)
popz.v
push.d 100003
conv.d.v
call.i t_destroy_id(1)
popz.v

[code victim]
push.s "V"
conv.s.v
call.i t_log(1)
popz.v

[code self_destroy]
push.s "D"
conv.s.v
call.i t_log(1)
popz.v
call.i t_destroy(0)
popz.v

[object o_killer]
event step = kill

[object o_victim]
event step = victim

[object o_self]
event step = self_destroy

[room r0]
instance o_killer 0 0 id=100001
instance o_victim 0 0 id=100002
instance o_victim 0 0 id=100003
instance o_self 0 0 id=100004
instance o_self 0 0 id=100005
instance o_self 0 0 id=100006
)");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Frame());
    // 100003 is destroyed before its turn and skipped; every self-destroying
    // instance runs exactly once although each leaves during the pass.
    EXPECT_EQ(LogText(), "K V D D D");
    EXPECT_EQ(g_CurrentRoom->active.count, 2);
    EXPECT_EQ(g_DestroyedInstanceCount, 0);
    EXPECT_EQ(Instance_Find(100003), nullptr);
    EXPECT_NE(Instance_Find(100002), nullptr);
    // Destroying the removed instance again is an error now: it is gone.
    g_log.clear();
    Frame();
    EXPECT_NE(std::string(Output()).find("not an instance"), std::string::npos);
}

TEST_F(PassTest, WholeRoomPassReachesInstancesAppendedDuringTheWalk) {
    Load(game, LogCode("o_start", "O") + R"(
[code r_start]
push.s "R"
conv.s.v
call.i t_log(1)
popz.v
push.d 1
conv.d.v
call.i t_create(1)
popz.v

[object o_room]
event other 4 = r_start

[object o_other]
event other 4 = o_start

[room r0]
instance o_room 0 0 id=100001
)");
    ASSERT_TRUE(Start());
    EXPECT_EQ(LogText(), "R O");
}

TEST_F(PassTest, ObjectChangeDuringAStepMovesTheInstanceAtTheSubTick) {
    Load(game, LogCode("b_step", "B") + CallCode("a_step", "t_change", 1) + R"(
[object o_a]
event step = a_step

[object o_b]
event step = b_step
depth = 7
solid = true

[room r0]
instance o_a 0 0 id=100001
)");
    ASSERT_TRUE(Start());
    CInstance* inst = Instance_Find(100001);
    ASSERT_TRUE(Frame());
    // Changed during o_a's turn; o_b's walk in the same pass uses o_b's own
    // list, which the instance joins only at the sub-tick.
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(inst->object_index, 1);
    EXPECT_EQ(inst->depth, 0) << "depth is kept";
    EXPECT_TRUE(inst->flags & INSTFLAG_SOLID);
    EXPECT_FALSE(inst->flags & INSTFLAG_OBJECT_CHANGE);
    EXPECT_EQ(inst->previous_object, nullptr);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(LogText(), "B");
}

}  // namespace

// The order of creation, room and game events across game start, a room
// switch with a persistent instance, and game end; instance destruction.
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "platform/Thread.h"
#include "runtime/Room.h"
#include "vm/VMServices.h"

namespace {

using namespace rttest;

// An object whose every creation, room, game and end event logs "<tag>.<event>".
std::string LoggingObject(const std::string& name, const std::string& tag, bool persistent) {
    std::string s;
    const char* events[][2] = {{"precreate", "precreate"}, {"create", "create"},       {"other 2", "gamestart"},
                               {"other 3", "gameend"},     {"other 4", "roomstart"},   {"other 5", "roomend"},
                               {"destroy", "destroy"},     {"cleanup", "cleanup"}};
    for (auto& e : events) s += LogCode(tag + "_" + e[1], tag + "." + e[1]);
    s += "[object " + name + "]\npersistent = " + (persistent ? "true" : "false") + "\n";
    for (auto& e : events) s += std::string("event ") + e[0] + " = " + tag + "_" + e[1] + "\n";
    return s + "\n";
}

class EventOrderTest : public GameTest {};

const std::string kTwoRooms = LoggingObject("o_a", "A", false) + LoggingObject("o_p", "P", true) +
                              LogCode("a_pre", "A.precode") + LogCode("a_inst", "A.instcode") +
                              LogCode("r0_code", "r0.code") + LogCode("r1_code", "r1.code") +
                              R"(
[room r0]
creation_code = r0_code
instance o_a 0 0 id=100001 code=a_inst pre_code=a_pre
instance o_p 0 0 id=100002

[room r1]
creation_code = r1_code
instance o_a 0 0 id=100003
)";

TEST_F(EventOrderTest, GameStartRoomSwitchAndGameEndRunEventsInOrder) {
    Load(game, kTwoRooms);
    ASSERT_TRUE(Start());
    EXPECT_EQ(LogText(),
              "A.precreate A.precode A.create A.instcode P.precreate P.create "
              "A.gamestart P.gamestart r0.code A.roomstart P.roomstart");

    g_log.clear();
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    // The persistent instance is carried: no creation events again, and it
    // joins the new room's list in front.
    EXPECT_EQ(LogText(), "A.roomend P.roomend A.cleanup A.precreate A.create r1.code P.roomstart A.roomstart");
    EXPECT_EQ(g_RoomIndexBuiltin, 1);

    g_log.clear();
    Game_RequestEnd();
    EXPECT_FALSE(Frame());
    EXPECT_EQ(LogText(), "P.roomend A.roomend P.gameend A.gameend P.cleanup A.cleanup");
    EXPECT_EQ(g_CurrentRoom, nullptr);
}

TEST_F(EventOrderTest, PersistentInstanceKeepsItsStateAcrossRooms) {
    Load(game, kTwoRooms);
    ASSERT_TRUE(Start());
    CInstance* p = Instance_Find(100002);
    ASSERT_NE(p, nullptr);
    p->x = 123;
    p->alarm[3] = 7;
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Instance_Find(100002), p);
    EXPECT_EQ(p->x, 123);
    EXPECT_EQ(p->alarm[3], 7);
    EXPECT_EQ(Instance_Find(100001), nullptr) << "the first room's instance left with its room";
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom->active.count, 2);

    // Back in the first room, whose placement of the same id is skipped: the
    // carried instance is not made twice and gets no creation events.
    g_log.clear();
    Room_Goto(0);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Instance_Find(100002), p);
    EXPECT_EQ(LogText(), "P.roomend A.roomend A.cleanup A.precreate A.precode A.create A.instcode r0.code P.roomstart A.roomstart");
    EXPECT_EQ(g_CurrentRoom->active.count, 2);
}

TEST_F(EventOrderTest, GotoSameRoomRebuildsANonPersistentRoom) {
    Load(game, kTwoRooms);
    ASSERT_TRUE(Start());
    CInstance* first = Instance_Find(100001);
    g_log.clear();
    Room_Goto(0);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(LogText(),
              "A.roomend P.roomend A.cleanup A.precreate A.precode A.create A.instcode r0.code P.roomstart A.roomstart");
    CInstance* again = Instance_Find(100001);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first) << "a new instance is made from the resource";
}

TEST_F(EventOrderTest, RestartEndsTheGameAndStartsTheFirstRoomAgain) {
    Load(game, kTwoRooms);
    ASSERT_TRUE(Start());
    Room_Goto(1);
    ASSERT_TRUE(Frame());
    g_log.clear();
    g_PendingRoom = PENDING_ROOM_RESTART;
    ASSERT_TRUE(Frame());
    // Game End and Clean Up of the persistent instance; then the first room
    // starts with Game Start, the persistent instance made again.
    EXPECT_EQ(LogText(),
              "P.roomend A.roomend P.gameend A.gameend P.cleanup A.cleanup "
              "A.precreate A.precode A.create A.instcode P.precreate P.create "
              "A.gamestart P.gamestart r0.code A.roomstart P.roomstart");
    EXPECT_EQ(g_RoomIndexBuiltin, 0);
}

TEST_F(EventOrderTest, DestroyRunsDestroyAndCleanUpOnceAndRemovesAtTheSubTick) {
    Load(game, kTwoRooms);
    ASSERT_TRUE(Start());
    CInstance* a = Instance_Find(100001);
    ASSERT_NE(a, nullptr);
    g_log.clear();
    a->Destroy();
    a->Destroy();
    EXPECT_EQ(LogText(), "A.destroy A.cleanup");
    EXPECT_TRUE(a->flags & INSTFLAG_DESTROYED);
    EXPECT_EQ(Instance_Find(100001), a) << "stays until the removal pass";
    Room_RemoveDestroyedInstances();
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(g_CurrentRoom->active.count, 1);
    EXPECT_FALSE(InstanceRoots_Contains(a));
}

const std::string kEnder = LogCode("l_create", "L.create") + LogCode("l_roomstart", "L.roomstart") +
                           LogCode("k_create", "K.create") + LogCode("k_roomstart", "K.roomstart") +
                           R"(
[code e_create_goto]
push.s "E.create"
conv.s.v
call.i t_log(1)
popz.v
push.d 1
conv.d.v
call.i room_goto(1)
popz.v

[object o_goer]
event create = e_create_goto
event other 4 = l_roomstart

[object o_late]
event create = l_create
event other 4 = l_roomstart

[object o_keep]
persistent = true
event create = k_create
event other 4 = k_roomstart

[room r0]
instance o_goer 0 0 id=100001
instance o_late 0 0 id=100002
instance o_keep 0 0 id=100003

[room r1]
)";

TEST_F(EventOrderTest, RoomGotoInACreateEventLetsOnlyPersistentInstancesRunTheirCreate) {
    Load(game, kEnder);
    // The room requested during the first room's start is entered at once;
    // the persistent instance travels with its Room Start in the new room.
    ASSERT_TRUE(Start());
    EXPECT_EQ(LogText(), "E.create K.create K.roomstart");
    EXPECT_EQ(g_RoomIndexBuiltin, 1);
    EXPECT_NE(Instance_Find(100003), nullptr);
    EXPECT_EQ(Instance_Find(100002), nullptr);
}

}  // namespace

// Event dispatch: the depth limit, the rules for instances while a room
// change is pending, Clean Up of uncreated instances, dispatch on objects
// that are not instances, the event globals and the event names.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include "RuntimeTestSupport.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/VMServices.h"

namespace {

using namespace rttest;

// Checks which events a dispatch delivers, refuses or turns into an error, and what it leaves in
// the global state. A typical test loads a game written as text, starts it, finds an instance by
// the id its room gives it, and dispatches to it; the event code appends to g_log, so the log
// shows what ran and in what order. Starting a game can log creation events too, hence the
// clearing before a dispatch. g_PendingRoom, g_CurrentEvent and the error state are globals that
// outlive one dispatch. The name and key tests at the end need no game.
class DispatchTest : public GameTest {};

// The event logs "U" before it performs itself again, so the log holds one entry for each level
// that was entered and none for a refused one.
const std::string kRecursive = R"(
[code self_again]
push.s "U"
conv.s.v
call.i t_log(1)
popz.v
call.i t_recurse(0)
popz.v

[object o_loop]
event other 10 = self_again

[room r0]
instance o_loop 0 0 id=100001
)";

TEST_F(DispatchTest, RecursionStopsAt32LevelsWithTheDepthMessage) {
    Load(game, kRecursive);
    ASSERT_TRUE(Start());
    CInstance* inst = Instance_Find(100001);
    ASSERT_NE(inst, nullptr);
    // The refused 33rd level is an error that nothing catches: the game ends.
    EXPECT_EQ(vtest::EndsGame([&] { PerformEvent(inst, inst, inst->object_index, EV_OTHER, 10); }), 1);
    // The call from the test is level 1, and the t_recurse of level 32 is the one refused, before
    // any code of a 33rd level could log.
    EXPECT_EQ(g_log.size(), 32u);
    EXPECT_NE(std::string(Error_LastText()).find(
                  "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
              std::string::npos)
        << Error_LastText();
    // The error leaves through 32 nested dispatches, and each has to take its level back. A level
    // left behind would make the second dispatch below log fewer than 32 entries.
    EXPECT_EQ(Event_Depth(), 0) << "the depth is balanced after the refused call";
    // The limit is per nesting, not a running total: a second dispatch runs
    // the full 32 levels again.
    g_log.clear();
    EXPECT_EQ(vtest::EndsGame([&] { PerformEvent(inst, inst, inst->object_index, EV_OTHER, 10); }), 1);
    EXPECT_EQ(g_log.size(), 32u);
}

// Builds an object whose events log the tag followed by the event type number: tag "N" logs "N3"
// for Step. The tag also names the code entries, so two objects in one game need different tags.
std::string AllTypesObject(const std::string& name, const std::string& tag, bool persistent) {
    std::string s;
    const char* events[][2] = {{"create", "0"}, {"destroy", "1"},   {"alarm 0", "2"}, {"step", "3"},
                               {"other 10", "7"}, {"draw", "8"}, {"precreate", "14"}, {"cleanup", "12"}};
    for (auto& e : events) s += LogCode(tag + "_" + e[1], tag + e[1]);
    s += "[object " + name + "]\npersistent = " + (persistent ? "true" : "false") + "\n";
    for (auto& e : events) s += std::string("event ") + e[0] + " = " + tag + "_" + e[1] + "\n";
    return s + "\n";
}

TEST_F(DispatchTest, PendingRoomChangeFiltersEventsByPersistence) {
    Load(game, AllTypesObject("o_n", "N", false) + AllTypesObject("o_p", "P", true) + R"(
[room r0]
instance o_n 0 0 id=100001
instance o_p 0 0 id=100002
[room r1]
)");
    ASSERT_TRUE(Start());
    CInstance* n = Instance_Find(100001);
    CInstance* p = Instance_Find(100002);
    ASSERT_TRUE(n && p);
    // Set directly, and no frame is run, so the change stays pending and both instances stay in r0
    // throughout.
    g_PendingRoom = 1;
    struct Case {
        int type, subtype;
        bool persistentGets;
    } cases[] = {{0, 0, true}, {1, 0, true}, {2, 0, true}, {3, 0, false}, {7, 10, true}, {8, 0, false}, {14, 0, true}};
    // The persistent instance is refused only Step (3) and Draw (8); the other one is refused
    // every type in the table. Clean Up (12) follows a different rule and is checked after the
    // loop.
    for (const Case& c : cases) {
        g_log.clear();
        EXPECT_FALSE(n->PerformEvent(n, n->object_index, c.type, c.subtype, false)) << "type " << c.type;
        EXPECT_EQ(p->PerformEvent(p, p->object_index, c.type, c.subtype, false), c.persistentGets) << "type " << c.type;
        // The log covers both calls above, so "P2" alone also proves that the refused instance ran
        // nothing.
        EXPECT_EQ(LogText(), c.persistentGets ? "P" + std::to_string(c.type) : "") << "type " << c.type;
        // Forced dispatch ignores the filter.
        g_log.clear();
        EXPECT_TRUE(n->PerformEvent(n, n->object_index, c.type, c.subtype, true));
        EXPECT_EQ(LogText(), "N" + std::to_string(c.type));
    }
    // Clean Up is not filtered by the pending change, only by creation.
    g_log.clear();
    EXPECT_TRUE(n->PerformEvent(n, n->object_index, EV_CLEANUP, 0, false));
    EXPECT_EQ(LogText(), "N12");
    g_PendingRoom = PENDING_ROOM_NONE;
    // Whole-room passes do nothing while a change is pending.
    g_PendingRoom = 1;
    g_log.clear();
    // Both objects have a Step event, so an empty log means that even the persistent instance was
    // passed over.
    Instance_PerformEventAll(EV_STEP, 0);
    EXPECT_EQ(LogText(), "");
    g_PendingRoom = PENDING_ROOM_NONE;
}

TEST_F(DispatchTest, CleanUpIsRefusedForAnInstanceWhoseCreateNeverRan) {
    Load(game, AllTypesObject("o_n", "N", false) + "[room r0]\ninstance o_n 0 0 id=100001\n");
    ASSERT_TRUE(Start());
    CInstance* n = Instance_Find(100001);
    // Start has already run Create, so clearing the flag is what makes the instance count as never
    // created.
    n->flags &= ~INSTFLAG_CREATED;
    g_log.clear();
    EXPECT_FALSE(Instance_PerformEvent(n, n, EV_CLEANUP, 0));
    // Destroy still runs its Destroy event, but no Clean Up.
    n->Destroy();
    // The log was not cleared after the refused Clean Up, so this covers both calls: neither
    // logged "N12".
    EXPECT_EQ(LogText(), "N1");
}

TEST_F(DispatchTest, DispatchOnANonInstanceRaisesAndTouchesNothing) {
    Load(game, AllTypesObject("o_n", "N", false) + "[room r0]\ninstance o_n 0 0 id=100001\n");
    ASSERT_TRUE(Start());
    CScriptObject* plain = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_NE(plain, nullptr);
    // The cast satisfies the compiler only; the object is still of struct kind, which the runtime
    // has to find out for itself.
    auto* fake = reinterpret_cast<CInstance*>(plain);
    g_log.clear();
    EXPECT_EQ(vtest::EndsGame([&] { Instance_PerformEvent(fake, fake, EV_CREATE, 0); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("Attempt to dispatch event on non-instance object"), std::string::npos);
    EXPECT_EQ(LogText(), "");
    Error_ResetState();
    // Set again after the reset, so the next error is raised in headless mode whatever the reset
    // does to the flag.
    g_ErrorState.headless = true;
    EXPECT_EQ(vtest::EndsGame([&] { Instance_Destroy(fake); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("not an instance"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(vtest::EndsGame([&] { Instance_Change(fake, 0, true); }), 1);
    EXPECT_NE(std::string(Error_LastText()).find("not an instance"), std::string::npos);
    EXPECT_EQ(LogText(), "");
    CScriptObject::Recycle(plain, false);
}

TEST_F(DispatchTest, EventGlobalsNameTheDefiningParentAndAreRestored) {
    Load(game, CallCode("globals", "t_log_globals") + R"(
[object o_parent]
event other 11 = globals

[object o_child]
parent = o_parent

[room r0]
instance o_child 0 0 id=100001
)");
    ASSERT_TRUE(Start());
    CInstance* child = Instance_Find(100001);
    // Objects are numbered in the order of their sections: o_parent is 0 and o_child is 1.
    ASSERT_EQ(child->object_index, 1);
    // Values that the dispatch itself would not set, so restoring them cannot be mistaken for
    // clearing them or for leaving 7, 11 and 0 behind.
    g_CurrentEvent.eventType = 55;
    g_CurrentEvent.eventNumber = 66;
    g_CurrentEvent.objectIndex = 77;
    g_log.clear();
    EXPECT_TRUE(Instance_PerformEvent(child, child, EV_OTHER, 11));
    // Type 7, number 11, object 0: the event belongs to the parent, although the instance is of
    // object 1.
    EXPECT_EQ(LogText(), "7/11/0");
    EXPECT_EQ(g_CurrentEvent.eventType, 55);
    EXPECT_EQ(g_CurrentEvent.eventNumber, 66);
    EXPECT_EQ(g_CurrentEvent.objectIndex, 77);
}

TEST(EventNames, CurrentNameFollowsTheEventGlobals) {
    struct Case {
        int type, number;
        const char* text;
    } cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"},
        {5, 65, "Keyboard Event for A-key Key"},
        {6, 17, "Mouse Event for Joystick 1 Right"},
        {6, 40, "Mouse Event for Joystick 2 Button 5"},
        {6, 57, "Mouse Event for Glob Right Released"},
        {7, 12, "Other Event: User Defined 2"},
        {7, 44, "Other Event: Outside View 4"},
        {7, 59, "Other Event: <unknown>"},
        {7, 62, "Async Event: HTTP"},
        {7, 65, "Async Event: <unknown>"},
        {9, 112, "Key Press Event for F1 Key"},
        {10, 98, "Key Release Event for Keypad-2 Key"},
        {12, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
        {100000, 5, "<Unknown Event>"},
        {-2, -1, "<Unknown Event>"},
    };
    const CurrentEventState saved = g_CurrentEvent;
    for (const Case& c : cases) {
        g_CurrentEvent.eventType = c.type;
        g_CurrentEvent.eventNumber = c.number;
        // Compares the exact text, including the leading space of " Step Event1".
        EXPECT_STREQ(Event_CurrentName(), c.text) << c.type << "/" << c.number;
    }
    g_CurrentEvent = saved;
}

// Letter and digit keys use their character codes (48 is "0", 90 is "Z"), and the keypad digits
// start at 96. Codes in a gap, such as 108, or past the table, such as 300, give "<unknown>"
// rather than a null pointer.
TEST(EventNames, KeyNames) {
    struct Case {
        int key;
        const char* text;
    } cases[] = {{0, "<no key>"}, {1, "<any key>"}, {13, "<Enter>"}, {48, "0-key"}, {90, "Z-key"},
                 {96, "Keypad-0"}, {106, "Keypad *"}, {108, "<unknown>"}, {123, "F12"}, {7, "<unknown>"}, {300, "<unknown>"}};
    for (const Case& c : cases) EXPECT_STREQ(Event_KeyName(c.key), c.text) << c.key;
}

// The type stays in the high half whatever the subtype's sign, and both come
// back out of the key.
TEST(EventKeys, TypeHighSubtypeLow) {
    EXPECT_EQ(EventKey_Make(7, 4), (int64_t{7} << 32) | 4);
    // The subtype must be cut to 32 bits before it is combined: a sign-extended -1 would fill the
    // high half with ones and lose the 7.
    EXPECT_EQ(EventKey_Make(7, -1), (int64_t{7} << 32) | 0xFFFFFFFF);
    EXPECT_EQ(EventKey_Type(EventKey_Make(7, -1)), 7);
    // The low half has to be read back as a signed 32-bit value, or this would give 4294967295.
    EXPECT_EQ(EventKey_Subtype(EventKey_Make(7, -1)), -1);
    EXPECT_EQ(EventKey_Type(EventKey_Make(-2, 3)), -2);
}

}  // namespace

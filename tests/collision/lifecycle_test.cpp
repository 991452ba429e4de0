// The lifecycle and activation builtins on built games: the events that
// creation, copying, change and destruction run and their order, what each
// builtin selects, and activation by object, by region and of everything.
#include <gtest/gtest.h>

#include <algorithm>

#include "CollisionGame.h"
#include "collision/InstanceLifecycle.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "layers/LayersModule.h"
#include "runtime/Events.h"
#include "runtime/GameRun.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"

using namespace coltest;
using rttest::LogCode;
using rttest::LogText;

namespace {

// Script error messages recorded since the last clear. It stands at namespace scope because the
// throw hook is a plain function pointer: the lambda that Start installs there can capture
// nothing, so it needs a global to write to.
std::vector<std::string> g_raised;

RValue Num(double v) { return RValue_MakeReal(v); }
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}
// Calls a builtin as a script does and releases the arguments afterwards.
RValue Do(const char* name, CInstance* self, std::vector<RValue> args) {
    // The result is taken before the arguments are released. The vector comes in by value, so a
    // caller builds fresh arguments for each call and must not use an RValue again after passing
    // it here.
    const RValue r = Call(name, self, args);
    for (RValue& v : args) RValue_Free(&v);
    return r;
}

// Objects whose creation and removal events log "<tag>.<event>".
std::string LoggingObject(const std::string& name, const std::string& tag, const std::string& extra = "") {
    // Each pair holds the builder's event key and the suffix used for both the code entry and the
    // log text, so the two loops below agree on names. With tag "A", the first pair gives a code
    // entry A_precreate that logs "A.precreate", and the object line "event precreate =
    // A_precreate".
    const char* events[][2] = {
        {"precreate", "precreate"}, {"create", "create"}, {"destroy", "destroy"}, {"cleanup", "cleanup"}};
    std::string s;
    for (auto& e : events) s += LogCode(tag + "_" + e[1], tag + "." + e[1]);
    s += "[object " + name + "]\nsprite = 0\n" + extra;
    for (auto& e : events) s += std::string("event ") + e[0] + " = " + tag + "_" + e[1] + "\n";
    return s + "\n";
}

// The instances stand 100 pixels apart with boxes 16 wide, so a point such as (105, 5) meets
// 100002 alone. o_child has o_a as parent but events of its own: selecting o_a takes 100004 too,
// yet it logs C and not A. The tests rely on these positions and ids, and on o_a being object 0.
const std::string kGame =
    LoggingObject("o_a", "A") + LoggingObject("o_b", "B") + LoggingObject("o_child", "C", "parent = o_a\n") + R"(
[room r0]
layer Front type=instances depth=-10
layer Instances type=instances depth=0
instance o_a 0 0 id=100001 layer=Instances
instance o_a 100 0 id=100002 layer=Instances
instance o_b 200 0 id=100003 layer=Instances
instance o_child 300 0 id=100004 layer=Instances
)";

int32_t IdOf(const RValue& r) {
    // The mask drops flag bits from the kind before it is compared. This is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(r.kind & RVALUE_KIND_MASK, uint32_t(VALUE_REF));
    return Ref_Index(&r);
}

// Ids of the instances whose flags say active, in either room list (the
// lists follow at the next sub-tick), sorted.
std::vector<int32_t> ActiveIds() {
    std::vector<int32_t> ids;
    for (const RoomInstanceList* list : {&g_CurrentRoom->active, &g_CurrentRoom->inactive})
        for (CInstance* i = list->head; i; i = i->room_list_next)
            if (!i->IsDestroyed() && !i->IsDeactivated()) ids.push_back(i->id);
    // Walking one list after the other does not give id order, so the sort lets tests compare with
    // ascending literals whichever list an instance is in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void InstallWithLifecycle() {
    // Registers the lifecycle builtins once per process, while the collision setup and the layers
    // module below are installed on every call.
    static bool registered = false;
    if (!registered) {
        registered = true;
        Lifecycle_RegisterBuiltins();
    }
    coltest::Install();
    Runtime_InstallModule(g_LayersModule);
}

class LifecycleTest : public CollisionGameTest {
protected:
    void SetUp() override {
        CollisionGameTest::SetUp();
        // Set after the base SetUp, so that this installer is the one left in place, and before a
        // test calls Start, which runs the game.
        rttest::g_installSubsystems = InstallWithLifecycle;
    }
    // Each test calls this once, first. A second call would save the recording hook as the one to
    // restore, and TearDown would then leave the recorder installed.
    void Start() {
        Run(kGame);
        // Drops what the room's own four instances logged while starting, so a test sees only the
        // events of its own calls.
        rttest::g_log.clear();
        g_raised.clear();
        savedThrow = g_VMExceptionHooks.throwScriptError;
        // The recorder returns instead of throwing, so a builtin carries on after reporting an
        // error and its result can be checked as well.
        g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { g_raised.push_back(info.message); };
    }
    void TearDown() override {
        // Later tests of the same program raise through the usual thrower.
        if (savedThrow) g_VMExceptionHooks.throwScriptError = savedThrow;
        CollisionGameTest::TearDown();
    }
    // Null until Start saves the hook; TearDown then has nothing to put back.
    void (*savedThrow)(const ScriptErrorInfo&) = nullptr;
    // The messages raised since the last clear, joined by " | ".
    static std::string Raised() {
        std::string all;
        // A single message comes out without a separator, so comparing the result with one message
        // also proves that it was raised exactly once.
        for (const std::string& m : g_raised) all += (all.empty() ? "" : " | ") + m;
        return all;
    }
    static int32_t Object(const char* name) {
        // Ids without an object are skipped before their name is read. The name must be one from
        // kGame: the -1 for an unknown name is itself a target, meaning self, in calls such as
        // position_meeting.
        for (int32_t i = 0; i < g_ObjectCount; ++i)
            if (Object_Find(i) && std::string(Object_GetName(i)) == name) return i;
        return -1;
    }
};

TEST_F(LifecycleTest, CreateRunsPreCreateThenCreateAndAnswersTheReference) {
    Start();
    CInstance* a = Instance_Find(100001);
    const RValue made = Do("instance_create_depth", a, {Num(5), Num(6), Num(-3), Num(Object("o_b"))});
    EXPECT_EQ(LogText(), "B.precreate B.create");
    CInstance* b = Instance_Find(IdOf(made));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->x, 5);
    EXPECT_EQ(b->depth, -3);

    rttest::g_log.clear();
    // The last argument is object 0, which is o_a, hence the A events below.
    const RValue layered = Do("instance_create_layer", a, {Num(1), Num(2), Text("fRoNt"), Num(0)});
    EXPECT_EQ(LogText(), "A.precreate A.create") << "the layer name matches ignoring case";
    ASSERT_NE(Instance_Find(IdOf(layered)), nullptr);
}

TEST_F(LifecycleTest, CreationArgumentErrors) {
    Start();
    CInstance* a = Instance_Find(100001);
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        int32_t id;
        const char* message;
    };
    // Too few arguments answer a reference with index -1, while a layer or object that cannot be
    // found answers REF_INDEX_NO_INSTANCE.
    const Case cases[] = {
        {"instance_create_depth", {Num(0), Num(0), Num(0)}, -1, "Insufficient arguments for instance_create_depth"},
        {"instance_create_layer", {Num(0), Num(0), Num(0)}, -1, "Insufficient arguments for instance_create_layer"},
        {"instance_create_layer",
         {Num(0), Num(0), Text("nowhere"), Num(0)},
         REF_INDEX_NO_INSTANCE,
         "instance_create_layer :: specified layer \"nowhere\" does not exist"},
        {"instance_create_layer",
         {Num(0), Num(0), Text("Front"), Num(77)},
         REF_INDEX_NO_INSTANCE,
         "Creating instance for non-existing object: 77"},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        std::vector<RValue> args = c.args;
        const RValue r = Do(c.builtin, a, args);
        EXPECT_EQ(IdOf(r), c.id) << c.message;
        EXPECT_EQ(Raised(), c.message);
    }
    // The log is not cleared inside the loop, so this one check covers all the cases.
    EXPECT_EQ(LogText(), "") << "nothing was created";

    // A fifth argument that is not a struct is reported and the creation goes on without it.
    g_raised.clear();
    const RValue r = Do("instance_create_depth", a, {Num(0), Num(0), Num(0), Num(0), Num(5)});
    EXPECT_EQ(Raised(), "argument 5 needs to be a struct");
    EXPECT_NE(Instance_Find(IdOf(r)), nullptr);
}

TEST_F(LifecycleTest, CopyTakesANewIdAndRunsEventsOnlyWhenAsked) {
    Start();
    CInstance* a = Instance_Find(100002);
    // Values a fresh instance would not be expected to have, so finding them on the copy shows
    // that the state was carried over.
    a->speed = 3;
    a->alarm[2] = 9;
    const RValue quiet = Do("instance_copy", a, {Num(0)});
    EXPECT_EQ(LogText(), "") << "no Pre-Create or Create event";
    CInstance* q = Instance_Find(IdOf(quiet));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, a);
    EXPECT_GT(q->id, 100004);
    EXPECT_EQ(q->x, 100);
    EXPECT_EQ(q->speed, 3);
    EXPECT_EQ(q->alarm[2], 9);
    EXPECT_TRUE(q->flags & INSTFLAG_CREATED) << "the created mark comes with the flags";
    EXPECT_EQ(Instance_Find(100002), a) << "the source keeps its id";

    // The copy is found by the collision queries at its own place.
    const RValue hit = Do("instance_position", a, {Num(105), Num(5), Num(q->id)});
    // Source and copy both lie at x 100, so the query names the copy's id; a hit on the source
    // could not pass for it.
    EXPECT_EQ(IdOf(hit), q->id);

    const RValue loud = Do("instance_copy", a, {Num(1)});
    // The log needs no clearing first, since the quiet copy was shown to leave it empty.
    EXPECT_EQ(LogText(), "A.precreate A.create");
    EXPECT_NE(IdOf(loud), IdOf(quiet));
}

TEST_F(LifecycleTest, DestroyEventsByTargetForm) {
    Start();
    CInstance* a = Instance_Find(100001);
    // No argument: self, with its events.
    Do("instance_destroy", a, {});
    EXPECT_EQ(LogText(), "A.destroy A.cleanup");
    // Destruction only marks the instance for now: the pointer stays usable, and a goes on serving
    // as self in the calls below.
    EXPECT_TRUE(a->IsDestroyed());

    // An id without events: only the Clean Up event.
    rttest::g_log.clear();
    Do("instance_destroy", a, {Num(100003), Num(0)});
    EXPECT_EQ(LogText(), "B.cleanup");
    EXPECT_TRUE(Instance_Find(100003)->IsDestroyed());

    // An object: every instance of it and of its children.
    rttest::g_log.clear();
    // Of the three instances this selects, 100001 is already destroyed, so 100002 logs the A pair
    // and 100004 the C pair.
    Do("instance_destroy", a, {Num(Object("o_a"))});
    EXPECT_EQ(LogText(), "A.destroy A.cleanup C.destroy C.cleanup") << "the destroyed one is not met again";
    ASSERT_TRUE(rttest::Frame());
    EXPECT_TRUE(ActiveIds().empty());
}

TEST_F(LifecycleTest, ChangeNeedsTheGameOptionAndAnInstance) {
    Start();
    CInstance* a = Instance_Find(100001);
    // With 1 as the second argument the old object's removal events run before the new object's
    // creation events. The instance itself stays, and only its object changes.
    Do("instance_change", a, {Num(Object("o_b")), Num(1)});
    EXPECT_EQ(LogText(), "A.destroy A.cleanup B.precreate B.create");
    EXPECT_EQ(a->object_index, Object("o_b"));

    rttest::g_log.clear();
    // position_change turns what lies at the point, without events.
    Do("position_change", a, {Num(105), Num(5), Num(Object("o_b")), Num(0)});
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(Instance_Find(100002)->object_index, Object("o_b"));

    g_GameOptions.instanceChangeAllowed = false;
    g_raised.clear();
    Do("instance_change", Instance_Find(100004), {Num(Object("o_a")), Num(1)});
    EXPECT_EQ(Raised(), "Calling instance_change when it is marked as deprecated");
    EXPECT_EQ(Instance_Find(100004)->object_index, Object("o_child"));
    // The option is a global that outlives this test. The checks above are EXPECTs, which do not
    // return on failure, so this line is still reached.
    g_GameOptions.instanceChangeAllowed = true;
}

TEST_F(LifecycleTest, PositionBuiltins) {
    Start();
    CInstance* a = Instance_Find(100001);
    // 250 falls in the gap between the boxes 200..216 and 300..316, while 205 lies on 100003.
    EXPECT_EQ(Do("position_empty", a, {Num(250), Num(5)}).real, 1);
    EXPECT_EQ(Do("position_empty", a, {Num(205), Num(5)}).real, 0);
    EXPECT_EQ(Do("position_meeting", a, {Num(205), Num(5), Num(Object("o_b"))}).real, 1);
    EXPECT_EQ(Do("position_meeting", a, {Num(305), Num(5), Num(Object("o_a"))}).real, 1) << "a child counts";
    EXPECT_EQ(Do("position_meeting", a, {Num(205), Num(5), Num(Object("o_a"))}).real, 0);
    EXPECT_EQ(Do("position_meeting", a, {Num(5), Num(5), Num(-1)}).real, 1) << "self";
    EXPECT_EQ(Do("position_meeting", a, {Num(105), Num(5), Num(100002)}).real, 1) << "an id";
    // 100003 in collision space 1: position_empty of a space-0 caller no
    // longer sees it, position_meeting still does.
    Instance_Find(100003)->flags |= INSTFLAG_UI_LAYER;
    EXPECT_EQ(Do("position_empty", a, {Num(205), Num(5)}).real, 1);
    EXPECT_EQ(Do("position_meeting", a, {Num(205), Num(5), Num(-3)}).real, 1);
    Instance_Find(100003)->flags &= ~INSTFLAG_UI_LAYER;
    Do("position_destroy", a, {Num(105), Num(5)});
    EXPECT_EQ(LogText(), "A.destroy A.cleanup");
    EXPECT_TRUE(Instance_Find(100002)->IsDestroyed());
    // The n-th active instance.
    EXPECT_EQ(IdOf(Do("instance_id_get", a, {Num(2)})), 100003);
    // 9 is beyond the room's four instances, which answers the no-instance reference and not an
    // error.
    EXPECT_EQ(IdOf(Do("instance_id_get", a, {Num(9)})), REF_INDEX_NO_INSTANCE);
}

TEST_F(LifecycleTest, DeactivateAllButSelfThenActivateAll) {
    Start();
    CInstance* a = Instance_Find(100002);
    Do("instance_deactivate_all", a, {Num(1)});
    // The flags change at once, before any frame has run, which is why ActiveIds reads them and
    // not the list an instance is in.
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100002}));
    ASSERT_TRUE(rttest::Frame());
    EXPECT_EQ(g_CurrentRoom->active.count, 1) << "the lists change at the frame's sub-tick";
    EXPECT_EQ(g_CurrentRoom->inactive.count, 3);
    EXPECT_EQ(Do("position_meeting", a, {Num(205), Num(5), Num(-3)}).real, 0) << "deactivated instances are not met";

    Do("instance_activate_object", a, {Num(Object("o_a"))});
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, 100004})) << "o_a with its child";
    Do("instance_activate_all", a, {});
    ASSERT_TRUE(rttest::Frame());
    EXPECT_EQ(g_CurrentRoom->active.count, 4);
    // Nothing has cleared the log since Start, so this covers the deactivation, both activations
    // and the two frames.
    EXPECT_EQ(LogText(), "") << "activation runs no event";
}

// The region arguments are left, top, width, height, inside and, when deactivating, whether to
// spare the caller: 90 with width 110 spans 90..200.
TEST_F(LifecycleTest, RegionsDeactivateAndActivate) {
    Start();
    CInstance* a = Instance_Find(100001);
    // inside false: what lies wholly outside x 90..200 goes; the box of
    // 100003 (200..216) touches the edge and stays, the one of 100004
    // (300..316) goes, self stays.
    Do("instance_deactivate_region", a, {Num(90), Num(0), Num(110), Num(20), Num(0), Num(1)});
    // The caller's box 0..16 lies outside the region too; only the last argument, 1, keeps 100001
    // active.
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, 100003}));
    // inside true: what overlaps 95..104 goes (100002's box touches its edge at 100).
    Do("instance_deactivate_region", a, {Num(95), Num(0), Num(5), Num(20), Num(1), Num(1)});
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003}));
    ASSERT_TRUE(rttest::Frame());

    // Back by region: a sprite-less instance by its position alone.
    CInstance* child = Instance_Find(100004);
    // Without a sprite there is no box to test, so its position (300, 0) must itself lie in the
    // region 299..301 by -1..1.
    child->sprite_index = -1;
    Do("instance_activate_region", a, {Num(299), Num(-1), Num(2), Num(2), Num(1)});
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003, 100004}));
    Do("instance_activate_region", a, {Num(0), Num(0), Num(50), Num(50), Num(0)});
    // 100002, the one still inactive, has its box at 100..116, wholly outside, so inside 0 brings
    // it back.
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, 100003, 100004})) << "outside 0..50";
}

}  // namespace

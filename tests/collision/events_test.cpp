// The collision-event pass on built games run frame by frame: events against
// a pair-by-pair scan, solid move-back with and without the whole-pixel
// re-advance, instances destroyed by an earlier pair, and what each event
// sees whatever the events before it did.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CollisionGame.h"
#include "collision/InstanceCollision.h"
#include "core/GCCheckpoint.h"
#include "gamedata/Objects.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Frame.h"
#include "vm/ObjectModelBuiltins.h"

using namespace coltest;

namespace {

// Builds small games from text, runs whole frames or the collision pass alone, and compares the
// events performed with those the scene calls for. The crowd tests collect hits in g_hits and
// check them, order ignored, against a scan of all pairs made after the frame. The next tests use
// a few instances with fixed ids, so move-back, destruction and collision spaces can be checked by
// number. The last test runs a table of event bodies and compares an exact log, order included,
// over two passes, because the first pass leaves the candidates in a different order for the
// second.
class CollisionEventTest : public CollisionGameTest {
protected:
    // Scatters the room's instances over a square with random speeds, then
    // checks for `frames` frames that the events performed are those of a
    // pair-by-pair scan: self with other wherever the two touch and
    // hasEvent(self, other).
    template <typename HasEvent>
    static void ExpectEventsOfAPairScan(unsigned seed, float side, int frames, HasEvent hasEvent) {
        // The fixed seed gives the same raw number sequence on each run, so a failing frame can be
        // replayed.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(0, side), speed(-3, 3);
        for (CInstance* i : Instances()) {
            Place(i, pos(rng), pos(rng));
            i->hspeed = speed(rng), i->vspeed = speed(rng);
        }
        for (int frame = 0; frame < frames; ++frame) {
            // Hits pile up across frames unless cleared, and the comparison below is for one frame
            // only.
            g_hits.clear();
            Frame_Update();
            // Multisets keep duplicates, so an event performed twice for one pair fails the
            // comparison, while the order of the events does not matter here.
            std::multiset<std::pair<int32_t, int32_t>> got, want;
            for (const Hit& h : g_hits) got.insert({h.self, h.other});
            const std::vector<CInstance*> all = Instances();
            // Starting j at i + 1 visits each unordered pair once; the two hasEvent calls then add
            // up to two directed events for it. The scan tests positions as they stand after the
            // frame, so it only suits scenes whose events neither move nor destroy instances.
            for (size_t i = 0; i < all.size(); ++i)
                for (size_t j = i + 1; j < all.size(); ++j) {
                    CInstance *p = all[i], *q = all[j];
                    if (!Collision_Instances(p, q, true)) continue;
                    if (hasEvent(p, q)) want.insert({p->id, q->id});
                    if (hasEvent(q, p)) want.insert({q->id, p->id});
                }
            ASSERT_EQ(got, want) << "frame " << frame;
            if (frame == 0) {
                // Two empty sets would compare equal, so the first frame must have contacts for
                // the match to prove anything.
                EXPECT_FALSE(want.empty()) << "the scene has contacts";
            }
        }
    }
};

TEST_F(CollisionEventTest, EventsMatchAPairScanEveryFrame) {
    Run(CallCode("hit", "c_hit") + R"(
[object o_ball]
sprite = 0
event collision o_ball = hit

[room r0]
)" + [] {
        std::string s;
        // The positions written here do not matter, because the helper scatters the instances
        // before the first frame.
        for (int i = 0; i < 40; ++i) s += "instance o_ball 0 0\n";
        return s;
    }());
    ExpectEventsOfAPairScan(5, 160, 30, [](const CInstance*, const CInstance*) { return true; });
}

// Objects with events one way, the other way and not at all, mixed in one
// crowd: each candidate's search meets them in turn, and only pairs with an
// event either way are performed.
TEST_F(CollisionEventTest, MixedObjectsPairOnlyWhereAnEventExistsEitherWay) {
    std::string room = "[room r0]\n";
    const char* names[] = {"o_a", "o_b", "o_c", "o_d"};
    // Cycling through the four names gives 12 instances of each object, interleaved in creation
    // order rather than grouped by object.
    for (int i = 0; i < 48; ++i) room += std::string("instance ") + names[i % 4] + " 0 0\n";
    Run(CallCode("hit", "c_hit") + R"(
[object o_a]
sprite = 0
event collision o_b = hit

[object o_b]
sprite = 0

[object o_c]
sprite = 0

[object o_d]
sprite = 0
event collision o_a = hit
event collision o_d = hit

)" + room);
    // Whether `self` has an event with `other`'s object.
    auto hasEvent = [](const CInstance* self, const CInstance* other) {
        // Compares names rather than indices, so the rule reads like the game text above and must
        // be changed together with it. For example, o_a touching o_b wants one event, o_d touching
        // o_d wants two, and contacts with o_c want none.
        const std::string s = Object_GetName(self->object_index), o = Object_GetName(other->object_index);
        return (s == "o_a" && o == "o_b") || (s == "o_d" && (o == "o_a" || o == "o_d"));
    };
    ExpectEventsOfAPairScan(8, 90, 20, hasEvent);
}

TEST_F(CollisionEventTest, SolidMoveBackAndTheWholePixelReAdvance) {
    // The mover's event reverses its speed and the wall's event only records, so the pair yields
    // one hit from each side.
    const std::string text = CallCode("hit", "c_hit") + CallCode("bounce", "c_hit_reverse") + R"(
[object o_mover]
sprite = 0
event collision o_wall = bounce

[object o_wall]
sprite = 0
solid = true
event collision o_mover = hit

[room r0]
instance o_mover 0 0 id=100001
instance o_wall 25 0 id=100002
)";
    for (bool integer : {false, true}) {
        SCOPED_TRACE(integer ? "whole pixels" : "float boxes");
        // Both rounds share g_hits, so hits left from the first would break the count of two in
        // the second.
        g_hits.clear();
        Run(text, integer);
        CInstance* mover = Instance_Find(100001);
        ASSERT_NE(mover, nullptr);
        // One step takes the mover from x 0 to 10; its 16-pixel box then reaches the wall at 25,
        // which makes the contact.
        mover->hspeed = 10;
        Frame_Update();
        ASSERT_EQ(g_hits.size(), 2u) << "each instance gets its event once";
        for (const Hit& h : g_hits) {
            if (h.self == 100001) {
                EXPECT_EQ(h.x, 0) << "moved back before the events";
            }
        }
        // The event reversed the speed: whole pixels advance by it at once,
        // then re-test with the boxes as they stand, still those of the
        // contact, and so move back again.
        EXPECT_EQ(mover->x, 0);
        // The final x alone cannot show that the event ran, since move-back also leaves 0; the
        // reversed speed does. With whole pixels, x goes 0, 10, back to 0, on to -10 by the new
        // speed, and back to 0 after the re-test.
        EXPECT_EQ(mover->hspeed, -10);
        if (integer) {
            EXPECT_TRUE(mover->flags & INSTFLAG_BBOX_DIRTY) << "the re-test left the box as it was";
            // The left edge still belongs to the contact at x 10 although the mover stands at 0,
            // so the dirty flag is what tells later readers to recompute the box.
            EXPECT_EQ(mover->bbox_left, 10);
        }
    }
}

TEST_F(CollisionEventTest, AnInstanceDestroyedByAnEarlierPairTakesPartInNoLaterPair) {
    // Both bombs overlap the ball from the start: with 16-pixel boxes they span 0 to 16 and 4 to
    // 20, and the ball begins at 8. Without the destruction there would be two hits.
    Run(CallCode("kill", "c_hit_destroy_other") + CallCode("hit", "c_hit") + R"(
[object o_bomb]
sprite = 0
event collision o_ball = kill

[object o_ball]
sprite = 0

[room r0]
instance o_bomb 0 0 id=100001
instance o_bomb 4 0 id=100002
instance o_ball 8 0 id=100003
)");
    Frame_Update();
    ASSERT_EQ(g_hits.size(), 1u) << "the second bomb never meets the destroyed ball";
    // The test checks who was hit but not which bomb came first, so it does not depend on the
    // order of the pairs.
    EXPECT_EQ(g_hits[0].other, 100003);
}

TEST_F(CollisionEventTest, StationaryContactsRepeatAndSpacesStayApart) {
    Run(CallCode("hit", "c_hit") + R"(
[object o_ball]
sprite = 0
event collision o_ball = hit

[room r0]
instance o_ball 0 0 id=100001
instance o_ball 5 0 id=100002
instance o_ball 100 0 id=100003
instance o_ball 105 0 id=100004
)");
    // The second pair lives in another collision space.
    for (int32_t id : {100003, 100004}) Instance_Find(id)->flags |= INSTFLAG_SPACE2;
    for (int32_t id : {100003, 100004}) Place(Instance_Find(id), 100, 0);
    Place(Instance_Find(100004), 500, 0);
    Place(Instance_Find(100003), 5, 0);  // overlaps 100001/100002 but in space 2
    // Nothing has a speed, so the same contact must give its events again in each frame, not just
    // when it begins.
    for (int frame = 0; frame < 3; ++frame) {
        g_hits.clear();
        Frame_Update();
        std::set<std::pair<int32_t, int32_t>> got;
        for (const Hit& h : g_hits) got.insert({h.self, h.other});
        const std::set<std::pair<int32_t, int32_t>> want = {{100001, 100002}, {100002, 100001}};
        EXPECT_EQ(got, want) << "frame " << frame;
        // The set above collapses repeats, so the count is needed to show that each direction ran
        // exactly once.
        EXPECT_EQ(g_hits.size(), 2u) << "frame " << frame;
    }
}

// t_log_depth(): the event dispatch depth; t_log_relative(): argument_relative.
void T_LogDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The result is set before logging so that the popz.v after the call has a defined value to
    // discard.
    result = RValue_MakeUndefined();
    rttest::g_log.push_back("depth" + std::to_string(Event_Depth()));
}
void T_LogRelative(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    rttest::g_log.emplace_back(g_ArgumentRelative ? "relative" : "absolute");
}

// The collision events of o_a (index 0) with o_b (1) and of o_b with o_a,
// on three pairs: 100001-100002, 100002-100003 and 100004-100005.
struct PairEventCase {
    const char* what;
    // aHit runs with an o_a instance as self, bHit with an o_b instance as self.
    std::string aHit, bHit;  // the events' code
    // When this is not empty it must define a code entry named a_user, because PairGame then binds
    // that name to event other 10 of o_a.
    std::string more;        // further code entries
    std::string expected;    // the log of the first pass
    std::string second;      // and of the next (in the order of the candidates it left)
};

// Logs self's id and then other's, so each dispatch leaves two numbers, such as 100005 100004.
const char* const kLogPair =
    "push.v self.$id$\ncall.i t_log_num(1)\npopz.v\npush.v other.$id$\ncall.i t_log_num(1)\npopz.v\n";
// Logs the event globals, the depth and the relative flag. In the globals text, 4/0/1 is a
// collision event (4) with object 0, run for object 1; the event performed from within a collision
// shows as 7/10/0.
const char* const kLogState =
    "call.i t_log_globals(0)\npopz.v\ncall.i t_log_depth(0)\npopz.v\ncall.i t_log_relative(0)\npopz.v\n";

// Used to write thousands of pushes and the same number of pops, so that the stack is level again
// before the pair is logged.
std::string Times(const std::string& text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

// The expected texts pin the dispatch order: the first pass starts at pair 100005-100004 and the
// second at 100001-100002, with self and other swapped in each pair. In the destroying case,
// 100002 still gets its own event with 100003 after being destroyed, since that pair had begun,
// but its pair with 100001 is dropped. The second pass is then empty, as only o_a instances are
// left.
const PairEventCase kPairCases[] = {
    {"logs the pair and the event state", std::string(kLogPair) + kLogState, std::string(kLogPair) + kLogState, "",
     "100005 100004 4/0/1 depth1 absolute 100004 100005 4/1/0 depth1 absolute 100003 100002 4/1/0 depth1 absolute "
     "100002 100003 4/0/1 depth1 absolute 100002 100001 4/0/1 depth1 absolute 100001 100002 4/1/0 depth1 absolute",
     "100001 100002 4/1/0 depth1 absolute 100002 100001 4/0/1 depth1 absolute 100002 100003 4/0/1 depth1 absolute "
     "100003 100002 4/1/0 depth1 absolute 100004 100005 4/1/0 depth1 absolute 100005 100004 4/0/1 depth1 absolute"},
    {"each type's event logs its own text", "push.s \"a\"\nconv.s.v\ncall.i t_log(1)\npopz.v\n" + std::string(kLogPair),
     "push.s \"b\"\nconv.s.v\ncall.i t_log(1)\npopz.v\n" + std::string(kLogPair), "",
     "b 100005 100004 a 100004 100005 a 100003 100002 b 100002 100003 b 100002 100001 a 100001 100002",
     "a 100001 100002 b 100002 100001 b 100002 100003 a 100003 100002 a 100004 100005 b 100005 100004"},
    {"throws and catches",
     "push.i -1\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
     "push.s \"thrown\"\nconv.s.v\ncall.i @@throw@@(1)\npopz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after\n"
     "catch:\ncall.i t_log(1)\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\nafter:\n" +
         std::string(kLogPair),
     kLogPair, "",
     "100005 100004 thrown 100004 100005 thrown 100003 100002 100002 100003 100002 100001 thrown 100001 100002",
     "thrown 100001 100002 100002 100001 100002 100003 thrown 100003 100002 thrown 100004 100005 100005 100004"},
    {"performs an event of its own (event_perform)",
     std::string("call.i t_recurse(0)\npopz.v\n") + kLogPair + kLogState, kLogPair,
     "[code a_user]\ncall.i t_log_globals(0)\npopz.v\ncall.i t_log_depth(0)\npopz.v\n\n",
     "100005 100004 7/10/0 depth2 100004 100005 4/1/0 depth1 absolute 7/10/0 depth2 100003 100002 4/1/0 depth1 "
     "absolute 100002 100003 100002 100001 7/10/0 depth2 100001 100002 4/1/0 depth1 absolute",
     "7/10/0 depth2 100001 100002 4/1/0 depth1 absolute 100002 100001 100002 100003 7/10/0 depth2 100003 100002 4/1/0 "
     "depth1 absolute 7/10/0 depth2 100004 100005 4/1/0 depth1 absolute 100005 100004"},
    {"destroys the other instance", std::string(kLogPair) + "call.i t_destroy_id(0)\npopz.v\n", kLogPair, "",
     "100005 100004 100004 100005 100003 100002 100002 100003", ""},
    {"leaves early with exit", std::string(kLogPair) + "exit.i\n" + kLogPair, kLogPair, "",
     "100005 100004 100004 100005 100003 100002 100002 100003 100002 100001 100001 100002",
     "100001 100002 100002 100001 100002 100003 100003 100002 100004 100005 100005 100004"},
    {"grows its value stack past the block", Times("push.d 1\nconv.d.v\n", 2100) + Times("popz.v\n", 2100) + kLogPair,
     kLogPair, "", "100005 100004 100004 100005 100003 100002 100002 100003 100002 100001 100001 100002",
     "100001 100002 100002 100001 100002 100003 100003 100002 100004 100005 100005 100004"},
    {"leaves a value on its stack", "push.s \"left\"\nconv.s.v\n" + std::string(kLogPair), kLogPair, "",
     "100005 100004 100004 100005 100003 100002 100002 100003 100002 100001 100001 100002",
     "100001 100002 100002 100001 100002 100003 100003 100002 100004 100005 100005 100004"},
};

// With 16-pixel boxes, the instances at 0, 4 and 8 all overlap, but 100001 and 100003 are both o_a
// and have no event together. The pair at 40 and 44 lies clear of them, which leaves three pairs
// with events.
std::string PairGame(const PairEventCase& c) {
    return "[code a_hit]\n" + c.aHit + "\n[code b_hit]\n" + c.bHit + "\n" + c.more +
           "[object o_a]\nsprite = 0\nevent collision o_b = a_hit\nevent other 10 = " +
           (c.more.empty() ? "none" : "a_user") +
           "\n\n[object o_b]\nsprite = 0\nevent collision o_a = b_hit\n\n[room r0]\n"
           "instance o_a 0 0 id=100001\ninstance o_b 4 0 id=100002\ninstance o_a 8 0 id=100003\n"
           "instance o_a 40 0 id=100004\ninstance o_b 44 0 id=100005\n";
}

TEST_F(CollisionEventTest, EveryEventOfThePassRunsAsItsOwnDispatchWouldRunIt) {
    ObjectModel_RegisterBuiltins();
    int32_t index = -1;
    // The lookup keeps a repeated run of the test in one process from adding the same name twice.
    // Both functions must exist before Run builds code that calls them.
    if (!Function_Find("t_log_depth", &index)) Function_Add("t_log_depth", T_LogDepth, 0);
    if (!Function_Find("t_log_relative", &index)) Function_Add("t_log_relative", T_LogRelative, 0);
    void (*const watch)(const char*) = g_GCCheckpointWatch;
    for (const bool watched : {true, false}) {
        for (const PairEventCase& c : kPairCases) {
            SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ", unwatched"));
            // The replacement below swaps the 22 characters of the zero-argument call for a push
            // and a one-argument call. The new text no longer contains the searched string, so the
            // loop ends.
            std::string text = PairGame(c);
            // t_destroy_id(0) destroys the other: its id is pushed first.
            for (size_t at; (at = text.find("call.i t_destroy_id(0)")) != std::string::npos;)
                text.replace(at, 22, "push.v other.$id$\ncall.i t_destroy_id(1)");
            Run(text);
            // Cleared only after Run, so the game is loaded with the watch in place and just the
            // passes go without it.
            if (!watched) g_GCCheckpointWatch = nullptr;
            for (int pass = 0; pass < 2; ++pass) {
                rttest::g_log.clear();
                // Calls the collision pass directly instead of a whole frame, so no movement or
                // other event adds to the log, and the second pass meets the instances just as the
                // first left them.
                rttest::RunPassGivingTheEventStateBack([] { g_CollisionHooks.collisionEvents(); });
                EXPECT_EQ(rttest::LogText(), pass == 0 ? c.expected : c.second) << "pass " << pass;
                EXPECT_EQ(rttest::Output().find("ERROR"), std::string::npos) << rttest::Output();
            }
            // Put back before the next case loads. The checks above are EXPECTs, which do not
            // leave the test, so this line is reached even when a case fails.
            g_GCCheckpointWatch = watch;
            rttest::Unload();
        }
    }
}

}  // namespace

// The collision-event pass on built games run frame by frame: events against
// a pair-by-pair scan, solid move-back with and without the whole-pixel
// re-advance, and instances destroyed by an earlier pair.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CollisionGame.h"
#include "collision/InstanceCollision.h"
#include "runtime/Frame.h"

using namespace coltest;

namespace {

class CollisionEventTest : public CollisionGameTest {};

TEST_F(CollisionEventTest, EventsMatchAPairScanEveryFrame) {
    Run(CallCode("hit", "c_hit") + R"(
[object o_ball]
sprite = 0
event collision o_ball = hit

[room r0]
)" + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "instance o_ball 0 0\n";
        return s;
    }());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 160), speed(-3, 3);
    for (CInstance* i : Instances()) {
        Place(i, pos(rng), pos(rng));
        i->hspeed = speed(rng), i->vspeed = speed(rng);
    }
    for (int frame = 0; frame < 30; ++frame) {
        g_hits.clear();
        Frame_Update();
        std::multiset<std::pair<int32_t, int32_t>> got, want;
        for (const Hit& h : g_hits) got.insert({h.self, h.other});
        const std::vector<CInstance*> all = Instances();
        for (size_t a = 0; a < all.size(); ++a)
            for (size_t b = a + 1; b < all.size(); ++b)
                if (Instance_CollisionInstance(all[a], all[b], true)) {
                    want.insert({all[a]->id, all[b]->id});
                    want.insert({all[b]->id, all[a]->id});
                }
        ASSERT_EQ(got, want) << "frame " << frame;
        if (frame == 0) {
            EXPECT_FALSE(want.empty()) << "the scene has contacts";
        }
    }
}

TEST_F(CollisionEventTest, SolidMoveBackAndTheWholePixelReAdvance) {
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
        g_hits.clear();
        Run(text, integer);
        CInstance* mover = Instance_Find(100001);
        ASSERT_NE(mover, nullptr);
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
        EXPECT_EQ(mover->hspeed, -10);
        if (integer) {
            EXPECT_TRUE(mover->flags & INSTFLAG_BBOX_DIRTY) << "the re-test left the box as it was";
            EXPECT_EQ(mover->bbox_left, 10);
        }
    }
}

TEST_F(CollisionEventTest, AnInstanceDestroyedByAnEarlierPairTakesPartInNoLaterPair) {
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
    for (int frame = 0; frame < 3; ++frame) {
        g_hits.clear();
        Frame_Update();
        std::set<std::pair<int32_t, int32_t>> got;
        for (const Hit& h : g_hits) got.insert({h.self, h.other});
        const std::set<std::pair<int32_t, int32_t>> want = {{100001, 100002}, {100002, 100001}};
        EXPECT_EQ(got, want) << "frame " << frame;
        EXPECT_EQ(g_hits.size(), 2u) << "frame " << frame;
    }
}

}  // namespace

// Instance records: ids and lookup, defaults from the object type,
// activation within one step, walks over a target, copies and the plain
// drawing flag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "RuntimeTestSupport.h"
#include "platform/Thread.h"
#include "runtime/Deferred.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Variables.h"

namespace {

using namespace rttest;

// A loose instance of no object type (not part of any room).
struct LooseInstance {
    // The wrapper owns the instance and deletes it with itself, so a test that ends early still
    // frees it. Copying a wrapper would leave two owners of one pointer.
    explicit LooseInstance(int32_t id) : instance(new CInstance(0, 0, id, -1, false)) {}
    ~LooseInstance() { delete instance; }
    CInstance* instance;
};

// Ids 512 apart meet in one bucket of a small map (517 = 512 + 5), so a lookup has to compare the
// id as well as pick the bucket.
TEST(InstanceIdMap, LookupByIdSharesBucketsAndFindsTheOlderDuplicate) {
    InstanceIdMap_Clear();
    LooseInstance a(5), b(517), c(5);
    InstanceIdMap_Insert(a.instance);
    InstanceIdMap_Insert(b.instance);
    EXPECT_EQ(Instance_Find(5), a.instance);
    EXPECT_EQ(Instance_Find(517), b.instance) << "5 and 517 share bucket 5";
    // Negative ids have to come back as nullptr. -517 is the negated id of a present entry, so a
    // lookup that dropped the sign would wrongly find b.
    EXPECT_EQ(Instance_Find(-1), nullptr);
    EXPECT_EQ(Instance_Find(-517), nullptr);
    EXPECT_EQ(Instance_Find(6), nullptr);
    InstanceIdMap_Insert(c.instance);
    EXPECT_EQ(Instance_Find(5), a.instance) << "a repeated id is found as its older entry";
    EXPECT_EQ(InstanceIdMap_Count(), 3);
    // Removal takes the instance's own entry: the other instance of the id
    // stays findable, and nothing finds a removed instance.
    InstanceIdMap_Remove(c.instance);
    EXPECT_EQ(Instance_Find(5), a.instance);
    EXPECT_EQ(InstanceIdMap_Count(), 2);
    InstanceIdMap_Remove(c.instance);
    EXPECT_EQ(InstanceIdMap_Count(), 2) << "a second removal does nothing";
    // c goes back in behind a, so removing a must let the younger entry of id 5 take over.
    InstanceIdMap_Insert(c.instance);
    InstanceIdMap_Remove(a.instance);
    EXPECT_EQ(Instance_Find(5), c.instance);
    InstanceIdMap_Remove(c.instance);
    EXPECT_EQ(Instance_Find(5), nullptr);
    EXPECT_EQ(Instance_Find(517), b.instance);
    // b has been filed since the start and is by now the sole entry left, so this repeated insert
    // must leave the count at 1.
    InstanceIdMap_Insert(b.instance);
    EXPECT_EQ(InstanceIdMap_Count(), 1) << "an instance has one entry";
    InstanceIdMap_Clear();
    EXPECT_EQ(InstanceIdMap_Count(), 0);
    EXPECT_EQ(Instance_Find(517), nullptr);
    InstanceIdMap_Insert(b.instance);
    EXPECT_EQ(Instance_Find(517), b.instance) << "a cleared map forgets its entries in the instances too";
}

// The map doubles its buckets as it fills: every entry stays findable, a
// repeated id still finds its older entry (inserted before the growth, the
// newer after), and an entry whose instance took another id since still
// leaves from the bucket of the id it was filed under.
TEST(InstanceIdMap, AGrowingMapKeepsEveryEntryAndTheOlderDuplicateFirst) {
    Thread_SetMainMarker();
    InstanceIdMap_Clear();
    std::vector<std::unique_ptr<LooseInstance>> many;
    // 1000003 lies far above the ids 10 to 20009 filed below, so no other entry can answer for it.
    // The two instances go in before the map grows, which makes growth carry their entries over.
    LooseInstance older(3), renamed(1000003);
    InstanceIdMap_Insert(older.instance);
    InstanceIdMap_Insert(renamed.instance);
    renamed.instance->id = 77;  // as a copy over the instance would
    constexpr int32_t kCount = 20000;
    for (int32_t id = 10; id < 10 + kCount; ++id) {
        // Each wrapper sits behind a unique_ptr, so when the vector reallocates it moves pointers.
        // Copied wrappers would delete the same instance twice.
        many.push_back(std::make_unique<LooseInstance>(id));
        InstanceIdMap_Insert(many.back()->instance);
    }
    LooseInstance newer(3);
    InstanceIdMap_Insert(newer.instance);
    // The three beyond kCount are older, renamed and newer.
    EXPECT_EQ(InstanceIdMap_Count(), kCount + 3);
    EXPECT_EQ(Instance_Find(3), older.instance);
    // The instance's own id is 77 by now, yet it is found under 1000003: an entry keeps the id it
    // was filed with, and growth must file it again by that id and not by the instance's current
    // one.
    EXPECT_EQ(Instance_Find(1000003), renamed.instance);
    // Filing began at id 10, so id - 10 is the index into many. The step of 997 samples 21 ids
    // spread over the whole range.
    for (int32_t id = 10; id < 10 + kCount; id += 997) EXPECT_EQ(Instance_Find(id), many[size_t(id - 10)]->instance);
    EXPECT_EQ(Instance_Find(10 + kCount), nullptr);
    InstanceIdMap_Remove(renamed.instance);
    EXPECT_EQ(Instance_Find(1000003), nullptr);
    // Index 67 holds the instance made with id 77, the id that renamed took later. Removing
    // renamed must not take this entry along, as a removal that went by the current id might.
    EXPECT_EQ(Instance_Find(77), many[67]->instance);
    InstanceIdMap_Remove(older.instance);
    EXPECT_EQ(Instance_Find(3), newer.instance);
    InstanceIdMap_Clear();
    EXPECT_EQ(Instance_Find(12), nullptr);
    InstanceIdMap_Insert(newer.instance);
    InstanceIdMap_Insert(many[507]->instance);  // id 517: bucket 5 again, beside 5's
    EXPECT_EQ(Instance_Find(3), newer.instance);
    EXPECT_EQ(Instance_Find(517), many[507]->instance);
    InstanceIdMap_Clear();
}

TEST(InstanceIdMap, ADeletedInstanceLeavesTheMapAndTheRoots) {
    InstanceIdMap_Clear();
    // Made with plain new because the test deletes it halfway; a LooseInstance would delete it a
    // second time at the end.
    auto* gone = new CInstance(0, 0, 7, -1, false);
    LooseInstance kept(519);  // bucket 7 as well
    InstanceIdMap_Insert(gone);
    InstanceIdMap_Insert(kept.instance);
    InstanceRoots_Add(gone);
    const int32_t roots = InstanceRoots_Count();
    // No Remove call comes before this: deletion itself has to take the instance out of the map
    // and the roots, while its neighbour in the bucket stays findable.
    delete gone;
    EXPECT_EQ(Instance_Find(7), nullptr);
    EXPECT_EQ(Instance_Find(519), kept.instance);
    EXPECT_EQ(InstanceRoots_Count(), roots - 1);
    InstanceIdMap_Clear();
}

TEST(InstanceRoots, RootingAndReleasingMoveInstancesBetweenTheTwoLists) {
    LooseInstance a(1), b(2), c(3);
    // The lists are shared by the whole program and may already hold instances, so the checks
    // compare against these starting counts and not against zero.
    const int32_t roots = InstanceRoots_Count();
    const int32_t released = InstanceRoots_ReleasedCount();
    for (CInstance* i : {a.instance, b.instance, c.instance}) InstanceRoots_Add(i);
    InstanceRoots_Add(b.instance);
    EXPECT_EQ(InstanceRoots_Count(), roots + 3) << "rooting twice counts once";
    InstanceRoots_Remove(a.instance);
    // The repeated removal must not list a as released twice, hence released + 1 below.
    InstanceRoots_Remove(a.instance);
    EXPECT_FALSE(InstanceRoots_Contains(a.instance));
    EXPECT_TRUE(InstanceRoots_Contains(b.instance));
    EXPECT_TRUE(InstanceRoots_Contains(c.instance));
    EXPECT_EQ(InstanceRoots_ReleasedCount(), released + 1);
    // Rooting a released instance takes it back from the released list.
    InstanceRoots_Add(a.instance);
    EXPECT_EQ(InstanceRoots_ReleasedCount(), released);
    // The order differs from the one they were rooted in, so removal cannot depend on taking the
    // first or the last entry.
    for (CInstance* i : {c.instance, a.instance, b.instance}) InstanceRoots_Remove(i);
    EXPECT_EQ(InstanceRoots_Count(), roots);
    EXPECT_EQ(InstanceRoots_ReleasedCount(), released + 3);
    // Forgetting drops an instance from the released list without rooting it again, which brings
    // the count back to its starting value.
    for (CInstance* i : {a.instance, b.instance, c.instance}) InstanceRoots_Forget(i);
    EXPECT_EQ(InstanceRoots_ReleasedCount(), released);
}

TEST(InstanceRecord, ObjectIndexWithoutARecordAndPlainDrawFlag) {
    LooseInstance loose(100);
    CInstance* i = loose.instance;
    // Index 0 is also a real object type's index, so a null object pointer is what tells an
    // instance without a type from one of type 0.
    EXPECT_EQ(i->object_index, 0) << "-1 is stored as 0";
    EXPECT_EQ(i->object, nullptr);
    EXPECT_EQ(static_cast<CScriptObject*>(i)->m_objectKind, OBJECT_KIND_INSTANCE);
    ASSERT_NE(i->m_prototype, nullptr);
    EXPECT_STREQ(i->m_prototype->m_className, "[[Instance]]");
    i->UpdatePlainDrawFlag();
    EXPECT_TRUE(i->flags & INSTFLAG_PLAIN_DRAW);
    // NaN compares unequal to everything, 0 included. The flag test must therefore ask whether the
    // angle equals 0; asking whether it is below or above 0 would let NaN through as plain.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float* field;
        float value;
    } cases[] = {{&i->image_xscale, 2}, {&i->image_yscale, -1}, {&i->image_angle, nan}, {&i->image_alpha, 0.5f}};
    // One field is changed at a time and then put back, so each is shown to clear the flag by
    // itself, and the recomputation is shown to set it again.
    for (const Case& c : cases) {
        const float saved = *c.field;
        *c.field = c.value;
        i->UpdatePlainDrawFlag();
        EXPECT_FALSE(i->flags & INSTFLAG_PLAIN_DRAW);
        *c.field = saved;
        i->UpdatePlainDrawFlag();
        EXPECT_TRUE(i->flags & INSTFLAG_PLAIN_DRAW);
    }
    // One bit away from the default white 0xFFFFFF, which is enough to need more than a plain
    // draw. It stands outside the table because the table's fields are floats.
    i->image_blend = 0xFFFFFE;
    i->UpdatePlainDrawFlag();
    EXPECT_FALSE(i->flags & INSTFLAG_PLAIN_DRAW);
}

TEST(InstanceRecord, PathSettersClampPositionsAndMakeTheRecordOnce) {
    LooseInstance loose(100);
    CInstance* i = loose.instance;
    EXPECT_EQ(i->path_state, nullptr);
    // The first setter makes the record, with -1 for both path and timeline, and later setters
    // hand back the same pointer.
    PathState* p = i->SetPathSpeed(3);
    EXPECT_EQ(p->path_index, -1);
    EXPECT_EQ(p->timeline_index, -1);
    EXPECT_EQ(p->timeline_speed, 1);
    EXPECT_EQ(p->path_scale, 0) << "made by a setter other than path start";
    EXPECT_EQ(i->SetPathPosition(1.5f), p);
    // Path positions are held to the range 0 to 1, so 1.5 becomes 1 and -2 becomes 0. The timeline
    // position below has no such limit: 42 stays 42.
    EXPECT_EQ(p->path_position, 1.0f);
    i->SetPathPositionPrevious(-2);
    EXPECT_EQ(p->path_positionprevious, 0.0f);
    i->SetTimelinePosition(42);
    EXPECT_EQ(p->timeline_position, 42);
}

TEST(InstanceRecord, CopyReplacesTheVariablesOfTheCopy) {
    LooseInstance source(0), copy(0), bare(0);
    // User variable ids: ids below them may name builtin variables that an
    // earlier test of this program registered.
    const int32_t v1 = VARIABLE_ID_USER_BASE + 1, v2 = VARIABLE_ID_USER_BASE + 2, v3 = VARIABLE_ID_USER_BASE + 3;
    source.instance->SetMemberRealById(v1, 10);
    source.instance->SetMemberStringById(v3, "kept");
    // Set in the copy alone, so finding it after CopyFrom would mean the two variable sets had
    // been merged and not replaced.
    copy.instance->SetMemberRealById(v2, 20);
    copy.instance->CopyFrom(source.instance, false);
    ASSERT_NE(copy.instance->m_members, nullptr);
    EXPECT_EQ(copy.instance->m_members->Find(v2), nullptr) << "the copy's own variables are gone";
    // Find yields a pointer to the slot that holds the value's pointer, or null for an absent id,
    // which is why the checks test one level and read through two.
    RValue** one = copy.instance->m_members->Find(v1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ((*one)->real, 10);
    RValue** three = copy.instance->m_members->Find(v3);
    ASSERT_NE(three, nullptr);
    EXPECT_STREQ(CountedString_GetText((*three)->str), "kept");
    EXPECT_EQ(copy.instance->m_prototype, Instance_Prototype()) << "the prototype stays";
    // A source without variables leaves the copy's own.
    source.instance->CopyFrom(bare.instance, false);
    EXPECT_NE(source.instance->m_members->Find(VARIABLE_ID_USER_BASE + 1), nullptr);
}

TEST(InstanceRecord, CopyClonesArraysAndRebindsMethodsOfTheSource) {
    LooseInstance source(0), copy(0);
    RValue list = RValue_MakeUndefined();
    const double values[2] = {1, 2};
    ASSERT_TRUE(Array_CreateFromReals(&list, 2, values));
    source.instance->SetMemberValueById(100001, &list);
    // The local reference is given up at once, so the array lives on through the source's
    // variable.
    RValue_Free(&list);
    auto* method = new CScriptMethod();
    // Bound by hand to the source, so that the copy has a binding to redirect.
    method->m_boundSelf.obj = source.instance;
    method->m_boundSelf.kind = VALUE_OBJECT;
    source.instance->SetMemberObjectById(100002, method, 7);
    copy.instance->CopyFrom(source.instance, false);
    RValue* const* copied = copy.instance->m_members->Find(100001);
    RValue* const* original = source.instance->m_members->Find(100001);
    ASSERT_TRUE(copied && original);
    ASSERT_EQ(RValue_GetKind(*copied), VALUE_ARRAY);
    EXPECT_NE((*copied)->arr, (*original)->arr) << "each instance has its own array";
    // The arrays are separate but their contents agree; a write to one instance's array would not
    // show in the other's.
    EXPECT_EQ((*copied)->arr->values[1].real, 2);
    RValue* const* copiedMethod = copy.instance->m_members->Find(100002);
    ASSERT_TRUE(copiedMethod);
    auto* rebound = static_cast<CScriptMethod*>((*copiedMethod)->obj);
    EXPECT_NE(rebound, method);
    // The copy gets a method object of its own, bound to itself, while the source's method keeps
    // its binding. Sharing one object would make either the copy's calls act on the source or the
    // source's calls act on the copy.
    EXPECT_EQ(rebound->m_boundSelf.obj, copy.instance);
    EXPECT_EQ(method->m_boundSelf.obj, source.instance);
}

TEST(DeferredCollections, AddingAPresentPointerKeepsItsPosition) {
    // The addresses alone matter here; the integers are never set or read.
    int a, b;
    g_DepthDirtyList.Clear();
    EXPECT_EQ(DepthDirtyList_Add(&a), 0);
    EXPECT_EQ(DepthDirtyList_Add(&b), 1);
    EXPECT_EQ(DepthDirtyList_Add(&a), 0);
    EXPECT_EQ(g_DepthDirtyList.Count(), 2);
    g_DepthDirtyList.Clear();
    LooseInstance x(1);
    g_ActivationChangeSet.Clear();
    // The pair holds the position in the set and whether the instance was newly added, so the
    // repeated insert gives position 0 again, with false.
    EXPECT_EQ(ActivationChangeSet_Insert(x.instance), std::make_pair(0, true));
    EXPECT_EQ(ActivationChangeSet_Insert(x.instance), std::make_pair(0, false));
    EXPECT_TRUE(ActivationChangeSet_Remove(x.instance));
    EXPECT_FALSE(ActivationChangeSet_Remove(x.instance));
}

class InstanceGameTest : public GameTest {};

// Object indices follow the order of the sections: o_plain is 0, o_solid 1 and o_child 2. As
// o_child descends from o_plain, a walk over 0 covers three of the four instances. The ids are
// written out so that tests can look instances up by them.
const std::string kObjects = R"(
[object o_plain]

[object o_solid]
solid = true
visible = false
persistent = true
depth = 5
mask = 3

[object o_child]
parent = o_plain

[room r0]
instance o_plain 10 20 id=100001
instance o_solid 0 0 id=100002
instance o_child 0 0 id=100003
instance o_plain 0 0 id=100004
)";

TEST_F(InstanceGameTest, NewInstanceTakesItsObjectsSettingsAndTheDefaults) {
    Load(game, kObjects);
    ASSERT_TRUE(Start());
    CInstance* plain = Instance_Find(100001);
    CInstance* solid = Instance_Find(100002);
    ASSERT_TRUE(plain && solid);
    EXPECT_TRUE(solid->flags & INSTFLAG_SOLID);
    EXPECT_FALSE(solid->flags & INSTFLAG_VISIBLE);
    EXPECT_TRUE(solid->flags & INSTFLAG_PERSISTENT);
    EXPECT_EQ(solid->depth, 5);
    EXPECT_EQ(solid->mask_index, 3);
    // o_plain sets nothing, so these are the defaults of an object type: visible, neither solid
    // nor persistent.
    EXPECT_TRUE(plain->flags & INSTFLAG_VISIBLE);
    EXPECT_FALSE(plain->flags & (INSTFLAG_SOLID | INSTFLAG_PERSISTENT));
    EXPECT_EQ(plain->x, 10);
    // The room's y of 20 goes into the start and previous positions as well as the current one.
    EXPECT_EQ(plain->ystart, 20);
    EXPECT_EQ(plain->yprevious, 20);
    EXPECT_EQ(plain->image_index, 0);
    EXPECT_EQ(plain->image_speed, 1);
    EXPECT_EQ(plain->image_xscale, 1);
    EXPECT_EQ(plain->image_alpha, 1);
    EXPECT_EQ(plain->image_blend, 0xFFFFFFu);
    EXPECT_EQ(plain->gravity_direction, 270);
    EXPECT_EQ(plain->layer, -1);
    for (int32_t a : plain->alarm) EXPECT_EQ(a, -1);
    EXPECT_TRUE(plain->flags & INSTFLAG_CREATED);
    EXPECT_TRUE(InstanceRoots_Contains(plain));
}

// Every instance a walk over `target` yields, in order.
std::vector<int32_t> Walk(int32_t target, CInstance* self = nullptr) {
    std::vector<int32_t> ids;
    InstanceIterator it;
    it.Begin(target, self, nullptr);
    for (CInstance* i; (i = it.Current()) != nullptr; it.Next()) {
        ids.push_back(i->id);
        // Stops after 101 ids, so a walk that runs in a circle fails its comparison and does not
        // hang the test.
        if (ids.size() > 100) break;
    }
    return ids;
}

TEST_F(InstanceGameTest, WalksReachChangedAndJustActivatedInstancesAfterTheObjectList) {
    Load(game, kObjects);
    ASSERT_TRUE(Start());
    CInstance* solid = Instance_Find(100002);
    CInstance* last = Instance_Find(100004);
    // Parent walks include children.
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{100001, 100003, 100004}));
    // -3 covers the active instances of the room and -1 just the self handed to Begin. Other
    // targets here are object indices or, from 100001 on, instance ids.
    EXPECT_EQ(Walk(-3), (std::vector<int32_t>{100001, 100002, 100003, 100004}));
    EXPECT_EQ(Walk(-1, solid), (std::vector<int32_t>{100002}));
    EXPECT_EQ(Walk(100003), (std::vector<int32_t>{100003}));
    // 99 is no object's index and 100099 no instance's id; either gives an empty walk, not an
    // error.
    EXPECT_EQ(Walk(99), (std::vector<int32_t>{}));
    EXPECT_EQ(Walk(100099), (std::vector<int32_t>{}));

    // Deactivated and applied: out of the walk; re-activated this step: found
    // through the change set after the object list.
    last->Deactivate();
    Frame_SubTick();
    EXPECT_TRUE(last->flags & INSTFLAG_IN_INACTIVE_LIST);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{100001, 100003}));
    last->Activate();
    // Changed into o_plain this step: found through the change list.
    solid->ChangeObject(0);
    // The order shows the three sources of a walk: first the object list (100001, 100003), then
    // the changed instance 100002, then the activated 100004.
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{100001, 100003, 100002, 100004}));
    // The sub-tick applies activation first, then object changes.
    Frame_SubTick();
    // Both are now in the object list itself, and the last two have swapped places: 100004 was
    // added back before 100002 arrived.
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{100001, 100003, 100004, 100002}));
    EXPECT_EQ(Walk(1), (std::vector<int32_t>{}));
    EXPECT_EQ(g_CurrentRoom->active.tail, last) << "activation appends to the active list";
}

TEST_F(InstanceGameTest, DeactivateAndActivateInOneStepLeavesTheInstanceActive) {
    Load(game, kObjects);
    ASSERT_TRUE(Start());
    CInstance* plain = Instance_Find(100001);
    plain->Deactivate();
    plain->Activate();
    Frame_SubTick();
    EXPECT_FALSE(plain->flags & (INSTFLAG_DEACTIVATED | INSTFLAG_IN_INACTIVE_LIST));
    // The two requests cancel out before the sub-tick applies them, so all four instances stay in
    // the active list.
    EXPECT_EQ(g_CurrentRoom->active.count, 4);
    EXPECT_EQ(g_CurrentRoom->inactive.count, 0);
    EXPECT_EQ(Walk(0).size(), 3u);
}

TEST_F(InstanceGameTest, WalkOverTheRoomWithoutARoomYieldsNothing) {
    Load(game, kObjects);
    // Load without Start leaves no current room, so the walk must cope with a null one.
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_EQ(Walk(-3), (std::vector<int32_t>{}));
}

TEST_F(InstanceGameTest, CopyKeepsTheCopysOwnPathOrigin) {
    Load(game, kObjects);
    ASSERT_TRUE(Start());
    CInstance* source = Instance_Find(100001);
    source->SetPathIndex(2);
    source->SetPathXStart(50);
    source->SetPathYStart(60);
    source->SetPathPosition(0.25f);
    source->alarm[11] = 9;
    LooseInstance fresh(0);
    fresh.instance->CopyFrom(source, false);
    ASSERT_NE(fresh.instance->path_state, nullptr);
    EXPECT_EQ(fresh.instance->path_state->path_index, 2);
    EXPECT_EQ(fresh.instance->path_state->path_position, 0.25f);
    // The source's origin of 50, 60 is not taken over; the record made for the copy keeps its own
    // 0, 0, though path index and position are copied.
    EXPECT_EQ(fresh.instance->path_state->path_xstart, 0);
    EXPECT_EQ(fresh.instance->path_state->path_ystart, 0);
    // Even the id is copied: fresh was made with id 0 and now carries the source's.
    EXPECT_EQ(fresh.instance->id, 100001);
    EXPECT_EQ(fresh.instance->alarm[11], 9);
    EXPECT_EQ(fresh.instance->x, 10);
    EXPECT_EQ(fresh.instance->flags, source->flags);
}

}  // namespace

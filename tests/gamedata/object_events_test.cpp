// Object hierarchies: events inherited down a parent chain, collision events
// spread to the other type's descendants, the per-event object lists, the
// collision pairs, and parent cycles.

#include <gtest/gtest.h>

#include "GameDataTestSupport.h"
#include "gamedata/GameData.h"
#include "gamedata/Objects.h"

using namespace gdtest;

namespace {

class ObjectEventsTest : public LoaderFixture {
protected:
    // Owner of the record behind a key of the named type, -1 when none.
    static int32_t OwnerOf(int32_t object, int32_t type, int32_t subtype) {
        const CEvent* e = Object_FindEvent(Object_Find(object), EventKey_Make(type, subtype));
        return e ? e->owner : -1;
    }
};

constexpr const char* kCodes = R"([code c1]
push.i.e 1
pop.v.i self.$a$
[code c2]
push.i.e 2
pop.v.i self.$a$
[code c3]
push.i.e 3
pop.v.i self.$a$
)";

TEST_F(ObjectEventsTest, EventsAreInheritedDownAThreeLevelChain) {
    // 0 G: Create, Step, Destroy; 1 P (child of G): Create, Step 1;
    // 2 X (child of P): Destroy of its own.
    LoadedGame g = LoadProject(std::string("[game]\nname = chain\n") + kCodes + R"(
[object G]
event create = c1
event step = c1
event destroy = c1
[object P]
parent = G
event create = c2
event step 1 = c2
[object X]
parent = P
event destroy = c3
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_EQ(Object_Find(2)->parent, Object_Find(1));
    EXPECT_EQ(Object_Find(1)->parent, Object_Find(0));
    EXPECT_TRUE(Object_Find(0)->children.Contains(1));

    EXPECT_EQ(OwnerOf(2, EV_CREATE, 0), 1) << "the parent's Create wins over the grandparent's";
    EXPECT_EQ(OwnerOf(2, EV_STEP, 0), 0) << "inherited from the grandparent";
    EXPECT_EQ(OwnerOf(2, EV_STEP, 1), 1);
    EXPECT_EQ(OwnerOf(2, EV_DESTROY, 0), 2) << "own events are never replaced";
    EXPECT_EQ(OwnerOf(1, EV_DESTROY, 0), 0);
    EXPECT_EQ(OwnerOf(0, EV_STEP, 1), -1) << "nothing flows upwards";

    EXPECT_TRUE(Object_HasAncestor(Object_Find(2), 0));
    EXPECT_TRUE(Object_HasAncestor(Object_Find(2), 1));
    EXPECT_FALSE(Object_HasAncestor(Object_Find(2), 2));
    EXPECT_FALSE(Object_HasAncestor(Object_Find(0), 2));

    // Adding an instance to X lists it once in each ancestor's all-instances.
    CInstance* inst = reinterpret_cast<CInstance*>(&g);
    Object_AddInstance(Object_Find(2), inst);
    for (int32_t i : {0, 1, 2}) EXPECT_EQ(Object_Find(i)->allInstances.count, 1) << i;
    EXPECT_EQ(Object_Find(2)->ownInstances.count, 1);
    EXPECT_EQ(Object_Find(1)->ownInstances.count, 0);
    Object_RemoveInstance(Object_Find(2), inst);
    for (int32_t i : {0, 1, 2}) EXPECT_EQ(Object_Find(i)->allInstances.count, 0) << i;
    Object_RemoveInstance(Object_Find(2), inst);  // in no list: nothing changes
    EXPECT_EQ(Object_Find(2)->ownInstances.count, 0);
}

TEST_F(ObjectEventsTest, CollisionEventsSpreadToTheOtherTypesDescendants) {
    // A collides with B (c1) and with B1 (c2); B has children B1, B2, and B1
    // has B11. C is a child of A without collision events.
    LoadedGame g = LoadProject(std::string("[game]\nname = spread\n") + kCodes + R"(
[object A]
event collision B = c1
event collision B1 = c2
[object B]
[object B1]
parent = B
[object B2]
parent = B
[object B11]
parent = B1
[object C]
parent = A
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    const CObject* a = Object_Find(0);
    auto code = [&](const CObject* o, int32_t other) {
        const CEvent* e = Object_FindEvent(o, EventKey_Make(EV_COLLISION, other));
        return e ? BlockCodeIndex(e->code) : -2;
    };
    const int32_t c1 = code(a, 1);
    const int32_t c2 = code(a, 2);
    ASSERT_NE(c1, c2);
    EXPECT_EQ(code(a, 3), c1) << "B2 follows A's event with B";
    EXPECT_EQ(code(a, 4), c2) << "B11 follows A's own event with B1";
    const CObject* c = Object_Find(5);
    for (int32_t other : {1, 2, 3, 4}) EXPECT_EQ(code(c, other), code(a, other)) << other;
    for (int32_t i = 0; i < 6; ++i) EXPECT_TRUE(Object_Find(i)->flags & OBJTYPEFLAG_COLLISIONS_SPREAD) << i;
}

TEST_F(ObjectEventsTest, EventListsAndCollisionPairs) {
    LoadedGame g = LoadProject(std::string("[game]\nname = lists\nfeature_mask = 0\n") + kCodes + R"(
[object T0]
event alarm 3 = none
event step = none
event keyboard 200 = c1
event keyboard 65 = c1
event collision T1 = c1
[object T1]
event step = c2
event collision T0 = c2
[object T2]
event collision T2 = c3
[object T3]
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    Object_BuildEventLists();
    // An alarm without code is listed; a step without code is not.
    ASSERT_EQ(g_ObjectEventCount[EV_ALARM][3], 1);
    EXPECT_EQ(g_ObjectEventLists[EV_ALARM][3].objects[0], 0);
    ASSERT_EQ(g_ObjectEventCount[EV_STEP][0], 1);
    EXPECT_EQ(g_ObjectEventLists[EV_STEP][0].objects[0], 1);
    EXPECT_EQ(g_ObjectEventCount[5][65], 1);
    EXPECT_EQ(g_ObjectEventCount[5][200], 0) << "key codes above 128 are in no list";
    for (int32_t s = 0; s < OBJECT_EVENT_SUBTYPES; ++s) EXPECT_EQ(g_ObjectEventCount[EV_COLLISION][s], 0);
    // Simple mode (no physics, feature bit 57 clear): flags only, no pairs.
    EXPECT_TRUE(g_CollisionPairSet.empty());
    for (int32_t i : {0, 1, 2}) EXPECT_TRUE(Object_Find(i)->flags & OBJTYPEFLAG_COLLISION) << i;
    EXPECT_FALSE(Object_Find(3)->flags & OBJTYPEFLAG_COLLISION);

    // Rebuilding resets the counts rather than adding to them.
    Object_BuildEventLists();
    EXPECT_EQ(g_ObjectEventCount[EV_STEP][0], 1);
}

TEST_F(ObjectEventsTest, FullModeRecordsEachPairOnce) {
    LoadedGame g = LoadProject(std::string("[game]\nname = pairs\n") + kCodes + R"(
[object T0]
event collision T1 = c1
[object T1]
event collision T0 = c2
[object T2]
event collision T2 = c3
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    Object_BuildEventLists();
    EXPECT_EQ(g_CollisionPairSet.size(), 2u);
    EXPECT_EQ(g_CollisionPairSet.count(uint64_t{1} << 32 | 0), 1u);
    EXPECT_EQ(g_CollisionPairSet.count(uint64_t{2} << 32 | 2), 1u);
}

TEST_F(ObjectEventsTest, ParentCycleIsReportedAndBroken) {
    // A -> B -> C, and D below C; then C's parent word is made A's index so
    // that A -> B -> C -> A (the builder itself refuses to write a cycle).
    LoadedGame g;
    g.image = vtest::BuildGame(std::string("[game]\nname = cycle\n") + kCodes + R"(
[object A]
parent = B
event create = c1
[object B]
parent = C
event step = c2
[object C]
event destroy = c3
[object D]
parent = C
)", "cycle.txt");
    std::vector<uint8_t> bytes = g.image.bytes;
    const uint32_t parentField = g.image.layout.objectEntries.at(2) + 24;
    for (int k = 0; k < 4; ++k) bytes[parentField + size_t(k)] = 0;
    LoadBytes(g, bytes);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_NE(output.find("parent cycle"), std::string::npos) << output;
    // Walking from A (first in table order), C's link closes the cycle.
    EXPECT_EQ(Object_Find(2)->parentIndex, -1);
    EXPECT_EQ(Object_Find(0)->parentIndex, 1);
    EXPECT_EQ(Object_Find(1)->parentIndex, 2);
    EXPECT_EQ(OwnerOf(0, EV_DESTROY, 0), 2);
    EXPECT_EQ(OwnerOf(0, EV_STEP, 0), 1);
    // Every walk ends, and the chain that remains still inherits.
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(Object_HasAncestor(Object_Find(i), 99)) << i;
    const CObject* d = Object_Find(3);
    EXPECT_NE(Object_FindEvent(d, EventKey_Make(EV_DESTROY, 0)), nullptr);
    Object_AddInstance(Object_Find(3), reinterpret_cast<CInstance*>(&g));
    int lists = 0;
    for (int32_t i = 0; i < 4; ++i) lists += Object_Find(i)->allInstances.count;
    EXPECT_EQ(lists, 2) << "D and C";
}

}  // namespace

// The query builtins on built games: places, positions, lists in distance
// order, targets by object, id and all, collision spaces and counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "CollisionGame.h"
#include "collision/InstanceCollision.h"
#include "collision/Queries.h"
#include "collision/Trees.h"
#include "gamedata/Objects.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "runtime/CollisionHooks.h"
#include "vm/RefTypes.h"

using namespace coltest;

namespace {

// Names are compared by content through std::string, and slots that Object_Find does not know are
// skipped. A missing name records a failure but does not stop the test, which goes on with -1.
int32_t ObjectIndex(const char* name) {
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (Object_Find(i) && std::string(Object_GetName(i)) == name) return i;
    ADD_FAILURE() << "no object " << name;
    return -1;
}

class QueryTest : public CollisionGameTest {
protected:
    static RValue Num(double v) { return RValue_MakeReal(v); }
    // Checks that the result is an instance reference before reading its index. A search without a
    // hit passes these checks too, as it returns a reference whose index is REF_INDEX_NO_INSTANCE.
    // The checks are non-fatal because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    static int32_t IdOf(const RValue& r) {
        EXPECT_EQ(r.kind & RVALUE_KIND_MASK, uint32_t(VALUE_REF));
        EXPECT_EQ(Ref_Tag(&r), REFTAG_INSTANCE);
        return Ref_Index(&r);
    }
    // Gives the indices in list order without looking at their tags. An unknown list id gives an
    // empty vector, so compare it with a non-empty expectation to notice one.
    static std::vector<int32_t> ListIds(int32_t list) {
        std::vector<int32_t> ids;
        DsList* l = g_DsLists.Get(list);
        for (int32_t i = 0; l && i < l->Size(); ++i) ids.push_back(Ref_Index(&l->values[i]));
        return ids;
    }
};

// o_player at the origin; walls placed so that (30, 0) meets all three, the
// nearest origin last in the room.
const std::string kWalls = R"(
[object o_player]
sprite = 0

[object o_wall]
sprite = 0

[object o_ghost]
sprite = 0

[room r0]
instance o_player 0 0 id=100001
instance o_wall 42 0 id=100002
instance o_wall 25 0 id=100003
instance o_wall 36 0 id=100004
instance o_ghost 200 200 id=100005
)";

TEST_F(QueryTest, InstancePlaceFindsTheTargetAndPutsSelfBack) {
    Run(kWalls);
    CInstance* player = Instance_Find(100001);
    const int32_t wall = ObjectIndex("o_wall");
    const RValue hit = Call("instance_place", player, {Num(30), Num(0), Num(wall)});
    // At x = 30 the 16-pixel box of self meets all three walls, and which one comes back is left
    // open here.
    EXPECT_GE(IdOf(hit), 100002);
    EXPECT_EQ(IdOf(Call("instance_place", player, {Num(100), Num(100), Num(wall)})), REF_INDEX_NO_INSTANCE);
    // At x = 24 self reaches to 40 and overlaps the walls at 25 and 36. Only the wall named by the
    // id may be returned, even though the other is nearer.
    EXPECT_EQ(IdOf(Call("instance_place", player, {Num(24), Num(0), Num(100004)})), 100004) << "an id target";
    EXPECT_EQ(IdOf(Call("instance_place", player, {Num(0), Num(0), Num(100001)})), REF_INDEX_NO_INSTANCE)
        << "self is never met";
    EXPECT_EQ(player->x, 0);
    EXPECT_EQ(player->y, 0);
    // The box fields are refreshed before they are read, so that they reflect the restored
    // position rather than the tried one.
    Collision_RefreshBox(player);
    EXPECT_EQ(player->bbox_left, 0) << "the box follows self back";
    EXPECT_EQ(player->bbox_right, 16);
}

TEST_F(QueryTest, PlaceListsInDistanceOrderOrAsMet) {
    Run(kWalls);
    CInstance* player = Instance_Find(100001);
    const int32_t wall = ObjectIndex("o_wall");
    const int32_t ordered = DsList_Create(), unordered = DsList_Create();
    // The last argument asks for distance order. Distances run from the tried position (30, 0),
    // not from where self stands, to the origins of the walls.
    EXPECT_EQ(Call("instance_place_list", player, {Num(30), Num(0), Num(wall), Num(ordered), Num(1)}).real, 3);
    EXPECT_EQ(ListIds(ordered), (std::vector<int32_t>{100003, 100004, 100002})) << "distances 5, 6, 12";
    // Target -3 takes in every object, self included, yet self is left out and the ghost is too
    // far away, so the count is still 3.
    EXPECT_EQ(Call("instance_place_list", player, {Num(30), Num(0), Num(-3), Num(unordered), Num(0)}).real, 3);
    std::vector<int32_t> met = ListIds(unordered);
    // Without the order flag the sequence is whatever the search meets, so it is sorted before
    // comparing.
    std::sort(met.begin(), met.end());
    EXPECT_EQ(met, (std::vector<int32_t>{100002, 100003, 100004})) << "all, but never self";
    // Appended to, never cleared; nothing met leaves the list alone.
    EXPECT_EQ(Call("instance_place_list", player, {Num(500), Num(0), Num(wall), Num(ordered), Num(1)}).real, 0);
    EXPECT_EQ(ListIds(ordered).size(), 3u);
    // (38, 5) lies in the walls at 25 (listed first, distance 13) and 36 (distance 2).
    EXPECT_EQ(Call("instance_position_list", player, {Num(38), Num(5), Num(wall), Num(ordered), Num(1)}).real, 2);
    // The first three ids are left from the earlier call, and the two new ones follow in their own
    // distance order. Sorting covers the hits of one call, not the whole list. The wall at 42
    // begins to the right of x = 38 and is not met.
    EXPECT_EQ(ListIds(ordered), (std::vector<int32_t>{100003, 100004, 100002, 100004, 100003}))
        << "positions by growing distance of the origins";
}

TEST_F(QueryTest, PlaceFreeSeesOnlySolidsPlaceEmptySeesAll) {
    Run(kWalls);
    CInstance* player = Instance_Find(100001);
    // No wall is solid yet, so the same spot is free for one query and occupied for the other.
    EXPECT_TRUE(Collision_PlaceFree(player, 30, 0));
    EXPECT_FALSE(Collision_PlaceEmpty(player, 30, 0));
    EXPECT_TRUE(g_AllTracked) << "place_empty tracks every instance";
    EXPECT_TRUE(Instance_Find(100005)->flags & INSTFLAG_IN_TREE);
    // This wall spans 25 to 41 and overlaps self at 30 to 46, so one solid instance is enough to
    // change the answer.
    Instance_Find(100003)->flags |= INSTFLAG_SOLID;
    EXPECT_FALSE(Collision_PlaceFree(player, 30, 0));
    EXPECT_TRUE(Collision_PlaceFree(player, 300, 0));
    EXPECT_EQ(player->x, 0);
}

TEST_F(QueryTest, ShapeBuiltinsTargetsNotmeAndSpaces) {
    Run(kWalls);
    // The calls below run as the player, whose own box covers 0 to 16 and would be hit by the
    // first rectangle. The notme argument decides whether that counts.
    CInstance* player = Instance_Find(100001);
    CInstance* ghost = Instance_Find(100005);
    const int32_t wall = ObjectIndex("o_wall");
    // notme with self's own id answers no instance at once.
    EXPECT_EQ(
        IdOf(Call("collision_rectangle", player, {Num(0), Num(0), Num(10), Num(10), Num(100001), Num(0), Num(1)})),
        REF_INDEX_NO_INSTANCE);
    EXPECT_EQ(
        IdOf(Call("collision_rectangle", player, {Num(0), Num(0), Num(10), Num(10), Num(100001), Num(0), Num(0)})),
        100001);
    // The line ends at x = 30, short of the walls at 36 and 42, so only one wall can answer. The
    // player lies on the line too but is not of the target object.
    EXPECT_EQ(IdOf(Call("collision_line", player, {Num(0), Num(8), Num(30), Num(8), Num(wall), Num(0), Num(0)})),
              100003);
    // A circle of radius 3 about (208, 208) lies wholly inside the ghost's box, which starts at
    // (200, 200).
    EXPECT_EQ(IdOf(Call("collision_circle", player, {Num(208), Num(208), Num(3), Num(-3), Num(0), Num(0)})), 100005);
    EXPECT_EQ(IdOf(Call("collision_point", player, {Num(30), Num(30), Num(-3), Num(0), Num(0)})),
              REF_INDEX_NO_INSTANCE);
    // The ghost in collision space 2: the point form still finds it, the
    // rectangle form of a space-0 caller does not.
    ghost->flags |= INSTFLAG_SPACE2;
    // The flag was written directly, so the tree has to be told that this instance needs storing
    // anew before the next query.
    g_CollisionHooks.markTreeDirty(ghost);
    EXPECT_EQ(IdOf(Call("collision_point", player, {Num(205), Num(205), Num(-3), Num(0), Num(0)})), 100005);
    EXPECT_EQ(
        IdOf(Call("collision_rectangle", player, {Num(200), Num(200), Num(210), Num(210), Num(-3), Num(0), Num(0)})),
        REF_INDEX_NO_INSTANCE);
    // An array of targets is searched in order.
    const int32_t list = DsList_Create();
    EXPECT_EQ(Call("collision_rectangle_list", player,
                   {Num(0), Num(0), Num(60), Num(10), Num(wall), Num(0), Num(0), Num(list), Num(1)})
                  .real,
              3);
    // Measured from (30, 5), the origins at 25, 36 and 42 are about 7.1, 7.8 and 13 away. The
    // player also lies in the rectangle, but the target object excludes it.
    EXPECT_EQ(ListIds(list), (std::vector<int32_t>{100003, 100004, 100002})) << "from the rectangle's centre (30, 5)";
}

TEST_F(QueryTest, FindExistsNumberNearestFurthest) {
    Run(kWalls);
    CInstance* player = Instance_Find(100001);
    const int32_t wall = ObjectIndex("o_wall");
    EXPECT_EQ(Call("instance_number", player, {Num(wall)}).real, 3);
    EXPECT_EQ(Call("instance_number", player, {Num(-3)}).real, 5);
    // Target -1 stands for the calling instance, hence a count of one; -3 above counts the player,
    // three walls and the ghost.
    EXPECT_EQ(Call("instance_number", player, {Num(-1)}).real, 1);
    EXPECT_EQ(Call("instance_exists", player, {Num(100004)}).real, 1);
    EXPECT_EQ(Call("instance_exists", player, {RValue_MakeUndefined()}).real, 0);
    // The tag decides, not the number: a list reference names no instance even if its index would
    // be a valid object index.
    EXPECT_EQ(Call("instance_exists", player, {RValue_MakeRef(REFTAG_DS_LIST, 0)}).real, 0);
    EXPECT_EQ(Call("instance_exists", player, {RValue_MakeRef(REFTAG_OBJECT, wall)}).real, 1);
    // Positions count from 0, so three walls have positions 0 to 2.
    EXPECT_EQ(IdOf(Call("instance_find", player, {Num(wall), Num(3)})), REF_INDEX_NO_INSTANCE) << "n = count";
    EXPECT_GE(IdOf(Call("instance_find", player, {Num(wall), Num(0)})), 100002);
    EXPECT_EQ(IdOf(Call("instance_nearest", player, {Num(30), Num(0), Num(wall)})), 100003);
    EXPECT_EQ(IdOf(Call("instance_furthest", player, {Num(30), Num(0), Num(wall)})), 100002);
    EXPECT_EQ(IdOf(Call("instance_nearest", player, {Num(30), Num(0), Num(100003)})), REF_INDEX_NO_INSTANCE)
        << "an id finds nothing";
    // Equal distances keep the instance met first.
    Instance_Find(100004)->x = 18;  // distance 12 from 30, like the wall at 42
    // Walls 100002 and 100004 are now both 12 away. A later one must be strictly further to
    // replace the current best, so 100002 stays.
    EXPECT_EQ(IdOf(Call("instance_furthest", player, {Num(30), Num(0), Num(wall)})), 100002);
    Instance_Destroy(Instance_Find(100003));
    // The destroyed wall drops out of counts and existence checks at once, with no game step in
    // between.
    EXPECT_EQ(Call("instance_number", player, {Num(wall)}).real, 2);
    EXPECT_EQ(Call("instance_exists", player, {Num(100003)}).real, 0);
}

}  // namespace

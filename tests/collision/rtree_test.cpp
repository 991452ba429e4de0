// The spatial tree: hit sets against a plain scan and an independent R-tree
// over seeded random histories, and the split, removal, line and pool rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "collision/RTree.h"

// The independent R-tree is a header library of the test host; the cross
// build checks against the plain scan alone.
#if __has_include(<boost/geometry.hpp>)
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
// Picks which of the two Oracle structs below is built. Both offer the same three calls, so the
// tests need no condition of their own.
#define VORREL_HAVE_BOOST_RTREE 1
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
#else
#define VORREL_HAVE_BOOST_RTREE 0
#endif

namespace {

// Instances are only compared by address here: fake ones from an array.
CInstance* Fake(int32_t i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }
// Undoes Fake: id 3 has the address 0x1030, and (0x1030 - 0x1000) / 16 gives 3 again. The 0x1000
// base also keeps id 0 from being a null pointer.
int32_t IndexOf(CInstance* p) { return int32_t((reinterpret_cast<uintptr_t>(p) - 0x1000) / 16); }

// Search callback that notes each hit. The context must be a vector of int32_t, as the cast is
// unchecked, and the result must stay true because false ends the search at that hit.
bool Collect(CInstance* i, void* ctx) {
    static_cast<std::vector<int32_t>*>(ctx)->push_back(IndexOf(i));
    return true;
}

// Returns the hits in the order the tree visits them, which depends on its shape, so callers sort
// before comparing with a scan. It also checks that the count Search returns equals the number of
// callback calls.
std::vector<int32_t> Query(CRTree& t, const RTreeRect& q) {
    std::vector<int32_t> hits;
    const float lo[2] = {q.minX, q.minY}, hi[2] = {q.maxX, q.maxY};
    const int32_t n = t.Search(lo, hi, Collect, &hits);
    EXPECT_EQ(n, int32_t(hits.size()));
    return hits;
}

std::vector<int32_t> LineQuery(CRTree& t, const RTreeLine& l) {
    std::vector<int32_t> hits;
    t.SearchLine(l, Collect, &hits);
    return hits;
}

// The reference rule the tree is held to. Sides are inclusive: a query starting at 20 meets a box
// ending at 20. It is written as "not separated" because a comparison with NaN is false, so a NaN
// side separates nothing. Rewriting it as four <= tests joined by && would turn each NaN query
// into a miss.
bool Overlap(const RTreeRect& q, const RTreeRect& e) {
    return !(q.minX > e.maxX || e.minX > q.maxX || q.minY > e.maxY || e.minY > q.maxY);
}

// Checks the structural invariants; returns the number of leaf entries.
int32_t CheckNode(const RTreeNode* n, bool isRoot, int32_t* leafLevel) {
    // The root is exempt from the minimum fill, since a new or nearly empty tree has nothing else
    // to hold its few entries.
    if (!isRoot) {
        EXPECT_GE(n->count, RTREE_MIN_FILL);
    }
    EXPECT_LE(n->count, RTREE_MAX_ENTRIES);
    if (n->level == 0) {
        if (*leafLevel < 0) *leafLevel = 0;
        return n->count;
    }
    int32_t total = 0;
    for (int32_t i = 0; i < n->count; ++i) {
        // The cover is recomputed from the child's own entries and compared by containment, not
        // equality. A parent rectangle that is too large only costs search time, while one that is
        // too small hides entries from searches.
        const RTreeRect c = CRTree::Cover(n->entries[i].child);
        const RTreeRect& r = n->entries[i].rect;
        EXPECT_TRUE(r.minX <= c.minX && r.minY <= c.minY && r.maxX >= c.maxX && r.maxY >= c.maxY)
            << "an entry covers its child";
        // Each child must sit exactly one level below its parent, so all paths from the root to a
        // leaf have the same length.
        EXPECT_EQ(n->entries[i].child->level, n->level - 1);
        total += CheckNode(n->entries[i].child, false, leafLevel);
    }
    return total;
}

#if VORREL_HAVE_BOOST_RTREE
using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int32_t>;
// Keeps the same entries in Boost's tree. Both trees must see the same inserts and removals in
// step, or the next Check fails.
struct Oracle {
    bgi::rtree<BValue, bgi::quadratic<6, 2>> tree;
    static BBox Box(const RTreeRect& r) { return BBox(BPoint(r.minX, r.minY), BPoint(r.maxX, r.maxY)); }
    void Insert(const RTreeRect& r, int32_t id) { tree.insert({Box(r), id}); }
    // Boost removes by comparing the whole value, box and id, so this needs the box the entry was
    // inserted with, not a stale or newer one.
    void Remove(const RTreeRect& r, int32_t id) { tree.remove(BValue{Box(r), id}); }
    bool Check(const RTreeRect& q, const std::vector<int32_t>& got) const {
        std::vector<BValue> found;
        tree.query(bgi::intersects(Box(q)), std::back_inserter(found));
        std::vector<int32_t> ids;
        for (auto& v : found) ids.push_back(v.second);
        std::sort(ids.begin(), ids.end());
        // The vectors are compared element by element and only the oracle's side is sorted here,
        // so the caller must pass its hits in ascending order.
        return ids == got;
    }
};
#else
struct Oracle {
    void Insert(const RTreeRect&, int32_t) {}
    void Remove(const RTreeRect&, int32_t) {}
    bool Check(const RTreeRect&, const std::vector<int32_t>&) const { return true; }
};
#endif

TEST(SpatialTree, RandomHistoriesMatchAScanAndAnIndependentTree) {
    for (uint32_t seed : {1u, 7u, 42u, 1234u}) {
        std::mt19937 rng(seed);
        // The even seeds, 42 and 1234, put about 70% of their boxes in a 60 x 60 patch at (500,
        // 500). This gives heavily overlapping nodes, while the odd seeds spread boxes over the
        // whole area.
        const bool clustered = seed % 2 == 0;
        std::uniform_real_distribution<float> pos(0, 1000), size(0, 40), cluster(0, 60), coin(0, 1);
        auto randomRect = [&]() {
            float x = pos(rng), y = pos(rng);
            if (clustered && coin(rng) < 0.7f) x = 500 + cluster(rng), y = 500 + cluster(rng);
            return RTreeRect{x, y, x + size(rng), y + size(rng)};
        };
        CRTree tree;
        Oracle oracle;
        // The plain model of what the tree should hold. The map iterates in ascending id order, so
        // the scans built from it come out sorted and can be compared directly with the sorted
        // hits.
        std::map<int32_t, RTreeRect> stored;
        int32_t next = 0;
        for (int step = 0; step < 3000; ++step) {
            // One draw chooses the operation: below 0.5 inserts, 0.5 to 0.8 moves an entry, and
            // the rest removes one. The tree thus gains about 0.3 entries a step, or roughly 900
            // over the 3000 steps.
            const float op = coin(rng);
            // The floor of ten keeps the index range below valid, as size() - 1 would wrap on an
            // empty map. It also keeps the root from being a leaf, which the stale removal relies
            // on.
            if (op < 0.5f || stored.size() < 10) {
                const RTreeRect r = randomRect();
                ASSERT_TRUE(tree.Insert({r, nullptr, Fake(next)}, 0));
                oracle.Insert(r, next);
                stored[next++] = r;
            } else {
                auto it = stored.begin();
                std::advance(it, std::uniform_int_distribution<size_t>(0, stored.size() - 1)(rng));
                const int32_t id = it->first;
                const RTreeRect old = it->second;
                // Removed with its stored box, or with a stale one and the cover as fallback.
                const bool stale = coin(rng) < 0.2f;
                // No box has a negative coordinate, so the stale rectangle overlaps no branch and
                // the removal must miss. That holds only while the root has children, because a
                // leaf root is searched whole without regard to the rectangle.
                const RTreeRect with = stale ? RTreeRect{-100, -100, -90, -90} : old;
                bool notFound = tree.Remove(with, Fake(id));
                // Remove returns true when it did not find the entry, the reverse of what Insert
                // returns on success.
                EXPECT_EQ(notFound, stale);
                if (notFound) notFound = tree.Remove(CRTree::Cover(tree.Root()), Fake(id));
                ASSERT_FALSE(notFound);
                oracle.Remove(old, id);
                stored.erase(it);
                if (op < 0.8f) {  // a move: reinserted with a new box
                    const RTreeRect r = randomRect();
                    tree.Insert({r, nullptr, Fake(id)}, 0);
                    oracle.Insert(r, id);
                    stored[id] = r;
                }
            }
            // Checking is far slower than the operations, so it runs on every hundredth step. Step
            // 0 counts too, which covers a tree with a single entry.
            if (step % 100 != 0) continue;
            int32_t leafLevel = -1;
            // Comparing the leaf total with the model catches entries lost or doubled by a split
            // or a removal, even where no random query would reach them.
            ASSERT_EQ(CheckNode(tree.Root(), true, &leafLevel), int32_t(stored.size())) << "seed " << seed;
            for (int q = 0; q < 20; ++q) {
                const RTreeRect query = randomRect();
                std::vector<int32_t> got = Query(tree, query);
                std::sort(got.begin(), got.end());
                std::vector<int32_t> scan;
                for (auto& [id, r] : stored)
                    if (Overlap(query, r)) scan.push_back(id);
                ASSERT_EQ(got, scan) << "seed " << seed << " step " << step;
                ASSERT_TRUE(oracle.Check(query, got)) << "seed " << seed << " step " << step;
                // Lines against the per-rectangle line rule.
                const RTreeLine line{query.minX, query.minY, query.maxX - query.minX + 30,
                                     query.maxY - query.minY - 20};
                // The line starts at the query's lowest corner and runs 30 to 70 to the right and
                // between -20 and 20 in y, so both rising and falling lines are tried.
                std::vector<int32_t> lineHits = LineQuery(tree, line);
                std::sort(lineHits.begin(), lineHits.end());
                std::vector<int32_t> lineScan;
                for (auto& [id, r] : stored)
                    if (CRTree::LineHits(line, r)) lineScan.push_back(id);
                // Internal covers may reject a line the leaf would accept only if the rule were not monotone.
                ASSERT_EQ(lineHits, lineScan) << "seed " << seed;
            }
        }
    }
}

TEST(SpatialTree, SearchBasicsTouchingEdgesAndEarlyStop) {
    CRTree tree;
    EXPECT_EQ(Query(tree, {0, 0, 100, 100}).size(), 0u) << "an empty tree";
    tree.Insert({{10, 10, 20, 20}, nullptr, Fake(1)}, 0);
    tree.Insert({{30, 30, 40, 40}, nullptr, Fake(2)}, 0);
    EXPECT_EQ(Query(tree, {20, 20, 25, 25}), std::vector<int32_t>{1}) << "a touching corner overlaps";
    // In y this query spans both boxes. Only the gap in x, between 20 and 30, keeps them out.
    EXPECT_EQ(Query(tree, {20.5f, 0, 29.5f, 100}), std::vector<int32_t>{});
    const float lo[2] = {0, 0}, hi[2] = {100, 100};
    // The hit on which the callback returns false is still counted, hence 1 rather than 0.
    EXPECT_EQ(tree.Search(
                  lo, hi, [](CInstance*, void*) { return false; }, nullptr),
              1)
        << "stops at once";
    EXPECT_EQ(tree.Search(lo, hi, nullptr, nullptr), 2) << "a null callback counts";
    // The flag must be down again after the search that was cut short as well as after the
    // complete ones.
    EXPECT_FALSE(tree.searching);
}

// Each side of a query compares on its own: a NaN side stops nothing, an
// infinite one reaches everything on its side, and -0 equals 0 (searches
// and removals share the one node test).
TEST(SpatialTree, QueriesWithNonFiniteOrSignedZeroSidesMatchTheScan) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    CRTree tree;
    std::vector<RTreeRect> boxes;
    // Sixty boxes, 6 wide at a pitch of 10, fill eight columns from -30. That is far more than one
    // leaf holds, so the queries also test the covers of inner nodes.
    for (int i = 0; i < 60; ++i) {
        const float x = float(i % 8) * 10 - 30, y = float(i / 8) * 10 - 30;
        boxes.push_back({x, y, x + 6, y + 6});
        tree.Insert({boxes.back(), nullptr, Fake(i)}, 0);
    }
    // The point query at -24 touches just the corner of box 0, which spans -30 to -24. The
    // reversed query from 6 to -6 would need a box at least 12 wide, so it hits none, though the
    // cover of an inner node may well let it through.
    const RTreeRect queries[] = {
        {nan, 0, 5, 5},       {0, nan, 5, 5},   {0, 0, nan, 5},        {0, 0, 5, nan},   {nan, nan, nan, nan},
        {-inf, -inf, 0, 0},   {0, 0, inf, inf}, {-inf, 0, inf, 0},     {-0.0f, 0, 0, 0}, {0, -0.0f, -0.0f, -0.0f},
        {-24, -24, -24, -24}, {6, 6, -6, -6},   {inf, inf, -inf, -inf}};
    for (const RTreeRect& q : queries) {
        std::vector<int32_t> want;
        for (int i = 0; i < int(boxes.size()); ++i)
            if (Overlap(q, boxes[size_t(i)])) want.push_back(i);
        std::vector<int32_t> got = Query(tree, q);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << q.minX << " " << q.minY << " " << q.maxX << " " << q.maxY;
    }
    // A removal under a NaN rectangle reaches every branch.
    EXPECT_FALSE(tree.Remove({nan, nan, nan, nan}, Fake(33)));
    // The infinite query meets all stored boxes, so 59 left out of 60 shows that the removal took
    // exactly one.
    EXPECT_EQ(Query(tree, {-inf, -inf, inf, inf}).size(), boxes.size() - 1);
}

TEST(SpatialTree, SplitOfSevenPutsTheSeedsApartAndStopsAtFive) {
    CRTree tree;
    // Seeds far apart (0 and 6), the others next to seed 0.
    const RTreeRect rects[7] = {{0, 0, 1, 1}, {1, 1, 2, 2}, {0, 1, 1, 2},        {1, 0, 2, 1},
                                {2, 2, 3, 3}, {0, 2, 1, 3}, {100, 100, 101, 101}};
    // Six entries still fit in the root leaf; the seventh insert forces the split.
    for (int i = 0; i < 7; ++i) tree.Insert({rects[i], nullptr, Fake(i)}, 0);
    const RTreeNode* root = tree.Root();
    // These two must be ASSERTs: the child pointers read next exist only if the root really has
    // become an inner node with two entries.
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    const RTreeNode* g0 = root->entries[0].child;
    const RTreeNode* g1 = root->entries[1].child;
    // Five is the limit because 7 - 5 leaves two, the smallest fill allowed for the other group.
    // One neighbour of seed 0 therefore has to join the distant box 6.
    EXPECT_EQ(g0->count, 5) << "group 0 fills to 5";
    EXPECT_EQ(g1->count, 2) << "the rest joins group 1";
    auto holds = [](const RTreeNode* n, int32_t id) {
        for (int i = 0; i < n->count; ++i)
            if (n->entries[i].instance == Fake(id)) return true;
        return false;
    };
    EXPECT_TRUE(holds(g0, 0));
    EXPECT_TRUE(holds(g1, 6));
}

TEST(SpatialTree, RemovalDissolvesSmallLeavesAndFallsBackToTheCover) {
    CRTree tree;
    const RTreeRect rects[7] = {{0, 0, 1, 1}, {1, 1, 2, 2}, {0, 1, 1, 2},        {1, 0, 2, 1},
                                {2, 2, 3, 3}, {0, 2, 1, 3}, {100, 100, 101, 101}};
    for (int i = 0; i < 7; ++i) tree.Insert({rects[i], nullptr, Fake(i)}, 0);
    {
        // A second tree built the same way takes the trial removals, so that the outer one still
        // has its untouched 5 and 2 split.
        CRTree deep;
        for (int i = 0; i < 7; ++i) deep.Insert({rects[i], nullptr, Fake(i)}, 0);
        EXPECT_TRUE(deep.Remove({200, 200, 210, 210}, Fake(0))) << "a rectangle away from its box misses";
        // The four are ids 0 to 3: box 0 itself and three that touch it at an edge or corner.
        // Boxes 4 and 5 start at y 2, beyond the query.
        EXPECT_EQ(Query(deep, {0, 0, 1, 1}).size(), 4u) << "and changes nothing";
        EXPECT_FALSE(deep.Remove(CRTree::Cover(deep.Root()), Fake(0))) << "the root's cover finds it";
    }
    // The leaf of 2 (ids 6 and one more) loses one: it dissolves, the root keeps one child and shrinks.
    const RTreeNode* small = tree.Root()->entries[1].child;
    // Finds which id shares the leaf with 6. It has to be read before the removal, because the
    // leaf is dissolved and its node given back.
    const int32_t other = IndexOf(small->entries[0].instance) == 6 ? IndexOf(small->entries[1].instance)
                                                                   : IndexOf(small->entries[0].instance);
    EXPECT_FALSE(tree.Remove(rects[6], Fake(6)));
    EXPECT_EQ(tree.Root()->level, 0) << "a root with a single child gives way to it";
    // The dissolved leaf's remaining entry is inserted again and joins the other five, which just
    // fills one leaf.
    EXPECT_EQ(tree.Root()->count, 6);
    EXPECT_EQ(Query(tree, rects[other]).size() >= 1, true);
    EXPECT_TRUE(tree.Remove(rects[6], Fake(6))) << "not stored: not found";
    EXPECT_FALSE(tree.Remove({50, 50, 60, 60}, Fake(0))) << "a leaf root is searched whole";
    // The former last entry of the leaf takes the removed slot.
    std::vector<int32_t> order = Query(tree, {0, 0, 10, 10});
    ASSERT_FALSE(order.empty());
    // Six were left and id 0 has gone. The five others all lie within 0 to 3, so this query must
    // return each of them.
    EXPECT_EQ(order.size(), 5u);
}

TEST(SpatialTree, LineRuleAtThePixelEdges) {
    const RTreeRect r{10, 0, 12, 10};
    // The right edge reaches one pixel past maxX, 12 here: a line starting at x 12.5 hits and one
    // at 13 does not. The left edge gets no such margin, so 9.5 misses.
    struct Case {
        // Given as a start and an extent, not two end points: {0, -10, 20, 20} runs from (0, -10)
        // to (20, 10) and enters the box at its corner (10, 0).
        RTreeLine l;
        bool hit;
    } cases[] = {
        {{0, 5, 20, 0}, true},     {{13, 5, 7, 0}, false},     {{12.5f, 5, 7.5f, 0}, true},
        {{11, -5, 0, 20}, true},   {{12.5f, -5, 0, 20}, true},  // vertical inside [maxX, maxX + 1): no division
        {{13, -5, 0, 20}, false},  {{9.5f, -5, 0, 20}, false}, {{0, 20, 20, 0}, false},
        {{0, -20, 20, 10}, false}, {{0, -10, 20, 20}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRTree::LineHits(c.l, r), c.hit) << c.l.x0 << "," << c.l.y0 << " d " << c.l.dx << "," << c.l.dy;
}

TEST(SpatialTree, NonFiniteBoxesStayOutAndPoolReusesNodes) {
    CRTree tree;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Insert must refuse a box with any NaN or infinite side and leave the tree as it was, which
    // the root count below confirms.
    EXPECT_FALSE(tree.Insert({{nan, 0, 1, 1}, nullptr, Fake(1)}, 0));
    EXPECT_FALSE(tree.Insert({{0, 0, inf, 1}, nullptr, Fake(2)}, 0));
    EXPECT_EQ(tree.Root()->count, 0);
    // Fill past one block of nodes, empty, refill: no second block the second time round.
    for (int i = 0; i < 5000; ++i)
        tree.Insert({{float(i % 100) * 3, float(i / 100) * 3, float(i % 100) * 3 + 2, float(i / 100) * 3 + 2},
                     nullptr,
                     Fake(i)},
                    0);
    // Taken while all 5000 entries are stored, so it is the figure the refill is measured against.
    const int32_t blocks = tree.Pool()->blockCount;
    EXPECT_GE(blocks, 2) << "the 1025th live node takes a second block";
    for (int i = 0; i < 5000; ++i) {
        const RTreeRect r{float(i % 100) * 3, float(i / 100) * 3, float(i % 100) * 3 + 2, float(i / 100) * 3 + 2};
        ASSERT_FALSE(tree.Remove(r, Fake(i)));
    }
    EXPECT_EQ(tree.Root()->count, 0);
    for (int i = 0; i < 5000; ++i)
        tree.Insert({{float(i % 100) * 3, float(i / 100) * 3, float(i % 100) * 3 + 2, float(i / 100) * 3 + 2},
                     nullptr,
                     Fake(i)},
                    0);
    // The refill repeats the same boxes in the same order, so an unchanged block count means the
    // nodes released by the removals were handed out again.
    EXPECT_EQ(tree.Pool()->blockCount, blocks) << "freed nodes are reused first";
    EXPECT_EQ(Query(tree, {0, 0, 1000, 1000}).size(), 5000u);
}

}  // namespace

namespace {

// The node pool starts with a small block and doubles each new block up to
// the full size, so an empty or small tree holds little memory.
TEST(SpatialTree, PoolBlocksStartSmallAndGrowToTheFullSize) {
    CRTree tree;
    EXPECT_EQ(tree.Pool()->blockCount, 1) << "the root's block";
    EXPECT_EQ(tree.Pool()->nodesPerBlock, RTREE_FIRST_BLOCK_NODES);
    // Starts with the root's block, so sizes[i] belongs to block i and the list is as long as
    // blockCount.
    std::vector<int32_t> sizes{tree.Pool()->nodesPerBlock};
    for (int i = 0; i < 20000; ++i) {
        tree.Insert({{float(i % 200) * 3, float(i / 200) * 3, float(i % 200) * 3 + 2, float(i / 200) * 3 + 2},
                     nullptr,
                     Fake(i)},
                    0);
        // Reads nodesPerBlock as the size of the newest block. One size is noted per insert, so
        // this relies on no single insert opening two blocks.
        if (tree.Pool()->blockCount > int32_t(sizes.size())) sizes.push_back(tree.Pool()->nodesPerBlock);
    }
    // Makes sure enough blocks were opened for the doubling check to mean something; with only one
    // size its loop would not run at all.
    ASSERT_GE(sizes.size(), 8u);
    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], std::min(sizes[i - 1] * 2, RTREE_NODES_PER_BLOCK)) << "block " << i;
    EXPECT_EQ(sizes.back(), RTREE_NODES_PER_BLOCK);
    // The grid is 200 by 100 boxes and ends at (599, 299), so this query covers all of it.
    EXPECT_EQ(Query(tree, {0, 0, 600, 300}).size(), 20000u) << "every entry stays reachable across the blocks";
}

}  // namespace

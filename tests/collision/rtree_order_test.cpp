// The spatial tree's answers in their order: hit lists of rectangle and line
// searches compared, in order, with a plain model of the tree's rules (nodes
// as vectors of entries, removal by search) over seeded random histories of
// inserts, moves with current and stale boxes, removals and instances stored
// twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "collision/RTree.h"

namespace {

// Makes a distinct pointer value out of an index, for example 0x1070 for 7. It points at no
// instance and must never be dereferenced; the tree only has to store it and hand it back. The
// base 0x1000 keeps index 0 from becoming a null pointer.
CInstance* Fake(int32_t i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }
int32_t IndexOf(CInstance* p) { return int32_t((reinterpret_cast<uintptr_t>(p) - 0x1000) / 16); }

float Area(const RTreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }
RTreeRect Union(const RTreeRect& a, const RTreeRect& b) {
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}
// Boxes that merely touch count as overlapping, since only a strict gap on some axis separates
// them. Points and lines, with an area of 0, can therefore be hit as well.
bool Overlap(const RTreeRect& q, const RTreeRect& e) {
    return !(q.minX > e.maxX || e.minX > q.maxX || q.minY > e.maxY || e.minY > q.maxY);
}

// The rules written out plainly: choose the least growth, the quadratic
// split with minimum fill 2, removal under overlapping entries with the
// eliminated nodes stored again last first, depth-first search.
class Model {
public:
    struct Node;
    // In a node above the leaves child is set and r covers that child; in a leaf id is set and r
    // is the stored box.
    struct Entry {
        RTreeRect r;
        Node* child = nullptr;
        int32_t id = -1;
    };
    // Leaves have level 0 and a parent is one level above its children. The order of e decides the
    // order of hits, so changes to it must follow the tree's exactly.
    struct Node {
        int32_t level = 0;
        std::vector<Entry> e;
    };

    Model() { root = Make(0); }

    // The level says at which height the entry belongs: 0 for instances, higher for subtrees put
    // back by Remove. When the root itself splits, a new root one level up takes both halves, old
    // node first.
    void Insert(const Entry& entry, int32_t level) {
        Node* sibling = nullptr;
        if (Step(root, entry, level, &sibling)) {
            Node* top = Make(root->level + 1);
            top->e = {{Cover(root), root}, {Cover(sibling), sibling}};
            root = top;
        }
    }
    // Returns true when nothing was removed, the same sense as the tree's Remove.
    bool Remove(const RTreeRect& r, int32_t id) {
        std::vector<Node*> gone;
        if (!RemoveStep(root, r, id, gone)) return true;
        // RemoveStep notes deeper nodes first, so going from the back puts the highest ones in
        // again first. Their entries return at their own level, keeping all leaves at the same
        // depth.
        for (; !gone.empty(); gone.pop_back())
            for (const Entry& e : gone.back()->e) Insert(e, gone.back()->level);
        // Comes after the reinsertion, because a subtree that is put back may need the present
        // height. A root with one child is dropped in its favour.
        if (root->e.size() == 1 && root->level > 0) root = root->e[0].child;
        return false;
    }
    std::vector<int32_t> Search(const RTreeRect& q) const {
        std::vector<int32_t> out;
        Walk(
            root, [&](const RTreeRect& r) { return Overlap(q, r); }, out);
        return out;
    }
    // Borrows the tree's own LineHits, so a comparison of line searches checks the descent and the
    // order of hits, not the geometry of that test.
    std::vector<int32_t> SearchLine(const RTreeLine& l) const {
        std::vector<int32_t> out;
        Walk(
            root, [&](const RTreeRect& r) { return CRTree::LineHits(l, r); }, out);
        return out;
    }
    RTreeRect RootCover() const { return Cover(root); }
    int32_t Height() const { return root->level; }

private:
    Node* Make(int32_t level) {
        nodes.push_back({level, {}});
        return &nodes.back();
    }
    // Starts from the first entry rather than from a zero box, which would drag the origin into
    // the cover. An empty node gives the default box.
    static RTreeRect Cover(const Node* n) {
        RTreeRect c = n->e.empty() ? RTreeRect{} : n->e[0].r;
        for (const Entry& e : n->e) c = Union(c, e.r);
        return c;
    }
    // Returns true when n was split, with the new node in *sibling, and false when the parent only
    // has to widen its box.
    bool Step(Node* n, const Entry& entry, int32_t level, Node** sibling) {
        if (n->level > level) {
            size_t best = 0;
            for (size_t i = 1; i < n->e.size(); ++i) {
                const float a = Area(n->e[i].r), g = Area(Union(entry.r, n->e[i].r)) - a;
                const float ba = Area(n->e[best].r), bg = Area(Union(entry.r, n->e[best].r)) - ba;
                // Least growth wins, then the smaller area, and on a full tie the earlier entry.
                if (g < bg || (g == bg && a < ba)) best = i;
            }
            Node* split = nullptr;
            if (!Step(n->e[best].child, entry, level, &split)) {
                // Without a split the child has only gained the new entry, so widening is enough.
                // After a split some entries have left it, and its box is computed afresh below.
                n->e[best].r = Union(n->e[best].r, entry.r);
                return false;
            }
            n->e[best].r = Cover(n->e[best].child);
            // The new node needs a place in n, which may be full in turn, so a split can climb up
            // to the root.
            return Add(n, {Cover(split), split}, sibling);
        }
        return n->level == level && Add(n, entry, sibling);
    }
    // A node holds six entries. The seventh makes it split: n keeps group 0, and group 1 moves to
    // a new node of the same level.
    bool Add(Node* n, const Entry& entry, Node** sibling) {
        if (n->e.size() < 6) {
            n->e.push_back(entry);
            return false;
        }
        std::vector<Entry> all = n->e;
        all.push_back(entry);
        RTreeRect cover = all[0].r;
        for (const Entry& e : all) cover = Union(cover, e.r);
        size_t s0 = 0, s1 = 1;
        float worst = -Area(cover) - 1;
        bool first = true;
        for (size_t i = 0; i < 7; ++i)
            for (size_t j = i + 1; j < 7; ++j) {
                // The area wasted by pairing two boxes. Two 10 by 10 boxes with a gap of 10
                // between them have a union of 30 by 10, so 300 - 100 - 100 = 100. The most
                // wasteful pair seeds the two groups.
                const float w = Area(Union(all[i].r, all[j].r)) - Area(all[i].r) - Area(all[j].r);
                // Strictly greater, so among equal pairs the first in index order stays.
                if (first || w > worst) worst = w, s0 = i, s1 = j, first = false;
            }
        std::vector<int> group(7, -1);
        int count[2] = {0, 0};
        RTreeRect gc[2];
        auto join = [&](size_t i, int g) {
            group[i] = g;
            // The first member sets the group's cover and later ones widen it; the count goes up
            // in the same expression.
            gc[g] = count[g]++ == 0 ? all[i].r : Union(gc[g], all[i].r);
        };
        join(s0, 0);
        join(s1, 1);
        // Stops once a group has five of the seven entries, leaving at least two for the other.
        while (count[0] + count[1] < 7 && count[0] < 5 && count[1] < 5) {
            float best = -1;
            int winner = -1, wg = 0;
            for (size_t i = 0; i < 7; ++i) {
                if (group[i] >= 0) continue;
                // Growth of group 1 minus growth of group 0. With 80 against 50, d is 30 and group
                // 0 is preferred; a negative d prefers group 1 and is turned positive to serve as
                // the strength of the preference.
                float d = (Area(Union(all[i].r, gc[1])) - Area(gc[1])) - (Area(Union(all[i].r, gc[0])) - Area(gc[0]));
                int pref = 0;
                if (!(d >= 0)) pref = 1, d = -d;
                // The entry with the strongest preference goes next. On equal strength a later
                // entry takes over only if its preferred group has fewer members than that of the
                // current winner.
                if (winner < 0 || d > best || (d == best && count[pref] < count[wg]))
                    best = d, winner = int(i), wg = pref;
            }
            join(size_t(winner), wg);
        }
        for (size_t i = 0; i < 7; ++i)
            if (group[i] < 0) join(i, count[0] >= 5 ? 1 : 0);
        *sibling = Make(n->level);
        n->e.clear();
        // Entries keep their relative order within both nodes, whatever order they joined in. The
        // new entry was appended last and so comes last in its node.
        for (size_t i = 0; i < 7; ++i) (group[i] == 0 ? n : *sibling)->e.push_back(all[i]);
        return true;
    }
    // At the leaves only the id is compared. The box r merely steers the descent through
    // overlapping entries, so a stale box may still succeed, or may miss an instance that is
    // stored.
    bool RemoveStep(Node* n, const RTreeRect& r, int32_t id, std::vector<Node*>& gone) {
        for (size_t i = 0; i < n->e.size(); ++i) {
            if (n->level == 0 ? n->e[i].id != id : !(Overlap(r, n->e[i].r) && RemoveStep(n->e[i].child, r, id, gone)))
                continue;
            // A child with two or more entries left stays and its box shrinks to fit. With fewer
            // it goes to gone, and its entry here is removed, which may leave n itself too small
            // for its parent.
            if (n->level > 0 && n->e[i].child->e.size() >= 2) {
                n->e[i].r = Cover(n->e[i].child);
                return true;
            }
            if (n->level > 0) gone.push_back(n->e[i].child);
            // The last entry fills the gap instead of the others moving up. That changes the order
            // of later hits, so it has to match the tree.
            n->e[i] = n->e.back();
            n->e.pop_back();
            return true;
        }
        return false;
    }
    // Depth first and in entry order, which defines the hit order that the tests compare.
    template <class Test>
    static void Walk(const Node* n, const Test& test, std::vector<int32_t>& out) {
        for (const Entry& e : n->e)
            if (test(e.r)) {
                if (n->level == 0) out.push_back(e.id);
                else Walk(e.child, test, out);
            }
    }

    // A deque, because push_back leaves the addresses of existing elements valid while nodes point
    // at one another. Dropped nodes stay here until the model goes, so entries in gone remain
    // readable.
    std::deque<Node> nodes;
    Node* root = nullptr;
};

// Returns true to let the search go on to further hits.
bool Collect(CInstance* i, void* ctx) {
    static_cast<std::vector<int32_t>*>(ctx)->push_back(IndexOf(i));
    return true;
}

TEST(SpatialTree, HitOrderMatchesTheModelAcrossMovesRemovalsAndInserts) {
    for (uint32_t seed : {3u, 19u, 77u, 2024u, 90001u}) {
        std::mt19937 rng(seed);
        // Small worlds make many overlaps and splits; whole pixels make ties in
        // growth and area.
        const bool pixels = seed % 2 == 1;
        // Among these seeds only 3 gives the small world, and only 2024 keeps fractional
        // coordinates.
        const float world = seed % 3 == 0 ? 300.0f : 1500.0f;
        std::uniform_real_distribution<float> pos(0, world), size(0, 30), step(-6, 6), coin(0, 1);
        auto snap = [&](float v) { return pixels ? std::floor(v) : v; };
        auto randomRect = [&]() {
            const float x = snap(pos(rng)), y = snap(pos(rng));
            return RTreeRect{x, y, x + snap(size(rng)), y + snap(size(rng))};
        };
        CRTree tree;
        Model model;
        // The box each id was last stored with. Being ordered by id, it lets a random position
        // pick the same instance whenever the random numbers are the same.
        std::map<int32_t, RTreeRect> stored;
        int32_t next = 0;
        for (int op = 0; op < 6000; ++op) {
            const float pick = coin(rng);
            auto it = stored.begin();
            // The guard matters: on an empty map, size() - 1 would wrap round to a huge bound.
            if (!stored.empty()) std::advance(it, std::uniform_int_distribution<size_t>(0, stored.size() - 1)(rng));
            // About 35 percent of the steps insert, 50 percent move and 15 percent remove. Below
            // 20 instances every step inserts.
            if (pick < 0.35f || stored.size() < 20) {
                const RTreeRect r = randomRect();
                ASSERT_TRUE(tree.Insert({r, nullptr, Fake(next)}, 0));
                model.Insert({r, nullptr, next}, 0);
                stored[next++] = r;
            } else {
                // A move (a small step or a jump) or a removal, under the stored
                // box, a stale one, or one that only reaches part of the way.
                const int32_t id = it->first;
                const float how = coin(rng);
                const RTreeRect with = how < 0.7f    ? it->second
                                       : how < 0.85f ? randomRect()
                                                     : RTreeRect{it->second.minX + 3, it->second.minY + 3,
                                                                 it->second.minX + 3, it->second.minY + 3};
                // Both sides must agree on a miss as well as on a hit, as a stale box may or may
                // not lead to the leaf.
                const bool missed = tree.Remove(with, Fake(id));
                ASSERT_EQ(missed, model.Remove(with, id)) << "seed " << seed << " op " << op;
                if (missed) {
                    // Every entry overlaps the cover of the whole root, so this second try has to
                    // find the instance. Skipping it would leave a second entry behind once the
                    // move stores the instance again.
                    ASSERT_FALSE(tree.Remove(CRTree::Cover(tree.Root()), Fake(id)));
                    ASSERT_FALSE(model.Remove(model.RootCover(), id));
                }
                if (pick < 0.85f) {
                    RTreeRect r = it->second;
                    if (coin(rng) < 0.8f) {
                        const float dx = snap(step(rng)), dy = snap(step(rng));
                        r = {r.minX + dx, r.minY + dy, r.maxX + dx, r.maxY + dy};
                    } else {
                        r = randomRect();
                    }
                    tree.Insert({r, nullptr, Fake(id)}, 0);
                    model.Insert({r, nullptr, id}, 0);
                    it->second = r;
                } else {
                    stored.erase(it);
                }
            }
            if (op % 50 != 0) continue;
            ASSERT_EQ(tree.Root()->level, model.Height()) << "seed " << seed << " op " << op;
            for (int q = 0; q < 8; ++q) {
                // The first query covers everything and so lists all stored instances, comparing
                // the full order of the tree; the others are small random boxes.
                const RTreeRect query = q == 0 ? model.RootCover() : randomRect();
                std::vector<int32_t> got;
                const float lo[2] = {query.minX, query.minY}, hi[2] = {query.maxX, query.maxY};
                tree.Search(lo, hi, Collect, &got);
                ASSERT_EQ(got, model.Search(query)) << "seed " << seed << " op " << op << " query " << q;
                const RTreeLine line{query.minX, query.minY, query.maxX - query.minX + 40,
                                     query.maxY - query.minY - 25};
                std::vector<int32_t> lineHits;
                tree.SearchLine(line, Collect, &lineHits);
                ASSERT_EQ(lineHits, model.SearchLine(line)) << "seed " << seed << " op " << op << " line " << q;
            }
        }
    }
}

// Searches run together give each query the list a search of its own
// gives: batches shorter and longer than the walks run at once, queries
// that meet nothing, an empty tree and a leaf root.
TEST(SpatialTree, SearchesRunTogetherGiveEachQueryItsOwnList) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> pos(0, 800), size(0, 40);
    // An empty tree, a root that is still a leaf (four entries fit within six), and a tree several
    // levels deep.
    for (int32_t stored : {0, 4, 3000}) {
        CRTree tree;
        for (int32_t i = 0; i < stored; ++i) {
            const float x = pos(rng), y = pos(rng);
            tree.Insert({{x, y, x + size(rng), y + size(rng)}, nullptr, Fake(i)}, 0);
        }
        for (int32_t n : {1, 7, 8, 9, 33}) {
            std::vector<RTreeRect> queries;
            for (int32_t k = 0; k < n; ++k) {
                // Every fifth query starts at x = 5000, beyond the largest stored edge of 840, and
                // meets nothing.
                const float x = k % 5 == 4 ? 5000 : pos(rng), y = pos(rng);
                queries.push_back({x, y, x + size(rng) * 3, y + size(rng) * 3});
            }
            // The lists start with a pointer that is not in the tree. If SearchEach appended
            // instead of replacing, index 99999 would show up in got.
            std::vector<std::vector<CInstance*>> together(size_t(n), std::vector<CInstance*>{Fake(99999)});
            tree.SearchEach(queries.data(), n, together.data());
            EXPECT_FALSE(tree.searching);
            for (int32_t k = 0; k < n; ++k) {
                std::vector<int32_t> alone, got;
                const float lo[2] = {queries[size_t(k)].minX, queries[size_t(k)].minY};
                const float hi[2] = {queries[size_t(k)].maxX, queries[size_t(k)].maxY};
                tree.Search(lo, hi, Collect, &alone);
                for (CInstance* i : together[size_t(k)]) got.push_back(IndexOf(i));
                EXPECT_EQ(got, alone) << stored << " stored, batch of " << n << ", query " << k;
            }
        }
    }
}

// An instance stored twice (a caller that lost track of one entry) is found
// and removed first where the search meets it first, one entry at a time.
TEST(SpatialTree, AnInstanceStoredTwiceIsRemovedOneEntryAtATime) {
    CRTree tree;
    Model model;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 200);
    for (int32_t i = 0; i < 60; ++i) {
        const float x = pos(rng), y = pos(rng);
        tree.Insert({{x, y, x + 10, y + 10}, nullptr, Fake(i)}, 0);
        model.Insert({{x, y, x + 10, y + 10}, nullptr, i}, 0);
    }
    const RTreeRect twice{50, 50, 70, 70};
    tree.Insert({twice, nullptr, Fake(7)}, 0);
    model.Insert({twice, nullptr, 7}, 0);
    const RTreeRect all{-1000, -1000, 1000, 1000};
    // The first two rounds take out one entry each and the third finds none, so hits and misses
    // are both compared with the model, along with the order that remains.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(tree.Remove(all, Fake(7)), model.Remove(all, 7)) << "round " << round;
        std::vector<int32_t> got;
        const float lo[2] = {all.minX, all.minY}, hi[2] = {all.maxX, all.maxY};
        tree.Search(lo, hi, Collect, &got);
        ASSERT_EQ(got, model.Search(all)) << "round " << round;
    }
    EXPECT_TRUE(tree.Remove(all, Fake(7))) << "both entries gone";
}

}  // namespace

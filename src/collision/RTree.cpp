/*
 * Stores rectangles of instances in an R-tree and searches it by rectangle, by line, or by many
 * rectangles at once. Insertion goes down to the child that grows least and splits full nodes on
 * the way back up; removal dissolves nodes that become too empty and inserts their entries again.
 * Nodes come from a pool, and a hash index from instance to leaf lets a removal start at the leaf
 * for as long as the index can be relied on. The tree must not change during a search. At the end
 * is the table of one tree per collision space, each made on first use.
 */
#include "collision/RTree.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

__attribute__((always_inline)) inline float Area(const RTreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }

// std::min and std::max per side (the first operand kept on a tie or NaN:
// min(a, b) is b < a ? b : a, which is _mm_min_ps(b, a)).
__attribute__((always_inline)) inline RTreeRect Union(const RTreeRect& a, const RTreeRect& b) {
#if defined(__SSE2__)
    const __m128 va = _mm_loadu_ps(&a.minX), vb = _mm_loadu_ps(&b.minX);
    // Both results are computed in all four lanes, but only the first two of lo and the last two
    // of hi mean anything; the shuffle joins those. This needs the four sides to lie in memory as
    // minX, minY, maxX, maxY.
    const __m128 lo = _mm_min_ps(vb, va), hi = _mm_max_ps(vb, va);
    RTreeRect r;
    _mm_storeu_ps(&r.minX, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 1, 0)));
    return r;
#else
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
#endif
}

// A query rectangle as the node test reads it (each side in every lane).
struct NodeQuery {
    RTreeRect q;
#if defined(__SSE2__)
    // Spread once per query, so that each node test only has to load the node's own sides.
    __m128 minX, minY, maxX, maxY;
    // Lets SearchEach declare its walks before they have a query.
    NodeQuery() : NodeQuery(RTreeRect{}) {}
    explicit NodeQuery(const RTreeRect& r)
        : q(r),
          minX(_mm_set1_ps(r.minX)),
          minY(_mm_set1_ps(r.minY)),
          maxX(_mm_set1_ps(r.maxX)),
          maxY(_mm_set1_ps(r.maxY)) {}
#else
    NodeQuery() = default;
    explicit NodeQuery(const RTreeRect& r) : q(r) {}
#endif
};

// Bit i set when entry i of the node overlaps q (closed; a NaN side
// overlaps), four entries per comparison: an entry lies apart when its
// minX > q.maxX, its minY > q.maxY, q.minX > its maxX or q.minY > its maxY.
__attribute__((always_inline)) inline uint32_t OverlapMask(const RTreeNode* node, const NodeQuery& nq) {
    // Lanes past count may hold zeros or old rects that would seem to overlap, so they are masked
    // off: a count of 3 gives binary 111.
    const uint32_t used = (1u << node->count) - 1;
#if defined(__SSE2__)
    uint32_t apart = 0;
    for (int32_t k = 0; k < RTREE_LANES; k += 4) {
        const __m128 a = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_load_ps(node->minX + k), nq.maxX),
                                             _mm_cmpgt_ps(_mm_load_ps(node->minY + k), nq.maxY)),
                                   _mm_or_ps(_mm_cmpgt_ps(nq.minX, _mm_load_ps(node->maxX + k)),
                                             _mm_cmpgt_ps(nq.minY, _mm_load_ps(node->maxY + k))));
        // Each comparison yields four bits, which shift to the position of their entries. The side
        // arrays must be 16-byte aligned for these loads.
        apart |= uint32_t(_mm_movemask_ps(a)) << k;
    }
    return ~apart & used;
#else
    const RTreeRect& q = nq.q;
    uint32_t hits = 0;
    for (int32_t i = 0; i < node->count; ++i) {
        const bool apart =
            (q.minX > node->maxX[i]) | (node->minX[i] > q.maxX) | (q.minY > node->maxY[i]) | (node->minY[i] > q.maxY);
        hits |= uint32_t(!apart) << i;
    }
    return hits & used;
#endif
}

// Each entry's area and how much it would grow to take r in:
// Area(Union(r, entry)) - Area(entry), four entries at a time.
__attribute__((always_inline)) inline void Growths(const RTreeNode* node, const RTreeRect& r, float* areas,
                                                   float* growths) {
#if defined(__SSE2__)
    const __m128 rMinX = _mm_set1_ps(r.minX), rMinY = _mm_set1_ps(r.minY);
    const __m128 rMaxX = _mm_set1_ps(r.maxX), rMaxY = _mm_set1_ps(r.maxY);
    for (int32_t k = 0; k < RTREE_LANES; k += 4) {
        const __m128 minX = _mm_load_ps(node->minX + k), minY = _mm_load_ps(node->minY + k);
        const __m128 maxX = _mm_load_ps(node->maxX + k), maxY = _mm_load_ps(node->maxY + k);
        // An entry from (0, 0) to (2, 2) has area 4; taking in (3, 0) to (4, 2) makes it 4 by 2,
        // so it grows by 4. Unused lanes are computed as well, and the caller reads only up to
        // count.
        const __m128 area = _mm_mul_ps(_mm_sub_ps(maxX, minX), _mm_sub_ps(maxY, minY));
        // Operands as Union orders them: min(entry, r) keeps r unless the
        // entry is smaller, max likewise.
        const __m128 w = _mm_sub_ps(_mm_max_ps(maxX, rMaxX), _mm_min_ps(minX, rMinX));
        const __m128 h = _mm_sub_ps(_mm_max_ps(maxY, rMaxY), _mm_min_ps(minY, rMinY));
        _mm_store_ps(areas + k, area);
        _mm_store_ps(growths + k, _mm_sub_ps(_mm_mul_ps(w, h), area));
    }
#else
    for (int32_t i = 0; i < node->count; ++i) {
        areas[i] = Area(node->Rect(i));
        growths[i] = Area(Union(r, node->Rect(i))) - areas[i];
    }
#endif
}

bool Finite(const RTreeRect& r) {
    return std::isfinite(r.minX) && std::isfinite(r.minY) && std::isfinite(r.maxX) && std::isfinite(r.maxY);
}

// The closed overlap of the node test (a NaN side overlaps).
bool Apart(const RTreeRect& q, const RTreeRect& r) {
    return (q.minX > r.maxX) | (r.minX > q.maxX) | (q.minY > r.maxY) | (r.minY > q.maxY);
}

// The last entry fills the gap, so the order of entries, and with it the visiting order, can
// change. The leaf index needs no update for the moved entry because it records the leaf, not the
// position.
void RemoveAt(RTreeNode* node, int32_t i) {
    const int32_t last = node->count - 1;
    node->SetRect(i, node->Rect(last));
    node->refs[i] = node->refs[last];
    node->SetRect(last, RTreeRect{});
    node->refs[last] = nullptr;
    --node->count;
}

// The reference must be in the node: the loop has no other end.
int32_t IndexOf(const RTreeNode* node, const void* ref) {
    int32_t i = 0;
    while (node->refs[i] != ref) ++i;
    return i;
}

// False means the callback asked to stop, and it is passed up through every level. The instance
// that stopped the search is included in the count.
bool SearchNode(const RTreeNode* node, const NodeQuery& q, RTreeCallback cb, void* ctx, int32_t* count) {
    // The entries met, visited in entry order: nothing changes the tree
    // while it is searched.
    uint32_t hits = OverlapMask(node, q);
    if (node->level > 0) {
        // The children are prefetched together, so the later ones can load while the first is
        // searched.
        for (uint32_t m = hits; m; m &= m - 1) __builtin_prefetch(node->refs[__builtin_ctz(m)]);
        // Clearing the lowest set bit each time visits entries in rising order: binary 1010 gives
        // entry 1, then entry 3.
        for (; hits; hits &= hits - 1)
            if (!SearchNode(node->Child(__builtin_ctz(hits)), q, cb, ctx, count)) return false;
        return true;
    }
    for (; hits; hits &= hits - 1) {
        ++*count;
        if (cb && !cb(node->Instance(__builtin_ctz(hits)), ctx)) return false;
    }
    return true;
}

CRTree* g_SpatialTrees[COLLISION_SPACE_COUNT] = {};

}  // namespace

RTreeNode* RTreeNodePool::Take() {
    RTreeNode* node;
    if (freeList) {
        node = freeList;
        // A free node keeps the link to the next one in its own first bytes, so it must be read
        // before the node is reset.
        freeList = *reinterpret_cast<RTreeNode**>(node);
    } else {
        if (blockCount == 0 || usedInNewest == nodesPerBlock) {
            // Each new block is twice as large as the last, up to RTREE_NODES_PER_BLOCK. Existing
            // blocks stay where they are, so node pointers remain valid.
            if (blockCount > 0) nodesPerBlock = std::min(nodesPerBlock * 2, RTREE_NODES_PER_BLOCK);
            blocks.push_back(new RTreeNode[size_t(nodesPerBlock)]);
            ++blockCount;
            usedInNewest = 0;
        }
        node = &blocks.back()[usedInNewest++];
    }
    *node = RTreeNode{};
    return node;
}

// The caller must have taken the node out of the tree and moved its entries elsewhere, since its
// contents are wiped here.
void RTreeNodePool::Give(RTreeNode* node) {
    *node = RTreeNode{};
    *reinterpret_cast<RTreeNode**>(node) = freeList;
    freeList = node;
}

CRTree::CRTree() : pool(new RTreeNodePool) {
    m_eliminated.reserve(64);
    root = pool->Take();
    root->level = 0;
}

CRTree::~CRTree() {
    // The blocks hold every node, in use or free, so the tree need not be walked. The instances
    // are not owned and are left alone.
    for (RTreeNode* block : pool->blocks) delete[] block;
    delete pool;
}

RTreeRect CRTree::Cover(const RTreeNode* node) {
    if (node->count <= 0) return {};
    RTreeRect r = node->Rect(0);
    for (int32_t i = 1; i < node->count; ++i) r = Union(r, node->Rect(i));
    return r;
}

// Finds the node by stepping back from the view's own address, so it works only on the view inside
// an RTreeNode, not on a copy of it.
RTreeEntry RTreeNode::EntryView::operator[](int32_t i) const {
    const auto* node =
        reinterpret_cast<const RTreeNode*>(reinterpret_cast<const char*>(this) - offsetof(RTreeNode, entries));
    if (node->level > 0) return {node->Rect(i), node->Child(i), nullptr};
    return {node->Rect(i), nullptr, node->Instance(i)};
}

// ---- the leaf index ----------------------------------------------------------------------------

size_t RTreeLeafIndex::Home(const CInstance* key) const {
    // The top bits of the product choose the slot: with 64 slots the shift is 58, which leaves 0
    // to 63.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> m_shift);
}

// Probes slot by slot from the home slot. An empty slot ends the search, and there is one because
// Set keeps the table at most half full.
RTreeNode* RTreeLeafIndex::Find(const CInstance* key) const {
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Home(key);; i = (i + 1) & mask) {
        if (m_slots[i].key == key) return m_slots[i].leaf;
        if (!m_slots[i].key) return nullptr;
    }
}

void RTreeLeafIndex::Set(const CInstance* key, RTreeNode* leaf) {
    // With 64 slots the 33rd key makes the table grow (66 > 64); an empty table grows to its first
    // 64 slots here.
    if ((m_used + 1) * 2 > m_slots.size()) Grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(key);
    while (m_slots[i].key && m_slots[i].key != key) i = (i + 1) & mask;
    if (!m_slots[i].key) ++m_used;
    // A key already present gets the new leaf, which is how entries moved by a split are followed.
    m_slots[i] = {key, leaf};
}

void RTreeLeafIndex::Erase(const CInstance* key) {
    if (m_slots.empty()) return;
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(key);
    while (m_slots[i].key != key) {
        if (!m_slots[i].key) return;
        i = (i + 1) & mask;
    }
    // Later members of the run move up into the gap unless that would put
    // them before their home slot.
    for (size_t j = (i + 1) & mask; m_slots[j].key; j = (j + 1) & mask) {
        const size_t home = Home(m_slots[j].key);
        // Compares how far the member lies from its home with how far it lies from the gap; the
        // mask handles the wrap at the end. With the gap at 6, a member at 7 whose home is 5 moves
        // (2 >= 1), while one whose home is 7 stays (0 < 1).
        if (((j - home) & mask) >= ((j - i) & mask)) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = Slot{};
    --m_used;
}

void RTreeLeafIndex::FetchSlot(const CInstance* key) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[Home(key)]);
}

void RTreeLeafIndex::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    // The size stays a power of two, because the mask and the shift both depend on it.
    const size_t size = old.empty() ? 64 : old.size() * 2;
    m_slots.assign(size, Slot{});
    m_shift = 64 - __builtin_ctzll(size);
    // Set counts the keys again as they go back in. They fill at most a quarter of the new table,
    // so it does not grow again meanwhile.
    m_used = 0;
    for (const Slot& s : old)
        if (s.key) Set(s.key, s.leaf);
}

void CRTree::FetchIndexSlot(const CInstance* instance) const {
    if (m_leavesKnown) m_leaves.FetchSlot(instance);
}

// Only a hint to the cache, without effect on any result. It reads the index slot itself, so
// FetchIndexSlot is best called some time before it.
void CRTree::FetchLeaf(const CInstance* instance) const {
    if (!m_leavesKnown) return;
    if (const RTreeNode* leaf = m_leaves.Find(instance)) {
        const char* p = reinterpret_cast<const char*>(leaf);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 128);
    }
}

// ---- insertion -----------------------------------------------------------------------------------

bool CRTree::Insert(const RTreeEntry& entry, int32_t level) {
    // A NaN or infinite side would spoil the areas that guide the descent and the splits. The tree
    // is left unchanged.
    if (level == 0 && !Finite(entry.rect)) return false;
    // What the leaf index cannot follow: a whole branch stored at once, an
    // instance stored twice, or none.
    if (m_leavesKnown && (level != 0 || !entry.instance || m_leaves.Find(entry.instance))) m_leavesKnown = false;
    InsertAt(entry.rect, level > 0 ? static_cast<void*>(entry.child) : entry.instance, level);
    return true;
}

// Also used by Condense to put entries back without the checks of Insert: the leaves below a moved
// branch stay the same nodes, so the index remains right. A split root gets a new root above it,
// which keeps all leaves at the same depth.
void CRTree::InsertAt(const RTreeRect& rect, void* ref, int32_t level) {
    RTreeNode* sibling = nullptr;
    if (InsertStep(root, rect, ref, level, &sibling)) {
        RTreeNode* top = pool->Take();
        top->level = root->level + 1;
        Append(top, Cover(root), root);
        Append(top, Cover(sibling), sibling);
        root = top;
    }
}

// Every entry is stored through here, so parent links and leaf index follow each move. The caller
// makes sure there is room.
void CRTree::Append(RTreeNode* node, const RTreeRect& rect, void* ref) {
    node->SetRect(node->count, rect);
    node->refs[node->count] = ref;
    ++node->count;
    if (node->level > 0) static_cast<RTreeNode*>(ref)->parent = node;
    else if (m_leavesKnown) m_leaves.Set(static_cast<const CInstance*>(ref), node);
}

// Stores ref in a node of the given level, 0 for an instance. True means this node was split and
// the caller must place *sibling.
bool CRTree::InsertStep(RTreeNode* node, const RTreeRect& rect, void* ref, int32_t level, RTreeNode** sibling) {
    if (node->level > level) {
        // The child whose rect grows least, then the smaller one, then the first.
        float areas[RTREE_LANES], growths[RTREE_LANES];
        Growths(node, rect, areas, growths);
        int32_t best = 0;
        float bestGrowth = growths[0], bestArea = areas[0];
        for (int32_t i = 1; i < node->count; ++i) {
            const float area = areas[i], growth = growths[i];
            const bool better = (growth < bestGrowth) | ((growth == bestGrowth) & (area < bestArea));
            best = better ? i : best;
            bestGrowth = better ? growth : bestGrowth;
            bestArea = better ? area : bestArea;
        }
        RTreeNode* child = node->Child(best);
        RTreeNode* split = nullptr;
        if (!InsertStep(child, rect, ref, level, &split)) {
            // The child only gained an entry, so the union is enough. After a split it has lost
            // some, and its cover is computed anew below.
            node->SetRect(best, Union(node->Rect(best), rect));
            return false;
        }
        node->SetRect(best, Cover(child));
        const RTreeRect up = Cover(split);
        if (node->count < RTREE_MAX_ENTRIES) {
            Append(node, up, split);
            return false;
        }
        *sibling = Split(node, up, split);
        return true;
    }
    if (node->level == level) {
        if (node->count < RTREE_MAX_ENTRIES) {
            Append(node, rect, ref);
            return false;
        }
        *sibling = Split(node, rect, ref);
        return true;
    }
    return false;
}

// Shares the full node's entries and the extra one between the node and a new sibling. The two
// entries that fit together worst start the groups, and the others join one by one.
RTreeNode* CRTree::Split(RTreeNode* node, const RTreeRect& extraRect, void* extraRef) {
    constexpr int32_t kTotal = RTREE_MAX_ENTRIES + 1;
    // The largest size that leaves RTREE_MIN_FILL entries for the other group; with 9 in all and a
    // minimum of 4 it would be 5.
    constexpr int32_t kMaxGroup = kTotal - RTREE_MIN_FILL;
    RTreeRect rect[kTotal];
    void* ref[kTotal];
    for (int32_t i = 0; i < RTREE_MAX_ENTRIES; ++i) rect[i] = node->Rect(i), ref[i] = node->refs[i];
    rect[RTREE_MAX_ENTRIES] = extraRect;
    ref[RTREE_MAX_ENTRIES] = extraRef;
    RTreeRect cover = rect[0];
    for (int32_t i = 1; i < kTotal; ++i) cover = Union(cover, rect[i]);
    const float coverArea = Area(cover);
    node->count = 0;

    float area[kTotal];
    for (int32_t i = 0; i < kTotal; ++i) area[i] = Area(rect[i]);
    // The first pair is always taken, so a NaN waste still leaves two seeds.
    int32_t seed0 = 0, seed1 = 1;
    float worst = -coverArea - 1;
    bool first = true;
    for (int32_t i = 0; i < kTotal - 1; ++i)
        for (int32_t j = i + 1; j < kTotal; ++j) {
            // The area wasted by pairing the two: unit squares at x = 0 and x = 9 in one row have
            // a union of 10 and waste 8. For overlapping rects it can be negative.
            const float waste = Area(Union(rect[i], rect[j])) - area[i] - area[j];
            if (first || waste > worst) worst = waste, seed0 = i, seed1 = j, first = false;
        }

    int32_t group[kTotal];
    std::fill(group, group + kTotal, -1);
    int32_t count[2] = {0, 0};
    RTreeRect gcover[2];
    float garea[2] = {0, 0};
    auto join = [&](int32_t i, int32_t g) {
        group[i] = g;
        gcover[g] = count[g] == 0 ? rect[i] : Union(gcover[g], rect[i]);
        garea[g] = Area(gcover[g]);
        ++count[g];
    };
    join(seed0, 0);
    join(seed1, 1);
    while (count[0] + count[1] < kTotal && count[0] < kMaxGroup && count[1] < kMaxGroup) {
        float best = -1;
        int32_t winner = -1, winnerGroup = 0;
        for (int32_t i = 0; i < kTotal; ++i) {
            if (group[i] >= 0) continue;
            const float g0 = Area(Union(rect[i], gcover[0])) - garea[0];
            const float g1 = Area(Union(rect[i], gcover[1])) - garea[1];
            float diff = g1 - g0;
            int32_t pref = 0;
            // Written as a negation so that a NaN difference also lands here.
            if (!(diff >= 0)) pref = 1, diff = -diff;
            // The entry with the strongest preference goes first: growths of 2 and 9 differ by 7
            // in favour of group 0. On a tie the one whose preferred group is smaller wins. The
            // test for winner < 0 makes sure one is chosen.
            if (winner < 0 || diff > best || (diff == best && count[pref] < count[winnerGroup]))
                best = diff, winner = i, winnerGroup = pref;
        }
        join(winner, winnerGroup);
    }
    // Once a group is at its limit, all that remain go to the other, which brings it to the
    // minimum fill.
    const int32_t rest = count[0] >= kMaxGroup ? 1 : 0;
    for (int32_t i = 0; i < kTotal; ++i)
        if (group[i] < 0) join(i, rest);

    RTreeNode* sibling = pool->Take();
    sibling->level = node->level;
    std::fill(node->refs, node->refs + RTREE_MAX_ENTRIES, nullptr);
    // Append renews the parent link or index entry of each one, including those that stay in the
    // node.
    for (int32_t i = 0; i < kTotal; ++i) Append(group[i] == 0 ? node : sibling, rect[i], ref[i]);
    return sibling;
}

// ---- removal -------------------------------------------------------------------------------------

bool CRTree::Remove(const RTreeRect& rect, const CInstance* instance) {
    if (!m_leavesKnown) {
        m_eliminated.clear();
        if (!RemoveStep(root, rect, instance)) return true;
        Condense(nullptr);
        return false;
    }
    // The search under rect would reach the instance's leaf exactly when
    // every entry on the way down to it overlaps rect.
    RTreeNode* leaf = m_leaves.Find(instance);
    if (!leaf) return true;
    for (const RTreeNode* n = leaf; n->parent; n = n->parent)
        if (Apart(rect, n->parent->Rect(IndexOf(n->parent, n)))) return true;
    RemoveAt(leaf, IndexOf(leaf, instance));
    m_leaves.Erase(instance);
    Condense(leaf);
    return false;
}

bool CRTree::RemoveStep(RTreeNode* node, const RTreeRect& rect, const CInstance* instance) {
    if (node->level == 0) {
        for (int32_t i = 0; i < node->count; ++i)
            if (node->refs[i] == instance) {
                RemoveAt(node, i);
                return true;
            }
        return false;
    }
    // The children met, in entry order (a branch that fails changes nothing).
    const uint32_t met = OverlapMask(node, NodeQuery(rect));
    for (uint32_t m = met; m; m &= m - 1) __builtin_prefetch(node->refs[__builtin_ctz(m)]);
    for (uint32_t hits = met; hits; hits &= hits - 1) {
        const int32_t i = __builtin_ctz(hits);
        RTreeNode* child = node->Child(i);
        if (!RemoveStep(child, rect, instance)) continue;
        if (child->count >= RTREE_MIN_FILL) {
            node->SetRect(i, Cover(child));
        } else {
            // Pushed on the way back up, so lower nodes come before higher ones in the list.
            m_eliminated.push_back(child);
            // This moves another entry into place i and makes the remaining bits of hits stale,
            // which does no harm because the function returns next.
            RemoveAt(node, i);
        }
        return true;
    }
    return false;
}

// Without a leaf, RemoveStep has already adjusted the covers and filled m_eliminated; only the
// reinsertion and the root are left to do.
void CRTree::Condense(RTreeNode* leaf) {
    if (leaf) {
        // What the search's way back up does, from the leaf's parent on.
        // Each entry above a leaf holds exactly the cover of its child (the
        // leaf index is only kept while nothing else was stored): once a
        // cover comes out as it was, every one above stays as it is.
        m_eliminated.clear();
        for (RTreeNode* n = leaf; RTreeNode* up = n->parent; n = up) {
            const int32_t i = IndexOf(up, n);
            if (n->count >= RTREE_MIN_FILL) {
                const RTreeRect cover = Cover(n), was = up->Rect(i);
                if (cover.minX == was.minX && cover.minY == was.minY && cover.maxX == was.maxX &&
                    cover.maxY == was.maxY)
                    break;
                up->SetRect(i, cover);
            } else {
                m_eliminated.push_back(n);
                RemoveAt(up, i);
            }
        }
    }
    while (!m_eliminated.empty()) {
        RTreeNode* node = m_eliminated.back();
        m_eliminated.pop_back();
        // Entries go back at the level they came from, so the leaves stay at one depth. The list
        // is taken from its end, which puts the highest branches back first.
        for (int32_t i = 0; i < node->count; ++i) InsertAt(node->Rect(i), node->refs[i], node->level);
        pool->Give(node);
    }
    // A root with a single child only adds a step to every search, so the child takes its place.
    // Its parent must become null, because the upward walks end there.
    if (root->count == 1 && root->level > 0) {
        RTreeNode* old = root;
        root = old->Child(0);
        root->parent = nullptr;
        pool->Give(old);
    }
}

// ---- searches ------------------------------------------------------------------------------------

int32_t CRTree::Search(const float min[2], const float max[2], RTreeCallback callback, void* context) {
    const RTreeRect q{min[0], min[1], max[0], max[1]};
    int32_t count = 0;
    // The old value is put back rather than false, so an inner search does not clear the mark of
    // an outer one.
    const bool was = searching;
    searching = true;
    SearchNode(root, NodeQuery(q), callback, context, &count);
    searching = was;
    return count;
}

void CRTree::SearchEach(const RTreeRect* queries, int32_t n, std::vector<CInstance*>* hits) {
    // Each walk keeps the nodes still to visit on a stack of its own, the
    // children met pushed last first, so it visits them as the recursive
    // search does; the walks take turns one node at a time.
    constexpr int32_t kWalks = 8;
    // Visiting a node takes one entry off the stack and adds at most RTREE_MAX_ENTRIES, so this
    // much per level is enough.
    const size_t depth = size_t(root->level + 1) * RTREE_MAX_ENTRIES;
    // The buffer is kept between calls and only grows. It is sized before the walks take pointers
    // into it, since resizing can move it.
    if (m_walkStacks.size() < depth * kWalks) m_walkStacks.resize(depth * kWalks);
    struct Walk {
        NodeQuery q;
        int32_t query = -1;
        const RTreeNode** base = nullptr;
        size_t top = 0;
    } walks[kWalks];
    const bool was = searching;
    searching = true;
    int32_t next = 0, running = 0;
    // Gives a walk the next query, or marks it idle with -1 when none is left. hits must have room
    // for n lists, and each is emptied first.
    auto start = [&](Walk& w) {
        if (next >= n) {
            w.query = -1;
            return;
        }
        w.query = next++;
        w.q = NodeQuery(queries[w.query]);
        hits[w.query].clear();
        w.base[0] = root;
        w.top = 1;
        ++running;
    };
    for (int32_t k = 0; k < kWalks; ++k) {
        walks[k].base = m_walkStacks.data() + depth * size_t(k);
        start(walks[k]);
    }
    while (running > 0) {
        for (Walk& w : walks) {
            if (w.query < 0) continue;
            const RTreeNode* node = w.base[--w.top];
            uint32_t met = OverlapMask(node, w.q);
            if (node->level > 0) {
                // Takes the highest bit first: for binary 101 entry 2 is pushed, then entry 0,
                // which is popped first.
                for (; met; met &= ~(1u << (31 - __builtin_clz(met)))) {
                    const RTreeNode* child = node->Child(31 - __builtin_clz(met));
                    __builtin_prefetch(child);
                    __builtin_prefetch(reinterpret_cast<const char*>(child) + 64);
                    w.base[w.top++] = child;
                }
            } else {
                for (; met; met &= met - 1) hits[w.query].push_back(node->Instance(__builtin_ctz(met)));
            }
            // An empty stack means this query is done; start counts the walk as running again if
            // it finds another.
            if (w.top == 0) {
                --running;
                start(w);
            }
        }
    }
    searching = was;
}

// Needs dx >= 0. The right and bottom sides reach one unit further, end excluded: with maxX = 10 a
// vertical line at x = 10.5 can still hit, one at 11 cannot.
bool CRTree::LineHits(const RTreeLine& line, const RTreeRect& r) {
    float x0 = line.x0, y0 = line.y0;
    const float x1 = line.x0 + line.dx;
    float y1 = line.y0 + line.dy;
    if (x0 >= r.maxX + 1 || r.minX > x1 || std::min(y0, y1) >= r.maxY + 1 || r.minY > std::max(y0, y1)) return false;
    // A vertical line lies within [minX, maxX + 1) here: nothing to clip.
    if (x1 != x0) {
        if (r.minX > x0) {
            // Cuts the line to the rect's x range. For (0, 0) to (10, 10) and a rect with x 4 to 6
            // and y 8 to 9, the ends become y = 4 and y = 6, both above the rect, so it misses.
            y0 = y0 + (r.minX - x0) * (y1 - y0) / (x1 - x0);
            x0 = r.minX;
        }
        // x0 may just have moved to x1, when the line ends exactly at minX; the second check
        // avoids dividing by zero then.
        if (x1 > r.maxX && x1 != x0) y1 = y1 + (r.maxX - x1) * (y1 - y0) / (x1 - x0);
    }
    if (y0 < r.minY && y1 < r.minY) return false;
    if (y0 >= r.maxY + 1 && y1 >= r.maxY + 1) return false;
    return true;
}

int32_t CRTree::SearchLine(const RTreeLine& line, RTreeCallback callback, void* context) {
    int32_t count = 0;
    const bool was = searching;
    searching = true;
    SearchLineStep(root, line, callback, context, &count);
    searching = was;
    return count;
}

// Tests the entries one at a time in entry order; as in SearchNode, false ends the whole search.
bool CRTree::SearchLineStep(const RTreeNode* node, const RTreeLine& l, RTreeCallback cb, void* ctx, int32_t* count) {
    for (int32_t i = 0; i < node->count; ++i) {
        if (!LineHits(l, node->Rect(i))) continue;
        if (node->level > 0) {
            if (!SearchLineStep(node->Child(i), l, cb, ctx, count)) return false;
        } else {
            ++*count;
            if (cb && !cb(node->Instance(i), ctx)) return false;
        }
    }
    return true;
}

// A space out of range gets the tree of space 0.
CRTree* SpatialTree_Get(int32_t space) {
    if (space < 0 || space >= COLLISION_SPACE_COUNT) space = 0;
    if (!g_SpatialTrees[space]) g_SpatialTrees[space] = new CRTree;
    return g_SpatialTrees[space];
}

// Pointers obtained from SpatialTree_Get before this call are no longer valid; the next call for a
// space makes an empty tree. INSTFLAG_IN_TREE is not cleared here, and InsertTracked skips
// instances that still carry it.
void SpatialTree_Recreate() {
    for (CRTree*& tree : g_SpatialTrees) {
        delete tree;
        tree = nullptr;
    }
}

#include "collision/RTree.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

float Area(const RTreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }

RTreeRect Union(const RTreeRect& a, const RTreeRect& b) {
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

// Bit i set when entry i of the node overlaps q (closed; a NaN side
// overlaps), all tested without a branch per entry. With SSE each entry is
// one comparison of {minX, minY, -maxX, -maxY} against {q.maxX, q.maxY,
// -q.minX, -q.minY}: any lane greater means the two lie apart (negating is
// exact and keeps a NaN a NaN, which compares false).
__attribute__((always_inline)) inline uint32_t OverlapMask(const RTreeNode* node, const RTreeRect& q) {
    uint32_t hits = 0;
    const int32_t n = node->count;
#if defined(__SSE2__)
    const __m128 flip = _mm_castsi128_ps(_mm_set_epi32(int32_t(0x80000000u), int32_t(0x80000000u), 0, 0));
    const __m128 bound = _mm_xor_ps(_mm_set_ps(q.minY, q.minX, q.maxY, q.maxX), flip);
    for (int32_t i = 0; i < n; ++i) {
        const __m128 r = _mm_xor_ps(_mm_loadu_ps(&node->entries[i].rect.minX), flip);
        hits |= uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(r, bound)) == 0) << i;
    }
#else
    for (int32_t i = 0; i < n; ++i) {
        const RTreeRect& r = node->entries[i].rect;
        const bool apart = (q.minX > r.maxX) | (r.minX > q.maxX) | (q.minY > r.maxY) | (r.minY > q.maxY);
        hits |= uint32_t(!apart) << i;
    }
#endif
    return hits;
}

bool Finite(const RTreeRect& r) {
    return std::isfinite(r.minX) && std::isfinite(r.minY) && std::isfinite(r.maxX) && std::isfinite(r.maxY);
}

void Append(RTreeNode* node, const RTreeEntry& e) { node->entries[node->count++] = e; }

void RemoveAt(RTreeNode* node, int32_t i) {
    node->entries[i] = node->entries[node->count - 1];
    node->entries[node->count - 1] = RTreeEntry{};
    --node->count;
}

CRTree* g_SpatialTrees[COLLISION_SPACE_COUNT] = {};

}  // namespace

RTreeNode* RTreeNodePool::Take() {
    RTreeNode* node;
    if (freeList) {
        node = freeList;
        freeList = *reinterpret_cast<RTreeNode**>(node);
    } else {
        if (blockCount == 0 || usedInNewest == nodesPerBlock) {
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
    for (RTreeNode* block : pool->blocks) delete[] block;
    delete pool;
}

RTreeRect CRTree::Cover(const RTreeNode* node) {
    if (node->count <= 0) return {};
    RTreeRect r = node->entries[0].rect;
    for (int32_t i = 1; i < node->count; ++i) r = Union(r, node->entries[i].rect);
    return r;
}

bool CRTree::Insert(const RTreeEntry& entry, int32_t level) {
    if (level == 0 && !Finite(entry.rect)) return false;
    RTreeNode* sibling = nullptr;
    if (InsertStep(root, entry, level, &sibling)) {
        RTreeNode* top = pool->Take();
        top->level = root->level + 1;
        Append(top, {Cover(root), root, nullptr});
        Append(top, {Cover(sibling), sibling, nullptr});
        root = top;
    }
    return true;
}

bool CRTree::InsertStep(RTreeNode* node, const RTreeEntry& entry, int32_t level, RTreeNode** sibling) {
    if (node->level > level) {
        // The child whose rect grows least, then the smaller one, then the first.
        int32_t best = 0;
        float bestGrowth = 0, bestArea = 0;
        for (int32_t i = 0; i < node->count; ++i) {
            const float area = Area(node->entries[i].rect);
            const float growth = Area(Union(entry.rect, node->entries[i].rect)) - area;
            if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea))
                best = i, bestGrowth = growth, bestArea = area;
        }
        RTreeEntry& c = node->entries[best];
        RTreeNode* split = nullptr;
        if (!InsertStep(c.child, entry, level, &split)) {
            c.rect = Union(c.rect, entry.rect);
            return false;
        }
        c.rect = Cover(c.child);
        const RTreeEntry up{Cover(split), split, nullptr};
        if (node->count < RTREE_MAX_ENTRIES) {
            Append(node, up);
            return false;
        }
        *sibling = Split(node, up);
        return true;
    }
    if (node->level == level) {
        if (node->count < RTREE_MAX_ENTRIES) {
            Append(node, entry);
            return false;
        }
        *sibling = Split(node, entry);
        return true;
    }
    return false;
}

RTreeNode* CRTree::Split(RTreeNode* node, const RTreeEntry& extra) {
    constexpr int32_t kTotal = RTREE_MAX_ENTRIES + 1;
    constexpr int32_t kMaxGroup = kTotal - RTREE_MIN_FILL;
    RTreeEntry buf[kTotal];
    for (int32_t i = 0; i < RTREE_MAX_ENTRIES; ++i) buf[i] = node->entries[i];
    buf[RTREE_MAX_ENTRIES] = extra;
    RTreeRect cover = buf[0].rect;
    for (int32_t i = 1; i < kTotal; ++i) cover = Union(cover, buf[i].rect);
    const float coverArea = Area(cover);
    node->count = 0;

    float area[kTotal];
    for (int32_t i = 0; i < kTotal; ++i) area[i] = Area(buf[i].rect);
    // The first pair is always taken, so a NaN waste still leaves two seeds.
    int32_t seed0 = 0, seed1 = 1;
    float worst = -coverArea - 1;
    bool first = true;
    for (int32_t i = 0; i < kTotal - 1; ++i)
        for (int32_t j = i + 1; j < kTotal; ++j) {
            const float waste = Area(Union(buf[i].rect, buf[j].rect)) - area[i] - area[j];
            if (first || waste > worst) worst = waste, seed0 = i, seed1 = j, first = false;
        }

    int32_t group[kTotal];
    std::fill(group, group + kTotal, -1);
    int32_t count[2] = {0, 0};
    RTreeRect gcover[2];
    float garea[2] = {0, 0};
    auto join = [&](int32_t i, int32_t g) {
        group[i] = g;
        gcover[g] = count[g] == 0 ? buf[i].rect : Union(gcover[g], buf[i].rect);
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
            const float g0 = Area(Union(buf[i].rect, gcover[0])) - garea[0];
            const float g1 = Area(Union(buf[i].rect, gcover[1])) - garea[1];
            float diff = g1 - g0;
            int32_t pref = 0;
            if (!(diff >= 0)) pref = 1, diff = -diff;
            if (winner < 0 || diff > best || (diff == best && count[pref] < count[winnerGroup]))
                best = diff, winner = i, winnerGroup = pref;
        }
        join(winner, winnerGroup);
    }
    const int32_t rest = count[0] >= kMaxGroup ? 1 : 0;
    for (int32_t i = 0; i < kTotal; ++i)
        if (group[i] < 0) join(i, rest);

    RTreeNode* sibling = pool->Take();
    sibling->level = node->level;
    for (int32_t i = 0; i < kTotal; ++i) Append(group[i] == 0 ? node : sibling, buf[i]);
    return sibling;
}

bool CRTree::Remove(const RTreeRect& rect, const CInstance* instance) {
    m_eliminated.clear();
    if (!RemoveStep(root, rect, instance)) return true;
    while (!m_eliminated.empty()) {
        RTreeNode* node = m_eliminated.back();
        m_eliminated.pop_back();
        for (int32_t i = 0; i < node->count; ++i) Insert(node->entries[i], node->level);
        pool->Give(node);
    }
    if (root->count == 1 && root->level > 0) {
        RTreeNode* old = root;
        root = root->entries[0].child;
        pool->Give(old);
    }
    return false;
}

bool CRTree::RemoveStep(RTreeNode* node, const RTreeRect& rect, const CInstance* instance) {
    if (node->level == 0) {
        for (int32_t i = 0; i < node->count; ++i)
            if (node->entries[i].instance == instance) {
                RemoveAt(node, i);
                return true;
            }
        return false;
    }
    // The children met, in entry order (a branch that fails changes nothing).
    const uint32_t met = OverlapMask(node, rect);
    for (uint32_t m = met; m; m &= m - 1) __builtin_prefetch(node->entries[__builtin_ctz(m)].child);
    for (uint32_t hits = met; hits; hits &= hits - 1) {
        const int32_t i = __builtin_ctz(hits);
        RTreeEntry& e = node->entries[i];
        if (!RemoveStep(e.child, rect, instance)) continue;
        if (e.child->count >= RTREE_MIN_FILL) {
            e.rect = Cover(e.child);
        } else {
            m_eliminated.push_back(e.child);
            RemoveAt(node, i);
        }
        return true;
    }
    return false;
}

int32_t CRTree::Search(const float min[2], const float max[2], RTreeCallback callback, void* context) {
    const RTreeRect q{min[0], min[1], max[0], max[1]};
    int32_t count = 0;
    const bool was = searching;
    searching = true;
    SearchStep(root, q, callback, context, &count);
    searching = was;
    return count;
}

bool CRTree::SearchStep(const RTreeNode* node, const RTreeRect& q, RTreeCallback cb, void* ctx, int32_t* count) {
    // The entries met, visited in entry order: nothing changes the tree
    // while it is searched.
    uint32_t hits = OverlapMask(node, q);
    if (node->level > 0) {
        for (uint32_t m = hits; m; m &= m - 1) __builtin_prefetch(node->entries[__builtin_ctz(m)].child);
        for (; hits; hits &= hits - 1)
            if (!SearchStep(node->entries[__builtin_ctz(hits)].child, q, cb, ctx, count)) return false;
        return true;
    }
    for (; hits; hits &= hits - 1) {
        ++*count;
        if (cb && !cb(node->entries[__builtin_ctz(hits)].instance, ctx)) return false;
    }
    return true;
}

bool CRTree::LineHits(const RTreeLine& line, const RTreeRect& r) {
    float x0 = line.x0, y0 = line.y0;
    const float x1 = line.x0 + line.dx;
    float y1 = line.y0 + line.dy;
    if (x0 >= r.maxX + 1 || r.minX > x1 || std::min(y0, y1) >= r.maxY + 1 || r.minY > std::max(y0, y1)) return false;
    // A vertical line lies within [minX, maxX + 1) here: nothing to clip.
    if (x1 != x0) {
        if (r.minX > x0) {
            y0 = y0 + (r.minX - x0) * (y1 - y0) / (x1 - x0);
            x0 = r.minX;
        }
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

bool CRTree::SearchLineStep(const RTreeNode* node, const RTreeLine& l, RTreeCallback cb, void* ctx, int32_t* count) {
    for (int32_t i = 0; i < node->count; ++i) {
        const RTreeEntry& e = node->entries[i];
        if (!LineHits(l, e.rect)) continue;
        if (node->level > 0) {
            if (!SearchLineStep(e.child, l, cb, ctx, count)) return false;
        } else {
            ++*count;
            if (cb && !cb(e.instance, ctx)) return false;
        }
    }
    return true;
}

CRTree* SpatialTree_Get(int32_t space) {
    if (space < 0 || space >= COLLISION_SPACE_COUNT) space = 0;
    if (!g_SpatialTrees[space]) g_SpatialTrees[space] = new CRTree;
    return g_SpatialTrees[space];
}

void SpatialTree_Recreate() {
    for (CRTree*& tree : g_SpatialTrees) {
        delete tree;
        tree = nullptr;
    }
}

// The R-tree of instance boxes: two dimensions, quadratic split, at most 6
// entries per node and a minimum fill of 2, nodes carved from pooled blocks
// (a small first block, each next one twice the last up to a full block).
// One tree per collision space (SpatialTree_Get).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
struct RTreeNode;

struct RTreeRect {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct RTreeEntry {
    RTreeRect rect;
    RTreeNode* child = nullptr;     // internal entries
    CInstance* instance = nullptr;  // leaf entries (not owned)
};

constexpr int32_t RTREE_MAX_ENTRIES = 6;
constexpr int32_t RTREE_MIN_FILL = 2;
constexpr int32_t RTREE_NODES_PER_BLOCK = 1024;
constexpr int32_t RTREE_FIRST_BLOCK_NODES = 16;

// The rectangles of a node's entries lie together, side by side (all the
// minX, then all the minY, ...), so that a node is tested against a query
// four entries at a time from two cache lines. Lanes from count on are
// unused. Each node knows its parent: a leaf entry is removed without a
// search.
constexpr int32_t RTREE_LANES = 8;
struct alignas(64) RTreeNode {
    float minX[RTREE_LANES] = {}, minY[RTREE_LANES] = {}, maxX[RTREE_LANES] = {}, maxY[RTREE_LANES] = {};
    int32_t count = 0;
    int32_t level = -1;
    RTreeNode* parent = nullptr;         // null at the root
    void* refs[RTREE_MAX_ENTRIES] = {};  // the child node (level > 0) or the instance (level 0)

    RTreeRect Rect(int32_t i) const { return {minX[i], minY[i], maxX[i], maxY[i]}; }
    void SetRect(int32_t i, const RTreeRect& r) {
        minX[i] = r.minX, minY[i] = r.minY, maxX[i] = r.maxX, maxY[i] = r.maxY;
    }

    RTreeNode* Child(int32_t i) const { return static_cast<RTreeNode*>(refs[i]); }
    CInstance* Instance(int32_t i) const { return static_cast<CInstance*>(refs[i]); }
    // Entry i as {rect, child, instance}: n->entries[i].
    struct EntryView {
        RTreeEntry operator[](int32_t i) const;
    } entries;
};

struct RTreeNodePool {
    int32_t nodesPerBlock = RTREE_FIRST_BLOCK_NODES;  // the size of the newest block
    std::vector<RTreeNode*> blocks;
    int32_t blockCount = 0;
    int32_t usedInNewest = 0;
    RTreeNode* freeList = nullptr;

    RTreeNode* Take();
    void Give(RTreeNode* node);
};

// A search callback: true to go on, false to stop the whole search.
using RTreeCallback = bool (*)(CInstance* instance, void* context);

// A line running left to right (dx >= 0).
struct RTreeLine {
    float x0 = 0, y0 = 0, dx = 0, dy = 0;
};

// Which leaf holds each instance: open addressing over the instance's
// address (never read through).
class RTreeLeafIndex {
public:
    RTreeNode* Find(const CInstance* key) const;
    void Set(const CInstance* key, RTreeNode* leaf);
    void Erase(const CInstance* key);
    // Fetches the slot where the search for key starts.
    void FetchSlot(const CInstance* key) const;

private:
    struct Slot {
        const CInstance* key = nullptr;
        RTreeNode* leaf = nullptr;
    };
    size_t Home(const CInstance* key) const;
    void Grow();
    std::vector<Slot> m_slots;
    int32_t m_shift = 64;
    size_t m_used = 0;
};

class CRTree {
public:
    CRTree();
    virtual ~CRTree();
    CRTree(const CRTree&) = delete;
    CRTree& operator=(const CRTree&) = delete;

    // Stores an entry at a level (0 with a leaf entry for callers outside the
    // tree). A leaf rectangle with a non-finite side is refused (false).
    bool Insert(const RTreeEntry& entry, int32_t level);
    // False when the entry was found and removed, true when not found.
    bool Remove(const RTreeRect& rect, const CInstance* instance);
    static RTreeRect Cover(const RTreeNode* node);
    // Every leaf whose rect overlaps {min, max} (closed); the count of hits.
    int32_t Search(const float min[2], const float max[2], RTreeCallback callback, void* context);
    // Searches for several rectangles with their walks interleaved, so that
    // one walk's node fetches overlap the others' tests: hits[k] gets what
    // Search reports for queries[k], in the same order (no callbacks).
    void SearchEach(const RTreeRect* queries, int32_t n, std::vector<CInstance*>* hits);
    // Leaves the line crosses, as half-open pixel areas.
    int32_t SearchLine(const RTreeLine& line, RTreeCallback callback, void* context);

    // Fetches ahead what removing an instance's entry reads first: the
    // instance's slot in the leaf index, then (once that slot is at hand)
    // its leaf. Nothing changes.
    void FetchIndexSlot(const CInstance* instance) const;
    void FetchLeaf(const CInstance* instance) const;

    RTreeNode* Root() const { return root; }
    const RTreeNodePool* Pool() const { return pool; }
    static bool LineHits(const RTreeLine& line, const RTreeRect& r);

    bool searching = false;

private:
    void InsertAt(const RTreeRect& rect, void* ref, int32_t level);
    bool InsertStep(RTreeNode* node, const RTreeRect& rect, void* ref, int32_t level, RTreeNode** sibling);
    RTreeNode* Split(RTreeNode* node, const RTreeRect& rect, void* ref);
    void Append(RTreeNode* node, const RTreeRect& rect, void* ref);
    bool RemoveStep(RTreeNode* node, const RTreeRect& rect, const CInstance* instance);
    // From a leaf that lost an entry up to the root: covers redone, small
    // nodes taken out and their entries stored again.
    void Condense(RTreeNode* leaf);
    bool SearchLineStep(const RTreeNode* node, const RTreeLine& l, RTreeCallback cb, void* ctx, int32_t* count);

    RTreeNodePool* pool = nullptr;
    RTreeNode* root = nullptr;
    std::vector<RTreeNode*> m_eliminated;        // reused between removals
    std::vector<const RTreeNode*> m_walkStacks;  // SearchEach's, reused
    // Kept while every leaf entry came in alone through Insert at level 0 with
    // an instance not stored yet; otherwise removals search as the rect leads.
    RTreeLeafIndex m_leaves;
    bool m_leavesKnown = true;
};

constexpr int32_t COLLISION_SPACE_COUNT = 3;
// The tree of a collision space (0..2), made empty on first use.
CRTree* SpatialTree_Get(int32_t space);
// Destroys the three trees; each is made again, empty, on its next use.
void SpatialTree_Recreate();

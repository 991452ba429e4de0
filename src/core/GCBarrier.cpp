#include "core/GCBarrier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"

uint32_t g_GCEpoch = 1;
int32_t g_GCAllocGeneration = 0;
int32_t g_GCMarkLimit = GC_GENERATION_COUNT;
bool g_GCForceMark = false;
bool g_GCMarking = false;
bool g_GCFinalisersEnabled = false;
int64_t g_GCMarkedCount = 0;

GCPromotion g_GCPromotion;

namespace {
// The generation an object has once a promotion in progress is done.
int32_t EffectiveGeneration(const CScriptObject* o) {
    const int32_t g = o->m_generation;
    const int32_t slot = o->m_gcSlot;
    return g < g_GCPromotion.below && slot >= g_GCPromotion.fromSlot && slot <= g_GCPromotion.lastSlot ? g + 1 : g;
}
}  // namespace

GCSlotRange g_GCGenerationSlots[GC_GENERATION_COUNT] = {
    {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1},
};

void GC_WidenGenerationSlots(int32_t generation, int32_t slot) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT || slot < 0) return;
    GCSlotRange& r = g_GCGenerationSlots[generation];
    if (slot < r.minSlot) r.minSlot = slot;
    if (slot > r.maxSlot) r.maxSlot = slot;
}

void GC_ResetGenerationSlots() {
    for (GCSlotRange& r : g_GCGenerationSlots) r = {0x7FFFFFFF, -1};
}

namespace {

GCGreyEntry* g_grey = nullptr;
int32_t g_greyCount = 0;
int32_t g_greyCapacity = 0;

GCRememberedSet* g_sets[GC_GENERATION_COUNT] = {};
// Entries of a cycle's remembered set still to be taken as roots, the
// generation they belong to and the next bucket to look at. Taken entries
// are removed, so that an entry only ever moves towards the bucket being
// looked at (removals shift entries back) and none is passed over.
GCRememberedSet* g_pending = nullptr;
int32_t g_pendingGeneration = -1;
int32_t g_pendingBucket = 0;
// The emptied set, kept for the next transfer.
GCRememberedSet* g_spare = nullptr;
// A cycle's own remembered set is read where it is, a bucket range per
// step: meanwhile the barrier's entries for that generation go to a side
// set (an insert could move entries past the next bucket to read), and a
// removal, which shifts entries back by one bucket, moves the next bucket
// back by one. The side set joins the set once every bucket was read.
int32_t g_readGeneration = -1;  // -1: no read in progress
int32_t g_readBucket = 0;
GCRememberedSet* g_side = nullptr;

// Moves an entry into a set inside a collector step: without growing the
// set while it has room, so that the step never rehashes a whole set (the
// barrier's next insert grows it).
void MoveInto(GCRememberedSet* set, CScriptObject* obj) {
    if (!set->InsertWithoutGrowth(obj, obj)) set->Insert(obj, obj);
}

// A sparse set (capacity above 16 times its count) is rebuilt smaller. Up to
// this capacity the rebuild is done at once (a few microseconds); larger
// sets move to a new one a part per step (GC_QueueRememberedShrink).
constexpr int32_t kShrinkAtOnce = 4096;
bool Sparse(const GCRememberedSet* set) {
    return set->Capacity() > 16 && int64_t(set->Capacity()) > 16 * int64_t(set->Count());
}
int64_t ShrunkCapacity(const GCRememberedSet* set) {
    return std::max<int64_t>(16, int64_t(double(set->Count()) * 1.6666666));
}

template <typename T>
bool GrowArray(T*& items, int32_t& capacity) {
    const int64_t cap = capacity == 0 ? 1 : int64_t(capacity) * 2;
    if (cap > 0x7FFFFFFF) return false;
    void* n = MEM_REALLOC(items, uint64_t(cap) * sizeof(T));
    if (!n) return false;
    items = static_cast<T*>(n);
    capacity = int32_t(cap);
    return true;
}

}  // namespace

bool (*g_GCRememberWatch)(CScriptObject*) = nullptr;

void GC_Remember(CScriptObject* obj, bool force) {
    if (!obj) return;
    if (g_GCRememberWatch && g_GCRememberWatch(obj)) return;
    if (obj->m_flags & OBJFLAG_QUEUED) return;
    if (obj->m_markEpoch == g_GCEpoch) return;
    if (!force && obj->m_generation > g_GCMarkLimit) return;
    if (g_greyCount == g_greyCapacity && !GrowArray(g_grey, g_greyCapacity)) {
        // An object that cannot be queued would be freed while reachable.
        MemoryManager_ReportFailure(uint64_t(g_greyCapacity) * 2 * sizeof(GCGreyEntry));
        std::abort();
    }
    obj->m_flags |= OBJFLAG_QUEUED;
    g_grey[g_greyCount++] = {obj, force};
}

int32_t GC_GreyCount() { return g_greyCount; }
GCGreyEntry* GC_GreyList() { return g_grey; }
void GC_ClearGreyList() { GC_DropGreyEntries(0); }

void GC_CompactGreyList(int32_t first) {
    if (first <= 0) return;
    if (first >= g_greyCount) {
        g_greyCount = 0;
        return;
    }
    std::memmove(g_grey, g_grey + first, size_t(g_greyCount - first) * sizeof(GCGreyEntry));
    g_greyCount -= first;
}

void GC_DropGreyEntries(int32_t first) {
    for (int32_t i = first < 0 ? 0 : first; i < g_greyCount; ++i)
        if (g_grey[i].obj) g_grey[i].obj->m_flags &= ~OBJFLAG_QUEUED;
    g_greyCount = 0;
}

GCRememberedSet* GC_RememberedSet(int32_t generation) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return nullptr;
    if (!g_sets[generation]) g_sets[generation] = new GCRememberedSet(16);
    return g_sets[generation];
}

void GC_PromoteRememberedSets(int32_t generation) {
    if (generation < 2 || generation >= GC_GENERATION_COUNT) return;
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) GC_RememberedSet(g);
    GC_TransferRoots(-1, false);
    GCRememberedSet* joining = g_sets[generation - 2];
    for (int32_t g = generation - 2; g > 0; --g) g_sets[g] = g_sets[g - 1];
    if (!g_spare) g_spare = new GCRememberedSet(16);
    g_sets[0] = g_spare;
    g_spare = nullptr;
    // The joining set's entries move into generation-1's set a part per
    // call of GC_TransferRoots.
    if (joining->Count() == 0) {
        g_spare = joining;
        return;
    }
    g_pending = joining;
    g_pendingGeneration = generation - 1;
    g_pendingBucket = 0;
}

void GC_InsertRemembered(int32_t generation, CScriptObject* obj) {
    if (generation == g_readGeneration) g_side->Insert(obj, obj);
    else if (GCRememberedSet* set = GC_RememberedSet(generation)) set->Insert(obj, obj);
}

void GC_ForgetRemembered(CScriptObject* obj) {
    if (!obj || !(obj->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD))) return;
    // Entries can sit below the object's own generation (a container) or
    // in it (a stored object); the object's generation may also have been
    // lowered since it was entered, so every set is looked at.
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g)
        if (g_sets[g] && g_sets[g]->Remove(obj) && g == g_readGeneration && g_readBucket > 0) --g_readBucket;
    if (g_side) g_side->Remove(obj);
    if (g_pending) g_pending->Remove(obj);
    obj->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD);
}

void GC_ClearRememberedSets() {
    for (GCRememberedSet* set : g_sets)
        if (set) set->AllocBuckets();
    if (g_side) g_side->Clear();
    g_readGeneration = -1;
    if (!g_pending) return;
    g_pending->Clear();
    if (!g_spare) g_spare = g_pending;
    else delete g_pending;
    g_pending = nullptr;
}

void GC_BeginRootTransfer(int32_t generation) {
    // A read or move left unfinished is finished first.
    GC_TransferRoots(-1, false);
    GCRememberedSet* set = GC_RememberedSet(generation);
    if (!set || set->Count() == 0) return;
    if (!g_side) g_side = new GCRememberedSet(16);
    g_readGeneration = generation;
    g_readBucket = 0;
}

namespace {

// Reads up to `most` buckets of the set being read, queueing their objects
// when `queue`; true while buckets remain.
bool ReadRoots(int32_t most, bool queue, int32_t* moved) {
    GCRememberedSet* set = g_sets[g_readGeneration];
    int32_t looked = 0;
    while (g_readBucket < set->Capacity() && (most < 0 || looked < most)) {
        ++looked;
        // Start fetching the objects a few buckets on.
        if (queue && g_readBucket + 8 < set->Capacity() && set->SlotAt(g_readBucket + 8).hash != 0)
            __builtin_prefetch(reinterpret_cast<const char*>(set->SlotAt(g_readBucket + 8).key) + 64);
        const auto& slot = set->SlotAt(g_readBucket++);
        if (slot.hash == 0) continue;
        if (queue) GC_Remember(slot.key, true);
        if (moved) ++*moved;
    }
    if (g_readBucket < set->Capacity()) return true;
    g_readGeneration = -1;
    for (auto& e : *g_side) MoveInto(set, e.key);
    g_side->Clear();
    return false;
}

// Moves up to `most` buckets' entries of the joining set into its
// generation's set; true while entries remain.
bool MoveEntries(int32_t most, int32_t* moved) {
    GCRememberedSet* set = GC_RememberedSet(g_pendingGeneration);
    int32_t looked = 0;
    while (g_pendingBucket < g_pending->Capacity() && (most < 0 || looked < most)) {
        ++looked;
        auto& slot = g_pending->SlotAt(g_pendingBucket);
        if (slot.hash == 0) {
            ++g_pendingBucket;
            continue;
        }
        // Removing pulls the next displaced entry into this bucket: it is
        // looked at again.
        CScriptObject* obj = slot.key;
        g_pending->RemoveAt(g_pendingBucket);
        MoveInto(set, obj);
        if (moved) ++*moved;
    }
    if (g_pendingBucket < g_pending->Capacity() && g_pending->Count() > 0) return true;
    g_pending->Clear();
    if (!g_spare) g_spare = g_pending;
    else delete g_pending;
    g_pending = nullptr;
    return false;
}

}  // namespace

void GC_ShrinkRememberedSets(int32_t below) {
    for (int32_t g = 0; g < below && g < GC_GENERATION_COUNT; ++g) {
        GCRememberedSet* set = GC_RememberedSet(g);
        if (!set || g == g_readGeneration || !Sparse(set)) continue;
        // An empty set only needs new slots: its old ones are not walked.
        if (set->Count() == 0) {
            set->AllocBuckets(16);
            continue;
        }
        if (set->Capacity() > kShrinkAtOnce) continue;
        GCRememberedSet fresh(ShrunkCapacity(set));
        if (fresh.Capacity() > set->Capacity()) continue;
        for (auto& e : *set) fresh.Insert(e.key, e.value);
        *set = std::move(fresh);
    }
}

bool GC_QueueRememberedShrink() {
    if (g_readGeneration >= 0 || g_pending) return false;
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
        GCRememberedSet* set = g_sets[g];
        if (!set || !Sparse(set) || set->Capacity() <= kShrinkAtOnce) continue;
        // The barrier fills the new set meanwhile; the old one's entries
        // move over a part per call of GC_TransferRoots, as a joining set's
        // do after a promotion.
        auto* fresh = new GCRememberedSet(ShrunkCapacity(set));
        g_sets[g] = fresh;
        g_pending = set;
        g_pendingGeneration = g;
        g_pendingBucket = 0;
        return true;
    }
    return false;
}

bool GC_TransferRoots(int32_t most, bool queue, int32_t* moved) {
    if (g_readGeneration >= 0) return ReadRoots(most, queue, moved);
    if (g_pending) return MoveEntries(most, moved);
    return false;
}

bool GC_RootTransferPending() { return g_readGeneration >= 0 || g_pending != nullptr; }
int32_t GC_RootReadBucket() { return g_readGeneration >= 0 ? g_readBucket : -1; }

void GC_ForgetObject(CScriptObject* obj) {
    if (!obj) return;
    if (obj->m_flags & OBJFLAG_QUEUED) {
        for (int32_t i = g_greyCount; i-- > 0;)
            if (g_grey[i].obj == obj) g_grey[i].obj = nullptr;
        obj->m_flags &= ~OBJFLAG_QUEUED;
    }
    GC_ForgetRemembered(obj);
}

GCOwnerStack g_GCOwnerStack;

int32_t GC_PushOwnerGrow(CScriptObject* container) {
    GCOwnerStack& s = g_GCOwnerStack;
    const int32_t index = s.depth;
    while (s.depth >= s.capacity) {
        const int32_t old = s.capacity;
        if (!GrowArray(s.items, s.capacity)) {
            // Keep pushes and pops balanced even when the stack cannot grow:
            // the entry is counted but reads as no container.
            ++s.depth;
            return index;
        }
        for (int32_t i = old; i < s.capacity; ++i) s.items[i] = nullptr;
    }
    s.items[s.depth++] = container;
    return index;
}

CScriptObject* GC_TopOwner() {
    const GCOwnerStack& s = g_GCOwnerStack;
    if (s.depth == 0 || s.depth > s.capacity) return nullptr;
    return s.items[s.depth - 1];
}

int32_t GC_OwnerDepth() { return g_GCOwnerStack.depth; }

void GC_ForEachOwner(void (*visit)(CScriptObject* container)) {
    const GCOwnerStack& s = g_GCOwnerStack;
    const int32_t n = s.depth < s.capacity ? s.depth : s.capacity;
    for (int32_t i = 0; i < n; ++i)
        if (s.items[i]) visit(s.items[i]);
}

void (*g_GCBarrierWatch)(CScriptObject*, CScriptObject*) = nullptr;

void GC_WriteBarrier(CScriptObject* container, CScriptObject* stored) {
    GC_CheckMainThread("You are copying a struct/array to another struct/array or a data structure on a thread");
    if (!container || !stored) return;
    if (g_GCBarrierWatch) g_GCBarrierWatch(container, stored);
    // Incremental step: a reference stored into an already scanned container
    // during marking must not be missed.
    if (g_GCMarking && stored->m_creationEpoch != g_GCEpoch && stored->m_markEpoch != g_GCEpoch &&
        stored->m_generation <= g_GCMarkLimit &&
        (container->m_markEpoch == g_GCEpoch || container->m_creationEpoch == g_GCEpoch)) {
        GC_Remember(stored, false);
    }
    // Generational step: a collection of a young generation does not scan
    // the older ones, so a reference from older to younger is remembered.
    const int32_t from = EffectiveGeneration(container);
    const int32_t to = EffectiveGeneration(stored);
    if (from <= to || to < 0 || from >= GC_GENERATION_COUNT) return;
    // A container older than the generations being marked is never scanned
    // by the cycle (its remembered set was read when the cycle began): what
    // it is given now is queued here.
    if (g_GCMarking && from > g_GCMarkLimit && to <= g_GCMarkLimit && stored->m_creationEpoch != g_GCEpoch &&
        stored->m_markEpoch != g_GCEpoch) {
        GC_Remember(stored, false);
    }
    // The container, not the stored object, is remembered: a cycle scans it
    // again and keeps what it holds then, so that a young object it held
    // once and lets go of later is not kept by the entry.
    container->m_flags |= OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD;
    for (int32_t g = to; g < from; ++g) GC_InsertRemembered(g, container);
}

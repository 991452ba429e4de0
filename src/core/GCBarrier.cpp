#include "core/GCBarrier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/GCFreeWorker.h"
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

// A generation's remembered set. A large table grows without rehashing at
// once: a table of twice the capacity takes its place and the old table's
// entries move over a few buckets per insert, while an object is looked for
// in both; an insert therefore costs a few probes whatever the size.
// The slots of the larger table are cleared ahead, a part per insert, once
// the table is a third full, so that growing neither rehashes nor clears a
// whole table at once.
struct RememberedSet {
    GCRememberedSet* table = nullptr;          // receives the inserts
    GCRememberedSet* old = nullptr;            // entries still to move into table (null: none)
    int32_t oldBucket = 0;                     // next bucket of old to move
    GCRememberedSet::Element* next = nullptr;  // slots of the larger table, cleared up to nextCleared
    int32_t nextCapacity = 0;
    int32_t nextCleared = 0;
};
RememberedSet g_sets[GC_GENERATION_COUNT];
// Tables whose entries move into a generation's set a part per call of
// GC_TransferRoots: a set joining an older one after a promotion, a sparse
// set replaced by a smaller one, and the side set once a read is done.
// Moved entries are removed, so that an entry only ever moves towards the
// bucket being looked at (removals shift entries back) and none is passed
// over; nothing enters these tables.
struct PendingMove {
    GCRememberedSet* set;
    int32_t generation;
    int32_t bucket;
};
std::vector<PendingMove> g_moves;
// The emptied set, kept for the next promotion.
GCRememberedSet* g_spare = nullptr;
// A cycle's own remembered set is read where it is, a bucket range per
// step (the old table of a growing set first, then its new one): meanwhile
// the barrier's entries for that generation go to a side set (an insert
// could move entries past the next bucket to read), and a removal, which
// shifts entries back by one bucket, moves the next bucket back by one. The
// side set joins the set once every bucket was read.
int32_t g_readGeneration = -1;  // -1: no read in progress
int32_t g_readBucket = 0;
RememberedSet g_side;

// Up to this capacity a set grows at once (a rehash of a few hundred
// entries); larger ones grow into a new table while they are used.
constexpr int32_t kGrowAtOnce = 1024;
// Buckets of the old table looked at per insert: the old table is empty
// long before the new one fills (it holds at most 0.6 of its capacity, the
// new one grows after as many inserts again).
constexpr int32_t kMovedPerInsert = 8;
// Slots of the larger table cleared per insert: it is ready before the
// table grows (from a third full to the 0.4 at which long probes may make
// it grow, a fifteenth of the capacity is inserted, which clears 2.1
// capacities' worth of slots; what is left is cleared at the growth).
constexpr int32_t kClearedPerInsert = 32;

// Tables (and slot blocks) of this many slots or more are released by the
// free worker: giving a large block's pages back to the system takes
// hundreds of microseconds, too long for a collector step.
constexpr int32_t kReleasedInBackground = 4096;

void DeleteTable(GCRememberedSet* set) {
    if (!set) return;
    if (set->Capacity() < kReleasedInBackground) {
        delete set;
        return;
    }
    GC_ReleaseInBackground([](void* table) { delete static_cast<GCRememberedSet*>(table); }, set);
}

void DropNext(RememberedSet& s) {
    if (s.next) {
        if (s.nextCapacity < kReleasedInBackground) MemoryManager_Free(s.next);
        else GC_ReleaseInBackground(MemoryManager_FreeHook, s.next);
    }
    s.next = nullptr;
    s.nextCapacity = s.nextCleared = 0;
}

// Clears up to `most` more slots of the larger table (all when negative),
// allocating it first once the table is a third full.
void ClearAhead(RememberedSet& s, int32_t most) {
    const int32_t capacity = s.table->Capacity();
    if (s.next && s.nextCapacity != 2 * int64_t(capacity)) DropNext(s);  // the table was rebuilt meanwhile
    if (!s.next) {
        if (s.old || capacity < kGrowAtOnce || capacity >= GCRememberedSet::kMaxCapacity ||
            int64_t(s.table->Count()) * 3 < capacity)
            return;
        void* slots =
            MemoryManager_Alloc(uint64_t(capacity) * 2 * sizeof(GCRememberedSet::Element), __FILE__, __LINE__, false);
        if (!slots) return;
        s.next = static_cast<GCRememberedSet::Element*>(slots);
        s.nextCapacity = capacity * 2;
        s.nextCleared = 0;
    }
    const int32_t n = most < 0 ? s.nextCapacity - s.nextCleared : std::min(most, s.nextCapacity - s.nextCleared);
    std::memset(static_cast<void*>(s.next + s.nextCleared), 0, size_t(n) * sizeof(GCRememberedSet::Element));
    s.nextCleared += n;
}

// Whether the next insert would make the table grow (the map's own rule).
bool WouldGrow(const GCRememberedSet* t) {
    const int32_t n = t->Count();
    return n >= t->Capacity() - 1 || n > t->GrowThreshold() ||
           (t->LongestProbe() > GCRememberedSet::kLongProbe && n > t->SecondThreshold());
}

// Moves up to `most` buckets (all when negative) of the growing set's old
// table into its new one; the emptied old table goes.
void MoveOld(RememberedSet& s, int32_t most) {
    GCRememberedSet* old = s.old;
    for (int32_t looked = 0; s.oldBucket < old->Capacity() && old->Count() > 0 && (most < 0 || looked < most);
         ++looked) {
        const auto& slot = old->SlotAt(s.oldBucket);
        if (slot.hash == 0) {
            ++s.oldBucket;
            continue;
        }
        // Removing pulls the next displaced entry into this bucket: it is
        // looked at again.
        CScriptObject* obj = slot.key;
        old->RemoveAt(s.oldBucket);
        s.table->Insert(obj, obj);
    }
    if (s.oldBucket < old->Capacity() && old->Count() > 0) return;
    DeleteTable(old);
    s.old = nullptr;
    s.oldBucket = 0;
}

void InsertInto(RememberedSet& s, CScriptObject* obj) {
    if (!s.table) s.table = new GCRememberedSet(16);
    if (s.old) {
        if (s.old->Contains(obj)) {
            MoveOld(s, kMovedPerInsert);
            return;
        }
        // The old table was not emptied before the new one filled (removals
        // cannot cause this, only a table that grew by its probe lengths).
        if (WouldGrow(s.table)) MoveOld(s, -1);
    }
    const int32_t capacity = s.table->Capacity();
    if (!s.old && capacity >= kGrowAtOnce && capacity < GCRememberedSet::kMaxCapacity && WouldGrow(s.table)) {
        GCRememberedSet* bigger;
        ClearAhead(s, -1);
        if (s.next && s.nextCapacity == 2 * int64_t(capacity)) {
            bigger = new GCRememberedSet(1);
            bigger->AdoptZeroedSlots(s.next, s.nextCapacity);
            s.next = nullptr;
            s.nextCapacity = s.nextCleared = 0;
        } else {
            bigger = new GCRememberedSet(int64_t(capacity) * 2);
        }
        if (bigger->Capacity() > capacity) {
            s.old = s.table;
            s.oldBucket = 0;
            s.table = bigger;
        } else {
            delete bigger;  // no memory for the new table: the set grows in place
        }
    }
    s.table->Insert(obj, obj);
    if (s.old) MoveOld(s, kMovedPerInsert);
    else ClearAhead(s, kClearedPerInsert);
}

bool Contains(const RememberedSet& s, CScriptObject* obj) {
    return (s.table && s.table->Contains(obj)) || (s.old && s.old->Contains(obj));
}

int32_t CountOf(const RememberedSet& s) { return (s.table ? s.table->Count() : 0) + (s.old ? s.old->Count() : 0); }

// The buckets a read walks: the old table's, then the new one's.
int32_t OldSpan(const RememberedSet& s) { return s.old ? s.old->Capacity() : 0; }
int32_t ReadSpan(const RememberedSet& s) { return OldSpan(s) + (s.table ? s.table->Capacity() : 0); }
const GCRememberedSet::Element& ReadSlot(const RememberedSet& s, int32_t at) {
    const int32_t o = OldSpan(s);
    return at < o ? s.old->SlotAt(at) : s.table->SlotAt(at - o);
}

// An emptied table: a small one is kept as the spare, a large one goes.
void DropTable(GCRememberedSet* set) {
    if (set->Capacity() >= kReleasedInBackground) {
        DeleteTable(set);
        return;
    }
    set->Clear();
    if (!g_spare) g_spare = set;
    else delete set;
}

void AddMove(GCRememberedSet* set, int32_t generation) {
    if (!set) return;
    if (set->Count() == 0) {
        DropTable(set);
        return;
    }
    g_moves.push_back({set, generation, 0});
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
    RememberedSet& s = g_sets[generation];
    if (!s.table) s.table = new GCRememberedSet(16);
    return s.table;
}

bool GC_RememberedSetContains(int32_t generation, CScriptObject* obj) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT || !obj) return false;
    if (Contains(g_sets[generation], obj)) return true;
    if (generation == g_readGeneration && Contains(g_side, obj)) return true;
    for (const PendingMove& m : g_moves)
        if (m.generation == generation && m.set->Contains(obj)) return true;
    return false;
}

int32_t GC_RememberedSetCount(int32_t generation) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return 0;
    int32_t n = CountOf(g_sets[generation]);
    if (generation == g_readGeneration) n += CountOf(g_side);
    for (const PendingMove& m : g_moves)
        if (m.generation == generation) n += m.set->Count();
    return n;
}

bool GC_RememberedSetGrowing(int32_t generation) {
    return generation >= 0 && generation < GC_GENERATION_COUNT && g_sets[generation].old != nullptr;
}

namespace {
// Reads what is left of the set being read, queueing nothing.
void FinishRead();
}  // namespace

void GC_PromoteRememberedSets(int32_t generation) {
    if (generation < 2 || generation >= GC_GENERATION_COUNT) return;
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) GC_RememberedSet(g);
    FinishRead();
    RememberedSet joining = g_sets[generation - 2];
    DropNext(joining);
    for (int32_t g = generation - 2; g > 0; --g) g_sets[g] = g_sets[g - 1];
    g_sets[0] = {};
    g_sets[0].table = g_spare ? g_spare : new GCRememberedSet(16);
    g_spare = nullptr;
    // Moves still under way follow their sets.
    for (PendingMove& m : g_moves)
        if (m.generation <= generation - 2) ++m.generation;
    // The joining set's entries move into generation-1's set a part per
    // call of GC_TransferRoots.
    AddMove(joining.old, generation - 1);
    AddMove(joining.table, generation - 1);
}

void GC_InsertRemembered(int32_t generation, CScriptObject* obj) {
    if (generation == g_readGeneration) InsertInto(g_side, obj);
    else if (generation >= 0 && generation < GC_GENERATION_COUNT) InsertInto(g_sets[generation], obj);
}

void GC_ForgetRemembered(CScriptObject* obj) {
    if (!obj || !(obj->m_flags & (OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD))) return;
    // Entries can sit below the object's own generation (a container) or
    // in it (a stored object); the object's generation may also have been
    // lowered since it was entered, so every set is looked at.
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
        RememberedSet& s = g_sets[g];
        const bool reading = g == g_readGeneration;
        const int32_t oldSpan = OldSpan(s);
        // A removal behind the next bucket to read shifts that bucket's
        // entry back by one (in the table being read).
        if (s.table && s.table->Remove(obj) && reading && g_readBucket > oldSpan) --g_readBucket;
        if (s.old && s.old->Remove(obj) && reading && g_readBucket > 0 && g_readBucket < oldSpan) --g_readBucket;
    }
    if (g_side.table) g_side.table->Remove(obj);
    if (g_side.old) g_side.old->Remove(obj);
    for (PendingMove& m : g_moves) m.set->Remove(obj);
    obj->m_flags &= ~(OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD);
}

void GC_ClearRememberedSets() {
    for (RememberedSet& s : g_sets) {
        if (s.table) s.table->AllocBuckets();
        delete s.old;
        s.old = nullptr;
        s.oldBucket = 0;
        DropNext(s);
    }
    if (g_side.table) g_side.table->Clear();
    delete g_side.old;
    g_side.old = nullptr;
    DropNext(g_side);
    g_readGeneration = -1;
    for (PendingMove& m : g_moves) DropTable(m.set);
    g_moves.clear();
}

void GC_BeginRootTransfer(int32_t generation) {
    // A read or move left unfinished is finished first.
    GC_TransferRoots(-1, false);
    if (generation < 0 || generation >= GC_GENERATION_COUNT || CountOf(g_sets[generation]) == 0) return;
    if (!g_side.table) g_side.table = new GCRememberedSet(16);
    g_readGeneration = generation;
    g_readBucket = 0;
}

namespace {

// Reads up to `most` buckets of the set being read, queueing their objects
// when `queue`; true while buckets remain.
bool ReadRoots(int32_t most, bool queue, int32_t* moved) {
    const RememberedSet& set = g_sets[g_readGeneration];
    const int32_t span = ReadSpan(set);
    int32_t looked = 0;
    while (g_readBucket < span && (most < 0 || looked < most)) {
        ++looked;
        // Start fetching the objects a few buckets on.
        if (queue && g_readBucket + 8 < span) {
            const auto& ahead = ReadSlot(set, g_readBucket + 8);
            if (ahead.hash != 0) __builtin_prefetch(reinterpret_cast<const char*>(ahead.key) + 64);
        }
        const auto& slot = ReadSlot(set, g_readBucket++);
        if (slot.hash == 0) continue;
        if (queue) GC_Remember(slot.key, true);
        if (moved) ++*moved;
    }
    if (g_readBucket < span) return true;
    // The side set joins the set a part per call, as a joining set does.
    const int32_t generation = g_readGeneration;
    g_readGeneration = -1;
    AddMove(g_side.old, generation);
    AddMove(g_side.table, generation);
    DropNext(g_side);
    g_side = {};
    return false;
}

void FinishRead() {
    if (g_readGeneration >= 0) ReadRoots(-1, false, nullptr);
}

// Moves up to `most` buckets' entries of the pending tables into their
// generations' sets; true while entries remain.
bool MoveEntries(int32_t most, int32_t* moved) {
    int32_t looked = 0;
    while (!g_moves.empty() && (most < 0 || looked < most)) {
        PendingMove& m = g_moves.back();
        if (m.bucket >= m.set->Capacity() || m.set->Count() == 0) {
            DropTable(m.set);
            g_moves.pop_back();
            continue;
        }
        ++looked;
        const auto& slot = m.set->SlotAt(m.bucket);
        if (slot.hash == 0) {
            ++m.bucket;
            continue;
        }
        // Removing pulls the next displaced entry into this bucket: it is
        // looked at again.
        CScriptObject* obj = slot.key;
        m.set->RemoveAt(m.bucket);
        InsertInto(g_sets[m.generation], obj);
        if (moved) ++*moved;
    }
    return !g_moves.empty();
}

}  // namespace

void GC_ShrinkRememberedSets(int32_t below) {
    for (int32_t g = 0; g < below && g < GC_GENERATION_COUNT; ++g) {
        GCRememberedSet* set = GC_RememberedSet(g);
        if (!set || g == g_readGeneration || g_sets[g].old || !Sparse(set)) continue;
        // An empty set only needs new slots: its old ones are not walked.
        if (set->Count() == 0) {
            if (set->Capacity() < kReleasedInBackground) {
                set->AllocBuckets(16);
            } else {
                g_sets[g].table = new GCRememberedSet(16);
                DeleteTable(set);
            }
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
    if (g_readGeneration >= 0 || !g_moves.empty()) return false;
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
        RememberedSet& s = g_sets[g];
        if (!s.table || s.old || !Sparse(s.table) || s.table->Capacity() <= kShrinkAtOnce) continue;
        // The barrier fills the new set meanwhile; the old one's entries
        // move over a part per call of GC_TransferRoots, as a joining set's
        // do after a promotion.
        auto* fresh = new GCRememberedSet(ShrunkCapacity(s.table));
        g_moves.push_back({s.table, g, 0});
        s.table = fresh;
        DropNext(s);
        return true;
    }
    return false;
}

bool GC_TransferRoots(int32_t most, bool queue, int32_t* moved) {
    if (g_readGeneration >= 0) return ReadRoots(most, queue, moved);
    return MoveEntries(most, moved);
}

bool GC_RootTransferPending() { return g_readGeneration >= 0 || !g_moves.empty(); }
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

// What script objects and value copies hand to the garbage collector: the
// collector state they read, the grey list, the owner stack and the write
// barrier. The collector drives this state; objects only read it.
#pragma once

#include <cstdint>

#include "core/HashMap.h"

class CScriptObject;

extern uint32_t g_GCEpoch;            // current collector epoch
extern int32_t g_GCAllocGeneration;   // generation given to new objects
extern int32_t g_GCMarkLimit;         // highest generation being collected (5: none, outside marking)
extern bool g_GCForceMark;            // next Mark ignores the generation limit
extern bool g_GCMarking;              // an incremental marking phase is running
extern bool g_GCFinalisersEnabled;
extern int64_t g_GCMarkedCount;       // objects marked in the current pass

// Collector generations: 0 youngest .. 4 oldest.
constexpr int32_t GC_GENERATION_COUNT = 5;

// Object-table slots that may hold objects of a generation: every new
// object widens the range of its generation; the collector walks and resets
// it. An empty range is {0x7FFFFFFF, -1}.
struct GCSlotRange {
    int32_t minSlot;
    int32_t maxSlot;
};
extern GCSlotRange g_GCGenerationSlots[GC_GENERATION_COUNT];
// Widens the range of `generation` to include `slot` (ignored for a
// generation outside 0..4 or a negative slot).
void GC_WidenGenerationSlots(int32_t generation, int32_t slot);
// Empties the range of every generation.
void GC_ResetGenerationSlots();

struct GCGreyEntry {
    CScriptObject* obj;  // null once the object was freed while queued
    bool force;
};

// Queues an object for marking (unless already queued, marked this epoch,
// or, without force, above the marking limit).
void GC_Remember(CScriptObject* obj, bool force);
// Test builds can take every queued object instead of the grey list (true:
// taken, nothing is queued; null: nobody watches).
extern bool (*g_GCRememberWatch)(CScriptObject* obj);
int32_t GC_GreyCount();
GCGreyEntry* GC_GreyList();
void GC_ClearGreyList();
// Clears the queued flag of the entries from `first` on (the earlier ones
// were scanned, their objects may be gone) and empties the list.
void GC_DropGreyEntries(int32_t first);
// Drops the entries before `first` (scanned already): the others move to
// the front.
void GC_CompactGreyList(int32_t first);

// A promotion in progress: objects of generations below `below` in slots
// fromSlot..lastSlot are about to move up one generation (the collector
// promotes them a part per step). The barrier files them under the
// generation they are about to have. `below` 0: none.
struct GCPromotion {
    int32_t below = 0;
    int32_t fromSlot = 0x7FFFFFFF;
    int32_t lastSlot = -1;
};
extern GCPromotion g_GCPromotion;

// Remembered sets, one per generation: the objects that are roots when that
// generation is collected (older containers that were given references into
// the generation or below it, and the global struct in the oldest). Filled
// by the write barrier; owned and moved by the collector. A large set grows
// without rehashing at once: a table of twice the capacity takes the
// inserts while the old table's entries move over a few per insert.
// The table of a generation's set that takes its inserts (a growing set
// still holds entries in its old table, and entries may wait in a table
// that joins the set: see GC_RememberedSetContains).
GCRememberedSet* GC_RememberedSet(int32_t generation);
// Whether the object is remembered for a generation, wherever its entry
// waits (the set's tables, the side set of a read, a table joining it).
bool GC_RememberedSetContains(int32_t generation, CScriptObject* obj);
// Entries remembered for a generation, wherever they wait.
int32_t GC_RememberedSetCount(int32_t generation);
// True while a generation's set is moving its entries into a larger table.
bool GC_RememberedSetGrowing(int32_t generation);
// Moves the remembered sets when a collection of `generation` (2 or more)
// promotes the survivors of generations 0 .. generation-2 by one: the set of
// generation-2 joins generation-1's (its entries move over a part per call
// of GC_TransferRoots), the younger sets (and the moves into them still
// under way) move up by one, and generation 0 starts empty.
void GC_PromoteRememberedSets(int32_t generation);
// Removes an object from the sets it is held in (flags 0x20/0x40) and
// clears those flags.
void GC_ForgetRemembered(CScriptObject* obj);
// Empties every set (game load).
void GC_ClearRememberedSets();

// Enters an object in a generation's remembered set.
void GC_InsertRemembered(int32_t generation, CScriptObject* obj);

// The remembered set of a cycle's generation is read a part per step: each
// step queues the objects of some of its buckets as roots (with force).
// Meanwhile what the barrier enters for that generation waits in a side set
// that joins the set (a part per call of GC_TransferRoots) once the read is
// done, and an object that leaves the sets leaves the side set too.
void GC_BeginRootTransfer(int32_t generation);
// Looks at up to `most` buckets (all when negative) of the set being read,
// queueing their objects when `queue`, or of the tables joining a set (after
// a promotion, a shrink or a read), moving their entries over;
// counts the entries in *moved when given; returns whether work remains.
bool GC_TransferRoots(int32_t most, bool queue, int32_t* moved = nullptr);
bool GC_RootTransferPending();
// Rebuilds the sparse remembered sets of generations below `below` smaller
// where that is cheap (a small set, or an empty one); larger ones are left
// to GC_QueueRememberedShrink.
void GC_ShrinkRememberedSets(int32_t below);
// When no read or move is in progress: replaces the first large sparse set
// by a smaller new one and moves its entries over a part per call of
// GC_TransferRoots. Returns whether a set was queued.
bool GC_QueueRememberedShrink();
// The next bucket of the remembered set being read (of a growing set, its
// old table's buckets come first), or -1.
int32_t GC_RootReadBucket();
// An object is leaving the table outside the collector: it is dropped from
// the grey list and the remembered sets, so that nothing reads it later.
void GC_ForgetObject(CScriptObject* obj);

// Owner stack: the container receiving copied values. Pushes and pops are
// inline (every builtin call makes one of each); only a push onto a full
// stack leaves the header.
struct GCOwnerStack {
    CScriptObject** items = nullptr;
    int32_t depth = 0;     // may exceed capacity after a failed growth
    int32_t capacity = 0;  // entries allocated in items
};
extern GCOwnerStack g_GCOwnerStack;
// The push onto a full stack: grows it (a failed growth still counts the
// entry, read as no container, so that pushes and pops stay balanced).
int32_t GC_PushOwnerGrow(CScriptObject* container);
inline int32_t GC_PushOwner(CScriptObject* container) {
    GCOwnerStack& s = g_GCOwnerStack;
    const int32_t index = s.depth;
    if (__builtin_expect(index >= s.capacity, 0)) return GC_PushOwnerGrow(container);
    s.items[index] = container;
    s.depth = index + 1;
    return index;
}
inline void GC_PopOwner() {
    GCOwnerStack& s = g_GCOwnerStack;
    if (s.depth > 0) --s.depth;
}
CScriptObject* GC_TopOwner();
int32_t GC_OwnerDepth();
// Calls visit for every container on the owner stack.
void GC_ForEachOwner(void (*visit)(CScriptObject* container));

// Records a reference from container to stored for the collector: during
// marking a store into an already scanned container queues the stored
// object; a store into an older container enters the container in the
// remembered sets from the stored object's generation up to the one below
// its own, so that a cycle of those generations scans it again and keeps
// what it holds then (not what it held once).
void GC_WriteBarrier(CScriptObject* container, CScriptObject* stored);
// Test builds can watch every barrier call (null: nobody watches).
extern void (*g_GCBarrierWatch)(CScriptObject* container, CScriptObject* stored);

// Scoped owner-stack bracket.
class GCOwnerScope {
public:
    explicit GCOwnerScope(CScriptObject* container) { GC_PushOwner(container); }
    ~GCOwnerScope() { GC_PopOwner(); }
    GCOwnerScope(const GCOwnerScope&) = delete;
    GCOwnerScope& operator=(const GCOwnerScope&) = delete;
};

#include "core/GarbageCollector.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/GCFreeWorker.h"
#include "core/MemoryManager.h"
#include "core/MethodCall.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "platform/Timing.h"

namespace {

constexpr GCHooks kGCHooks = {
    .instanceMayFree = [](CScriptObject*) { return false; },
    .scriptsRunning = [] { return false; },
    .frameSpare = [] { return int64_t{-1}; },
};

}  // namespace

GCHooks g_GCHooks = kGCHooks;

void GCHooks_Reset() { g_GCHooks = kGCHooks; }

namespace {

constexpr int32_t kOldest = GC_GENERATION_COUNT - 1;
// Marking limit outside a marking phase: every generation.
constexpr int32_t kNoLimit = GC_GENERATION_COUNT;
// Automatic steps never collect the oldest generation.
constexpr int32_t kAutomaticMost = kOldest - 1;

constexpr uint32_t kRememberedFlags = OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD;
// Buckets of a remembered set read or moved between two looks at the
// clock: moving an entry may fault in a page of a growing set's new table.
constexpr int32_t kTransferChunk = 16;

// What the collector keeps per generation.
struct GCGeneration {
    int32_t lastCollectedFrame = -1;  // GC frame counter when a cycle last completed
    int32_t baselineTouched = 0;
    int32_t baselineCollected = 0;
    int32_t touched = 0;            // marked by the last completed cycle
    int32_t collected = 0;          // freed by the last completed cycle
    float baselineRatio = 4096.0f;  // collected / touched of the baseline
    int64_t traversalTime = -1;     // µs of the cycle in progress or the last one
    int64_t previousTraversalTime = -1;
};

GCGeneration g_generations[GC_GENERATION_COUNT];

constexpr int32_t kMaxProviders = 16;
GCRootProvider g_providers[kMaxProviders] = {};
int32_t g_providerCount = 0;

bool g_enabled = true;
bool g_collectRequested = false;
int32_t g_target = 0;          // generation the next cycle collects
int32_t g_frame = 0;           // cycles that ended
int32_t g_lastGeneration = 0;  // generation of the last ended cycle
bool g_completed = false;      // a cycle completed in the current step
bool g_finalisersRan = false;  // the last ended cycle ended because finalisers ran
bool g_collectAgain = false;   // the next step collects the same generations again
int32_t g_cycleState = 0;      // 0 idle, 1 marking, 2 ended by finalisers
int32_t g_cycleGeneration = 0;
int32_t g_cursor = 0;  // next grey entry to scan
int32_t g_lo = 0;      // cycle slot range [lo, hi)
int32_t g_hi = 0;
int32_t g_survivors = 0;
int32_t g_lowestCandidate = INT32_MAX;
int64_t g_targetFrameTime = 100;
int64_t g_lastStepDuration = 0;
int64_t g_previousTaken = 0;   // slots taken when the last assist or step began
// Objects that outlived the last completed cycle: the live count when it
// completed, less the objects made while it ran (the next cycle decides
// about those).
int32_t g_liveAfterCycle = 0;
int64_t g_takenAtCycleBegin = 0;  // slots taken when the cycle in progress began
// g_liveAfterCycle of the last completed cycle of the oldest automatic
// generation (or of a whole collection; until there is one, of the first
// cycle since the collector was reset): a cycle of a younger generation
// leaves the garbage of the older ones alone, so once the objects that
// outlive a cycle have grown by half since then the next cycle collects every
// automatic generation. -1: no cycle completed since the reset.
int32_t g_liveAfterMajor = -1;
// An assist worked since the last step.
bool g_assistedSinceStep = false;
// Work a step does per object made since the last assist or step, set when
// a cycle begins (CyclePace): grey entries scanned, and units of a walk.
int32_t g_markRate = 3;
int32_t g_walkRate = 4;
// Objects made that the last assist or step left unpaid (it ended at its
// hard deadline), and the most that may stay unpaid before a step pays in
// full (an eighth of the cycle's allowance, set by CyclePace).
int64_t g_unpaid = 0;
int64_t g_unpaidLimit = 4096;
int32_t g_finaliserId = -1;
int32_t g_minimumThreshold = 4096;
bool g_backgroundActive = true;
// The last step or assist stopped at the sweep's hand-over because the free
// worker was still finishing the last batch.
bool g_waitingForWorker = false;
bool g_stress = VORREL_GC_VERIFY != 0;
bool g_verify = VORREL_GC_VERIFY != 0;
CScriptObject* g_globalStruct = nullptr;
std::vector<uint32_t> g_markBits;

// Kinds the collector frees when unreachable. Every other kind (root sets,
// shared prototypes, engine classes) is owned elsewhere: such objects are
// roots, so what they hold stays. A data-structure proxy is reachable while
// its container lives (the ds layer pins it); once detached it is garbage.
bool IsCollectableKind(const CScriptObject* o) {
    switch (o->m_objectKind) {
        case OBJECT_KIND_STRUCT:
        case OBJECT_KIND_SCRIPT_ACCESSOR:
        case OBJECT_KIND_METHOD:
        case OBJECT_KIND_PROPERTY:
        case OBJECT_KIND_ARRAY:
        case OBJECT_KIND_WEAKREF:
        case OBJECT_KIND_DS_PROXY:
        case OBJECT_KIND_NINESLICE:
        case OBJECT_KIND_AUDIO_BUS:
        case OBJECT_KIND_AUDIO_EFFECT: return true;
        // Sequences and their parts, curves and their parts: what scripts
        // drop goes; the tables pin what they hold.
        case OBJECT_KIND_SEQUENCE:
        case OBJECT_KIND_SEQUENCE_TRACK:
        case OBJECT_KIND_ANIMCURVE:
        case OBJECT_KIND_ANIMCURVE_CHANNEL:
        case OBJECT_KIND_CURVE_POINT:
        case OBJECT_KIND_KEYFRAME_STORE:
        case OBJECT_KIND_KEYFRAME:
        case OBJECT_KIND_KEYFRAME_DATA: return true;
        case OBJECT_KIND_INSTANCE: return true;  // decided by g_GCHooks.instanceMayFree
        default: return false;
    }
}

// Objects that are never freed whatever refers to them: other kinds,
// instances the runtime still owns, and the objects of the current game's
// load (the oldest generation; GC_ReleaseRoots moves them down).
bool IsKept(CScriptObject* o) {
    if (o->m_generation >= kOldest || !IsCollectableKind(o)) return true;
    return o->m_objectKind == OBJECT_KIND_INSTANCE && !g_GCHooks.instanceMayFree(o);
}

// A candidate the sweep of a cycle of generation g frees.
bool Freeable(CScriptObject* o, int32_t g) {
    return o->m_creationEpoch != g_GCEpoch && o->m_generation <= g && !IsKept(o);
}

void MarkRootVisitor(CScriptObject* o) { GC_MarkRoot(o); }

// Starts fetching an object that a pass over a list of objects will read
// soon: the objects of a sweep lie all over memory. The collector's fields
// (flags, epochs, generation, slot, kind) share the object's second cache
// line; a virtual call needs the first one too. Fetching no more than a pass
// reads keeps the memory system's queue short.
constexpr size_t kFetchAhead = 16;
void FetchCollectorFields(const CScriptObject* o) {
    __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
}
void FetchObject(const CScriptObject* o) {
    __builtin_prefetch(o);
    FetchCollectorFields(o);
}

// While the fixed roots are gathered, GC_MarkRoot collects them here: they
// lie all over memory, and queueing them in a pass of their own lets each be
// fetched while those before it are queued.
bool g_gatheringRoots = false;
std::vector<CScriptObject*> g_rootBatch;

void QueueRootBatch() {
    const size_t n = g_rootBatch.size();
    for (size_t i = 0; i < n && i < kFetchAhead; ++i) FetchCollectorFields(g_rootBatch[i]);
    for (size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) FetchCollectorFields(g_rootBatch[i + kFetchAhead]);
        CScriptObject* o = g_rootBatch[i];
        if (o->m_gcSlot >= 0) GC_Remember(o, true);
    }
    g_rootBatch.clear();
}

// Roots of a cycle taken when it begins and again when its marking would
// end: holders outside the object world, whose stores no barrier sees.
// Between the two, what such a holder is given is either still held at the
// end (and queued then) or was stored into an object, through the barrier.
void QueueFixedRoots() {
    g_gatheringRoots = true;
    GC_MarkRoot(GC_CurrentRootSet());
    GC_ForEachOwner(MarkRootVisitor);
    for (int32_t i = 0; i < g_providerCount; ++i) g_providers[i]();
    g_gatheringRoots = false;
    QueueRootBatch();
}

void SizeMarkBits() {
    const size_t words = size_t(ObjectTable_Capacity() + 31) / 32;
    if (g_markBits.size() < words) g_markBits.resize(words, 0u);
}

// What one step may spend: unless forced, a step ends once the deadline has
// passed (the clock is read every few units of work), or, in stress steps,
// once its slice of work is done. Work is paid for the objects the game made
// since the last assist (GC_Assist) or step: marking scans at least
// g_markRate grey entries (three or more), and a walk looks at least at
// g_walkRate objects (four or more), per object made, before it reads the
// clock, so that a cycle ends before the game has made more than about a
// quarter as many objects as outlived the last one, whatever the time a unit of work takes (see
// CyclePace). The frame's phases assist as the game allocates, so that the
// frame's own step has little or nothing left to pay and keeps to its
// budget. Paying is bounded in time too: past its hard deadline a step ends
// with part of the work unpaid, which the next assist or step owes (see
// Collect).
struct StepBudget {
    bool force = false;
    bool assist = false;  // a step of GC_Assist: never waits, never runs finalisers
    int64_t deadline = 0;
    int64_t hardDeadline = INT64_MAX;  // ends the step even before the work paid for is done
    bool cut = false;                  // the step ended at its hard deadline
    int32_t minBatch = 0;   // grey entries scanned before the clock is read
    int32_t minWalk = 0;    // objects a walk looks at before it reads the clock
    int32_t markSlice = 0;  // stress steps: grey entries per step
    int32_t walkSlice = 0;  // stress steps: bitmap words per step of a walk
    int32_t scanned = 0;    // grey entries scanned in this step
    int32_t units = 0;      // other work done in this step
    int32_t walked = 0;     // bitmap words (or bucket chunks) walked in this step

    // After walking `words` more bitmap words that held `objects` objects
    // to look at: true when the step must end.
    bool Spent(int32_t words, int32_t objects) {
        if (force) return false;
        walked += words;
        const int32_t before = units;
        units += words + objects;
        if (walkSlice > 0) return walked >= walkSlice;
        if ((before >> 3) == (units >> 3)) return false;
        return OutOfTime(units >= minWalk);
    }

    // Reads the clock: true when the step must end, once past the deadline
    // when the work paid for is done (`paid`), else once past the hard
    // deadline.
    bool OutOfTime(bool paid) {
        // Paying in full: no clock to read until the work is paid for.
        if (!paid && hardDeadline == INT64_MAX) return false;
        const int64_t now = Timing_GetTime();
        if (paid) return now > deadline;
        if (now <= hardDeadline) return false;
        cut = true;
        return true;
    }
};

// Marking an object reads the object, its member map, the map's slots, the
// member values and the objects they name, each found through the one
// before and all over memory. Entries ahead of the cursor are fetched in
// stages, each a few entries behind the one before, so that every read of
// an entry finds what it needs already on its way.
void FetchGreyAhead() {
    const GCGreyEntry* grey = GC_GreyList();
    const int32_t count = GC_GreyCount();
    auto at = [&](int32_t ahead) { return g_cursor + ahead < count ? grey[g_cursor + ahead].obj : nullptr; };
    constexpr int32_t kSlotsFetched = 8;
    if (CScriptObject* o = at(12)) FetchObject(o);
    if (CScriptObject* o = at(9))
        if (o->m_members) __builtin_prefetch(o->m_members);
    if (CScriptObject* o = at(6))
        if (o->m_members) o->m_members->PrefetchSlots();
    if (CScriptObject* o = at(3)) {
        if (const MemberMap* m = o->m_members) {
            int32_t n = 0;
            for (const auto& e : *m) {
                if (++n > kSlotsFetched) break;
                if (e.value) __builtin_prefetch(e.value);
            }
        }
    }
    if (CScriptObject* o = at(1)) {
        if (const MemberMap* m = o->m_members) {
            int32_t n = 0;
            for (const auto& e : *m) {
                if (++n > kSlotsFetched) break;
                const RValue* v = e.value;
                if (!v) continue;
                const uint32_t kind = RValue_GetKind(v);
                if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->obj) FetchCollectorFields(v->obj);
            }
        }
    }
}

// Scans grey entries from the cursor until the list is drained (true) or
// the step's budget is spent (false).
bool MarkLoop(StepBudget& b) {
    while (g_cursor < GC_GreyCount()) {
        // Scanned entries are dropped once they are the larger part of the
        // list: the list then stays near the size of what waits to be
        // scanned, instead of growing (and being copied whole) with
        // everything a large cycle marks.
        if (g_cursor >= 4096 && g_cursor * 2 >= GC_GreyCount()) {
            GC_CompactGreyList(g_cursor);
            g_cursor = 0;
        }
        FetchGreyAhead();
        const GCGreyEntry e = GC_GreyList()[g_cursor++];
        if (!e.obj) continue;
        g_GCForceMark = e.force;
        e.obj->Mark(g_markBits.data(), int32_t(g_markBits.size() * 32));
        g_GCForceMark = false;
        e.obj->m_flags &= ~OBJFLAG_QUEUED;
        ++b.scanned;
        // The clock is read every second entry: an entry whose objects are
        // not in the cache takes microseconds.
        if (b.force || (b.scanned & 1) != 0) continue;
        if (b.markSlice > 0 && b.scanned >= b.markSlice) return false;
        if (b.OutOfTime(b.scanned >= b.minBatch)) return false;
    }
    return true;
}

// ---- walks over the cycle slot range ----------------------------------------------
//
// Once marking has drained the grey list the rest of the cycle walks the
// bitmap words of the cycle slot range, a part per step: objects of the
// collected generations that are never freed are marked as roots; then the
// finalisers due are looked for; then the unmarked objects are freed. Each
// walk keeps only its word cursor across steps, so an object that goes
// meanwhile (freed outside the collector) is simply not met, and an object
// made meanwhile carries the cycle's epoch and is left alone.

// Cycle phases while the cycle state is 1 (marking).
enum CyclePhase : int32_t {
    PHASE_MARK = 0,  // remembered-set roots, then the grey list
    PHASE_KEPT,      // never-freed objects of the range marked as roots
    PHASE_FINALISE,  // looking for finalisers due
    PHASE_FREE,      // freeing the unmarked objects
    PHASE_COMPACT,   // remembered sets moved, slots renumbered, survivors promoted
};
int32_t g_phase = PHASE_MARK;
int32_t g_walk = 0;  // next bitmap word of the walk in progress
// Bits of that word still to visit: a walk may stop inside a word, whose
// objects not in the cache take tens of microseconds.
uint32_t g_walkLeft = ~0u;
std::vector<CScriptObject*> g_due;   // finalisers due, found within one step
std::vector<CScriptObject*> g_dead;  // freed objects (slots given back) awaiting their release
int32_t g_collectedSoFar = 0;
bool g_freeInBackground = false;  // decided when the free walk begins

int32_t FirstWord() { return g_lo >> 5; }
int32_t LastWord() { return g_hi > g_lo ? (g_hi - 1) >> 5 : FirstWord() - 1; }

// Bits of word w inside the cycle slot range.
uint32_t RangeBits(int32_t w) {
    uint32_t range = ~0u;
    if (w == g_lo >> 5) range &= ~0u << (g_lo & 31);
    if (w == (g_hi - 1) >> 5 && (g_hi & 31) != 0) range &= ~0u >> (32 - (g_hi & 31));
    return range;
}
uint32_t MarkedBits(int32_t w) { return size_t(w) < g_markBits.size() ? g_markBits[size_t(w)] : 0u; }
// Occupied, unmarked slots of word w inside the range.
uint32_t UnmarkedBits(int32_t w) { return ObjectTable_Bitmap()[w] & ~MarkedBits(w) & RangeBits(w); }

// The objects of the unmarked occupied slots of one word, in slot order.
struct WordObjects {
    int32_t count = 0;
    int32_t slots[32];
    CScriptObject* objects[32];
};
void GatherUnmarked(int32_t w, WordObjects& out, uint32_t left = ~0u) {
    out.count = 0;
    if (w < FirstWord() || w > LastWord()) return;
    CScriptObject* const* entries = ObjectTable_Entries();
    for (uint32_t bits = UnmarkedBits(w) & left; bits; bits &= bits - 1) {
        const int32_t slot = w * 32 + __builtin_ctz(bits);
        if (CScriptObject* o = entries[slot]) {
            out.slots[out.count] = slot;
            out.objects[out.count++] = o;
        }
    }
}

// Calls visit for the object of every unmarked occupied slot of word w
// among the bits `left`, in slot order (from the last when `down`). The
// objects lie all over memory: those of word `next`, which the walk visits
// next, are fetched meanwhile, one per visit. After every eight objects
// `pause` says whether the walk stops there: the bits of the word not
// visited yet are returned then, 0 once the word is done.
template <typename Visit, typename Pause>
uint32_t WalkWord(int32_t w, int32_t next, bool down, uint32_t left, Visit visit, Pause pause) {
    WordObjects cur, ahead;
    GatherUnmarked(w, cur, left);
    GatherUnmarked(next, ahead);
    // A word taken up again was not fetched by the walk of the word before.
    if (left != ~0u)
        for (int32_t i = 0; i < cur.count; ++i) FetchCollectorFields(cur.objects[i]);
    for (int32_t i = 0; i < cur.count; ++i) {
        if (i < ahead.count) FetchCollectorFields(ahead.objects[i]);
        const int32_t at = down ? cur.count - 1 - i : i;
        visit(cur.objects[at], cur.slots[at]);
        left &= ~(1u << (cur.slots[at] & 31));
        if ((i & 7) == 7 && i + 1 < cur.count && pause()) return left;
    }
    for (int32_t i = cur.count; i < ahead.count; ++i) FetchCollectorFields(ahead.objects[i]);
    return 0;
}

template <typename Visit>
void ForEachUnmarked(int32_t w, int32_t next, bool down, Visit visit) {
    WalkWord(w, next, down, ~0u, visit, [] { return false; });
}

void StartWalk(int32_t word) {
    g_walk = word;
    g_walkLeft = ~0u;
}

// Starts fetching the objects of word w (the first word of a walk).
void FetchUnmarked(int32_t w) {
    WordObjects objects;
    GatherUnmarked(w, objects);
    for (int32_t i = 0; i < objects.count; ++i) FetchCollectorFields(objects.objects[i]);
}

// Marking ends once the fixed roots, taken again, hold nothing unmarked.
// True when the grey list is drained after the last look.
bool FinishMarking(StepBudget& b) {
    for (;;) {
        const int32_t before = GC_GreyCount();
        QueueFixedRoots();
        if (GC_GreyCount() == before && g_cursor >= before) return true;
        if (!MarkLoop(b)) return false;
    }
}

// Unmarked objects of the collected generations that are never freed are
// roots: they are marked with what they hold. True when the walk is done,
// the fixed roots were taken again and the grey list drained.
bool MarkKept(int32_t g, StepBudget& b) {
    if (!MarkLoop(b)) return false;
    while (g_walk <= LastWord()) {
        if (g_walk == FirstWord() && g_walkLeft == ~0u) FetchUnmarked(g_walk);
        int32_t seen = 0, counted = 0;
        g_walkLeft = WalkWord(
            g_walk, g_walk + 1, false, g_walkLeft,
            [&](CScriptObject* o, int32_t) {
                ++seen;
                if (o->m_creationEpoch == g_GCEpoch || o->m_generation > g || !IsKept(o)) return;
                GC_Remember(o, true);
            },
            [&] {
                counted += 8;
                return b.Spent(0, 8);
            });
        // What the visited part queued is marked in the next step.
        if (g_walkLeft != 0) return false;
        if (!MarkLoop(b)) return false;
        StartWalk(g_walk + 1);
        if (b.Spent(1, seen - counted)) return g_walk > LastWord() && MarkLoop(b) && FinishMarking(b);
    }
    return FinishMarking(b);
}

// ---- verification ----------------------------------------------------------------

struct VerifyRecord {
    CScriptObject* obj;
    uint32_t markEpoch;
    uint32_t flags;
};

void DescribeObject(const char* label, const CScriptObject* o) {
    std::fprintf(stderr, "  %s: kind %d, generation %d, slot %d, class %s\n", label, o->m_objectKind, o->m_generation,
                 o->m_gcSlot, o->m_className ? o->m_className : "-");
}

// An independent stop-the-world pass from every root (with a mark epoch of
// its own, restored afterwards): no object the sweep is about to free may be
// reachable.
void VerifyDoomed(int32_t g) {
    std::vector<CScriptObject*> doomed;
    for (int32_t w = FirstWord(); w <= LastWord(); ++w)
        ForEachUnmarked(w, w + 1, false, [&](CScriptObject* o, int32_t) {
            if (Freeable(o, g)) doomed.push_back(o);
        });
    if (doomed.empty()) return;
    const uint32_t epoch = g_GCEpoch;
    const int32_t limit = g_GCMarkLimit;
    const int64_t markedCount = g_GCMarkedCount;
    const bool marking = g_GCMarking;
    GC_DropGreyEntries(g_cursor);
    g_cursor = 0;
    g_GCEpoch = epoch + 0x10000000u;
    g_GCMarkLimit = kNoLimit;
    g_GCMarking = false;

    QueueFixedRoots();
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        if (o && IsKept(o)) GC_Remember(o, true);
    }
    std::vector<int32_t> parent(size_t(GC_GreyCount()), -1);
    std::vector<VerifyRecord> saved;
    for (int32_t i = 0; i < GC_GreyCount(); ++i) {
        const GCGreyEntry e = GC_GreyList()[i];
        if (!e.obj) continue;
        saved.push_back({e.obj, e.obj->m_markEpoch, e.obj->m_flags & ~OBJFLAG_QUEUED});
        g_GCForceMark = true;
        e.obj->Mark(nullptr, 0);
        g_GCForceMark = false;
        e.obj->m_flags &= ~OBJFLAG_QUEUED;
        parent.resize(size_t(GC_GreyCount()), i);
    }
    const uint32_t verifyEpoch = g_GCEpoch;
    CScriptObject* wrong = nullptr;
    for (CScriptObject* o : doomed) {
        if (o->m_markEpoch == verifyEpoch) {
            wrong = o;
            break;
        }
    }
    if (wrong) {
        std::fprintf(stderr,
                     "Garbage collector verification failed: a reachable object is about to be freed "
                     "(cycle of generation %d)\n",
                     g);
        DescribeObject("object", wrong);
        int32_t at = -1;
        for (int32_t i = 0; i < GC_GreyCount(); ++i)
            if (GC_GreyList()[i].obj == wrong) at = i;
        for (int depth = 0; at >= 0 && depth < 12; ++depth) {
            at = parent[size_t(at)];
            if (at < 0) {
                std::fprintf(stderr, "  reached from: a root\n");
                break;
            }
            DescribeObject("reached from", GC_GreyList()[at].obj);
        }
        std::fflush(stderr);
        std::abort();
    }
    for (const VerifyRecord& r : saved) {
        r.obj->m_markEpoch = r.markEpoch;
        r.obj->m_flags = r.flags;
    }
    GC_DropGreyEntries(GC_GreyCount());
    g_GCEpoch = epoch;
    g_GCMarkLimit = limit;
    g_GCMarkedCount = markedCount;
    g_GCMarking = marking;
}

// ---- finalisers and freeing --------------------------------------------------------

// Looks for the finalisers due among the objects about to be freed, in
// slot order. Once one is found the rest of the walk is done in the same
// step, so that every finaliser due runs together. True when the walk is
// done.
bool FindFinalisers(int32_t g, StepBudget& b) {
    while (g_walk <= LastWord()) {
        int32_t seen = 0, counted = 0;
        g_walkLeft = WalkWord(
            g_walk, g_walk + 1, false, g_walkLeft,
            [&](CScriptObject* o, int32_t) {
                ++seen;
                if (!Freeable(o, g) || (o->m_flags & OBJFLAG_DISPOSED) || !o->m_members) return;
                RValue** found = o->m_members->Find(g_finaliserId);
                if (found && *found && RValue_GetKind(*found) == VALUE_OBJECT) g_due.push_back(o);
            },
            [&] {
                if (!g_due.empty()) return false;
                counted += 8;
                return b.Spent(0, 8);
            });
        if (g_walkLeft != 0) return false;
        StartWalk(g_walk + 1);
        if (g_due.empty() && b.Spent(1, seen - counted)) return g_walk > LastWord();
    }
    return true;
}

// Runs the finalisers found. The cycle counts as ended by finalisers before
// the first one runs: a finaliser is script code, and an error it raises may
// leave the step early.
void RunFinalisers() {
    std::vector<CScriptObject*> due;
    due.swap(g_due);
    g_cycleState = 2;
    g_lo = g_hi = 0;
    for (CScriptObject* o : due) {
        // An earlier finaliser may have changed the member.
        RValue** found = o->m_members ? o->m_members->Find(g_finaliserId) : nullptr;
        if (!found || !*found || RValue_GetKind(*found) != VALUE_OBJECT) continue;
        const RValue method = **found;
        RValue result = RValue_MakeUndefined();
        o->m_flags |= OBJFLAG_DISPOSED;
        Method_InvokeValue(o, o, &result, &method, 0, nullptr);
        if (RValueKind_IsRefCounted(RValue_GetKind(&result))) RValue_Free(&result);
    }
}

// Frees the unmarked objects of the range, from the last word to the first:
// each leaves the remembered sets, its weak references read dead and its
// slot is given back. An instance is finished at once (its release touches
// main-thread tables, and the runtime must not meet it half freed); in
// background mode every other object joins the free worker's pending list,
// otherwise it waits in the dead list for the end of the walk. True when the
// walk is done.
bool FreeWalk(int32_t g, bool background, StepBudget& b) {
    // Slots given back in a row form one free range (pushed from the last
    // run to the first, the lowest slot ends on top as with one range per
    // slot).
    int32_t runFirst = -1, runLast = -1;
    auto flush = [&] {
        if (runFirst >= 0) ObjectTable_PushFreeRange(runFirst, runLast);
        runFirst = runLast = -1;
    };
    bool done = true;
    while (g_walk >= FirstWord()) {
        const int32_t w = g_walk;
        if (g_walkLeft == ~0u) {
            if (w == LastWord()) FetchUnmarked(w);
            g_survivors += __builtin_popcount(MarkedBits(w) & RangeBits(w));
        }
        int32_t seen = 0, counted = 0;
        auto visit = [&](CScriptObject* o, int32_t slot) {
            ++seen;
            g_lowestCandidate = slot;
            if (!Freeable(o, g)) return;
            if (o->m_flags & kRememberedFlags) GC_ForgetRemembered(o);
            if (o->m_weakRefs || o->m_weakRefCount) o->DetachWeakRefs();
            ++g_collectedSoFar;
            if (o->m_objectKind == OBJECT_KIND_INSTANCE) {
                CScriptObject::Recycle(o, false);
                return;
            }
            ObjectTable_ReleaseSlot(slot);
            if (slot + 1 != runFirst) flush();
            if (runLast < 0) runLast = slot;
            runFirst = slot;
            o->m_gcSlot = -1;
            o->m_generation = 0;
            // No batch is in flight during the sweep: the pending-free list
            // is the collector's until the walk ends and posts it.
            if (background) GC_AppendPendingFree(o);
            else g_dead.push_back(o);
        };
        g_walkLeft = WalkWord(w, w - 1, true, g_walkLeft, visit, [&] {
            counted += 8;
            return b.Spent(0, 8);
        });
        if (g_walkLeft != 0) {
            done = false;
            break;
        }
        StartWalk(w - 1);
        if (b.Spent(1, seen - counted)) {
            done = g_walk < FirstWord();
            break;
        }
    }
    flush();
    return done;
}


void FreeNow(std::vector<CScriptObject*>& dead) {
    // Array contents are released while every array still exists (a release
    // touches the released array's counters), then the other objects, whose
    // members may name arrays, and the array wrappers last.
    for (CScriptObject* o : dead) {
        if (o->m_objectKind != OBJECT_KIND_ARRAY) continue;
        if (ValueArray* a = static_cast<CArrayWrapper*>(o)->m_array) {
            for (int32_t i = 0; i < a->length; ++i) {
                RValue* v = &a->values[i];
                if (RValueKind_IsRefCounted(RValue_GetKind(v))) RValue_Free(v);
                *v = RValue_MakeUndefined();
            }
            a->length = 0;
        }
    }
    std::stable_partition(dead.begin(), dead.end(),
                          [](CScriptObject* o) { return o->m_objectKind == OBJECT_KIND_ARRAY; });
    for (size_t i = dead.size(); i-- > 0;) CScriptObject::Recycle(dead[i], false);
    dead.clear();
}

// ---- compaction -----------------------------------------------------------------------

// Renumbers the slots of generations 0..k densely from the bottom of their
// range, promoting survivors below generation g-1 by one generation. The
// walk goes a part per step: meanwhile the barrier files the objects not
// reached yet under the generation they are about to have, an object made
// ahead of the walk is renumbered (and promoted) with the others, one made
// behind it stays where it is, and a slot given back behind it stays free
// until a later compaction.
struct Compaction {
    int32_t g = 0;
    int32_t next = 0;  // next slot to look at
    int32_t last = -1;
    int32_t write = 0;  // the last slot filled
    int32_t stressSlice = 1;  // stress steps: bitmap words per step
};
Compaction g_compaction;
bool g_compacting = false;

// False when there is nothing to walk.
bool BeginCompaction(int32_t g) {
    int32_t k = -1;
    if (g >= 2) {
        k = g - 2;
    } else if (g_survivors > 0 && g_hi > g_lo && float(g_hi - g_lo) / float(g_survivors) > 2.0f) {
        k = g;
    }
    if (k < 0) return false;
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t gen = 0; gen <= k; ++gen) {
        lo = std::min(lo, g_GCGenerationSlots[gen].minSlot);
        hi = std::max(hi, g_GCGenerationSlots[gen].maxSlot);
        g_GCGenerationSlots[gen] = {0x7FFFFFFF, -1};
    }
    if (g_lowestCandidate < lo) lo = g_lowestCandidate;
    hi = std::min(hi, ObjectTable_Capacity() - 1);
    if (hi < lo || lo < 0) return false;
    g_compaction = {g, lo, hi, lo - 1, std::max(1, (hi - lo) / 32 / 3)};
    if (g - 1 > 0) g_GCPromotion = {g - 1, lo, hi};
    return true;
}

// True when the walk is done.
bool CompactWalk(StepBudget& b) {
    Compaction& c = g_compaction;
    const uint32_t* occupied = ObjectTable_Bitmap();
    CScriptObject* const* entries = ObjectTable_Entries();
    int32_t moved = 0;
    while (c.next <= c.last) {
        const int32_t s = c.next;
        if ((s & 31) == 0 && occupied[s >> 5] == 0) {
            c.next += 32;
            g_GCPromotion.fromSlot = c.next;
            if (b.Spent(1, 0)) break;
            continue;
        }
        // The objects lie all over memory: each is fetched a few slots
        // ahead of its move.
        if (const int32_t at = s + int32_t(kFetchAhead); at <= c.last)
            if (CScriptObject* ahead = entries[at]) FetchCollectorFields(ahead);
        if (CScriptObject* o = entries[s]) {
            if (o->m_generation < c.g - 1) ++o->m_generation;
            ++c.write;
            while (c.write < s && entries[c.write]) ++c.write;
            if (c.write < s) ObjectTable_MoveSlot(s, c.write);
            GC_WidenGenerationSlots(o->m_generation, o->m_gcSlot);
            ++moved;
        }
        c.next = s + 1;
        g_GCPromotion.fromSlot = c.next;
        // The clock is read every eight slots that moved objects: a word of
        // objects that are not in the cache takes tens of microseconds.
        if ((c.next & 7) == 0 && b.Spent((c.next & 31) == 0 ? 1 : 0, std::exchange(moved, 0))) break;
    }
    if (c.next <= c.last) return false;
    ObjectTable_SetFreeRange(std::max(c.write + 1, 0), ObjectTable_Capacity() - 1);
    g_GCPromotion = {};
    return true;
}

// ---- statistics and the choice of the next generation -------------------------------

void RecordCompletion(int32_t g) {
    GCGeneration& r = g_generations[g];
    const int32_t touched = int32_t(g_GCMarkedCount);
    if (r.lastCollectedFrame == -1) {
        r.baselineCollected = r.collected;
        r.baselineTouched = touched;
    } else if (g_frame > r.lastCollectedFrame + 1) {
        for (int32_t j = g + 1; j < GC_GENERATION_COUNT; ++j) {
            if (g_generations[j].lastCollectedFrame <= r.lastCollectedFrame) continue;
            r.baselineTouched = touched;
            r.baselineRatio = touched < 1 ? 4096.0f : float(r.collected) / float(touched);
        }
    }
    r.lastCollectedFrame = g_frame;
    r.touched = touched;
}

int32_t NextTarget(int32_t g) {
    GCGeneration& r = g_generations[g];
    if (g < kAutomaticMost && g_liveAfterMajor >= 0 &&
        g_liveAfterCycle - g_liveAfterMajor >= std::max(g_liveAfterMajor / 2, g_minimumThreshold))
        return kAutomaticMost;
    if (r.touched <= 200 && r.traversalTime <= 500) return 0;
    bool escalate = false;
    const int32_t baselineLive = r.baselineTouched - r.baselineCollected;
    if (baselineLive > 0 && float(r.touched - r.collected) / float(baselineLive) > 2.0f) {
        escalate = true;
    } else if (g < 3 && r.touched > 0) {
        const float ratio = r.baselineRatio;
        if (ratio == 0.0f) {
            escalate = true;
        } else if (ratio > 0.0f) {
            const float current = float(r.collected) / float(r.touched);
            r.baselineRatio = ratio * 1.1f;
            escalate = current < 4.0f && current / ratio < 0.5f;
        }
    } else if ((g == 1 || g == 2) && g_generations[g - 1].traversalTime > 0 &&
               float(r.traversalTime) / float(g_generations[g - 1].traversalTime) > 2.0f) {
        escalate = true;
    }
    if (!escalate) return 0;
    if (g + 1 > kAutomaticMost) {
        g_generations[kAutomaticMost].baselineTouched = g_generations[kAutomaticMost].touched;
        return kAutomaticMost;
    }
    return g + 1;
}

// Stress steps collect 0, 1, 0, 2, 0, 1, 0, 3, ...
int32_t StressTarget() { return std::min(__builtin_ctz(uint32_t(g_frame) + 1u), kAutomaticMost); }

void EndStep(int32_t g, int64_t t0) {
    const int64_t elapsed = Timing_GetTime() - t0;
    g_generations[g].traversalTime += elapsed;
    g_lastStepDuration = elapsed;
}

// The free walk is done: the hand-over (or the freeing), then the
// remembered-set promotion and the compaction begin.
void EndFreePhase(int32_t g) {
    g_generations[g].collected = g_collectedSoFar;
    // Background mode: the dead objects go to the free worker as one batch.
    if (g_freeInBackground) GC_PostFreeBatch();
    else FreeNow(g_dead);
    if (g >= 2) GC_PromoteRememberedSets(g);
    // A large sparse remembered set moves to a smaller one beside the
    // compaction, a part per step.
    GC_QueueRememberedShrink();
    g_compacting = BeginCompaction(g);
    g_phase = PHASE_COMPACT;
}

// The remembered sets' move and the compaction, a part per step. True when
// both are done.
bool CompactPhase(StepBudget& b) {
    while (GC_RootTransferPending()) {
        int32_t moved = 0;
        GC_TransferRoots(b.force ? -1 : kTransferChunk, false, &moved);
        if (b.Spent(1, moved) && GC_RootTransferPending()) return false;
    }
    if (g_compacting) {
        // Stress steps walk about a third of the compacted range per step.
        if (b.walkSlice > 0) {
            b.walkSlice = g_compaction.stressSlice;
            b.walked = 0;
        }
        if (!CompactWalk(b)) return false;
    }
    g_compacting = false;
    return true;
}

void CompleteCycle(int32_t g) {
    RecordCompletion(g);
    const int64_t madeMeanwhile = ObjectTable_SlotsTaken() - g_takenAtCycleBegin;
    g_liveAfterCycle = int32_t(std::max<int64_t>(0, ObjectTable_LiveCount() - madeMeanwhile));
    if (g >= kAutomaticMost || g_liveAfterMajor < 0) g_liveAfterMajor = g_liveAfterCycle;
    g_cycleState = 0;
    g_phase = PHASE_MARK;
    g_lo = g_hi = 0;
    g_completed = true;
}

void AbandonCycle() {
    // Objects were freed already: the cycle is finished, so that nothing it
    // found dead stays reachable through a weak reference, and the slots and
    // generations are left consistent.
    if (g_cycleState == 1 && g_phase >= PHASE_FREE) {
        StepBudget all;
        all.force = true;
        if (g_phase == PHASE_FREE) {
            FreeWalk(g_cycleGeneration, g_freeInBackground, all);
            EndFreePhase(g_cycleGeneration);
        }
        CompactPhase(all);
        CompleteCycle(g_cycleGeneration);
    }
    GC_TransferRoots(-1, false);
    GC_DropGreyEntries(g_cursor);
    g_waitingForWorker = false;
    g_due.clear();
    g_cursor = 0;
    g_cycleState = 0;
    g_phase = PHASE_MARK;
    g_GCMarking = false;
    g_GCMarkLimit = kNoLimit;
    g_lo = g_hi = 0;
}

// While the free worker is still finishing the last batch, a step without
// force waits for it only once the heap has doubled since the last cycle:
// otherwise it leaves the worker alone (true: the step does nothing more).
bool LeaveWorkerAlone(bool force, bool assist) {
    if (force || !g_backgroundActive || !GC_FreeWorkerStarted() || !GC_FreeBatchOutstanding()) return false;
    if (assist || ObjectTable_LiveCount() < std::max(g_minimumThreshold, 2 * g_liveAfterCycle)) return true;
    GC_WaitForFreeWorker();
    return false;
}

// The free walk begins; background: the dead objects go to the free worker
// (unless forced), otherwise they are freed at the end of the walk.
void EnterFreePhase(bool workerUp) {
    g_phase = PHASE_FREE;
    StartWalk(LastWord());
    g_survivors = 0;
    g_lowestCandidate = INT32_MAX;
    g_collectedSoFar = 0;
    g_freeInBackground = g_backgroundActive && workerUp;
    g_dead.clear();
    // Room for every object of the range, made now (the list is empty): the
    // walk's steps then never stop to grow it.
    if (g_freeInBackground) GC_ReservePendingFree(g_hi - g_lo);
    else g_dead.reserve(size_t(g_hi - g_lo));
}

// The pace of a cycle beginning over the slots [lo, hi): the game may make
// about a quarter as many objects during the cycle as outlived the last one
// (4096 at least) before the cycle ends, so that the heap stays within a
// bounded multiple of what lives whatever the speed of the machine or of
// the free worker: what the game makes while a cycle runs outlives it, and
// the garbage among it waits for the next one. Marking is paid for by what
// the last cycle of the generation marked; the four walks (never freed
// objects, finalisers, freeing, compaction) each look at the range's
// objects and bitmap words about once.
void CyclePace(const GCGeneration& r, int32_t lo, int32_t hi) {
    const int64_t allowance = std::max<int64_t>(4096, g_liveAfterCycle / 4);
    // Up to an eighth of the allowance may be owed at a time (Collect), by
    // which a cycle may end late. The rates themselves stay: paying ahead
    // for that eighth makes each assist longer, cut short more often.
    g_unpaidLimit = std::max<int64_t>(4 * GC_ASSIST_OBJECTS, allowance / 8);
    const int64_t marks = std::max<int64_t>(r.touched, 0);
    const int64_t walks = 4 * int64_t(std::max(hi - lo, 0));
    g_markRate = int32_t(std::clamp<int64_t>((marks + allowance - 1) / allowance, 3, 1 << 16));
    g_walkRate = int32_t(std::clamp<int64_t>((walks + allowance - 1) / allowance, 4, 1 << 16));
}

// Starts a cycle of generation g.
void BeginCycle(int32_t g) {
    ++g_GCEpoch;
    g_cycleGeneration = g;
    g_generations[g].previousTraversalTime = g_generations[g].traversalTime;
    g_generations[g].traversalTime = 0;
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t gen = 0; gen <= g; ++gen) {
        lo = std::min(lo, g_GCGenerationSlots[gen].minSlot);
        hi = std::max(hi, g_GCGenerationSlots[gen].maxSlot);
    }
    g_lo = hi >= lo ? lo : 0;
    g_hi = hi >= lo ? hi + 1 : 0;
    // Only the range's bits are read: a young generation's cycle clears a
    // few words, not a bitmap of the whole table.
    const size_t endWord = std::min(size_t(LastWord() + 1), g_markBits.size());
    if (g_hi > g_lo && size_t(FirstWord()) < endWord)
        std::fill(g_markBits.begin() + FirstWord(), g_markBits.begin() + std::ptrdiff_t(endWord), 0u);
    CyclePace(g_generations[g], g_lo, g_hi);
    g_takenAtCycleBegin = ObjectTable_SlotsTaken();
    GC_DropGreyEntries(g_cursor);
    g_cursor = 0;
    g_cycleState = 1;
    g_phase = PHASE_MARK;
    g_GCMarkedCount = 0;
    g_GCMarkLimit = g;
    g_GCMarking = true;
    // The generation's remembered set: its entries are queued as roots (with
    // force) a part per step.
    GC_BeginRootTransfer(g);
    QueueFixedRoots();
}

// Marking: the remembered-set roots still pending and the grey list. True
// when both are done.
bool MarkPhase(StepBudget& b) {
    for (;;) {
        if (!MarkLoop(b)) return false;
        // Only the read of the cycle's own set is marking's; what joins a set
        // afterwards moves beside the compaction.
        if (GC_RootReadBucket() < 0) return true;
        int32_t moved = 0;
        GC_TransferRoots(b.force ? -1 : kTransferChunk, true, &moved);
        if (b.Spent(1, moved)) return GC_RootReadBucket() < 0 && MarkLoop(b);
    }
}

// One step of a cycle of generation g (a new cycle when none is in
// progress). With force the cycle runs to its end within the call.
// `debt`: objects made since the last assist or step, paid for here.
void Collect(int32_t g, bool force, bool assist = false, int64_t debt = 0) {
    const int64_t start = Timing_GetTime();
    g_waitingForWorker = false;
    g_unpaid = 0;
    if (g_cycleState == 0) {
        if (g < 0 || g > kOldest) {
            g_lastStepDuration = 0;
            return;
        }
        // A cycle begins while the worker still finishes what the last one
        // handed over: marking touches nothing the worker holds, and the
        // sweep waits for the worker at the hand-over.
    }
    SizeMarkBits();
    if (g_cycleState == 0) BeginCycle(g);
    g = g_cycleGeneration;
    const int64_t t0 = start;

    // Budget.
    int64_t budget = g_targetFrameTime;
    if (budget < 0) {
        budget = -budget;
        const int64_t spare = g_GCHooks.frameSpare();
        if (spare >= 0) budget = std::max(budget, spare - 2000);
    }
    StepBudget b;
    b.force = force;
    b.assist = assist;
    b.minBatch = int32_t(std::min<int64_t>(INT32_MAX, std::min<int64_t>(INT32_MAX / 8, debt) * g_markRate));
    b.minWalk = int32_t(std::min<int64_t>(INT32_MAX, std::min<int64_t>(INT32_MAX / 8, debt) * g_walkRate));
    // The frame's step stops taking more work, whether paid for or owed,
    // once half its budget has passed: the clock is read every few objects,
    // and what is under way when the deadline passes, with what the machine
    // itself takes from the thread now and then (stalls of 30 to 50 µs on a
    // shared machine, counted in the thread's time, also while reading the
    // heap), then still ends within the budget. What it leaves unpaid is
    // owed by the frame's next assists, which pay for allocation between the
    // frame's phases with the whole budget and for up to four budgets.
    // More than half the limit owed gets six budgets, so that the debt
    // shrinks before it reaches the limit while no call pauses the game for
    // long; more than the limit is paid in full, so that the cycle still
    // ends within its allowance whatever the machine's speed.
    b.deadline = t0 + (assist ? budget : budget / 2);
    if (2 * debt <= g_unpaidLimit) b.hardDeadline = assist ? t0 + 4 * budget : b.deadline;
    else if (debt <= g_unpaidLimit) b.hardDeadline = t0 + 6 * budget;
    struct OweOnExit {
        const StepBudget& b;
        int64_t debt;
        ~OweOnExit() {
            if (!b.cut || g_cycleState != 1) return;
            const int64_t paid = b.scanned / g_markRate + b.units / g_walkRate;
            g_unpaid = std::max<int64_t>(0, debt - paid);
        }
    } oweOnExit{b, debt};

    GCGeneration& r = g_generations[g];
    // Stress steps mark about a third of what the last cycle of this
    // generation marked, and walk about a third of the slot range, so that
    // cycles span frames in every phase.
    if (g_stress && !force) {
        b.markSlice = std::max(32, (r.touched / 3 + 31) & ~31);
        b.walkSlice = std::max(1, (LastWord() - FirstWord() + 1) / 3);
    }

    if (g_phase == PHASE_MARK) {
        const bool hadWork = g_cursor < GC_GreyCount() || GC_RootReadBucket() >= 0;
        if (!MarkPhase(b)) {
            EndStep(g, t0);
            return;
        }

        // Postponing the sweep when the rest of the cycle would not fit
        // (not while the work paid for is still owed: the rest of the
        // cycle is what the game's allocation has paid for).
        if (!force && hadWork && r.traversalTime > 0 && b.scanned >= b.minBatch) {
            const int64_t now = Timing_GetTime();
            const int64_t elapsed = now - t0;
            if (now + (r.previousTraversalTime - r.traversalTime - elapsed) > b.deadline) {
                r.traversalTime += elapsed;
                g_lastStepDuration = elapsed;
                return;
            }
        }

        // Hand-over to the background free thread.
        if (g_backgroundActive && GC_FreeWorkerStarted()) {
            if (LeaveWorkerAlone(force, assist)) {
                g_waitingForWorker = true;
                g_lastStepDuration = Timing_GetTime() - t0;
                return;
            }
            GC_WaitForFreeWorker();
            GC_ProcessDecRefs();
        }
        g_backgroundActive = GC_BackgroundFreeingRequested();
        g_phase = PHASE_KEPT;
        StartWalk(FirstWord());
    }

    if (g_phase == PHASE_KEPT) {
        if (!MarkKept(g, b)) {
            EndStep(g, t0);
            return;
        }
        g_GCMarking = false;
        g_GCMarkLimit = kNoLimit;
        g_phase = PHASE_FINALISE;
        StartWalk(FirstWord());
        g_due.clear();
        // Finalisers run only while the game runs, once the name is known.
        if (g_GCFinalisersEnabled && g_finaliserId < 0)
            g_finaliserId = g_CoreServices.lookupVariableId("@@Dispose@@");
        if (!g_GCFinalisersEnabled || g_finaliserId < 0) EnterFreePhase(!force && GC_FreeWorkerStarted());
    }

    if (g_phase == PHASE_FINALISE) {
        if (!FindFinalisers(g, b)) {
            EndStep(g, t0);
            return;
        }
        if (!g_due.empty()) {
            // Finalisers are script code: they run in the frame's own step.
            if (assist) {
                EndStep(g, t0);
                return;
            }
            RunFinalisers();
            g_lastStepDuration = Timing_GetTime() - t0;
            return;
        }
        EnterFreePhase(!force && GC_FreeWorkerStarted());
    }

    // Freeing, from the last word of the range to the first. Verification
    // checks at each step that nothing still to be freed became reachable.
    if (g_phase == PHASE_FREE) {
        if (g_verify) VerifyDoomed(g);
        if (!FreeWalk(g, g_freeInBackground, b)) {
            EndStep(g, t0);
            return;
        }
        EndFreePhase(g);
    }

    if (!CompactPhase(b)) {
        EndStep(g, t0);
        return;
    }
    CompleteCycle(g);
    EndStep(g, t0);
}

}  // namespace

void GC_AddRootProvider(GCRootProvider provider) {
    if (!provider) return;
    for (int32_t i = 0; i < g_providerCount; ++i)
        if (g_providers[i] == provider) return;
    if (g_providerCount < kMaxProviders) g_providers[g_providerCount++] = provider;
}

void GC_RemoveRootProvider(GCRootProvider provider) {
    for (int32_t i = 0; i < g_providerCount; ++i) {
        if (g_providers[i] != provider) continue;
        g_providers[i] = g_providers[--g_providerCount];
        g_providers[g_providerCount] = nullptr;
        return;
    }
}

void GC_MarkRoot(CScriptObject* obj) {
    if (!obj) return;
    if (g_gatheringRoots) {
        g_rootBatch.push_back(obj);
        return;
    }
    if (obj->m_gcSlot >= 0) GC_Remember(obj, true);
}

void GC_MarkRootValue(const RValue* value) {
    if (!value) return;
    switch (RValue_GetKind(value)) {
        case VALUE_ARRAY:
            if (value->arr) GC_MarkRoot(value->arr->wrapper);
            break;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR: GC_MarkRoot(value->obj); break;
        default: break;
    }
}

namespace {

// What follows a step of the current cycle: the cycle's end, by finalisers
// or completed, is counted and the next generation chosen.
void AfterCollect() {
    if (g_cycleState == 1) return;
    if (g_cycleState == 2) {
        g_lastGeneration = g_cycleGeneration;
        g_cycleState = 0;
        g_finalisersRan = true;
        g_collectAgain = true;
        ++g_frame;
        return;
    }
    if (!g_completed) return;  // a target above the oldest generation
    g_finalisersRan = false;
    g_lastGeneration = g_cycleGeneration;
    g_target = NextTarget(g_cycleGeneration);
    ++g_frame;
}

}  // namespace

namespace {

// Chooses the generation of a new automatic cycle; false when the live count
// has not grown enough since the last cycle for one to begin.
bool ChooseAutomaticTarget() {
    if (!g_stress && !g_collectAgain && ObjectTable_LiveCount() - g_liveAfterCycle < g_minimumThreshold) return false;
    const int32_t c = std::min(g_ReleasedGenerationHint + 1, kAutomaticMost);
    if (g_target <= c) g_target = c;
    g_ReleasedGenerationHint = -1;
    if (g_stress && !g_collectAgain) g_target = StressTarget();
    return true;
}

void PrepareCycle() {
    g_collectAgain = false;
    GC_ShrinkRememberedSets(g_target);
}

}  // namespace

void GC_Step(int32_t requested) {
    g_completed = false;
    const bool assisted = std::exchange(g_assistedSinceStep, false);
    // What the frame's assists left unpaid (all the game made since the last
    // step when nothing assisted).
    const int64_t taken = ObjectTable_SlotsTaken();
    const int64_t debt = taken - g_previousTaken;
    g_previousTaken = taken;
    if (!GC_CheckMainThread("The garbage collector runs on the main thread")) return;
    if (g_cycleState == 2) {
        // A finaliser's error left the step that ran it.
        g_cycleState = 0;
        g_collectAgain = true;
    }
    if (!g_enabled && !g_collectRequested && requested < 0) return;
    if (g_GCHooks.scriptsRunning()) return;
    const bool force = g_collectRequested || requested >= 0;
    if (force && g_cycleState != 0) AbandonCycle();
    g_collectRequested = false;
    if (g_cycleState == 0) {
        if (requested >= 0) {
            g_target = requested;
        } else if (!force && assisted && debt == 0 && !g_collectAgain) {
            // The frame's assists paid for everything the game made since
            // the last step (and ended the last cycle): the next assist
            // begins the cycle once the game makes objects again. Begun
            // here, it would let the objects of the next frame's first
            // phases outlive it.
            return;
        } else if (!force && !ChooseAutomaticTarget()) {
            return;
        }
        PrepareCycle();
    }
    Collect(g_target, force, false, debt);
    g_previousTaken -= g_unpaid;
    AfterCollect();
}

bool GC_Assist() {
    if (!Thread_IsMain() || !g_enabled || g_stress || g_cycleState == 2) return false;
    const int64_t taken = ObjectTable_SlotsTaken();
    if (taken - g_previousTaken < GC_ASSIST_OBJECTS || g_GCHooks.scriptsRunning()) return false;
    // While the free worker finishes the last batch an assist that reaches
    // the sweep's hand-over leaves what is owed unpaid: the frame's step
    // pays it, waiting for the worker once the heap has doubled.
    if (g_waitingForWorker && GC_FreeBatchOutstanding()) return false;
    // A cycle begins here as at the frame's step, once the game has made
    // enough objects since the last one.
    if (g_cycleState == 0) {
        if (!ChooseAutomaticTarget()) return false;
        PrepareCycle();
    }
    const int64_t debt = taken - g_previousTaken;
    g_previousTaken = taken;
    g_completed = false;
    Collect(g_target, false, true, debt);
    g_assistedSinceStep = true;
    g_previousTaken = taken - (g_waitingForWorker ? debt : g_unpaid);
    AfterCollect();
    return true;
}

void GC_CollectNow() {
    const bool enabled = g_enabled;
    g_enabled = true;
    GC_Step(kOldest);
    // Objects that finalisers kept for one more cycle go now.
    if (g_finalisersRan) GC_Step(kOldest);
    GC_DrainFreeWorker();
    g_enabled = enabled;
}

void GC_Reset() {
    AbandonCycle();
    GC_DrainFreeWorker();
    g_collectRequested = false;
    g_collectAgain = false;
    g_finalisersRan = false;
    g_completed = false;
    g_target = 0;
    g_frame = 0;
    g_lastGeneration = 0;
    g_previousTaken = ObjectTable_SlotsTaken();
    g_liveAfterCycle = 0;
    g_liveAfterMajor = -1;
    g_assistedSinceStep = false;
    g_finaliserId = -1;
    g_ReleasedGenerationHint = -1;
    // The remembered sets are kept: objects that outlive a reset (those of
    // the process, those a game left behind) still hold what they hold.
    for (GCGeneration& r : g_generations) {
        r.lastCollectedFrame = -1;
        r.baselineTouched = r.baselineCollected = r.touched = r.collected = 0;
        r.baselineRatio = 4096.0f;
    }
}

void GC_RememberGlobalStruct(CScriptObject* global) {
    if (g_globalStruct && g_globalStruct != global) GC_ForgetRemembered(g_globalStruct);
    g_globalStruct = global;
    if (!global) return;
    global->m_flags |= kRememberedFlags;
    GC_InsertRemembered(kOldest, global);
}

void GC_ReleaseRoots() {
    AbandonCycle();
    GC_DrainFreeWorker();
    if (g_globalStruct) GC_ForgetRemembered(g_globalStruct);
    g_globalStruct = nullptr;
    // The root set lets go of what the game pinned (its prototypes, statics,
    // handlers and methods): the engine's caches that named them were
    // emptied first, and a new load pins its own again.
    if (CRootSet* set = GC_CurrentRootSet()) {
        set->m_roots.Clear();
        set->m_roots.Shrink();
    }
    // The objects of the load are no longer roots: they become ordinary old
    // objects. What they hold of younger generations stays remembered (the
    // barrier entered them in the sets below their own generation).
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        if (!o || o->m_generation < kOldest) continue;
        o->m_generation = kOldest - 1;
        GC_WidenGenerationSlots(kOldest - 1, slot);
    }
    g_GCGenerationSlots[kOldest] = {0x7FFFFFFF, -1};
}

bool GC_IsDoomed(const CScriptObject* obj) {
    if (!obj || g_cycleState != 1 || g_phase < PHASE_FINALISE || g_phase > PHASE_FREE) return false;
    const int32_t slot = obj->m_gcSlot;
    if (slot < g_lo || slot >= g_hi || ObjectTable_Get(slot) != obj) return false;
    if (MarkedBits(slot >> 5) & (1u << (slot & 31))) return false;
    return Freeable(const_cast<CScriptObject*>(obj), g_cycleGeneration);
}

void GC_SetEnabled(bool enabled) { g_enabled = enabled; }
bool GC_IsEnabled() { return g_enabled; }
void GC_RequestCollect() {
    g_collectRequested = true;
    g_target = kAutomaticMost;
}
void GC_SetMinimumThreshold(int32_t objects) { g_minimumThreshold = objects < 0 ? 0 : objects; }
void GC_SetStressSteps(bool on) { g_stress = on; }
bool GC_StressSteps() { return g_stress; }
void GC_SetVerify(bool on) { g_verify = on; }
bool GC_Verifying() { return g_verify; }

GCStatistics GC_Statistics() {
    const GCGeneration& r = g_generations[g_lastGeneration];
    GCStatistics s{};
    s.frame = g_frame;
    s.lastGeneration = g_lastGeneration;
    s.touched = r.touched;
    s.collected = g_finalisersRan ? 0 : r.collected;
    s.traversalTime = r.traversalTime;
    s.completed = g_completed;
    s.finalisersRan = g_finalisersRan;
    s.cycleState = g_cycleState;
    s.targetGeneration = g_cycleState == 1 ? g_cycleGeneration : g_target;
    s.lastStepDuration = g_lastStepDuration;
    return s;
}

void GC_SetTargetFrameTime(int64_t microseconds) { g_targetFrameTime = microseconds; }
int64_t GC_GetTargetFrameTime() { return g_targetFrameTime; }

void GC_CountGenerations(int32_t counts[GC_GENERATION_COUNT]) {
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) counts[g] = 0;
    const int32_t capacity = ObjectTable_Capacity();
    const int32_t live = ObjectTable_LiveCount();
    int32_t seen = 0;
    for (int32_t slot = 0; slot < capacity && seen < live; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        if (!o) continue;
        ++seen;
        if (o->m_generation >= 0 && o->m_generation < GC_GENERATION_COUNT) ++counts[o->m_generation];
    }
}

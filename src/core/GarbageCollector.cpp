#include "core/GarbageCollector.h"

#include <algorithm>
#include <climits>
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
#include "platform/Timing.h"

bool (*g_GCInstanceMayFree)(CScriptObject*) = [](CScriptObject*) { return false; };

bool (*g_GCScriptsRunning)() = [] { return false; };

int64_t (*g_GCFrameSpare)() = [] { return int64_t{-1}; };

namespace {

constexpr int32_t kOldest = GC_GENERATION_COUNT - 1;
// Marking limit outside a marking phase: every generation.
constexpr int32_t kNoLimit = GC_GENERATION_COUNT;
// Automatic steps never collect the oldest generation.
constexpr int32_t kAutomaticMost = kOldest - 1;

constexpr uint32_t kRememberedFlags = OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD;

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
int32_t g_previousLive = -1;
int32_t g_liveAfterCycle = 0;  // live count when the last cycle completed
float g_allocationRate = 0.0f;
int32_t g_finaliserId = -1;
int32_t g_minimumThreshold = 4096;
bool g_backgroundActive = true;
bool g_stress = VORREL_GC_VERIFY != 0;
bool g_verify = VORREL_GC_VERIFY != 0;
CScriptObject* g_globalStruct = nullptr;
std::vector<uint32_t> g_markBits;
std::vector<CScriptObject*> g_candidates;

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
        case OBJECT_KIND_AUDIO_BUS:
        case OBJECT_KIND_AUDIO_EFFECT: return true;
        case OBJECT_KIND_INSTANCE: return true;  // decided by g_GCInstanceMayFree
        default: return false;
    }
}

// Objects that are never freed whatever refers to them: other kinds,
// instances the runtime still owns, and the objects of the current game's
// load (the oldest generation; GC_ReleaseRoots moves them down).
bool IsKept(CScriptObject* o) {
    if (o->m_generation >= kOldest || !IsCollectableKind(o)) return true;
    return o->m_objectKind == OBJECT_KIND_INSTANCE && !g_GCInstanceMayFree(o);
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

// Roots queued at every step: holders outside the object world, whose
// stores no barrier sees.
void QueueFixedRoots() {
    GC_MarkRoot(GC_CurrentRootSet());
    GC_ForEachOwner(MarkRootVisitor);
    for (int32_t i = 0; i < g_providerCount; ++i) g_providers[i]();
}

void SizeMarkBits(bool clear) {
    const size_t words = size_t(ObjectTable_Capacity() + 31) / 32;
    if (clear) g_markBits.assign(words, 0u);
    else if (g_markBits.size() < words) g_markBits.resize(words, 0u);
}

// Scans grey entries from the cursor. Unless `force`, the step stops once
// `minBatch` entries were scanned and the deadline passed (the clock is read
// every 32 entries), or once `slice` entries were scanned (stress steps).
// True when the grey list is drained.
bool MarkLoop(bool force, int64_t deadline, int32_t minBatch, int32_t slice) {
    int32_t scanned = 0;
    while (g_cursor < GC_GreyCount()) {
        const GCGreyEntry e = GC_GreyList()[g_cursor++];
        if (!e.obj) continue;
        g_GCForceMark = e.force;
        e.obj->Mark(g_markBits.data(), int32_t(g_markBits.size() * 32));
        g_GCForceMark = false;
        e.obj->m_flags &= ~OBJFLAG_QUEUED;
        ++scanned;
        if (force || (scanned & 31) != 0) continue;
        if (slice > 0 && scanned >= slice) return false;
        if (scanned >= minBatch && Timing_GetTime() > deadline) return false;
    }
    return true;
}

// Unmarked occupied slots of the cycle range, in slot order; marked slots
// count as survivors.
void ScanCandidates() {
    g_candidates.clear();
    g_survivors = 0;
    g_lowestCandidate = INT32_MAX;
    const int32_t hi = std::min(g_hi, ObjectTable_Capacity());
    if (hi <= g_lo) return;
    const uint32_t* occupied = ObjectTable_Bitmap();
    for (int32_t w = g_lo >> 5; w <= (hi - 1) >> 5; ++w) {
        uint32_t range = ~0u;
        if (w == g_lo >> 5) range &= ~0u << (g_lo & 31);
        if (w == (hi - 1) >> 5 && (hi & 31) != 0) range &= ~0u >> (32 - (hi & 31));
        const uint32_t marked = size_t(w) < g_markBits.size() ? g_markBits[size_t(w)] : 0u;
        g_survivors += __builtin_popcount(marked & range);
        uint32_t unmarked = occupied[w] & ~marked & range;
        while (unmarked) {
            const int32_t slot = w * 32 + __builtin_ctz(unmarked);
            unmarked &= unmarked - 1;
            if (CScriptObject* o = ObjectTable_Get(slot)) {
                g_candidates.push_back(o);
                if (slot < g_lowestCandidate) g_lowestCandidate = slot;
            }
        }
    }
}

// Unmarked objects of the collected generations that are never freed are
// roots: they are marked with what they hold, and the range scanned again.
// They are found here rather than by a walk of the table at every step.
void MarkKeptCandidates(int32_t g) {
    for (;;) {
        bool found = false;
        const size_t n = g_candidates.size();
        for (size_t i = 0; i < n; ++i) {
            // The first look at each candidate: fetch ahead, they lie all
            // over memory.
            if (i + kFetchAhead < n) FetchCollectorFields(g_candidates[i + kFetchAhead]);
            CScriptObject* o = g_candidates[i];
            if (o->m_creationEpoch == g_GCEpoch || o->m_generation > g || !IsKept(o)) continue;
            GC_Remember(o, true);
            found = true;
        }
        if (!found) return;
        MarkLoop(true, 0, 0, 0);
        ScanCandidates();
    }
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
void VerifyCandidates(int32_t g) {
    std::vector<CScriptObject*> doomed;
    for (CScriptObject* o : g_candidates)
        if (Freeable(o, g)) doomed.push_back(o);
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

// Runs the finalisers of candidates that have one and have not run it yet;
// true when any ran. The cycle counts as ended by finalisers before the
// first one runs: a finaliser is script code, and an error it raises may
// leave the step early.
bool RunFinalisers(int32_t g) {
    if (!g_GCFinalisersEnabled) return false;
    if (g_finaliserId < 0) g_finaliserId = g_CoreServices.lookupVariableId("@@Dispose@@");
    if (g_finaliserId < 0) return false;
    std::vector<CScriptObject*> due;
    for (CScriptObject* o : g_candidates) {
        if (!Freeable(o, g) || (o->m_flags & OBJFLAG_DISPOSED) || !o->m_members) continue;
        RValue** found = o->m_members->Find(g_finaliserId);
        if (found && *found && RValue_GetKind(*found) == VALUE_OBJECT) due.push_back(o);
    }
    if (due.empty()) return false;
    g_cycleState = 2;
    g_lo = g_hi = 0;
    g_candidates.clear();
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
    return true;
}

// Background mode: instances are finished here (their release touches
// main-thread tables); every other object is unlinked from the table and
// handed to the free worker as one batch.
void HandOver(std::vector<CScriptObject*>& dead) {
    const size_t n = dead.size();
    bool instances = false;
    for (size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) FetchObject(dead[i + kFetchAhead]);
        dead[i]->DetachWeakRefs();
        instances = instances || dead[i]->m_objectKind == OBJECT_KIND_INSTANCE;
    }
    // Instances move to the back of the list and are finished first; a
    // finished instance is never read again.
    auto firstInstance = dead.end();
    if (instances)
        firstInstance = std::stable_partition(
            dead.begin(), dead.end(), [](CScriptObject* o) { return o->m_objectKind != OBJECT_KIND_INSTANCE; });
    for (auto it = firstInstance; it != dead.end(); ++it) CScriptObject::Recycle(*it, false);
    const size_t others = size_t(firstInstance - dead.begin());
    for (size_t i = 0; i < others; ++i) {
        if (i + kFetchAhead < others) FetchCollectorFields(dead[i + kFetchAhead]);
        CScriptObject* o = dead[i];
        GC_FreeObjectSlot(o->m_gcSlot);
        o->m_gcSlot = -1;
        o->m_generation = 0;
        GC_AppendPendingFree(o);
    }
    GC_PostFreeBatch();
}

void FreeNow(std::vector<CScriptObject*>& dead) {
    // Weak references first: every reference to or from a dying object is
    // cut while all of them still exist.
    for (CScriptObject* o : dead) o->DetachWeakRefs();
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
}

int32_t FreeCandidates(int32_t g, bool background) {
    std::vector<CScriptObject*> dead;
    dead.reserve(g_candidates.size());
    for (size_t i = g_candidates.size(); i-- > 0;) {
        if (i >= kFetchAhead) FetchCollectorFields(g_candidates[i - kFetchAhead]);
        CScriptObject* o = g_candidates[i];
        if (!Freeable(o, g)) continue;
        if (o->m_flags & kRememberedFlags) GC_ForgetRemembered(o);
        dead.push_back(o);
    }
    if (background) HandOver(dead);
    else FreeNow(dead);
    return int32_t(dead.size());
}

// ---- compaction -----------------------------------------------------------------------

// Renumbers the slots of generations 0..k densely from the bottom of their
// range, promoting survivors below generation g-1 by one generation.
void CompactAndPromote(int32_t g) {
    int32_t k = -1;
    if (g >= 2) {
        k = g - 2;
    } else if (g_survivors > 0 && g_hi > g_lo && float(g_hi - g_lo) / float(g_survivors) > 2.0f) {
        k = g;
    }
    if (k < 0) return;
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t gen = 0; gen <= k; ++gen) {
        lo = std::min(lo, g_GCGenerationSlots[gen].minSlot);
        hi = std::max(hi, g_GCGenerationSlots[gen].maxSlot);
        g_GCGenerationSlots[gen] = {0x7FFFFFFF, -1};
    }
    if (g_lowestCandidate < lo) lo = g_lowestCandidate;
    const int32_t capacity = ObjectTable_Capacity();
    hi = std::min(hi, capacity - 1);
    if (hi < lo || lo < 0) return;
    const uint32_t* occupied = ObjectTable_Bitmap();
    int32_t w = lo - 1;
    for (int32_t s = lo; s <= hi; ++s) {
        if ((s & 31) == 0 && occupied[s >> 5] == 0) {
            s += 31;
            continue;
        }
        CScriptObject* o = ObjectTable_Get(s);
        if (!o) continue;
        if (o->m_generation < g - 1) ++o->m_generation;
        ++w;
        while (w < s && ObjectTable_Get(w)) ++w;
        if (w < s) ObjectTable_MoveSlot(s, w);
        GC_WidenGenerationSlots(o->m_generation, o->m_gcSlot);
    }
    ObjectTable_SetFreeRange(std::max(w + 1, 0), capacity - 1);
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

void ShrinkRememberedSet(GCRememberedSet* set) {
    const int32_t capacity = set->Capacity();
    if (capacity <= 16 || int64_t(capacity) <= 16 * int64_t(set->Count())) return;
    const int64_t want = std::max<int64_t>(16, int64_t(double(set->Count()) * 1.6666666));
    GCRememberedSet fresh(want);
    if (fresh.Capacity() > capacity) return;
    for (auto& e : *set) fresh.Insert(e.key, e.value);
    *set = std::move(fresh);
}

void AbandonCycle() {
    GC_DropGreyEntries(g_cursor);
    g_cursor = 0;
    g_cycleState = 0;
    g_GCMarking = false;
    g_GCMarkLimit = kNoLimit;
    g_lo = g_hi = 0;
}

void EndStep(int32_t g, int64_t t0) {
    const int64_t elapsed = Timing_GetTime() - t0;
    g_generations[g].traversalTime += elapsed;
    g_lastStepDuration = elapsed;
}

// While the free worker is still finishing the last batch, a step without
// force waits for it only once the heap has doubled since the last cycle:
// otherwise it leaves the worker alone (true: the step does nothing more).
bool LeaveWorkerAlone(bool force) {
    if (force || !g_backgroundActive || !GC_FreeWorkerStarted() || !GC_FreeBatchOutstanding()) return false;
    if (ObjectTable_LiveCount() < std::max(g_minimumThreshold, 2 * g_liveAfterCycle)) return true;
    GC_WaitForFreeWorker();
    return false;
}

// One step of a cycle of generation g (a new cycle when none is in
// progress). With force the cycle runs to its end within the call.
void Collect(int32_t g, bool force) {
    const int64_t start = Timing_GetTime();
    if (g_cycleState == 0) {
        if (g < 0 || g > kOldest) {
            g_lastStepDuration = 0;
            return;
        }
        // A cycle begins once the worker has finished what the last one
        // handed over: objects made meanwhile are then this cycle's to free.
        if (LeaveWorkerAlone(force)) {
            g_lastStepDuration = Timing_GetTime() - start;
            return;
        }
    }
    SizeMarkBits(g_cycleState == 0);
    if (g_cycleState == 0) {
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
        GC_DropGreyEntries(g_cursor);
        g_cursor = 0;
        g_cycleState = 1;
        g_GCMarkedCount = 0;
        g_GCMarkLimit = g;
        g_GCMarking = true;
        for (auto& e : *GC_RememberedSet(g)) GC_Remember(e.key, true);
    }
    g = g_cycleGeneration;
    const int64_t t0 = start;

    // Budget.
    int64_t budget = g_targetFrameTime;
    if (budget < 0) {
        budget = -budget;
        const int64_t spare = g_GCFrameSpare();
        if (spare >= 0) budget = std::max(budget, spare - 2000);
    }
    const int64_t deadline = t0 + budget;

    QueueFixedRoots();

    // Work estimate: three times the smoothed growth of the live count.
    const int32_t live = ObjectTable_LiveCount();
    int32_t minBatch = 0;
    if (g_previousLive >= 0) {
        const int32_t growth = std::max(0, live - g_previousLive);
        g_allocationRate = g_allocationRate * 0.98f + float(growth) * 3.0f * 0.02f;
        minBatch = int32_t(g_allocationRate);
    }
    g_previousLive = live;

    GCGeneration& r = g_generations[g];
    const bool hadWork = g_cursor < GC_GreyCount();
    // Stress steps mark about a third of what the last cycle of this
    // generation marked, so that cycles span frames.
    const int32_t slice = g_stress && !force ? std::max(32, (r.touched / 3 + 31) & ~31) : 0;
    if (!MarkLoop(force, deadline, minBatch, slice)) {
        EndStep(g, t0);
        return;
    }

    // Postponing the sweep when the rest of the cycle would not fit.
    if (!force && hadWork && r.traversalTime > 0) {
        const int64_t now = Timing_GetTime();
        const int64_t elapsed = now - t0;
        if (now + (r.previousTraversalTime - r.traversalTime - elapsed) > deadline) {
            r.traversalTime += elapsed;
            g_lastStepDuration = elapsed;
            return;
        }
    }

    // Hand-over to the background free thread.
    const bool workerUp = GC_FreeWorkerStarted();
    if (g_backgroundActive && workerUp) {
        if (LeaveWorkerAlone(force)) {
            g_lastStepDuration = Timing_GetTime() - t0;
            return;
        }
        GC_WaitForFreeWorker();
        GC_ProcessDecRefs();
    }
    g_backgroundActive = GC_BackgroundFreeingRequested();
    const bool background = g_backgroundActive && workerUp && !force;

    // Sweep.
    ScanCandidates();
    MarkKeptCandidates(g);
    g_GCMarking = false;
    g_GCMarkLimit = kNoLimit;

    if (RunFinalisers(g)) {
        g_lastStepDuration = Timing_GetTime() - t0;
        return;
    }
    if (g_verify) VerifyCandidates(g);
    r.collected = FreeCandidates(g, background);
    if (g >= 2) GC_PromoteRememberedSets(g);
    CompactAndPromote(g);
    g_candidates.clear();
    RecordCompletion(g);
    g_liveAfterCycle = ObjectTable_LiveCount();
    g_cycleState = 0;
    g_lo = g_hi = 0;
    g_completed = true;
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
    if (obj && obj->m_gcSlot >= 0) GC_Remember(obj, true);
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

void GC_Step(int32_t requested) {
    g_completed = false;
    if (!GC_CheckMainThread("The garbage collector runs on the main thread")) return;
    if (g_cycleState == 2) {
        // A finaliser's error left the step that ran it.
        g_cycleState = 0;
        g_collectAgain = true;
    }
    if (!g_enabled && !g_collectRequested && requested < 0) return;
    if (g_GCScriptsRunning()) return;
    const bool force = g_collectRequested || requested >= 0;
    if (force && g_cycleState != 0) AbandonCycle();
    g_collectRequested = false;
    if (g_cycleState == 0) {
        if (requested >= 0) {
            g_target = requested;
        } else if (!force) {
            if (!g_stress && !g_collectAgain && ObjectTable_LiveCount() - g_liveAfterCycle < g_minimumThreshold) return;
            const int32_t c = std::min(g_ReleasedGenerationHint + 1, kAutomaticMost);
            if (g_target <= c) g_target = c;
            g_ReleasedGenerationHint = -1;
            if (g_stress && !g_collectAgain) g_target = StressTarget();
        }
        g_collectAgain = false;
        for (int32_t i = 0; i < g_target && i < GC_GENERATION_COUNT; ++i) ShrinkRememberedSet(GC_RememberedSet(i));
    }
    Collect(g_target, force);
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
    GC_DrainFreeWorker();
    AbandonCycle();
    g_collectRequested = false;
    g_collectAgain = false;
    g_finalisersRan = false;
    g_completed = false;
    g_target = 0;
    g_frame = 0;
    g_lastGeneration = 0;
    g_previousLive = -1;
    g_liveAfterCycle = 0;
    g_allocationRate = 0.0f;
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
    GC_RememberedSet(kOldest)->Insert(global, global);
}

void GC_ReleaseRoots() {
    GC_DrainFreeWorker();
    AbandonCycle();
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

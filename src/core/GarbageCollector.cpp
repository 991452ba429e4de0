#include "core/GarbageCollector.h"

#include <algorithm>
#include <vector>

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

namespace {

constexpr int32_t kMaxProviders = 16;
GCRootProvider g_providers[kMaxProviders] = {};
int32_t g_providerCount = 0;

bool g_enabled = true;
bool g_collectRequested = false;
int32_t g_minimumThreshold = 4096;
int32_t g_liveAfterCollect = 0;
int64_t g_targetFrameTime = 100;
GCStatistics g_stats = {};
std::vector<CScriptObject*> g_candidates;

// Kinds the collector frees when unreachable. Every other kind (data
// structure proxies, root sets, shared prototypes, engine classes) is owned
// elsewhere: such objects are treated as roots, so what they hold stays.
bool IsCollectableKind(CScriptObject* o) {
    switch (o->m_objectKind) {
        case OBJECT_KIND_STRUCT:
        case OBJECT_KIND_SCRIPT_ACCESSOR:
        case OBJECT_KIND_METHOD:
        case OBJECT_KIND_PROPERTY:
        case OBJECT_KIND_ARRAY:
        case OBJECT_KIND_WEAKREF:
        case OBJECT_KIND_AUDIO_BUS:
        case OBJECT_KIND_AUDIO_EFFECT: return true;
        case OBJECT_KIND_INSTANCE: return true;  // decided by g_GCInstanceMayFree
        default: return false;
    }
}

bool IsRootObject(CScriptObject* o) {
    return o->m_generation >= GC_GENERATION_COUNT - 1 || !IsCollectableKind(o);
}

void MarkAll() {
    // Drain the grey list; it grows (and may move) while marking runs.
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t i = 0; i < GC_GreyCount(); ++i) {
        GCGreyEntry e = GC_GreyList()[i];
        g_GCForceMark = e.force;
        e.obj->Mark(nullptr, capacity);
        g_GCForceMark = false;
        e.obj->m_flags &= ~OBJFLAG_QUEUED;
    }
    GC_ClearGreyList();
}

void QueueRoots() {
    GC_MarkRoot(GC_RootSetObject());
    GC_ForEachOwner([](CScriptObject* o) { GC_MarkRoot(o); });
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        if (o && IsRootObject(o)) GC_MarkRoot(o);
    }
    for (int32_t i = 0; i < g_providerCount; ++i) g_providers[i]();
}

bool Unmarked(CScriptObject* o) { return o->m_markEpoch != g_GCEpoch; }

// Runs the finalisers of unreachable objects that have one and have not run
// it yet; true when any ran.
bool RunFinalisers() {
    if (!g_GCFinalisersEnabled) return false;
    bool ran = false;
    for (CScriptObject* o : g_candidates) {
        if (o->m_flags & OBJFLAG_DISPOSED) continue;
        RValue* m = o->GetDisposeMethod();
        if (!m || RValue_GetKind(m) == VALUE_UNSET) continue;
        RValue result = RValue_MakeUndefined();
        const RValue method = *m;
        o->m_flags |= OBJFLAG_DISPOSED;
        Method_InvokeValue(o, o, &result, &method, 0, nullptr);
        if (RValueKind_IsRefCounted(RValue_GetKind(&result))) RValue_Free(&result);
        ran = true;
    }
    return ran;
}

// Background mode: instances are finished here (their release touches
// main-thread tables); every other object is unlinked from the table and
// handed to the free worker as one batch.
void HandOverCandidates() {
    for (CScriptObject* o : g_candidates) o->DetachWeakRefs();
    // Instances move to the back of the list and are finished first; a
    // finished instance is never read again.
    const auto firstInstance = std::stable_partition(g_candidates.begin(), g_candidates.end(), [](CScriptObject* o) {
        return o->m_objectKind != OBJECT_KIND_INSTANCE;
    });
    for (auto it = firstInstance; it != g_candidates.end(); ++it) CScriptObject::Recycle(*it, false);
    for (auto it = g_candidates.begin(); it != firstInstance; ++it) {
        CScriptObject* o = *it;
        GC_FreeObjectSlot(o->m_gcSlot);
        o->m_gcSlot = -1;
        o->m_generation = 0;
        GC_AppendPendingFree(o);
    }
    GC_PostFreeBatch();
}

void FreeCandidates() {
    // Weak references first: every reference to or from a dying object is
    // cut while all of them still exist.
    for (CScriptObject* o : g_candidates) o->DetachWeakRefs();
    // Array contents are released while every array still exists (a release
    // touches the released array's counters), then the other objects, whose
    // members may name arrays, and the array wrappers last.
    for (CScriptObject* o : g_candidates) {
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
    std::stable_partition(g_candidates.begin(), g_candidates.end(),
                          [](CScriptObject* o) { return o->m_objectKind == OBJECT_KIND_ARRAY; });
    for (size_t i = g_candidates.size(); i-- > 0;) CScriptObject::Recycle(g_candidates[i], false);
}

void Collect(bool force) {
    const int64_t t0 = Timing_GetTime();
    // The worker must be done with the previous batch before anything it
    // touches is read again.
    if (GC_FreeWorkerStarted()) {
        GC_WaitForFreeWorker();
        GC_ProcessDecRefs();
    }
    const bool background = !force && GC_FreeWorkerStarted() && GC_BackgroundFreeingRequested();
    g_stats.completed = false;
    g_stats.finalisersRan = false;
    GC_ClearGreyList();
    ++g_GCEpoch;
    const int32_t oldLimit = g_GCMarkLimit;
    g_GCMarkLimit = GC_GENERATION_COUNT - 1;
    g_GCMarkedCount = 0;
    QueueRoots();
    MarkAll();
    g_GCMarkLimit = oldLimit;

    g_candidates.clear();
    const int32_t capacity = ObjectTable_Capacity();
    for (int32_t slot = 0; slot < capacity; ++slot) {
        CScriptObject* o = ObjectTable_Get(slot);
        if (!o || !Unmarked(o) || !IsCollectableKind(o)) continue;
        if (o->m_objectKind == OBJECT_KIND_INSTANCE && !g_GCInstanceMayFree(o)) continue;
        g_candidates.push_back(o);
    }
    g_stats.touched = int32_t(g_GCMarkedCount);
    g_stats.lastGeneration = GC_GENERATION_COUNT - 1;
    ++g_stats.frame;
    if (RunFinalisers()) {
        // A finaliser may have made objects reachable again: nothing is
        // freed now, the next step collects again.
        g_stats.collected = 0;
        g_stats.finalisersRan = true;
        g_collectRequested = true;
    } else {
        if (background) HandOverCandidates();
        else FreeCandidates();
        g_stats.collected = int32_t(g_candidates.size());
        g_stats.completed = true;
    }
    g_candidates.clear();
    g_liveAfterCollect = ObjectTable_LiveCount();
    g_stats.traversalTime = Timing_GetTime() - t0;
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
    g_stats.completed = false;
    if (!GC_CheckMainThread("The garbage collector runs on the main thread")) return;
    if (!g_enabled && !g_collectRequested && requested < 0) return;
    if (g_GCScriptsRunning()) return;
    bool run = requested >= 0 || g_collectRequested;
    if (!run) {
        const int32_t live = ObjectTable_LiveCount();
        const int32_t threshold = std::max(g_minimumThreshold, g_liveAfterCollect * 2);
        run = live >= threshold;
    }
    const bool force = requested >= 0 || g_collectRequested;
    g_collectRequested = false;
    if (run) Collect(force);
}

void GC_CollectNow() {
    const bool enabled = g_enabled;
    g_enabled = true;
    GC_Step(GC_GENERATION_COUNT - 1);
    // Objects that finalisers kept for one more cycle go now.
    if (g_stats.finalisersRan) GC_Step(GC_GENERATION_COUNT - 1);
    GC_DrainFreeWorker();
    g_enabled = enabled;
}

void GC_Reset() {
    GC_DrainFreeWorker();
    g_liveAfterCollect = 0;
    g_collectRequested = false;
    g_stats = {};
}

void GC_SetEnabled(bool enabled) { g_enabled = enabled; }
bool GC_IsEnabled() { return g_enabled; }
void GC_RequestCollect() { g_collectRequested = true; }
void GC_SetMinimumThreshold(int32_t objects) { g_minimumThreshold = objects < 0 ? 0 : objects; }
GCStatistics GC_Statistics() { return g_stats; }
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

#include "core/GCFreeWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/CoreServices.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "platform/Timing.h"

namespace {

// Pending-free list: written by the main thread between batches, read by
// the worker while a batch is outstanding.
CScriptObject** g_pending = nullptr;
int32_t g_pendingCount = 0;
int32_t g_pendingCapacity = 0;

GCDeferredRelease g_record;

struct KindList {
    CScriptObject* head;
    CScriptObject* tail;
};
KindList g_recycled[OBJECT_KIND_COUNT] = {};

// The batch hand-over. g_batchSize is published by the release store of
// g_posted and read after the acquire load that sees it.
int32_t g_batchSize = 0;
std::atomic<int32_t> g_posted{0};
std::atomic<int32_t> g_done{0};
std::atomic<uint32_t> g_lastBatchTime{0};
std::atomic<bool> g_requested{true};

// Guards only the sleep of a main thread waiting for a batch: the worker
// takes it to publish the done counter and wake the waiter.
std::mutex g_doneLock;
std::condition_variable g_finished;
std::atomic<bool> g_stop{false};

// Guards only the worker's sleep between iterations: a posted batch (or the
// stop) ends the sleep at once instead of waiting for the worker's next
// wake-up, so garbage is not kept a frame longer than needed.
std::mutex g_wakeLock;
std::condition_variable g_wake;

bool WorkWaiting() {
    return g_stop.load(std::memory_order_acquire) ||
           g_posted.load(std::memory_order_acquire) != g_done.load(std::memory_order_relaxed);
}

void SleepUnlessWorkArrives(int64_t micros) {
    std::unique_lock<std::mutex> lock(g_wakeLock);
    g_wake.wait_for(lock, std::chrono::microseconds(micros), WorkWaiting);
}

void WakeWorker() {
    { std::lock_guard<std::mutex> lock(g_wakeLock); }
    g_wake.notify_one();
}

double DefaultGameSpeed() { return 30.0; }
std::atomic<double (*)()> g_gameSpeed{DefaultGameSpeed};

bool IsPooledKind(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// Fetches what the release of the objects a few places ahead will read:
// they lie all over memory, and so do their member maps and array storage.
// Each stage reads only what an earlier stage fetched.
void FetchAhead(int32_t i, int32_t size) {
    if (i + 8 < size) {
        __builtin_prefetch(g_pending[i + 8]);
        __builtin_prefetch(reinterpret_cast<const char*>(g_pending[i + 8]) + 64);
    }
    if (i + 4 < size) {
        const CScriptObject* o = g_pending[i + 4];
        __builtin_prefetch(o->m_members);
        if (o->m_objectKind == OBJECT_KIND_ARRAY) __builtin_prefetch(static_cast<const CArrayWrapper*>(o)->m_array);
    }
    if (i + 2 < size) {
        const CScriptObject* o = g_pending[i + 2];
        if (o->m_members) o->m_members->PrefetchSlots();
        if (o->m_objectKind == OBJECT_KIND_ARRAY)
            if (const ValueArray* a = static_cast<const CArrayWrapper*>(o)->m_array) __builtin_prefetch(a->values);
    }
}

// One batch, on the worker.
void RunBatch(int32_t size) {
    // Array wrappers of the previous batch: their values have been released
    // by GC_ProcessDecRefs since.
    for (int32_t i = g_record.pendingCount; i-- > 0;) {
        CScriptObject* w = g_record.pendingDeletion[i];
        if (!w) {
            Core_DebugPrintf("NULL array found in free list\n");
            continue;
        }
        if (!static_cast<CArrayWrapper*>(w)->m_array) Core_DebugPrintf("Array in free list is malformed\n");
        delete w;
    }
    g_record.pendingCount = 0;
    for (int32_t i = 0; i < size; ++i) {
        FetchAhead(i, size);
        CScriptObject* o = g_pending[i];
        const int32_t kind = o->m_objectKind;
        // A pooled object keeps a small member map, emptied, for its next
        // life: most new structs get a handful of members again.
        o->FreeDeferred(IsPooledKind(kind), &g_record);
        if (!IsPooledKind(kind)) continue;
        o->m_className = nullptr;
        o->m_prototype = nullptr;
        o->m_flags = OBJFLAG_EXTENSIBLE;
        o->m_previous = nullptr;
        KindList& list = g_recycled[kind];
        o->m_next = list.head;
        if (list.head) list.head->m_previous = o;
        list.head = o;
        if (!list.tail) list.tail = o;
    }
}

void WorkerLoop() {
    GCWorkerPace pace;
    while (!g_stop.load(std::memory_order_acquire)) {
        const int64_t now = Timing_GetTime();
        GCWorkerPace_Begin(pace, now, g_gameSpeed.load(std::memory_order_acquire)(), GC_FreeBatchOutstanding());
        const int32_t posted = g_posted.load(std::memory_order_acquire);
        const int32_t done = g_done.load(std::memory_order_relaxed);
        if (done != posted) {
            RunBatch(g_batchSize);
            {
                std::lock_guard<std::mutex> lock(g_doneLock);
                g_done.store(done + 1, std::memory_order_release);
            }
            g_finished.notify_all();
        }
        uint32_t duration = 0;
        const int64_t wait = GCWorkerPace_End(pace, now, Timing_GetTime(), &duration);
        if (pace.hasWake) g_lastBatchTime.store(duration, std::memory_order_relaxed);
        if (wait > 0) SleepUnlessWorkArrives(wait);
    }
}

// Owns the thread; stops and joins it at process exit.
struct Worker {
    std::thread thread;
    ~Worker() {
        if (!thread.joinable()) return;
        // The worker sees the flag after its current wait (well under a
        // frame); a batch it is finishing is finished first.
        g_stop.store(true, std::memory_order_release);
        WakeWorker();
        thread.join();
    }
};
Worker g_worker;

}  // namespace

void GC_SetFreeWorkerHooks(const GCFreeWorkerHooks& hooks) {
    g_gameSpeed.store(hooks.gameSpeed ? hooks.gameSpeed : DefaultGameSpeed, std::memory_order_release);
}

void GCWorkerPace_Begin(GCWorkerPace& pace, int64_t now, double gameSpeed, bool batchOutstanding) {
    if (pace.started) {
        // NaN and speeds below one frame per second count as one.
        const double fps = gameSpeed >= 1.0 ? std::trunc(gameSpeed) : 1.0;
        const int64_t period = fps >= 1000000.0 ? 1 : 1000000 / int64_t(fps);
        const int64_t gap = batchOutstanding ? now - pace.lastStart : period;
        pace.wake = now + std::min({gap, period, GC_WORKER_MAX_PERIOD});
        pace.hasWake = true;
    }
    pace.started = true;
    pace.lastStart = now;
}

int64_t GCWorkerPace_End(GCWorkerPace& pace, int64_t begin, int64_t end, uint32_t* duration) {
    if (!pace.hasWake) return 0;
    const int64_t spent = end - begin;
    *duration = spent <= 0 ? 0u : spent >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(spent);
    const int64_t remaining = pace.wake - end;
    if (!pace.hasSleep) {
        pace.hasSleep = true;
        pace.sleep = 0;
        return 0;
    }
    if (double(pace.sleep) > double(remaining) * 0.7)
        pace.sleep = int64_t(double(remaining) * 0.7);
    else
        pace.sleep += int64_t(double(remaining - pace.sleep) * 0.02);
    if (pace.sleep < 0) pace.sleep = 0;
    return std::min(pace.sleep, GC_WORKER_MAX_WAIT);
}

void GC_StartFreeWorker() {
    if (g_worker.thread.joinable()) return;
    g_worker.thread = std::thread(WorkerLoop);
}

bool GC_FreeWorkerStarted() { return g_worker.thread.joinable(); }

void GC_SetBackgroundFreeingRequested(bool requested) { g_requested.store(requested, std::memory_order_relaxed); }
bool GC_BackgroundFreeingRequested() { return g_requested.load(std::memory_order_relaxed); }

void GC_AppendPendingFree(CScriptObject* obj) {
    if (!obj) return;
    if (g_pendingCount == g_pendingCapacity) {
        const int64_t cap = g_pendingCapacity == 0 ? 1 : int64_t(g_pendingCapacity) * 2;
        void* n = cap > 0x7FFFFFFF ? nullptr : MEM_REALLOC(g_pending, uint64_t(cap) * sizeof(CScriptObject*));
        if (!n) {
            // Dropping the entry would leak an object the table no longer
            // knows; there is no way on.
            MemoryManager_ReportFailure(uint64_t(cap) * sizeof(CScriptObject*));
            std::abort();
        }
        g_pending = static_cast<CScriptObject**>(n);
        g_pendingCapacity = int32_t(cap);
    }
    g_pending[g_pendingCount++] = obj;
}

int32_t GC_PendingFreeCount() { return g_pendingCount; }

bool GC_FreeBatchOutstanding() {
    return g_done.load(std::memory_order_acquire) != g_posted.load(std::memory_order_relaxed);
}

void GC_PostFreeBatch() {
    if (GC_FreeBatchOutstanding()) return;
    if (g_pendingCount == 0 && g_record.pendingCount == 0) return;
    g_batchSize = g_pendingCount;
    g_posted.store(g_posted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    WakeWorker();
}

void GC_WaitForFreeWorker() {
    if (!GC_FreeBatchOutstanding()) return;
    std::unique_lock<std::mutex> lock(g_doneLock);
    g_finished.wait(lock, [] { return !GC_FreeBatchOutstanding(); });
}

void GC_ProcessDecRefs() {
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        KindList& list = g_recycled[kind];
        if (!list.head) continue;
        CScriptObject* head = ScriptObject_FreeListHead(kind);
        list.tail->m_next = head;
        if (head) head->m_previous = list.tail;
        ScriptObject_SetFreeListHead(kind, list.head);
        list = {nullptr, nullptr};
    }
    for (int32_t i = g_record.valueCount; i-- > 0;) {
        RValue* v = g_record.values[i];
        switch (RValue_GetKind(v)) {
            case VALUE_ARRAY:
                // Only the count the dying holder took goes; an array that
                // reaches 0 is left to the collector.
                if (g_ArrayCopyOnWrite && v->arr) --v->arr->refCount;
                break;
            case VALUE_STRING: RValue_Free(v); break;
            default: Core_DebugPrintf("Invalid rval found in decref list\n"); break;
        }
        *v = RValue_MakeUnset();
        if (g_record.valueFlags[i] == 1) g_record.PushSlot(v);
    }
    g_record.valueCount = 0;
    if (g_record.slotHead) g_RValuePool.SpliceRecycled(g_record.slotHead, g_record.slotTail, g_record.slotCount);
    g_record.slotHead = g_record.slotTail = nullptr;
    g_record.slotCount = 0;
    g_pendingCount = 0;
}

GCDeferredRelease* GC_DeferredReleaseRecord() { return &g_record; }

void GC_DrainFreeWorker() {
    GC_WaitForFreeWorker();
    GC_ProcessDecRefs();
    if (g_record.pendingCount > 0 && GC_FreeWorkerStarted()) {
        GC_PostFreeBatch();
        GC_WaitForFreeWorker();
        GC_ProcessDecRefs();
    }
}

uint32_t GC_LastBatchTime() { return g_lastBatchTime.load(std::memory_order_relaxed); }
int32_t GC_BatchesPosted() { return g_posted.load(std::memory_order_acquire); }
int32_t GC_BatchesDone() { return g_done.load(std::memory_order_acquire); }

#include "core/GCFreeWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CoreServices.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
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
// Records of the arrays whose wrappers the running batch deleted (worker
// only): freed once the batch is through.
std::vector<ValueArray*> g_deadRecords;

// Finished pooled objects and value slots that the worker hands back while
// its batch is still running, a portion at a time, so that the frame after a
// collection reuses them rather than growing the pools by another frame's
// worth. The main thread takes them when its own free list runs dry (and all
// of them in GC_ProcessDecRefs); the lock is taken once per portion.
constexpr int32_t kHandBackPortion = 256;
std::mutex g_handBackLock;
KindList g_handedBack[OBJECT_KIND_COUNT] = {};
RValue* g_handedSlotHead = nullptr;
RValue* g_handedSlotTail = nullptr;
int64_t g_handedSlotCount = 0;
// Something waits in the lists above (read without the lock first).
std::atomic<bool> g_handBackWaiting{false};

// The batch hand-over. g_batchSize is published by the release store of
// g_posted and read after the acquire load that sees it.
int32_t g_batchSize = 0;
std::atomic<int32_t> g_posted{0};
std::atomic<int32_t> g_done{0};
std::atomic<uint32_t> g_lastBatchTime{0};
std::atomic<bool> g_requested{true};

// Blocks handed over by GC_ReleaseInBackground, released by the worker.
struct Release {
    void (*release)(void*);
    void* block;
};
std::mutex g_releaseLock;  // the list (held only to add or take)
std::vector<Release> g_releases;
std::mutex g_releasing;                     // held while releasing: a drain waits for the worker's
std::atomic<int32_t> g_releasesWaiting{0};  // handed over, not released yet

// Releases what was handed over so far (worker, or a main thread draining).
void ReleaseWaiting() {
    std::lock_guard<std::mutex> releasing(g_releasing);
    std::vector<Release> taken;
    {
        std::lock_guard<std::mutex> lock(g_releaseLock);
        if (g_releases.empty()) return;
        taken.swap(g_releases);
    }
    for (const Release& r : taken) {
        r.release(r.block);
        g_releasesWaiting.fetch_sub(1, std::memory_order_release);
    }
}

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

// Puts list `from` in front of list `to` (the free-list links of the objects,
// back links included); `from` becomes empty.
void SpliceKindList(KindList& from, KindList& to) {
    if (!from.head) return;
    from.tail->m_next = to.head;
    if (to.head) to.head->m_previous = from.tail;
    else to.tail = from.tail;
    to.head = from.head;
    from = {nullptr, nullptr};
}

bool AnythingHandedBack() {
    if (g_handedSlotHead) return true;
    for (const KindList& list : g_handedBack)
        if (list.head) return true;
    return false;
}

// Worker: the objects and value slots finished so far become available to
// the main thread.
void HandBack() {
    std::lock_guard<std::mutex> lock(g_handBackLock);
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) SpliceKindList(g_recycled[kind], g_handedBack[kind]);
    if (g_record.slotHead) {
        g_record.slotTail->ptr = g_handedSlotHead;
        if (!g_handedSlotHead) g_handedSlotTail = g_record.slotTail;
        g_handedSlotHead = g_record.slotHead;
        g_handedSlotCount += g_record.slotCount;
        g_record.slotHead = g_record.slotTail = nullptr;
        g_record.slotCount = 0;
    }
    g_handBackWaiting.store(AnythingHandedBack(), std::memory_order_release);
}

// Main thread: moves the handed-back objects of the kinds [firstKind,
// endKind) onto their free lists, and the handed-back value slots onto the
// slot pool's recycle list when `slots`. True when anything moved.
bool TakeBack(int32_t firstKind, int32_t endKind, bool slots) {
    // The free lists and the recycle list are the main thread's (an object
    // made on another thread is reported elsewhere and made afresh).
    if (!g_handBackWaiting.load(std::memory_order_acquire) || !Thread_IsMain()) return false;
    std::lock_guard<std::mutex> lock(g_handBackLock);
    bool moved = false;
    for (int32_t k = firstKind; k < endKind; ++k) {
        KindList& list = g_handedBack[k];
        if (!list.head) continue;
        KindList free{ScriptObject_FreeListHead(k), nullptr};
        SpliceKindList(list, free);
        ScriptObject_SetFreeListHead(k, free.head);
        moved = true;
    }
    if (slots && g_handedSlotHead) {
        g_RValuePool.SpliceRecycled(g_handedSlotHead, g_handedSlotTail, g_handedSlotCount);
        g_handedSlotHead = g_handedSlotTail = nullptr;
        g_handedSlotCount = 0;
        moved = true;
    }
    g_handBackWaiting.store(AnythingHandedBack(), std::memory_order_relaxed);
    return moved;
}

bool IsPooledKind(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

// Fetches what the release of the objects a few places ahead will read:
// they lie all over memory, and so do their member maps, member values and
// array storage. Each stage reads only what an earlier stage fetched, far
// enough ahead that the fetch has landed when the stage after it reads it.
void FetchAhead(CScriptObject* const* items, int32_t i, int32_t size) {
    if (i + 16 < size) {
        __builtin_prefetch(items[i + 16]);
        __builtin_prefetch(reinterpret_cast<const char*>(items[i + 16]) + 64);
    }
    if (i + 8 < size) {
        const CScriptObject* o = items[i + 8];
        __builtin_prefetch(o->m_members);
        if (o->m_objectKind == OBJECT_KIND_ARRAY) __builtin_prefetch(static_cast<const CArrayWrapper*>(o)->m_array);
    }
    if (i + 4 < size) {
        const CScriptObject* o = items[i + 4];
        if (o->m_members) o->m_members->PrefetchSlots();
        if (o->m_objectKind == OBJECT_KIND_ARRAY)
            if (const ValueArray* a = static_cast<const CArrayWrapper*>(o)->m_array) __builtin_prefetch(a->values);
    }
    if (i + 2 < size) {
        // The member values of a small map (a grown one is read as it comes).
        const CScriptObject* o = items[i + 2];
        if (const MemberMap* m = o->m_members; m && m->Capacity() <= 8)
            for (const auto& e : *m) __builtin_prefetch(e.value);
    }
}

// Fetches the array wrapper waiting for deletion at `index` and, a few
// places behind it, its record and storage (deletion goes last to first).
void FetchWrapperAhead(int32_t index) {
    if (index >= 8) __builtin_prefetch(g_record.pendingDeletion[index - 8]);
    if (index >= 4)
        if (const auto* w = static_cast<const CArrayWrapper*>(g_record.pendingDeletion[index - 4]))
            __builtin_prefetch(w->m_array);
    if (index >= 2)
        if (const auto* w = static_cast<const CArrayWrapper*>(g_record.pendingDeletion[index - 2]))
            if (const ValueArray* a = w->m_array) __builtin_prefetch(a->values);
}

// One batch, on the worker.
// Finishes an array wrapper of the batch. One whose elements left nothing
// in the record (its storage is gone already) is deleted at once; its record
// stays until the batch is through, marked dead (no wrapper), so that a
// holder of the array met later in the batch sees that the array dies with it
// without reading the deleted wrapper. The others wait in the pending-deletion
// list for the next batch.
void FinishWrapper(CScriptObject* o) {
    const int32_t before = g_record.pendingCount;
    o->FreeDeferred(false, &g_record);
    // Not appended: the wrapper deleted itself (the list could not grow).
    if (g_record.pendingCount != before + 1 || g_record.pendingDeletion[before] != o) return;
    auto* w = static_cast<CArrayWrapper*>(o);
    ValueArray* a = w->m_array;
    if (a && a->values) return;
    g_record.pendingCount = before;
    if (a) {
        a->wrapper = nullptr;
        w->m_array = nullptr;
        g_deadRecords.push_back(a);
    }
    delete w;
}

void RunBatch(int32_t size) {
    // The array wrappers of the previous batch (their values have been
    // released by GC_ProcessDecRefs since) are deleted, last first, in step
    // with this batch's objects rather than all before them: the finished
    // objects of this batch are handed back from the start, and the
    // wrappers' memory returns all along. Entries [0, left) are still to be
    // deleted; this batch's wrappers are appended behind them.
    const int32_t previous = g_record.pendingCount;
    int32_t left = previous;
    auto deleteWrappersUpTo = [&](int64_t goal) {
        while (previous - left < goal) {
            FetchWrapperAhead(left - 1);
            CScriptObject* w = g_record.pendingDeletion[--left];
            if (!w) {
                Core_DebugPrintf("NULL array found in free list\n");
                continue;
            }
            if (!static_cast<CArrayWrapper*>(w)->m_array) Core_DebugPrintf("Array in free list is malformed\n");
            delete w;
        }
    };
    int32_t finished = 0;
    for (int32_t i = 0; i < size; ++i) {
        deleteWrappersUpTo(int64_t(previous) * i / size);
        FetchAhead(g_pending, i, size);
        CScriptObject* o = g_pending[i];
        const int32_t kind = o->m_objectKind;
        if (kind == OBJECT_KIND_ARRAY) {
            FinishWrapper(o);
            continue;
        }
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
        if (++finished == kHandBackPortion) {
            HandBack();
            finished = 0;
        }
    }
    deleteWrappersUpTo(previous);
    for (ValueArray* a : g_deadRecords) MemoryManager_Free(a);
    g_deadRecords.clear();
    const int32_t added = g_record.pendingCount - previous;
    if (added > 0 && previous > 0)
        std::memmove(g_record.pendingDeletion, g_record.pendingDeletion + previous,
                     size_t(added) * sizeof(CScriptObject*));
    g_record.pendingCount = added;
    HandBack();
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
        ReleaseWaiting();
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
        ReleaseWaiting();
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

void GC_ReservePendingFree(int32_t count) {
    if (count <= g_pendingCapacity || g_pendingCount != 0 || GC_FreeBatchOutstanding()) return;
    // Nothing to keep: a fresh block, neither copied nor cleared.
    void* n = MemoryManager_Alloc(uint64_t(count) * sizeof(CScriptObject*), __FILE__, __LINE__, false);
    if (!n) return;  // appending grows the list as before
    MEM_FREE(g_pending);
    g_pending = static_cast<CScriptObject**>(n);
    g_pendingCapacity = count;
}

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

bool GC_TakeBackFinishedObjects(int32_t objectKind) {
    return objectKind >= 0 && objectKind < OBJECT_KIND_COUNT && TakeBack(objectKind, objectKind + 1, false);
}

bool GC_TakeBackFinishedSlots() { return TakeBack(0, 0, true); }

void GC_ProcessDecRefs() {
    TakeBack(0, OBJECT_KIND_COUNT, true);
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

void GC_ReleaseInBackground(void (*release)(void*), void* block) {
    if (!release || !block) return;
    if (!GC_FreeWorkerStarted()) {
        release(block);
        return;
    }
    std::lock_guard<std::mutex> lock(g_releaseLock);
    g_releases.push_back({release, block});
    g_releasesWaiting.fetch_add(1, std::memory_order_relaxed);
}

int32_t GC_ReleasesWaiting() { return g_releasesWaiting.load(std::memory_order_acquire); }

void GC_DrainFreeWorker() {
    ReleaseWaiting();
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

#include "core/GCFreeWorker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

std::mutex g_wakeLock;
std::condition_variable g_wake;       // a batch was posted, or stop
std::condition_variable g_finished;  // a batch was finished
bool g_stop = false;

bool IsPooledKind(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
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
        CScriptObject* o = g_pending[i];
        const int32_t kind = o->m_objectKind;
        o->FreeDeferred(false, &g_record);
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
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(g_wakeLock);
            // Wakes for a batch, for stop, and at least every 40 ms.
            g_wake.wait_for(lock, std::chrono::milliseconds(40), [] {
                return g_stop || g_done.load(std::memory_order_relaxed) != g_posted.load(std::memory_order_relaxed);
            });
            if (g_stop) return;
        }
        const int32_t posted = g_posted.load(std::memory_order_acquire);
        const int32_t done = g_done.load(std::memory_order_relaxed);
        if (done == posted) continue;
        const int64_t start = Timing_GetTime();
        RunBatch(g_batchSize);
        g_lastBatchTime.store(static_cast<uint32_t>(Timing_GetTime() - start), std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(g_wakeLock);
            g_done.store(done + 1, std::memory_order_release);
        }
        g_finished.notify_all();
    }
}

// Owns the thread; stops and joins it at process exit.
struct Worker {
    std::thread thread;
    ~Worker() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(g_wakeLock);
            g_stop = true;
        }
        g_wake.notify_all();
        thread.join();
    }
};
Worker g_worker;

}  // namespace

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
    if (g_pendingCount == 0 && g_record.pendingCount == 0) {
        g_lastBatchTime.store(0, std::memory_order_relaxed);
        return;
    }
    g_batchSize = g_pendingCount;
    {
        std::lock_guard<std::mutex> lock(g_wakeLock);
        g_posted.store(g_posted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    g_wake.notify_all();
}

void GC_WaitForFreeWorker() {
    if (!GC_FreeBatchOutstanding()) return;
    std::unique_lock<std::mutex> lock(g_wakeLock);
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

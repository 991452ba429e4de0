/*
 * Keeps one linked queue of requests and turns finished ones into script events. Requests enter
 * through Init, either from a post or from a caller that then starts a worker thread; a worker
 * only flags its end, and ReapWorkers marks the request complete. Async_ProcessQueue then unlinks
 * it, runs its process callback, dispatches the event with g_AsyncLoad set, and deletes the map
 * and the request. The async lock guards the queue and is taken before the map lock wherever both
 * are held. The worker table has no lock and belongs to the main thread.
 */
#include "runtime/Async.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/buffer/BufferTable.h"
#include "platform/Lock.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "vm/VMServices.h"
#include "vm/interpreter/MethodCall.h"

int32_t g_AsyncLoad = -1;
bool g_AsyncHttpUsed = false;
std::atomic<int32_t> g_AsyncRequestCounter{0};

namespace {

// Head of the queue (guarded by the async lock).
CAsyncRequest* g_Head = nullptr;

// Holds its own copy of the callable, made by RValue_InitCopy when it is queued. The struct has no
// destructor that releases it, so whoever takes an entry out of the list must call RValue_Free on
// it.
struct DebugViewCallback {
    RValue callable;
};
std::vector<DebugViewCallback>& DebugViewCallbacks() {
    static std::vector<DebugViewCallback> list;
    return list;
}

// A worker's run: running, finished, or abandoned by a cancel that could
// not wait for it (the worker then deletes its request when it returns).
enum WorkerRun : int32_t { kWorkerRunning, kWorkerFinished, kWorkerAbandoned };

// One slot of the worker table. A slot can be moved or cleared while its thread still runs, so the
// thread keeps no pointer to the slot.
struct Worker {
    std::thread thread;
    // Not owned by the slot: the request belongs to the queue, or to the worker once it has been
    // abandoned.
    CAsyncRequest* request = nullptr;
    // Shared with the thread's lambda, so the flag outlives the slot after an abandon has cleared
    // it.
    std::shared_ptr<std::atomic<int32_t>> run;
};

// How long a cancel waits for workers to give up before it abandons them.
constexpr auto kCancelWait = std::chrono::seconds(2);
// Slots 0 to g_WorkerCount - 1 are in use without gaps; ReapWorkers keeps it so by moving the last
// slot into a freed one.
Worker g_Workers[ASYNC_MAX_WORKERS];
int32_t g_WorkerCount = 0;  // main thread only
// Counts the pump's passes: a request's progress event goes out once a pass
// however often the walk restarts.
uint64_t g_pumpPass = 0;

void NoLock() {}
int32_t NoMap() { return -1; }
bool NoSuchMap(int32_t) { return false; }
bool NoRealAdd(int32_t, const char*, double) { return false; }
bool NoTextAdd(int32_t, const char*, const char*) { return false; }
void NoSequences(int32_t, int32_t) {}
void (*NoWorker(int32_t))(CAsyncRequest*) { return nullptr; }

// Payload of a posted event.
struct PostedEvent {
    // Handed over with the post: ReleaseAsyncMap destroys it once the event has run.
    int32_t map;
    int32_t subtype;
    // -1 means that no buffer goes with the event; an index from 0 up is freed by PostedFree.
    int32_t buffer;
};

int32_t PostedProcess(CAsyncRequest*, void* payload, int32_t* outMap) {
    auto* p = static_cast<PostedEvent*>(payload);
    *outMap = p->map;
    return p->subtype;
}

// Runs after the event has been dispatched, so handlers can still read the buffer. Async_Shutdown
// also calls it for events that were not dispatched. The payload is cleared so that a second call
// finds nothing to free.
void PostedFree(CAsyncRequest* request) {
    auto* p = static_cast<PostedEvent*>(request->payload);
    if (p && p->buffer >= 0) Buffer_FreeSlot(p->buffer);
    delete p;
    request->payload = nullptr;
}

// Queues an event that needs no worker: Init links it as pending and the state then goes straight
// to complete. The guard spans both steps, so the pump cannot walk past it half made. Linking at
// the tail keeps posted events in the order they were posted.
void Post(int32_t map, int32_t buffer, int32_t subtype) {
    auto* request = new CAsyncRequest();
    PlatformLockGuard guard(Async_Lock());
    request->Init(nullptr, 0, PostedProcess, PostedFree, new PostedEvent{map, subtype, buffer}, true);
    request->state.store(ASYNC_COMPLETE, std::memory_order_release);
}

// Destroys the map in async_load after its event.
void ReleaseAsyncMap() {
    // A negative index means that the event had no map, for example when the map hooks could not
    // create one.
    if (g_AsyncLoad < 0) return;
    g_AsyncMapHooks.lock();
    // A handler may have destroyed the map itself, so existence is tested first; the message below
    // reports that case.
    const bool destroyed = g_AsyncMapHooks.exists(g_AsyncLoad) && g_AsyncMapHooks.destroy(g_AsyncLoad);
    g_AsyncMapHooks.unlock();
    if (!destroyed) {
        g_DebugOutputChannel.Printf("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n",
                                    g_AsyncLoad);
    }
}

// `previous` must be the direct predecessor, and null only when the request is the head. The
// caller holds the async lock.
void Unlink(CAsyncRequest* request, CAsyncRequest* previous) {
    if (previous) previous->next = request->next;
    else g_Head = request->next;
    request->next = nullptr;
}

bool Dispatched(int32_t subtype) {
    // Numbers 60 to 64, 66 to 75 and 80 pass. 65 and 76 to 79 fall through, and
    // Async_DispatchEvent drops them.
    return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

// The oldest waiting HTTP request (the last in queue order) gets the
// freed worker slot.
void StartOldestWaiting() {
    PlatformLockGuard guard(Async_Lock());
    CAsyncRequest* oldest = nullptr;
    for (CAsyncRequest* r = g_Head; r; r = r->next) {
        const int32_t s = r->state.load(std::memory_order_acquire);
        if (r->active.load() && (s == ASYNC_WAIT_POST || s == ASYNC_WAIT_GET || s == ASYNC_WAIT_REQUEST)) oldest = r;
    }
    if (!oldest) return;
    // The body is chosen from the waiting state, so it has to be looked up before that state is
    // overwritten with pending.
    void (*body)(CAsyncRequest*) = g_AsyncServiceHooks.workerForState(oldest->state.load());
    if (!body) return;
    // Stored before the thread starts, because a store afterwards could overwrite a state that the
    // body has already set. If no thread can be made, the request is completed at once so that the
    // pump still delivers and frees it.
    oldest->state.store(ASYNC_PENDING, std::memory_order_release);
    if (!Async_StartWorker(oldest, body)) oldest->state.store(ASYNC_COMPLETE, std::memory_order_release);
}

// Joins finished workers and hands their requests to the pump. The acquire load pairs with the
// worker's exchange, which makes everything the body wrote, errorText included, visible here.
void ReapWorkers() {
    for (int32_t i = 0; i < g_WorkerCount; ++i) {
        Worker& w = g_Workers[i];
        if (w.run->load(std::memory_order_acquire) != kWorkerFinished) continue;
        if (w.thread.joinable()) w.thread.join();
        CAsyncRequest* request = w.request;
        if (!request->errorText.empty() && g_AsyncHttpUsed) {
            g_DebugOutputChannel.Printf("HttpError:%s\n", request->errorText.c_str());
        }
        request->state.store(ASYNC_COMPLETE, std::memory_order_release);
        // Taken before the count drops. With 8 workers and one finished, the count goes to 7 and a
        // waiting request may bring it back to 8; with 5 workers nothing is started from here.
        const bool wasFull = g_WorkerCount == ASYNC_MAX_WORKERS;
        --g_WorkerCount;
        // Fills the hole with the last slot. The vacated slot is then reset, which is allowed
        // because its thread has been moved away or joined; assigning over a joinable std::thread
        // would end the process.
        if (i != g_WorkerCount) g_Workers[i] = std::move(g_Workers[g_WorkerCount]);
        g_Workers[g_WorkerCount] = Worker();
        if (wasFull) StartOldestWaiting();
    }
}

// Takes a request whose worker still runs out of the queue, with what the
// main thread owns of it.
void Abandon(CAsyncRequest* request) {
    PlatformLockGuard guard(Async_Lock());
    CAsyncRequest* previous = nullptr;
    for (CAsyncRequest* r = g_Head; r; previous = r, r = r->next) {
        if (r != request) continue;
        Unlink(r, previous);
        break;
    }
    // The payload is released here, and the callback is cleared so that it cannot run again when
    // the worker deletes the request.
    if (request->freeCallback) request->freeCallback(request);
    request->freeCallback = nullptr;
    request->process = nullptr;
    g_AsyncMapHooks.lock();
    if (request->responseHeaders != -1 && g_AsyncMapHooks.exists(request->responseHeaders))
        g_AsyncMapHooks.destroy(request->responseHeaders);
    // With -1 stored, the destructor that later runs on the worker thread makes no call to the map
    // hooks.
    request->responseHeaders = -1;
    g_AsyncMapHooks.unlock();
}

CInstance* GlobalScope() {
    return reinterpret_cast<CInstance*>(g_VMGameDataHooks.globalStruct ? g_VMGameDataHooks.globalStruct() : nullptr);
}

}  // namespace

namespace {
// Being constexpr, the defaults let the hook tables be set before any dynamic initializer runs, so
// a table filled by another static initializer is not overwritten.
constexpr AsyncMapHooks kMapDefaults = {
    .lock = NoLock,
    .unlock = NoLock,
    .create = NoMap,
    .exists = NoSuchMap,
    .destroy = NoSuchMap,
    .addReal = NoRealAdd,
    .addString = NoTextAdd,
};
constexpr AsyncServiceHooks kServiceDefaults = {
    .sequenceEvent = NoSequences,
    .workerForState = NoWorker,
};
}  // namespace

AsyncMapHooks g_AsyncMapHooks = kMapDefaults;
AsyncServiceHooks g_AsyncServiceHooks = kServiceDefaults;

void AsyncMapHooks_Reset() { g_AsyncMapHooks = kMapDefaults; }
void AsyncServiceHooks_Reset() { g_AsyncServiceHooks = kServiceDefaults; }  // namespace

PlatformLock& Async_Lock() {
    static PlatformLock lock;
    return lock;
}

// ---- requests -----------------------------------------------------------------------

void CAsyncRequest::Init(const char* text, int32_t bufferCapacity, AsyncProcessFn processFn, AsyncFreeFn freeFn,
                         void* data, bool atTail) {
    PlatformLockGuard guard(Async_Lock());
    g_AsyncMapHooks.lock();
    // A capacity of 0 or less gives no buffer. A failed allocation is recorded as capacity 0, so
    // `capacity` tells how many bytes may really be written.
    if (bufferCapacity > 0) {
        buffer = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(bufferCapacity)));
        if (buffer) std::memset(buffer, 0xFF, size_t(bufferCapacity));
    }
    capacity = buffer ? bufferCapacity : 0;
    sizeDownloaded.store(0);
    contentLength.store(-1);
    state.store(ASYNC_PENDING);
    active.store(true);
    if (atTail && g_Head) {
        CAsyncRequest* last = g_Head;
        while (last->next) last = last->next;
        last->next = this;
    } else {
        next = g_Head;
        g_Head = this;
    }
    process = processFn;
    freeCallback = freeFn;
    perFrame = nullptr;
    payload = data;
    name = text ? String_Duplicate(text) : nullptr;
    // fetch_add returns the old value, so the first request gets id 0, and ids stay distinct
    // across threads.
    id = g_AsyncRequestCounter.fetch_add(1);
    finished.store(0);
    status.store(200);
    responseHeaders = g_AsyncMapHooks.create();
    g_AsyncMapHooks.unlock();
}

// Takes the async lock even though the pump may hold it already, which is one reason that lock
// must be re-entrant.
CAsyncRequest::~CAsyncRequest() {
    PlatformLockGuard guard(Async_Lock());
    MEM_FREE(buffer);
    buffer = nullptr;
    MEM_FREE(name);
    name = nullptr;
    if (responseHeaders != -1) {
        g_AsyncMapHooks.lock();
        if (g_AsyncMapHooks.exists(responseHeaders)) g_AsyncMapHooks.destroy(responseHeaders);
        responseHeaders = -1;
        g_AsyncMapHooks.unlock();
    }
}

void CAsyncRequest::SetResponseHeaders(const char* raw) {
    g_AsyncMapHooks.lock();
    if (!g_AsyncMapHooks.exists(responseHeaders)) {
        g_AsyncMapHooks.unlock();
        g_DebugOutputChannel.Printf("Unable to find ResponseHeaders map\n");
        return;
    }
    // Splits on runs of CR and LF. For "A: 1\r\nB: 2" the first line ends at 4, the next starts at
    // 6, and "A" maps to "1". A line without ": ", such as a status line, is skipped.
    const std::string text = raw ? raw : "";
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : text.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = text.size();
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        g_AsyncMapHooks.addString(responseHeaders, line.substr(0, colon).c_str(), line.substr(colon + 2).c_str());
    }
    g_AsyncMapHooks.unlock();
}

// ---- posting ------------------------------------------------------------------------------

void AsyncEvent_PostMap(int32_t map, int32_t subtype) { Post(map, -1, subtype); }

void AsyncEvent_PostMapWithBuffer(int32_t map, int32_t buffer, int32_t subtype) { Post(map, buffer, subtype); }

void Async_ForEachHeldValue(void (*visit)(const RValue* value)) {
    for (const DebugViewCallback& c : DebugViewCallbacks()) visit(&c.callable);
}

void Async_QueueDebugViewCallback(const RValue* callable) {
    if (!callable) return;
    PlatformLockGuard guard(Async_Lock());
    DebugViewCallback node;
    RValue_InitCopy(&node.callable, callable);
    DebugViewCallbacks().push_back(node);
}

// ---- workers --------------------------------------------------------------------------------

bool Async_StartWorker(CAsyncRequest* request, void (*body)(CAsyncRequest* request)) {
    // The table has no lock, so this must be called on the main thread. On false the request is
    // untouched and still belongs to the caller.
    if (!request || !body || g_WorkerCount >= ASYNC_MAX_WORKERS) return false;
    Worker& w = g_Workers[g_WorkerCount];
    w.request = request;
    w.run = std::make_shared<std::atomic<int32_t>>(kWorkerRunning);
    try {
        std::shared_ptr<std::atomic<int32_t>> run = w.run;
        w.thread = std::thread([request, body, run] {
            body(request);
            // The exchange settles ownership. If the worker gets here first, the main thread joins
            // it and keeps the request; if a cancel stored abandoned first, nobody else holds the
            // request and the worker deletes it.
            if (run->exchange(kWorkerFinished, std::memory_order_acq_rel) == kWorkerAbandoned) delete request;
        });
    } catch (...) {
        w = Worker();
        g_DebugOutputChannel.Printf("Create Http Thread\n");
        return false;
    }
    ++g_WorkerCount;
    return true;
}

int32_t Async_WorkerCount() { return g_WorkerCount; }

// ---- the pump -------------------------------------------------------------------------------

void Async_ProcessQueue() {
    ReapWorkers();
    PlatformLockGuard guard(Async_Lock());
    // Debug-view callbacks, each called once with the real 0.
    std::vector<DebugViewCallback> callbacks;
    // The list is emptied before the calls, so a callback that queues another one adds to the new
    // list, and that one runs in the next pump.
    callbacks.swap(DebugViewCallbacks());
    for (DebugViewCallback& node : callbacks) {
        RValue argument = RValue_MakeReal(0);
        CInstance* global = GlobalScope();
        Method_CallValue(&node.callable, global, global, 1, &argument, nullptr);
        RValue_Free(&node.callable);
    }
    const uint64_t pass = ++g_pumpPass;
    CAsyncRequest* previous = nullptr;
    CAsyncRequest* request = g_Head;
    while (request) {
        CAsyncRequest* following = request->next;
        if (!request->active.load()) {
            previous = request;
            request = following;
            continue;
        }
        // Runs before the state is read, so a request that its frame callback completes is
        // dispatched in the same pass.
        if (request->perFrame) request->perFrame(request);
        const int32_t state = request->state.load(std::memory_order_acquire);
        if (state == ASYNC_HTTP_READING && request->process && request->progressPass != pass) {
            // The walk restarts after each completed request: a request it
            // passes again in this pass has had its progress event.
            request->progressPass = pass;
            g_AsyncLoad = -1;
            g_AsyncMapHooks.lock();
            const int32_t map = g_AsyncMapHooks.create();
            // Without a map the event still goes out, with g_AsyncLoad at -1.
            if (map >= 0) {
                g_AsyncMapHooks.addReal(map, "id", request->id);
                g_AsyncMapHooks.addReal(map, "status", 1);
                g_AsyncMapHooks.addString(map, "url", request->name ? request->name : "");
                g_AsyncMapHooks.addReal(map, "contentLength", request->contentLength.load());
                g_AsyncMapHooks.addReal(map, "sizeDownloaded", request->sizeDownloaded.load());
            }
            g_AsyncMapHooks.unlock();
            g_AsyncLoad = map;
            Async_DispatchEvent(ASYNC_EVENT_HTTP);
            ReleaseAsyncMap();
            g_AsyncLoad = -1;
        } else if (state == ASYNC_COMPLETE) {
            // Unlinked before any callback or script runs, so nothing they do to the queue can
            // reach this request again.
            Unlink(request, previous);
            g_AsyncLoad = -1;
            if (request->process) {
                int32_t map = -1;
                const int32_t subtype = request->process(request, request->payload, &map);
                g_AsyncLoad = map;
                // A process callback that returns less than 60 asks for no event; its map is
                // released all the same.
                if (subtype >= 60) Async_DispatchEvent(subtype);
                ReleaseAsyncMap();
            }
            g_AsyncLoad = -1;
            if (request->freeCallback) request->freeCallback(request);
            delete request;
            // Callbacks and handlers may have added or removed requests, so the saved neighbours
            // are stale and the walk starts again from the head. An event posted by a handler is
            // thereby reached in this same pass.
            previous = nullptr;
            request = g_Head;
            continue;
        }
        previous = request;
        request = following;
    }
}

void Async_DispatchEvent(int32_t subtype) {
    if (!Dispatched(subtype)) return;
    g_AsyncServiceHooks.sequenceEvent(EV_OTHER, subtype);
    // Instances newer than this stamp are skipped below, so those created by a handler do not
    // receive the event that created them.
    const int64_t stamp = EventPass_TakeStamp();
    for (int32_t i = 0; i < Object_EventObjectCount(EV_OTHER, subtype); ++i) {
        CObject* object = Object_Find(Object_EventObjectAt(EV_OTHER, subtype, i));
        if (!object) continue;
        for (InstanceListNode* node = object->ownInstances.first; node;) {
            // Read before the event runs, because the handler may take the node out of the list.
            InstanceListNode* nextNode = node->next;
            CInstance* instance = node->instance;
            if (instance && !(instance->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) &&
                !Instance_IsNewerThan(instance, stamp)) {
                PerformEvent(instance, instance, instance->object_index, EV_OTHER, subtype);
            }
            node = nextNode;
        }
    }
}

int32_t Async_QueueLength() {
    PlatformLockGuard guard(Async_Lock());
    int32_t n = 0;
    for (CAsyncRequest* r = g_Head; r; r = r->next) ++n;
    return n;
}

// Works in two rounds: first all workers are told to stop, then each is waited for, so that they
// wind down side by side. Call it on the main thread.
void Async_CancelWorkers(void (*cancel)(CAsyncRequest* request)) {
    for (int32_t i = 0; i < g_WorkerCount; ++i) {
        CAsyncRequest* request = g_Workers[i].request;
        request->cancelled.store(true, std::memory_order_release);
        if (cancel) cancel(request);
    }
    // One deadline serves the whole table: with 8 blocked workers the wait is about 2 seconds, not
    // 16.
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    for (int32_t i = 0; i < g_WorkerCount; ++i) {
        Worker& w = g_Workers[i];
        while (w.run->load(std::memory_order_acquire) == kWorkerRunning && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int32_t expected = kWorkerRunning;
        // A worker may finish between the last check and this exchange. The exchange then fails,
        // and the worker is joined like the others.
        if (w.run->compare_exchange_strong(expected, kWorkerAbandoned, std::memory_order_acq_rel)) {
            // Still blocked in a transfer that cannot be broken off: the
            // request leaves the queue now (its map and payload with it) and
            // the worker deletes the rest when its call returns.
            w.thread.detach();
            Abandon(w.request);
        } else {
            if (w.thread.joinable()) w.thread.join();
            w.request->state.store(ASYNC_COMPLETE, std::memory_order_release);
        }
        w = Worker();
    }
    g_WorkerCount = 0;
}

void Async_Shutdown() {
    // Done before the lock is taken, so a worker body that needs the async lock can still finish.
    // Afterwards no request left in the queue is in use by a thread.
    Async_CancelWorkers(nullptr);
    PlatformLockGuard guard(Async_Lock());
    while (g_Head) {
        CAsyncRequest* r = g_Head;
        g_Head = r->next;
        if (r->freeCallback) r->freeCallback(r);
        delete r;
    }
    for (DebugViewCallback& node : DebugViewCallbacks()) RValue_Free(&node.callable);
    DebugViewCallbacks().clear();
    g_AsyncLoad = -1;
}

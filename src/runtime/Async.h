// Asynchronous events: work that finishes outside the frame (HTTP requests
// on worker threads, asynchronous dialogs, buffer save and load groups) and
// ds_map results that other subsystems post reach scripts as Other events
// 60..80, during which `async_load` holds the event's map. One queue of
// requests under the re-entrant async lock; the frame's async phase pumps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "core/RValue.h"

class CAsyncRequest;
class PlatformLock;

// Request states.
enum AsyncState : int32_t {
    ASYNC_PENDING = 1,
    ASYNC_HTTP_READING = 3,
    ASYNC_COMPLETE = 7,
    ASYNC_WAIT_POST = 8,
    ASYNC_WAIT_GET = 9,
    ASYNC_WAIT_REQUEST = 10,
};

// Async event subtypes that other subsystems post.
enum AsyncEventSubtype : int32_t {
    ASYNC_EVENT_IMAGE_LOADED = 60,
    ASYNC_EVENT_HTTP = 62,
    ASYNC_EVENT_VIDEO = 70,
    ASYNC_EVENT_SAVE_LOAD = 72,
    ASYNC_EVENT_SYSTEM = 75,
};

using AsyncProcessFn = int32_t (*)(CAsyncRequest* request, void* payload, int32_t* outMap);
using AsyncFreeFn = void (*)(CAsyncRequest* request);
using AsyncFrameFn = void (*)(CAsyncRequest* request);

class CAsyncRequest {
public:
    CAsyncRequest() = default;
    // Releases what the request owns (buffer, name, response-headers map).
    virtual ~CAsyncRequest();
    CAsyncRequest(const CAsyncRequest&) = delete;
    CAsyncRequest& operator=(const CAsyncRequest&) = delete;

    // Fills in a new request and links it: at the tail when asked and the
    // queue is not empty, else at the head. Takes the async lock.
    void Init(const char* name, int32_t capacity, AsyncProcessFn process, AsyncFreeFn free, void* payload,
              bool atTail);
    // Fills the response-headers map from raw header lines (first of a
    // repeated name wins).
    void SetResponseHeaders(const char* raw);

    CAsyncRequest* next = nullptr;
    uint8_t* buffer = nullptr;
    void* payload = nullptr;
    char* name = nullptr;
    AsyncProcessFn process = nullptr;
    AsyncFreeFn freeCallback = nullptr;
    AsyncFrameFn perFrame = nullptr;
    // Worker threads write these while the main thread reads them.
    std::atomic<bool> active{false};
    std::atomic<int32_t> state{ASYNC_PENDING};
    int32_t id = -1;
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> status{200};
    int32_t responseHeaders = -1;
    int32_t capacity = 0;
    std::atomic<int32_t> sizeDownloaded{0};
    std::atomic<int32_t> contentLength{-1};
    // Set by a worker before it ends; read after the worker is known finished.
    std::string errorText;
    // Set when the game ends with the request's worker still running: the
    // worker stops at its next chance and leaves its results alone.
    std::atomic<bool> cancelled{false};
    // The pump pass that last dispatched the request's progress event.
    uint64_t progressPass = 0;
};

// The data-structure library's maps as the queue uses them. Defaults: no
// map can be made (create gives -1), none exists, adds and destroys fail.
struct AsyncMapHooks {
    // The ds_map table lock (taken after the async lock).
    void (*lock)();
    void (*unlock)();
    // A new empty map in the first free slot; -1 when none could be made.
    int32_t (*create)();
    bool (*exists)(int32_t map);
    // False when the index holds no map.
    bool (*destroy)(int32_t map);
    // Adds key -> value unless the key is present; false for no such map.
    bool (*addReal)(int32_t map, const char* key, double value);
    bool (*addString)(int32_t map, const char* key, const char* text);
};
extern AsyncMapHooks g_AsyncMapHooks;
void AsyncMapHooks_Reset();

// Services of the subsystems that deliver async work. Defaults: no
// sequences receive events, no waiting HTTP request can be started.
struct AsyncServiceHooks {
    // Sequence instances of the room receive the event first.
    void (*sequenceEvent)(int32_t type, int32_t subtype);
    // The worker body for a waiting HTTP request's state (8 POST, 9 GET, 10
    // general), or null.
    void (*(*workerForState)(int32_t state))(CAsyncRequest* request);
};
extern AsyncServiceHooks g_AsyncServiceHooks;
void AsyncServiceHooks_Reset();

// `async_load`: the map of the event being dispatched, -1 outside.
extern int32_t g_AsyncLoad;
// Set by the HTTP builtins: worker errors are then logged.
extern bool g_AsyncHttpUsed;
// Process-wide request id counter (never reset).
extern std::atomic<int32_t> g_AsyncRequestCounter;

PlatformLock& Async_Lock();

// Queues an event whose async_load is the map (any thread).
void AsyncEvent_PostMap(int32_t map, int32_t subtype);
// The same; the buffer of that index is deleted with the event.
void AsyncEvent_PostMapWithBuffer(int32_t map, int32_t buffer, int32_t subtype);
// Queues a debug-view callback, called by the next pump with the global
// object as self and other and the real 0 as its argument.
void Async_QueueDebugViewCallback(const RValue* callable);
// Calls visit for every value the queued callbacks hold (collector roots).
void Async_ForEachHeldValue(void (*visit)(const RValue* value));

// Worker threads of HTTP requests (at most 8). Starts `body` for the request
// on a new thread; false when the table is full or the thread cannot start.
constexpr int32_t ASYNC_MAX_WORKERS = 8;
bool Async_StartWorker(CAsyncRequest* request, void (*body)(CAsyncRequest* request));
int32_t Async_WorkerCount();

// The per-frame pump (the frame's async phase).
void Async_ProcessQueue();
// Runs async event `subtype` on every instance that has it.
void Async_DispatchEvent(int32_t subtype);
// Cancels every running worker (`cancel` is called for each request after
// its cancelled flag is set, to break off a blocking transfer) and joins
// them; their requests stay queued, complete, until the queue is emptied. A
// worker still blocked after two seconds is left to end alone: its request
// leaves the queue (map and payload freed) and the worker deletes the rest.
void Async_CancelWorkers(void (*cancel)(CAsyncRequest* request));
// Number of requests in the queue (tests, resource counts).
int32_t Async_QueueLength();
// Cancels every worker (Async_CancelWorkers) and deletes every request
// without dispatching (process end, tests).
void Async_Shutdown();

/*
 * Builds HTTP requests, hands each to a worker thread or leaves it waiting for one, and checks the
 * text that goes into them. The calls that start a request go through Make, which creates the
 * record and copies the request body into its data buffer, and then through Start, which picks a
 * worker, a wait state or completion. AppendBody later stores the response in that same buffer or
 * in a body file. Fields the worker reads, such as method and bodyFile, must be set between Make
 * and Start. A failed start shows in errorText and the ASYNC_COMPLETE state, not in the return
 * value.
 */
#include "network/Http.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileHost.h"

namespace {
// Copied into a request when it is made, so a change does not touch requests that already exist.
int32_t g_connectTimeoutMs = 60000;

void Worker(CAsyncRequest* request) { HttpTransport_Run(static_cast<HttpRequest*>(request)); }

// Maps the wait states that Start stores to the worker body, so that the async queue can start
// those requests later. Other states give null.
void (*WorkerForState(int32_t state))(CAsyncRequest*) {
    if (state == ASYNC_WAIT_GET || state == ASYNC_WAIT_POST || state == ASYNC_WAIT_REQUEST) return Worker;
    return nullptr;
}

HttpRequest* Make(const char* url, HttpKind kind, const void* body, int64_t bodySize, AsyncProcessFn process,
                  AsyncFreeFn free, void* user, int32_t connectTimeoutMs) {
    Http_Install();
    auto* request = new HttpRequest();
    // The buffer also takes the response, so it never starts below kHttpInitialCapacity: a 10-byte
    // body gets 131072 bytes, a 200000-byte body gets 200000.
    const int64_t capacity = body && bodySize > kHttpInitialCapacity ? bodySize : kHttpInitialCapacity;
    request->Init(url, int32_t(capacity), process, free, user, false);
    request->kind = kind;
    request->connectTimeoutMs = connectTimeoutMs;
    // When the body is absent or does not fit, bodyLength keeps its -1, which means no body. An
    // empty body gives 0 instead.
    if (body && bodySize >= 0 && request->buffer && request->capacity >= bodySize) {
        if (bodySize) std::memcpy(request->buffer, body, size_t(bodySize));
        request->bodyLength = int32_t(bodySize);
    }
    return request;
}

void Start(HttpRequest* request) {
    // A request that cannot start still ends in its event, failed.
    if (!HttpTransport_Start()) {
        request->errorText = "the HTTP transport could not be started";
        // The release store comes after errorText, so a thread that reads the state with acquire
        // also sees the text.
        request->state.store(ASYNC_COMPLETE, std::memory_order_release);
        return;
    }
    if (!request->buffer) {
        request->errorText = "out of memory for the request";
        request->state.store(ASYNC_COMPLETE, std::memory_order_release);
        return;
    }
    // With all worker places taken the request only records which kind is waiting; no thread is
    // started here.
    if (Async_WorkerCount() >= ASYNC_MAX_WORKERS) {
        const int32_t wait = request->kind == HttpKind::Get    ? ASYNC_WAIT_GET
                             : request->kind == HttpKind::Post ? ASYNC_WAIT_POST
                                                               : ASYNC_WAIT_REQUEST;
        request->state.store(wait, std::memory_order_release);
        return;
    }
    // A worker that cannot start still ends the request, failed.
    if (!Async_StartWorker(request, Worker)) {
        request->errorText = "Create Http Thread";
        request->state.store(ASYNC_COMPLETE, std::memory_order_release);
    }
}
}  // namespace

// Make calls this for every request, so the hook is in place before Start can leave one waiting.
// Repeating it is harmless, as it stores the same pointer.
void Http_Install() { g_AsyncServiceHooks.workerForState = WorkerForState; }

void Http_CancelAll() {
    // The cast requires every request in the worker table to be an HttpRequest.
    Async_CancelWorkers([](CAsyncRequest* request) { HttpTransport_Cancel(static_cast<HttpRequest*>(request)); });
}

HttpRequest::~HttpRequest() {
    // A completion that takes the file sets bodyFile to null, so a file still here was never put
    // under its name.
    if (bodyFile) FileHost_AbortReplace(bodyFile);
}

bool HttpRequest::AppendBody(const void* data, size_t length) {
    const int64_t have = sizeDownloaded.load();
    const int64_t need = have + int64_t(length);
    // Checked before anything is stored, so the casts of need to 32 bits below cannot overflow.
    if (need > kHttpBodyLimit) return false;
    if (bodyFile) {
        if (length) FileHost_WriteReplace(bodyFile, data, length);
        sizeDownloaded.store(int32_t(need));
        return true;
    }
    if (need > capacity) {
        // From 131072 the next size is 196608; if 200000 bytes are needed, it becomes 200000
        // instead. The cap cannot fall below need, which was checked against the same limit.
        int64_t grown = int64_t(capacity) + int64_t(capacity) / 2;
        if (grown < need) grown = need;
        if (grown > kHttpBodyLimit) grown = kHttpBodyLimit;
        // The new room is written before it is read: no zero fill.
        auto* bigger = static_cast<uint8_t*>(MemoryManager_Realloc(buffer, uint64_t(grown), __FILE__, __LINE__, false));
        // The old pointer stays in buffer on failure, so the request still owns the bytes received
        // so far.
        if (!bigger) return false;
        buffer = bigger;
        capacity = int32_t(grown);
    }
    if (length) std::memcpy(buffer + have, data, length);
    sizeDownloaded.store(int32_t(need));
    return true;
}

bool Http_Get(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* user) {
    return Http_GetToFile(url, nullptr, process, free, user);
}

bool Http_GetToFile(const char* url, FileHostReplacement* bodyFile, AsyncProcessFn process, AsyncFreeFn free,
                    void* user) {
    HttpRequest* r = Make(url, HttpKind::Get, nullptr, -1, process, free, user, g_connectTimeoutMs);
    if (!r) {
        // The caller gave the file away with the call, so it is dropped here when no request
        // exists to own it.
        if (bodyFile) FileHost_AbortReplace(bodyFile);
        return false;
    }
    // Must precede Start: the worker may call AppendBody at once and would otherwise fill the data
    // buffer.
    r->bodyFile = bodyFile;
    Start(r);
    return true;
}

bool Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user) {
    const int64_t size = body ? int64_t(std::strlen(body)) : 0;
    HttpRequest* r = Make(url, HttpKind::Post, body ? body : "", size, process, free, user, g_connectTimeoutMs);
    if (!r) return false;
    Start(r);
    return true;
}

bool Http_Request(const char* url, const char* method, const char* headers, const void* body, AsyncProcessFn process,
                  AsyncFreeFn free, void* user, int32_t connectTimeoutMs, int32_t bodySize, bool noCookies) {
    int64_t size = bodySize;
    // A negative size means zero-terminated text; binary bodies must pass their length.
    if (body && size < 0) size = int64_t(std::strlen(static_cast<const char*>(body)));
    HttpRequest* r = Make(url, HttpKind::General, body, body ? size : -1, process, free, user, connectTimeoutMs);
    if (!r) return false;
    r->method = method ? method : "GET";
    r->headers = headers ? headers : "";
    r->noCookies = noCookies;
    // A method or header line that could smuggle another request is
    // refused before anything goes out.
    bool methodOk = !r->method.empty();
    // Spaces, control characters, bytes from 0x7F up and ':' are refused, whether char is signed
    // or not.
    for (char c : r->method) methodOk = methodOk && c > ' ' && c < 0x7F && c != ':';
    if (!methodOk || !Http_HeaderLinesAllowed(r->headers)) {
        r->errorText = "request refused: the method or a header holds characters that are not allowed";
        r->status.store(-1);
        r->state.store(ASYNC_COMPLETE, std::memory_order_release);
        // True although refused: the request exists and is complete, so its callback reports the
        // failure.
        return true;
    }
    Start(r);
    return true;
}

int32_t Http_ConnectTimeout() { return g_connectTimeoutMs; }
// Clamps to the range, so 0 becomes 1 and 700000 becomes 600000.
void Http_SetConnectTimeout(int32_t ms) { g_connectTimeoutMs = ms < 1 ? 1 : ms > 600000 ? 600000 : ms; }

bool Http_HeaderTextAllowed(const char* text, bool name) {
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') return false;
        if (name && (*p == ':' || *p == ' ' || *p == '\t')) return false;
    }
    // A value may be empty, a name may not.
    return !name || *text != 0;
}

bool Http_HeaderLinesAllowed(const std::string& lines) {
    size_t pos = 0;
    while (pos < lines.size()) {
        // For "A: 1\r\nB: 2" the first break is at 4, so the next line starts at 6. The last line
        // has no break and ends at 10; pos becomes 12 and the loop stops.
        size_t stop = lines.find("\r\n", pos);
        if (stop == std::string::npos) stop = lines.size();
        const std::string line = lines.substr(pos, stop - pos);
        pos = stop + 2;
        if (line.empty()) continue;
        // A CR or LF left inside a line was not part of a CR LF pair. NUL is looked for here
        // because the check below takes a C string and would stop at it.
        if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos ||
            line.find('\0') != std::string::npos)
            return false;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos) return false;
        if (!Http_HeaderTextAllowed(line.substr(0, colon).c_str(), true)) return false;
    }
    return true;
}

std::string Http_UrlForMessages(const char* url) {
    std::string text = url ? url : "";
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = text.find_first_of("/?#", hostStart);
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);
    return text;
}

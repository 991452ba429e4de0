// HTTP and HTTPS requests on worker threads (at most eight at a time, the
// async queue's worker table). Each request is an async request record; the
// worker fills its status code, response headers and body, and the async
// pump calls the request's process callback, which posts the script event.
// The transport is the platform's: WinINet on Windows, libcurl on the test
// host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/Async.h"

// Request states of the HTTP workers besides those of the async queue.
enum HttpRequestState : int32_t {
    HTTP_STATE_SENT = 5,
    HTTP_STATE_POST_SENT = 6,
};

// Bodies and responses are engine buffers, indexed by 32-bit sizes.
constexpr int64_t kHttpBodyLimit = 0x7FFFFFFF;
constexpr int32_t kHttpInitialCapacity = 131072;

enum class HttpKind : int32_t { Get, Post, General };

struct FileHostReplacement;

class HttpRequest : public CAsyncRequest {
public:
    // A replacement of the body's file not put under its name is removed.
    ~HttpRequest() override;

    HttpKind kind = HttpKind::Get;
    // Bytes of the request body at the start of the data buffer; -1 none.
    int32_t bodyLength = -1;
    int32_t connectTimeoutMs = 60000;
    std::string method;
    std::string headers;  // CR LF separated lines
    bool noCookies = false;
    // 0 when the worker finished the request, -1 when it failed.
    std::atomic<int32_t> result{-1};
    // The transport's handle while its worker blocks on it: cancelling
    // closes it from another thread (both under the lock).
    std::mutex transportLock;
    void* transportHandle = nullptr;

    // Where the body of a file request goes as it arrives, in place of the
    // data buffer (owned; the completion takes it); null: the buffer.
    FileHostReplacement* bodyFile = nullptr;

    // Appends received body bytes, growing the data buffer (to 1.5 times,
    // or what is needed), or writes them to the body file; false when the
    // body would pass the buffer limit or memory runs out. A body file that
    // could not be written takes no more bytes, the transfer going on.
    bool AppendBody(const void* data, size_t length);
};

// Starts a GET, a POST of a zero-terminated text, or a general request.
// False when no request could be made at all (the transport cannot start);
// the request id is then not used. A request that is made always ends in
// its process callback, failed (status -1) when its worker could not start.
bool Http_Get(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* user);
// A GET whose body goes to `bodyFile` as it arrives (owned by the request
// from here; null: the data buffer).
bool Http_GetToFile(const char* url, FileHostReplacement* bodyFile, AsyncProcessFn process, AsyncFreeFn free,
                    void* user);
bool Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* user);
bool Http_Request(const char* url, const char* method, const char* headers, const void* body, AsyncProcessFn process,
                  AsyncFreeFn free, void* user, int32_t connectTimeoutMs, int32_t bodySize, bool noCookies);

// Gives the async queue the worker body of waiting requests.
void Http_Install();
// Cancels the requests whose workers still run (the game ends) and joins
// them (Async_CancelWorkers): nothing they would write arrives after this.
void Http_CancelAll();

// The connect time-out of new requests (1..600,000 ms; 60,000 at start).
int32_t Http_ConnectTimeout();
void Http_SetConnectTimeout(int32_t milliseconds);

// True when a header name or value can go on the wire: no CR, LF or NUL,
// and no ':' in a name.
bool Http_HeaderTextAllowed(const char* text, bool name);
// Checks header text made of "Name: value" lines.
bool Http_HeaderLinesAllowed(const std::string& lines);
// Writes the URL without its user name and password (for messages).
std::string Http_UrlForMessages(const char* url);

// ---- the platform's transport -----------------------------------------------------------
// Makes ready what every request needs (the session); false when it cannot.
bool HttpTransport_Start();
// The worker body of a request kind; it gives up soon after the request is
// cancelled.
void HttpTransport_Run(HttpRequest* request);
// Breaks off a cancelled request's blocking transfer (any thread).
void HttpTransport_Cancel(HttpRequest* request);

// Registers the eight HTTP builtins (the "File.." group places them).
void Network_RegisterHttpBuiltins();

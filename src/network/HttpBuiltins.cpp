// The HTTP request builtins: the URL check, the header text built from a
// ds_map, where the response goes (a string, a file in the save area or a
// byte buffer) and the completions that build the HTTP event's map.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/AsciiCase.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "network/Http.h"
#include "network/Network.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Raises the script error and answers true in wallpaper mode; otherwise answers false with no side
// effect.
bool Refused(const char* name) {
    if (!g_CommandLine.wallpaper) return false;
    Error_Raise("%s is not available in wallpaper mode", name);
    return true;
}

bool UrlAccepted(const char* url) {
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// The result maps pass null text for their number entries, so a missing URL is turned into an
// empty text to keep "url" a string entry.
const char* UrlOf(CAsyncRequest* r) { return r->name ? r->name : ""; }

// The result starts at -1, so a request whose worker never ran counts as failed. The cast means
// that the completions here may only be given to requests made through Http.cpp.
bool Succeeded(CAsyncRequest* r) { return static_cast<HttpRequest*>(r)->result.load() == 0; }

// Completion for responses handed to the script as a string. It needs no payload, so its requests
// are made without a free callback.
int32_t Http_ResultToString(CAsyncRequest* r, void*, int32_t* outMap) {
    const int32_t size = r->sizeDownloaded.load();
    std::string text;
    if (r->buffer && size > 0) {
        // The script string ends at the first zero byte: five bytes "ab\0cd" give "ab". The search
        // is bounded by size because the received bytes need not contain a zero at all.
        const void* zero = std::memchr(r->buffer, 0, size_t(size));
        const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - r->buffer) : size_t(size);
        text.assign(reinterpret_cast<const char*>(r->buffer), n);
    }
    *outMap = DsMap_CreateFromArgs(6, "id", double(r->id), nullptr, "url", 0.0, UrlOf(r), "result", 0.0, text.c_str(),
                                   "http_status", double(r->status.load()), nullptr, "response_headers",
                                   double(r->responseHeaders), nullptr, "status", Succeeded(r) ? 0.0 : -1.0, nullptr);
    return ASYNC_EVENT_HTTP;
}

// Completion for http_get_file. The payload is the path copied by F_HttpGetFile, and this function
// owns it from here. The "result" entry is that path, and "status" tells whether the file was
// written, while "http_status" carries the server's answer.
int32_t Http_ResultToFile(CAsyncRequest* r, void* payload, int32_t* outMap) {
    char* path = static_cast<char*>(payload);
    const int32_t size = r->sizeDownloaded.load();
    bool written = false;
    // Taking the pointer out of the request hands the file to the commit; left in place, the
    // request's destructor would abort it afterwards.
    if (FileHostReplacement* file = std::exchange(static_cast<HttpRequest*>(r)->bodyFile, nullptr)) {
        // The body was written as it arrived.
        written = File_CommitReplace(path ? path : "", file);
    } else {
        // Reached when no replacement file could be begun, so AppendBody collected the body in the
        // data buffer. A size of zero or less is passed on as length 0.
        written = path && File_WriteAll(path, r->buffer, uint64_t(size > 0 ? size : 0));
    }
    *outMap =
        DsMap_CreateFromArgs(6, "id", double(r->id), nullptr, "url", 0.0, UrlOf(r), "result", 0.0, path ? path : "",
                             "http_status", double(r->status.load()), nullptr, "response_headers",
                             double(r->responseHeaders), nullptr, "status", written ? 0.0 : -1.0, nullptr);
    MEM_FREE(path);
    // Cleared so that Http_FreeFilePath cannot free the same path a second time.
    r->payload = nullptr;
    return ASYNC_EVENT_HTTP;
}

// The path of a request that ends without its event (the game ended first).
void Http_FreeFilePath(CAsyncRequest* r) {
    MEM_FREE(r->payload);
    r->payload = nullptr;
}

int32_t Http_ResultToBuffer(CAsyncRequest* r, void* payload, int32_t* outMap) {
    // The payload is not an address: F_HttpRequest packed the buffer's index into the pointer, so
    // there is nothing to free.
    const int32_t index = int32_t(reinterpret_cast<intptr_t>(payload));
    const int32_t size = r->sizeDownloaded.load();
    double cursor = 0;
    // The buffer is looked up again by index because the request ran in between. If it is not
    // found the event still comes, with "result" 0.
    CBuffer* b = Buffer_Get(index);
    if (b) {
        if (size > 0 && r->buffer) {
            // The bytes go in at the buffer's current cursor, not at its start. Only a BUFFER_GROW
            // buffer may be enlarged and only a BUFFER_WRAP buffer may wrap round. A negative
            // return leaves the cursor where it was; otherwise the cursor ends up behind the
            // copied bytes and is reported as "result".
            const int64_t end = Buffer_CopyIn(b, r->buffer, size, 0, size, b->m_cursor, b->m_type == BUFFER_GROW,
                                              b->m_type == BUFFER_WRAP, false);
            if (end >= 0) b->m_cursor = uint32_t(end);
        } else {
            b->m_cursor = 0;
        }
        cursor = b->m_cursor;
        // Gives back the reference F_HttpRequest took when it chose this buffer as the
        // destination.
        if (--b->m_refCount < 0) g_OutputChannel.Printf("Decrementing buffer ref count to less than zero\n");
    }
    *outMap = DsMap_CreateFromArgs(
        8, "id", double(r->id), nullptr, "url", 0.0, UrlOf(r), "result", cursor, nullptr, "http_status",
        double(r->status.load()), nullptr, "response_headers", double(r->responseHeaders), nullptr, "contentLength",
        double(size), nullptr, "sizeDownloaded", double(size), nullptr, "status", Succeeded(r) ? 0.0 : -1.0, nullptr);
    return ASYNC_EVENT_HTTP;
}

// The header text of a ds_map: "Key: value\r\n" per entry. A "Content-Length"
// entry (any case) lowers *bodyLength to its value and is written with the
// final body length; without a body it is written as 0. False when a name or
// value could break the request apart.
bool Http_BuildHeaderText(int32_t mapIndex, int64_t* bodyLength, bool hasBody, bool* cookies, std::string* out) {
    out->clear();
    // Held across both passes, so the entries written are the ones that were checked.
    DsLockGuard lock;
    DsMap* map = DsMap_Get(mapIndex);
    // No map simply means no extra headers; this is not an error, and the text stays empty.
    if (!map) return true;
    // The first pass checks every entry and settles the body length before any text is written.
    // One pass would not do, since a map can hold "Content-Length" in several spellings and a
    // later one may lower the length again.
    for (DsMapNode* n = map->First(); n; n = map->Next(n)) {
        const std::string key = ZBGetString(&n->key, 0) ? ZBGetString(&n->key, 0) : "";
        const std::string value = ZBGetString(&n->value, 0) ? ZBGetString(&n->value, 0) : "";
        if (!Http_HeaderTextAllowed(key.c_str(), true) || !Http_HeaderTextAllowed(value.c_str(), false)) return false;
        if (Ascii_EqualNoCase(key.c_str(), "Content-Length")) {
            char* end = nullptr;
            const long long v = std::strtoll(value.c_str(), &end, 10);
            // With a 10-byte buffer body, an entry of "4" lowers the length to 4 and an entry of
            // "50" leaves it at 10. Negative numbers are ignored. A length of -1 means none is
            // known yet, so the first valid entry sets it.
            if (v >= 0 && (*bodyLength < 0 || *bodyLength > v)) *bodyLength = v;
        }
        // The caller hands this flag to Http_Request as noCookies, so a script's own Cookie header
        // sets that option.
        if (Ascii_EqualNoCase(key.c_str(), "Cookie")) *cookies = true;
    }
    for (DsMapNode* n = map->First(); n; n = map->Next(n)) {
        const std::string key = ZBGetString(&n->key, 0) ? ZBGetString(&n->key, 0) : "";
        std::string value = ZBGetString(&n->value, 0) ? ZBGetString(&n->value, 0) : "";
        if (Ascii_EqualNoCase(key.c_str(), "Content-Length"))
            value = std::to_string(hasBody && *bodyLength > 0 ? *bodyLength : 0);
        *out += key + ": " + value + "\r\n";
    }
    return true;
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Refused("http_get");
    g_AsyncHttpUsed = true;
    // Set up front so that each early return below leaves -1 as the answer.
    result = RValue_MakeReal(-1);
    const char* url = argc >= 1 ? ZBGetString(args, 0) : nullptr;
    if (!UrlAccepted(url)) return;
    // Read before the request is made, because the script gets the counter's value from before the
    // call as its request id.
    const int32_t id = g_AsyncRequestCounter.load();
    Http_Get(url, Http_ResultToString, nullptr, nullptr);
    result = RValue_MakeReal(id);
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Refused("http_post_string");
    g_AsyncHttpUsed = true;
    result = RValue_MakeReal(-1);
    if (argc < 2) return;
    const char* url = ZBGetString(args, 0);
    const std::string body = ZBGetString(args, 1) ? ZBGetString(args, 1) : "";
    if (!UrlAccepted(url)) return;
    // As in F_HttpGet, the counter must be read before the call. The body needs to live only until
    // Http_Post returns, since Make copies it into the request's own buffer.
    const int32_t id = g_AsyncRequestCounter.load();
    Http_Post(url, body.c_str(), Http_ResultToString, nullptr, nullptr);
    result = RValue_MakeReal(id);
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Refused("http_get_file");
    g_AsyncHttpUsed = true;
    result = RValue_MakeReal(-1);
    if (argc < 2) return;
    const std::string url = ZBGetString(args, 0) ? ZBGetString(args, 0) : "";
    const char* name = ZBGetString(args, 1);
    if (!UrlAccepted(url.c_str())) return;
    std::string path;
    // A name that cannot be mapped into the save area, or maps to nothing, ends the call with -1
    // before any folder or file is touched.
    if (File_MapToSaveArea(&path, name) != 0 || path.empty()) return;
    const std::string folder = File_GetDirectory(path.c_str(), false);
    // Created before File_BeginReplace is called with a path inside this folder.
    if (!folder.empty()) Directory_Create(folder.c_str());
    const int32_t id = g_AsyncRequestCounter.load();
    // The body goes to the file as it arrives, under its name once it has
    // all come (kept in memory and written at the end when no file can be
    // started now).
    Http_GetToFile(url.c_str(), File_BeginReplace(path), Http_ResultToFile, Http_FreeFilePath,
                   MemoryManager_Strdup(path.c_str()));
    result = RValue_MakeReal(id);
}

// Sorts the fourth argument into one of four cases, builds the header text, then starts the
// request with the matching body and completion. At most one of hasText, bufferBody and
// destination is set; with none set, the request has no body and its response comes back as a
// string.
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Refused("http_request");
    g_AsyncHttpUsed = true;
    result = RValue_MakeReal(-1);
    if (argc < 4) return;
    const std::string url = ZBGetString(args, 0) ? ZBGetString(args, 0) : "";
    const std::string method = ZBGetString(args, 1) ? ZBGetString(args, 1) : "";
    const int32_t headerMap = ZBGetInt32(args, 2);
    // The body: a text, a buffer with bytes, or an empty buffer that takes
    // the response.
    std::string textBody;
    bool hasText = false;
    const uint8_t* bufferBody = nullptr;
    // Stays -1 unless a buffer supplies the body. It must be settled before Http_BuildHeaderText,
    // which may lower it.
    int64_t bodyLength = -1;
    int32_t destination = -1;
    // An empty string does not count as a text body and falls through to the buffer lookup.
    if ((args[3].kind & RVALUE_KIND_MASK) == VALUE_STRING && ZBGetString(args, 3) && *ZBGetString(args, 3)) {
        textBody = ZBGetString(args, 3);
        hasText = true;
    } else {
        const int32_t index = ZBGetRef(args, 3, REFTAG_BUFFER, true);
        if (CBuffer* b = Buffer_Get(index)) {
            // The used size decides the direction: a buffer with 16 used bytes is sent as a
            // 16-byte body, while one with 0 used bytes is kept to receive the response.
            if (b->m_usedSize != 0) {
                bufferBody = b->m_data;
                bodyLength = b->m_usedSize;
            } else {
                destination = index;
            }
        }
    }
    bool cookies = false;
    std::string headerText;
    if (!Http_BuildHeaderText(headerMap, &bodyLength, hasText || bufferBody, &cookies, &headerText)) {
        g_OutputChannel.Printf(
            "http_request() - a header name or value holds a line break or a bad character, request refused\n");
        // Nothing has been started or referenced yet, so the early return has nothing to undo.
        return;
    }
    if (!UrlAccepted(url.c_str())) return;
    const int32_t id = g_AsyncRequestCounter.load();
    if (hasText) {
        Http_Request(url.c_str(), method.c_str(), headerText.c_str(), textBody.c_str(), Http_ResultToString, nullptr,
                     nullptr, Http_ConnectTimeout(), -1, cookies);
    } else if (bufferBody) {
        // The explicit length is needed because buffer bytes may contain zeros. It is the length
        // left after any "Content-Length" entry lowered it. Make copies the bytes during the call,
        // so the script may change the buffer afterwards.
        Http_Request(url.c_str(), method.c_str(), headerText.c_str(), bufferBody, Http_ResultToString, nullptr, nullptr,
                     Http_ConnectTimeout(), int32_t(bodyLength), cookies);
    } else if (destination >= 0) {
        // The reference marks the buffer as in use while the request runs; Http_ResultToBuffer
        // takes it off again. It is added before the start, so the count is right whenever the
        // completion runs.
        ++Buffer_Get(destination)->m_refCount;
        Http_Request(url.c_str(), method.c_str(), headerText.c_str(), nullptr, Http_ResultToBuffer, nullptr,
                     reinterpret_cast<void*>(intptr_t(destination)), Http_ConnectTimeout(), -1, cookies);
    } else {
        Http_Request(url.c_str(), method.c_str(), headerText.c_str(), nullptr, Http_ResultToString, nullptr, nullptr,
                     Http_ConnectTimeout(), -1, cookies);
    }
    result = RValue_MakeReal(id);
}

void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Refused("http_get_request_crossorigin");
    RValue_InitString(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (Refused("http_set_request_crossorigin")) return;
}

void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Refused("http_get_connect_timeout");
    result = RValue_MakeReal(Http_ConnectTimeout());
}

void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Refused("http_set_connect_timeout");
    // Affects requests made from now on, because each one copies the time-out when it is made.
    // Out-of-range values are clamped, not refused.
    if (argc >= 1) Http_SetConnectTimeout(ZBGetInt32(args, 0));
}

}  // namespace

void Network_RegisterHttpBuiltins() {
    // The last argument matches the argc each function tests for: http_request, registered with 4,
    // returns -1 when argc is below 4.
    Function_Add("http_post_string", F_HttpPostString, 2);
    Function_Add("http_get", F_HttpGet, 1);
    Function_Add("http_get_file", F_HttpGetFile, 2);
    Function_Add("http_request", F_HttpRequest, 4);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
    Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0);
    Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1);
}

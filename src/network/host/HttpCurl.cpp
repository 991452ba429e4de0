// The test host's HTTP transport: libcurl, one easy handle per request on
// its worker thread. Certificate and host-name checks stay on.
#include "network/host/HttpCurl.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/AsciiCase.h"
#include "core/DebugOutput.h"
#include "network/Http.h"
#include "platform/host/SharedLibrary.h"

namespace {

// Filled once by HttpTransport_Start; read-only afterwards.
CurlLibrary g_curl;

struct Transfer {
    HttpRequest* request;
    std::string headers;    // raw headers of the last response
    bool overflow = false;  // the body went past the buffer limit or memory ran out
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->request->AppendBody(data, n)) {
        t->overflow = true;
        return 0;  // ends the transfer with an error
    }
    t->request->state.store(ASYNC_HTTP_READING, std::memory_order_release);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A new status line (after a redirect or 100 Continue) starts afresh.
    if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) t->headers.clear();
    if (t->headers.size() < 1024 * 1024) t->headers.append(data, n);
    return n;
}

// A non-zero answer aborts the transfer: the game ended while it ran.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->request->cancelled.load(std::memory_order_acquire) ? 1 : 0;
}

// The test-only extra root certificates (see the WebSocket transport).
const char* TestCaFile() {
    const char* path = std::getenv("VORREL_TEST_CA_FILE");
    return path && *path ? path : nullptr;
}

}  // namespace

int64_t HttpCurl_ContentLength(const std::string& raw) {
    size_t pos = 0;
    int64_t value = -1;
    while (pos < raw.size()) {
        size_t stop = raw.find("\r\n", pos);
        if (stop == std::string::npos) stop = raw.size();
        const std::string line = raw.substr(pos, stop - pos);
        pos = stop + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (!Ascii_EqualNoCase(line.substr(0, colon).c_str(), "Content-Length")) continue;
        // A length is digits after the colon and its spaces; a value without
        // them (empty, a word, a sign) announces nothing.
        const char* at = line.c_str() + colon + 1;
        while (*at == ' ' || *at == '\t') ++at;
        if (*at < '0' || *at > '9') continue;
        value = std::strtoll(at, nullptr, 10);
    }
    return value;
}

bool CurlLibrary_Open(const char* soname, CurlLibrary* out, std::string* error) {
    *out = CurlLibrary{};
    void* library = SharedLibrary_Open(soname, error);
    if (!library) return false;
    CurlLibrary found;
    const bool all = SharedLibrary_Find(library, "curl_global_init", &found.global_init, error) &&
                     SharedLibrary_Find(library, "curl_easy_init", &found.easy_init, error) &&
                     SharedLibrary_Find(library, "curl_easy_setopt", &found.easy_setopt, error) &&
                     SharedLibrary_Find(library, "curl_easy_perform", &found.easy_perform, error) &&
                     SharedLibrary_Find(library, "curl_easy_getinfo", &found.easy_getinfo, error) &&
                     SharedLibrary_Find(library, "curl_easy_strerror", &found.easy_strerror, error) &&
                     SharedLibrary_Find(library, "curl_easy_cleanup", &found.easy_cleanup, error) &&
                     SharedLibrary_Find(library, "curl_slist_append", &found.slist_append, error) &&
                     SharedLibrary_Find(library, "curl_slist_free_all", &found.slist_free_all, error);
    if (!all) {
        *error = std::string(soname) + ": " + *error;
        dlclose(library);
        return false;
    }
    *out = found;
    return true;
}

bool HttpTransport_Start() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        std::string error;
        if (!CurlLibrary_Open(kCurlSoname, &g_curl, &error)) {
            g_OutputChannel.Printf("Error loading %s: %s\n", kCurlSoname, error.c_str());
            return;
        }
        ok = g_curl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return ok;
}

void HttpTransport_Run(HttpRequest* request) {
    CURL* curl = g_curl.easy_init();
    if (!curl) {
        request->errorText = "curl_easy_init";
        request->result.store(-1);
        return;
    }
    Transfer t{request, {}, false};
    char error[CURL_ERROR_SIZE] = {};
    g_curl.easy_setopt(curl, CURLOPT_URL, request->name ? request->name : "");
    g_curl.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    g_curl.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    g_curl.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    g_curl.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    g_curl.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    g_curl.easy_setopt(curl, CURLOPT_USERAGENT, "Vorrel");
    g_curl.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request->connectTimeoutMs));
    g_curl.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    g_curl.easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    g_curl.easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    g_curl.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    g_curl.easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    g_curl.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    g_curl.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    g_curl.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    g_curl.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    g_curl.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    g_curl.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = TestCaFile()) g_curl.easy_setopt(curl, CURLOPT_CAINFO, ca);
    // The body sits at the start of the data buffer; the response will
    // overwrite it, so it goes out from a copy.
    std::string body;
    if (request->bodyLength >= 0)
        body.assign(reinterpret_cast<const char*>(request->buffer), size_t(request->bodyLength));
    curl_slist* headers = nullptr;
    headers = g_curl.slist_append(headers, "Expect:");
    if (request->kind == HttpKind::Post) {
        headers = g_curl.slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        g_curl.easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (request->kind == HttpKind::General) {
        // A body would make curl send POST: any other method, GET with a
        // body too, is named.
        if (request->method == "POST") g_curl.easy_setopt(curl, CURLOPT_POST, 1L);
        else if (request->method != "GET" || request->bodyLength >= 0)
            g_curl.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->method.c_str());
        if (request->method == "HEAD") g_curl.easy_setopt(curl, CURLOPT_NOBODY, 1L);
        size_t pos = 0;
        const std::string& lines = request->headers;
        while (pos < lines.size()) {
            size_t stop = lines.find("\r\n", pos);
            if (stop == std::string::npos) stop = lines.size();
            const std::string line = lines.substr(pos, stop - pos);
            pos = stop + 2;
            if (!line.empty()) headers = g_curl.slist_append(headers, line.c_str());
        }
    }
    if (request->bodyLength >= 0) {
        g_curl.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        g_curl.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    g_curl.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    request->state.store(
        request->kind == HttpKind::General && request->method == "POST" ? HTTP_STATE_POST_SENT : HTTP_STATE_SENT,
        std::memory_order_release);
    request->sizeDownloaded.store(0);
    const CURLcode r = g_curl.easy_perform(curl);
    if (request->cancelled.load(std::memory_order_acquire)) {
        // The game has ended: its maps and buffers are not written any more.
        g_curl.slist_free_all(headers);
        g_curl.easy_cleanup(curl);
        return;
    }
    long code = 0;
    g_curl.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    request->status.store(int32_t(code));
    request->SetResponseHeaders(t.headers.c_str());
    const int64_t announced = HttpCurl_ContentLength(t.headers);
    if (announced >= 0) request->contentLength.store(announced > kHttpBodyLimit ? -1 : int32_t(announced));
    bool ok = r == CURLE_OK;
    if (!ok) {
        if (t.overflow) request->errorText = "the response body is too large";
        else request->errorText = error[0] ? error : g_curl.easy_strerror(r);
    } else if (announced >= 0 && request->method != "HEAD" && announced != int64_t(request->sizeDownloaded.load())) {
        // The server closed before the announced length arrived.
        ok = false;
        request->errorText = "the connection closed before the whole body arrived";
    }
    request->result.store(ok ? 0 : -1);
    g_curl.slist_free_all(headers);
    g_curl.easy_cleanup(curl);
}

// The progress callback sees the flag: nothing to break off here.
void HttpTransport_Cancel(HttpRequest*) {}

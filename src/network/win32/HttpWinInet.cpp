// Windows HTTP transport: WinINet, loaded from system32 at the first
// request, one synchronous request per worker thread. Texts handed to
// WinINet are converted from UTF-8. Certificate checks stay on.
#include <windows.h>
#include <wininet.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "network/Http.h"
#include "platform/win32/WideText.h"

namespace {

// Fetches the URL of an HttpRequest and writes the outcome into that request. HttpTransport_Start
// resolves the WinINet entry points into g_net and opens the session; it must return true before
// HttpTransport_Run is called. Run splits the URL, opens a connection and a request handle, sends,
// then reads status, headers and body. HttpTransport_Cancel can interrupt it from another thread:
// both sides reach the request handle under transportLock, and Run checks the cancelled flag
// between steps.
struct WinInet {
    HMODULE module = nullptr;
    decltype(&InternetOpenW) Open = nullptr;
    decltype(&InternetConnectW) Connect = nullptr;
    decltype(&HttpOpenRequestW) OpenRequest = nullptr;
    decltype(&HttpSendRequestW) SendRequest = nullptr;
    decltype(&HttpQueryInfoW) QueryInfo = nullptr;
    decltype(&InternetReadFile) ReadFile = nullptr;
    decltype(&InternetCloseHandle) CloseHandle = nullptr;
    decltype(&InternetSetOptionW) SetOption = nullptr;
    decltype(&InternetCrackUrlW) CrackUrl = nullptr;
    HINTERNET session = nullptr;
};
WinInet g_net;

// T is deduced from the slot, so each pointer keeps the signature from the WinINet headers.
// g_net.module must be set first.
template <typename T>
bool Take(T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_net.module, name)));
    return slot != nullptr;
}

bool Load() {
    g_net.module = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!g_net.module) return false;
    return Take(g_net.Open, "InternetOpenW") && Take(g_net.Connect, "InternetConnectW") &&
           Take(g_net.OpenRequest, "HttpOpenRequestW") && Take(g_net.SendRequest, "HttpSendRequestW") &&
           Take(g_net.QueryInfo, "HttpQueryInfoW") && Take(g_net.ReadFile, "InternetReadFile") &&
           Take(g_net.CloseHandle, "InternetCloseHandle") && Take(g_net.SetOption, "InternetSetOptionW") &&
           Take(g_net.CrackUrl, "InternetCrackUrlW");
}

// "%ws: %ws" with the API name and the system text of the code.
std::string ErrorText(DWORD code, const char* api) {
    wchar_t* text = nullptr;
    // ALLOCATE_BUFFER stores a pointer to a new buffer in text, hence the cast and the LocalFree
    // below. The texts for WinINet's own codes, 12000 and up, live in wininet.dll, so that module
    // is searched besides the system table.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   g_net.module, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (n == 0 || !text) {
        out = "Error " + std::to_string(GetLastError()) + " while formatting message for " + std::to_string(code) +
              " in " + api;
    } else {
        std::string message = WideText_ToUtf8(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        out = std::string(api) + ": " + message;
    }
    if (text) LocalFree(text);
    return out;
}

void Http_SetRequestError(DWORD code, const char* api, HttpRequest* request) {
    request->errorText = ErrorText(code, api);
}

// Closes on scope exit, so each early return in HttpTransport_Run releases what it opened. Keep
// one object per handle: a copy would close it twice.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) g_net.CloseHandle(h);
    }
};

// Lends the request handle to HttpTransport_Cancel while the worker uses
// it; a handle the cancel closed is not closed again.
struct LentHandle {
    HttpRequest* request;
    Handle& handle;
    LentHandle(HttpRequest* r, Handle& h) : request(r), handle(h) {
        std::lock_guard<std::mutex> guard(request->transportLock);
        request->transportHandle = handle.h;
    }
    // The lock settles who closes. If HttpTransport_Cancel came first, transportHandle is null and
    // clearing h makes ~Handle skip it; otherwise a later cancel finds null and leaves the handle
    // to ~Handle.
    ~LentHandle() {
        std::lock_guard<std::mutex> guard(request->transportLock);
        if (!request->transportHandle) handle.h = nullptr;
        request->transportHandle = nullptr;
    }
};

bool Cancelled(const HttpRequest* request) { return request->cancelled.load(std::memory_order_acquire); }

std::wstring Part(const std::vector<wchar_t>& buffer) { return std::wstring(buffer.data()); }

}  // namespace

bool HttpTransport_Start() {
    // Threads that arrive together wait for the one run. A failed load or open is not tried again:
    // session stays null and later calls return false.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!Load()) {
            g_OutputChannel.Printf("Error loading wininet.dll\n");
            return;
        }
        g_net.session = g_net.Open(L"Vorrel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!g_net.session) g_OutputChannel.Printf("%s\n", ErrorText(GetLastError(), "InternetOpen").c_str());
    });
    return g_net.session != nullptr;
}

void HttpTransport_Run(HttpRequest* request) {
    // Failure is the starting value: only the last statement stores 0, so an early return leaves
    // -1.
    request->result.store(-1);
    const std::wstring url = WideText_FromUtf8(request->name ? request->name : "");
    std::vector<wchar_t> host(1024), user(256), password(256), path(8192), scheme(32);
    // Each part gets a buffer and its size in characters. InternetCrackUrl copies the parts out
    // null-terminated and fails if one does not fit, such as a host name of 1024 characters.
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = DWORD(host.size());
    parts.lpszUserName = user.data();
    parts.dwUserNameLength = DWORD(user.size());
    parts.lpszPassword = password.data();
    parts.dwPasswordLength = DWORD(password.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = DWORD(path.size());
    parts.lpszScheme = scheme.data();
    parts.dwSchemeLength = DWORD(scheme.size());
    std::vector<wchar_t> extra(8192);
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = DWORD(extra.size());
    if (!g_net.CrackUrl(url.c_str(), 0, 0, &parts)) {
        Http_SetRequestError(GetLastError(), "InternetCrackUrl", request);
        return;
    }
    // Only http and https go out, as the test host's client allows: a file
    // or any other URL is refused before anything is opened.
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        request->errorText = "request refused: only http and https URLs are fetched";
        return;
    }
    // Port 443 turns on TLS even for a URL written with http.
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS || parts.nPort == 443;
    // The query string arrives apart from the path and is joined on again: path /a and extra ?b=1
    // give /a?b=1.
    const std::wstring object = Part(path) + Part(extra);
    DWORD timeout = DWORD(request->connectTimeoutMs);
    Handle connection;
    connection.h = g_net.Connect(g_net.session, host.data(), parts.nPort, user[0] ? user.data() : nullptr,
                                 password[0] ? password.data() : nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection.h) {
        Http_SetRequestError(GetLastError(), "InternetConnect", request);
        return;
    }
    // For HTTP, InternetConnect makes only a handle; the network connection comes with the send,
    // so a timeout set here is still in time.
    g_net.SetOption(connection.h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
    if (secure) flags |= INTERNET_FLAG_SECURE;
    if (request->kind == HttpKind::General && request->noCookies) flags |= INTERNET_FLAG_NO_COOKIES;
    std::wstring verb = L"GET";
    if (request->kind == HttpKind::Post) verb = L"POST";
    if (request->kind == HttpKind::General) verb = WideText_FromUtf8(request->method.c_str());
    const wchar_t* anyType[] = {L"*/*", nullptr};
    const bool noAccept =
        request->kind == HttpKind::Get || (request->kind == HttpKind::General && request->method == "GET");
    Handle req;
    req.h = g_net.OpenRequest(connection.h, verb.c_str(), object.c_str(), nullptr, nullptr,
                              noAccept ? nullptr : anyType, flags, 0);
    if (!req.h) {
        Http_SetRequestError(GetLastError(), "HttpOpenRequest", request);
        return;
    }
    // Declared after req, so destroyed before it: the loan is settled before ~Handle decides
    // whether to close.
    LentHandle lent(request, req);
    // A cancel before the loan found no handle to close. This check catches it, provided cancelled
    // was set before HttpTransport_Cancel ran.
    if (Cancelled(request)) return;
    request->state.store(
        request->kind == HttpKind::General && request->method == "POST" ? HTTP_STATE_POST_SENT : HTTP_STATE_SENT,
        std::memory_order_release);
    std::wstring headers;
    if (request->kind == HttpKind::Post) headers = L"Content-Type: application/x-www-form-urlencoded";
    if (request->kind == HttpKind::General) headers = WideText_FromUtf8(request->headers.c_str());
    // The body leaves from a copy: the response overwrites the data buffer.
    std::vector<uint8_t> body;
    if (request->bodyLength > 0) body.assign(request->buffer, request->buffer + request->bodyLength);
    if (!g_net.SendRequest(req.h, headers.empty() ? nullptr : headers.c_str(), DWORD(headers.size()),
                           body.empty() ? nullptr : body.data(), DWORD(body.size()))) {
        const DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) {
            Http_SetRequestError(e, "HttpSendRequest", request);
            return;
        }
    }
    // The game has ended: its maps and buffers are not written any more.
    if (Cancelled(request)) return;
    // Status code.
    wchar_t codeText[33] = {};
    // WinINet counts bytes: 33 characters of 2 bytes, less one character, leave 64, so the zeroed
    // array keeps its terminator. A failed query stores status 0.
    DWORD size = sizeof codeText - sizeof(wchar_t);
    int32_t code = 0;
    if (g_net.QueryInfo(req.h, HTTP_QUERY_STATUS_CODE, codeText, &size, nullptr))
        code = std::wcstol(codeText, nullptr, 10);
    request->status.store(code);
    // Raw headers.
    size = 0;
    // Without a buffer the query fails but puts the needed byte count in size: 300 bytes lead to a
    // buffer of 151 characters.
    g_net.QueryInfo(req.h, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    if (size > 0) {
        std::vector<wchar_t> raw(size / sizeof(wchar_t) + 1);
        if (g_net.QueryInfo(req.h, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr))
            request->SetResponseHeaders(WideText_ToUtf8(raw.data()).c_str());
    }
    // The release store publishes status and headers: a thread that loads this state with acquire
    // sees both.
    request->state.store(ASYNC_HTTP_READING, std::memory_order_release);
    // The announced length is only compared, never allocated ahead.
    int64_t announced = -1;
    wchar_t lengthText[40] = {};
    size = sizeof lengthText - sizeof(wchar_t);
    if (g_net.QueryInfo(req.h, HTTP_QUERY_CONTENT_LENGTH, lengthText, &size, nullptr)) {
        announced = std::wcstoll(lengthText, nullptr, 10);
        // A length below 0 or above kHttpBodyLimit is published as -1, while announced keeps the
        // parsed number for the check after the loop.
        request->contentLength.store(announced >= 0 && announced <= kHttpBodyLimit ? int32_t(announced) : -1);
    }
    request->sizeDownloaded.store(0);
    std::vector<uint8_t> chunk(32768);
    for (;;) {
        DWORD got = 0;
        if (Cancelled(request)) return;
        if (!g_net.ReadFile(req.h, chunk.data(), DWORD(chunk.size()), &got)) {
            // A cancel that closes the handle makes the read fail, so the flag is checked before
            // the failure is reported as an error.
            if (Cancelled(request)) return;
            const DWORD e = GetLastError();
            if (e == ERROR_IO_PENDING) continue;
            Http_SetRequestError(e, "InternetReadFile", request);
            return;
        }
        if (got == 0) break;
        if (!request->AppendBody(chunk.data(), got)) {
            request->errorText = "InternetReadFile: the response body is too large";
            return;
        }
    }
    // WinINet reports success when the server closes early: the received
    // length must match the announced one.
    if (announced >= 0 && request->method != "HEAD" && announced != int64_t(request->sizeDownloaded.load())) {
        // With 1000 bytes announced and 600 received, the request ends here and result stays -1.
        // HEAD is left out because its response may announce a length without carrying a body.
        request->errorText = "InternetReadFile: the connection closed before the whole body arrived";
        return;
    }
    request->result.store(0);
}

// Does not set cancelled itself. With no handle on loan nothing is closed; after a close, the null
// tells ~LentHandle that the handle is gone and makes a second cancel harmless.
void HttpTransport_Cancel(HttpRequest* request) {
    // Closing the handle ends the worker's blocking call on it.
    std::lock_guard<std::mutex> guard(request->transportLock);
    if (request->transportHandle) g_net.CloseHandle(static_cast<HINTERNET>(request->transportHandle));
    request->transportHandle = nullptr;
}

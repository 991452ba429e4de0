// Windows WebSocket client transport: WinHTTP, loaded from system32 the
// first time a transport is made. The opening and the receive loop run on a
// thread of the transport, sends on a second one, so that the frame never
// waits for the network. Texts handed to WinHTTP are converted from UTF-8.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DebugOutput.h"
#include "network/Network.h"
#include "network/WebSocket.h"
#include "platform/win32/WideText.h"

namespace {

// Opens a WebSocket over WinHTTP and passes whole messages between the caller and the network
// through two queues. The transport at the end is a thin shell over a shared connection object,
// which runs the handshake, then reads on the same thread and writes on another. The caller
// follows progress through a status that starts at 0 and becomes 1 when open or 2 when failed,
// while a later loss shows only in the closed flag. Three mutexes divide the state: one for the
// status, one for the queues and closed flag, one for creating and closing handles.
struct WinHttp {
    HMODULE module = nullptr;
    bool loaded = false;
    decltype(&WinHttpOpen) Open = nullptr;
    decltype(&WinHttpSetOption) SetOption = nullptr;
    decltype(&WinHttpCloseHandle) CloseHandle = nullptr;
    decltype(&WinHttpConnect) Connect = nullptr;
    decltype(&WinHttpOpenRequest) OpenRequest = nullptr;
    decltype(&WinHttpSendRequest) SendRequest = nullptr;
    decltype(&WinHttpReceiveResponse) ReceiveResponse = nullptr;
    decltype(&WinHttpWebSocketCompleteUpgrade) CompleteUpgrade = nullptr;
    decltype(&WinHttpWebSocketSend) WsSend = nullptr;
    decltype(&WinHttpWebSocketReceive) WsReceive = nullptr;
    decltype(&WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
    decltype(&WinHttpQueryHeaders) QueryHeaders = nullptr;
    decltype(&WinHttpReadData) ReadData = nullptr;
};
// Filled once inside LoadWinHttp, before a connection thread can exist, so the threads read it
// without a lock.
WinHttp g_http;

// T is deduced from the slot, so each entry point gets the signature that winhttp.h declares for
// it. The module must be loaded first.
template <typename T>
bool Take(T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_http.module, name)));
    return slot != nullptr;
}

bool LoadWinHttp() {
    // A failed load is remembered as well: later transports get the same false without another
    // attempt.
    static std::once_flag once;
    std::call_once(once, [] {
        g_http.module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The chain stops at the first missing entry point and leaves the later slots null, so
        // nothing in g_http may be called unless loaded is true.
        g_http.loaded =
            g_http.module && Take(g_http.Open, "WinHttpOpen") && Take(g_http.SetOption, "WinHttpSetOption") &&
            Take(g_http.CloseHandle, "WinHttpCloseHandle") && Take(g_http.Connect, "WinHttpConnect") &&
            Take(g_http.OpenRequest, "WinHttpOpenRequest") && Take(g_http.SendRequest, "WinHttpSendRequest") &&
            Take(g_http.ReceiveResponse, "WinHttpReceiveResponse") &&
            Take(g_http.CompleteUpgrade, "WinHttpWebSocketCompleteUpgrade") &&
            Take(g_http.WsSend, "WinHttpWebSocketSend") && Take(g_http.WsReceive, "WinHttpWebSocketReceive") &&
            Take(g_http.AddRequestHeaders, "WinHttpAddRequestHeaders") &&
            Take(g_http.QueryHeaders, "WinHttpQueryHeaders") && Take(g_http.ReadData, "WinHttpReadData");
    });
    return g_http.loaded;
}

// One whole message, never a fragment; text selects the UTF-8 or the binary buffer type when it is
// sent.
struct Message {
    std::vector<uint8_t> bytes;
    bool text;
};

// The connection's state, shared by the transport and its two threads: a
// synchronous WinHTTP receive is not always ended by closing its handle, so
// the threads are never waited for; they keep the state alive until their
// calls return.
class WinHttpConnection : public std::enable_shared_from_this<WinHttpConnection> {
public:
    // The timeout is copied here, so a later change of the setting does not affect this connection
    // and its thread does not read the global.
    WinHttpConnection(int32_t socketId, const WebSocketUrl& url, const std::string& protocol)
        : m_id(socketId), m_url(url), m_protocol(protocol), m_timeoutMs(g_NetworkSettings.connectTimeoutMs) {}

    // Must run after a shared_ptr owns the object, because shared_from_this throws otherwise; that
    // is why the constructor does not do this itself.
    void Start() {
        if (!LoadWinHttp()) {
            g_OutputChannel.Printf("Error loading winhttp.dll\n");
            SetStatus(2);
            return;
        }
        std::shared_ptr<WinHttpConnection> self = shared_from_this();
        // The lambda's copy of self keeps the object alive for as long as Run lasts, even when the
        // transport is destroyed meanwhile.
        std::thread([self] { self->Run(); }).detach();
    }
    void Stop() {
        // Set before the handle lock is taken. Open checks the flag under that lock, so it either
        // sees the stop and creates nothing more, or has already stored its handles where the code
        // below closes them.
        m_stop.store(true);
        m_sendReady.notify_all();
        std::lock_guard<std::mutex> lock(m_handleLock);
        // Children are closed before their parents. Handles left by a failed Open are also
        // released here, and if winhttp.dll did not load they are all null, so the empty
        // CloseHandle slot is not called.
        if (m_websocket) g_http.CloseHandle(m_websocket);
        if (m_request) g_http.CloseHandle(m_request);
        if (m_connection) g_http.CloseHandle(m_connection);
        if (m_session) g_http.CloseHandle(m_session);
        // Clearing them keeps a second Stop from closing the same handles twice.
        m_websocket = m_request = m_connection = m_session = nullptr;
    }

    int32_t Status() {
        std::lock_guard<std::mutex> lock(m_stateLock);
        return m_status;
    }
    // Waits until the opening has succeeded or failed. A negative ms sets no time limit; otherwise
    // a result of 0 means the time ran out with the opening still under way.
    int32_t Wait(int32_t ms) {
        std::unique_lock<std::mutex> lock(m_stateLock);
        if (ms < 0) m_changed.wait(lock, [&] { return m_status != 0; });
        else m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_status != 0; });
        return m_status;
    }
    // True means queued, not delivered: the bytes are copied, so the caller may reuse its buffer
    // at once, and WriteLoop sends them later.
    bool Send(const uint8_t* data, int64_t length, bool text) {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_closed) {
            g_OutputChannel.Printf("Attempted to send packet on closed WebSocket\n");
            return false;
        }
        // Status takes m_stateLock while m_ioLock is held. Code holding m_stateLock must therefore
        // not take m_ioLock, or the two could deadlock.
        if (Status() != 1) return false;
        m_out.push_back(Message{std::vector<uint8_t>(data, data + length), text});
        m_sendReady.notify_one();
        return true;
    }
    // Hands out the oldest message without blocking. Messages that arrived before the connection
    // was lost can still be fetched, as m_closed is not consulted.
    bool Receive(const uint8_t** data, int64_t* length, bool* text) {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_in.empty()) return false;
        // The returned pointer refers to m_current, so it is good only until the next successful
        // Receive or the end of the connection.
        m_current = std::move(m_in.front());
        m_in.pop_front();
        *data = m_current.bytes.data();
        *length = int64_t(m_current.bytes.size());
        *text = m_current.text;
        return true;
    }
    bool IsClosed() {
        std::lock_guard<std::mutex> lock(m_ioLock);
        return m_closed;
    }

    // Notifies after releasing the lock, so a woken Wait can take it straight away.
    void SetStatus(int32_t status) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_status = status;
        }
        m_changed.notify_all();
    }

private:
    friend class WinHttpWebSocket;

    // Builds session, connection and request in turn, performs the handshake and leaves an open
    // socket in m_websocket. On failure it only logs and returns false; the handles made so far
    // stay in their members for Stop to close.
    bool Open() {
        std::unique_lock<std::mutex> handles(m_handleLock);
        if (m_stop.load()) return false;
        m_session = g_http.Open(L"Vorrel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
        if (!m_session) {
            // Older systems lack the automatic proxy type.
            m_session = g_http.Open(L"Vorrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (!m_session) {
            g_OutputChannel.Printf("Error opening WinHTTP session (error code %u)\n", unsigned(GetLastError()));
            return false;
        }
        // Zero and negative settings become 1 ms. Cast to DWORD, -1 would be 0xFFFFFFFF, which is
        // INFINITE.
        const int timeout = m_timeoutMs > 0 ? m_timeoutMs : 1;
        DWORD value = DWORD(timeout);
        g_http.SetOption(m_session, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
        g_http.SetOption(m_session, WINHTTP_OPTION_SEND_TIMEOUT, &value, sizeof value);
        g_http.SetOption(m_session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
        // An IPv6 literal gets its brackets back: ::1 is passed as [::1].
        const std::wstring host = WideText_FromUtf8(m_url.ipv6Literal ? "[" + m_url.host + "]" : m_url.host);
        m_connection = g_http.Connect(m_session, host.c_str(), m_url.port, 0);
        if (!m_connection) {
            g_OutputChannel.Printf("Socket(%d): Error opening WinHTTP connection (error code %u)\n", m_id,
                                   unsigned(GetLastError()));
            return false;
        }
        const std::wstring path = WideText_FromUtf8(m_url.path);
        m_request = g_http.OpenRequest(m_connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, m_url.secure ? WINHTTP_FLAG_SECURE : 0);
        if (!m_request) {
            g_OutputChannel.Printf("Socket(%d): Error opening WinHTTP request (error code %u)\n", m_id,
                                   unsigned(GetLastError()));
            return false;
        }
        // Has to be set before the request is sent, since it makes WinHTTP add the WebSocket
        // handshake headers to the GET.
        if (!g_http.SetOption(m_request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
            g_OutputChannel.Printf("Socket(%d): Error setting WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET (error code %u)\n",
                                   m_id, unsigned(GetLastError()));
            return false;
        }
        if (!m_protocol.empty()) {
            // A line break would end this header and begin another, so such a protocol fails the
            // opening.
            if (m_protocol.find_first_of("\r\n") != std::string::npos) {
                g_OutputChannel.Printf("Socket(%d): Error add request headers (error code %u)\n", m_id, 87u);
                return false;
            }
            const std::wstring header = L"Sec-WebSocket-Protocol: " + WideText_FromUtf8(m_protocol);
            // A length of -1 tells WinHTTP to measure the zero-terminated string itself.
            if (!g_http.AddRequestHeaders(m_request, header.c_str(), DWORD(-1L), WINHTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
                g_OutputChannel.Printf("Socket(%d): Error add request headers (error code %u)\n", m_id,
                                       unsigned(GetLastError()));
                return false;
            }
        }
        // The network calls below can block for long, so they run without the handle lock on a
        // copy of the handle. Stop can then take the lock and close the request under them;
        // holding it here would make Stop wait for the network.
        HINTERNET request = m_request;
        handles.unlock();
        if (!g_http.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) ||
            !g_http.ReceiveResponse(request, nullptr)) {
            g_OutputChannel.Printf("Socket(%d): WebSocket connection failed (error code %u)\n", m_id,
                                   unsigned(GetLastError()));
            return false;
        }
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!g_http.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
            g_OutputChannel.Printf("Socket(%d): Error getting response status code (error code %u)\n", m_id,
                                   unsigned(GetLastError()));
            return false;
        }
        // Only 101, Switching Protocols, accepts the upgrade. For any other code the response body
        // is logged, as it may tell why the server refused.
        if (code != 101) {
            g_OutputChannel.Printf("Socket(%d): Bad HTTP response code from server (%u)\n", m_id, unsigned(code));
            std::string body;
            std::vector<char> chunk(4096);
            DWORD got = 0;
            // The size is tested before each read, so the body can pass the limit by one chunk: at
            // most 65535 + 4096 = 69631 bytes.
            while (body.size() < 65536 && !m_stop.load() &&
                   g_http.ReadData(request, chunk.data(), DWORD(chunk.size()), &got) && got > 0)
                body.append(chunk.data(), got);
            size_t pos = 0;
            while (pos < body.size()) {
                size_t stop = body.find('\n', pos);
                if (stop == std::string::npos) stop = body.size();
                std::string line = body.substr(pos, stop - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                g_OutputChannel.Printf("Socket(%d): %s\n", m_id, line.c_str());
                // Steps over the line feed. For "a\nb" the first pass has stop 1 and pos 2; the
                // second finds no line feed, takes stop 3 and sets pos 4, which ends the loop.
                pos = stop + 1;
            }
            return false;
        }
        handles.lock();
        // Stop may have closed and cleared m_request while the lock was released, so the flag is
        // checked again before the member is used.
        if (m_stop.load()) return false;
        m_websocket = g_http.CompleteUpgrade(m_request, 0);
        if (!m_websocket) {
            g_OutputChannel.Printf("Socket(%d): WebSocket upgrade failed (error code %u)\n", m_id,
                                   unsigned(GetLastError()));
            return false;
        }
        // The WebSocket handle stands on its own after the upgrade, and the request is no longer
        // needed.
        g_http.CloseHandle(m_request);
        m_request = nullptr;
        return true;
    }

    void Run() {
        if (!Open()) {
            SetStatus(2);
            return;
        }
        g_OutputChannel.Printf("Socket(%d): WebSocket connection established\n", m_id);
        // Send accepts messages from here on. Any queued before the writer thread starts are not
        // missed, because WriteLoop tests the queue before it sleeps.
        SetStatus(1);
        std::shared_ptr<WinHttpConnection> self = shared_from_this();
        std::thread([self] { self->WriteLoop(); }).detach();
        HINTERNET websocket;
        {
            std::lock_guard<std::mutex> lock(m_handleLock);
            // If Stop has already cleared the handle this reads null, but m_stop was set earlier
            // still, so the loop below does not run.
            websocket = m_websocket;
        }
        std::vector<uint8_t> message;
        std::vector<uint8_t> chunk(65536);
        while (!m_stop.load()) {
            DWORD got = 0;
            WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
            const DWORD r = g_http.WsReceive(websocket, chunk.data(), DWORD(chunk.size()), &got, &type);
            // Closing the handle in Stop can also make the receive fail; that is an expected end,
            // so a loss is reported only when no stop was requested.
            if (r != NO_ERROR || type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
                if (!m_stop.load()) LostConnection();
                return;
            }
            if (message.size() + got > size_t(kNetScriptSizeLimit)) {
                message.clear();
                continue;
            }
            message.insert(message.end(), chunk.begin(), chunk.begin() + got);
            // Fragment types mean that more follows, and the final piece carries one of these two
            // message types. A 150000-byte message needs at least three receives of up to 65536
            // bytes, and is queued only with the last.
            if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE ||
                type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
                std::lock_guard<std::mutex> lock(m_ioLock);
                m_in.push_back(Message{std::move(message), type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE});
                message = std::vector<uint8_t>();
            }
        }
    }

    // The single sender, which keeps messages in the order they were queued.
    void WriteLoop() {
        for (;;) {
            Message m;
            {
                std::unique_lock<std::mutex> lock(m_ioLock);
                m_sendReady.wait(lock, [&] { return m_stop.load() || !m_out.empty(); });
                if (m_stop.load()) return;
                // The message is moved out so that the lock is free during the send; otherwise the
                // caller's Send and Receive would wait for the network.
                m = std::move(m_out.front());
                m_out.pop_front();
            }
            const DWORD r = g_http.WsSend(
                m_websocket,
                m.text ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                m.bytes.empty() ? nullptr : m.bytes.data(), DWORD(m.bytes.size()));
            // A message that failed is dropped, not retried. The closed flag is left to the
            // receive loop, which is the one that detects a lost connection.
            if (r != NO_ERROR) {
                g_OutputChannel.Printf("WinHttpWebSocketSend: %u\n", unsigned(r));
                if (m_stop.load()) return;
            }
        }
    }

    // Leaves the status at 1: after a loss Send is refused because of m_closed, which is not
    // reset.
    void LostConnection() {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_closed) return;
        g_OutputChannel.Printf("Socket(%d) - Lost connection to %s\n", m_id, m_url.host.c_str());
        m_closed = true;
    }

    const int32_t m_id;
    const WebSocketUrl m_url;
    const std::string m_protocol;
    const int32_t m_timeoutMs;
    std::mutex m_stateLock;
    std::condition_variable m_changed;
    // 0 while opening, 1 once open, 2 when the opening failed; guarded by m_stateLock.
    int32_t m_status = 0;
    // Guards both queues, m_current and m_closed.
    std::mutex m_ioLock;
    std::condition_variable m_sendReady;
    std::deque<Message> m_in;
    std::deque<Message> m_out;
    Message m_current;
    bool m_closed = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_handleLock;
    HINTERNET m_session = nullptr;
    HINTERNET m_connection = nullptr;
    HINTERNET m_request = nullptr;
    HINTERNET m_websocket = nullptr;
};

class WinHttpWebSocket final : public WebSocketTransport {
public:
    WinHttpWebSocket(int32_t socketId, const WebSocketUrl& url, const std::string& protocol)
        : m_c(std::make_shared<WinHttpConnection>(socketId, url, protocol)) {
        m_c->Start();
    }
    // Does not wait for the threads: the connection object is freed when the last of them drops
    // its reference.
    ~WinHttpWebSocket() override { m_c->Stop(); }
    int32_t Status() override { return m_c->Status(); }
    int32_t Wait(int32_t ms) override { return m_c->Wait(ms); }
    bool Send(const uint8_t* data, int64_t length, bool text) override { return m_c->Send(data, length, text); }
    bool Receive(const uint8_t** data, int64_t* length, bool* text) override {
        return m_c->Receive(data, length, text);
    }
    bool IsClosed() override { return m_c->IsClosed(); }

private:
    std::shared_ptr<WinHttpConnection> m_c;
};

}  // namespace

// Returns a transport even when WinHTTP cannot be loaded or the host is unreachable; the caller
// learns of it through status 2.
std::unique_ptr<WebSocketTransport> WebSocketTransport_Create(int32_t socketId, const WebSocketUrl& url,
                                                              const std::string& protocol) {
    return std::make_unique<WinHttpWebSocket>(socketId, url, protocol);
}

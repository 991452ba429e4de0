// The test host's WebSocket client transport: a thread per connection over
// the host's sockets, TLS through OpenSSL (certificate and host-name checks
// on), the opening handshake and the frame codec of WebSocket.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/DebugOutput.h"
#include "core/Hash.h"
#include "network/Network.h"
#include "network/WebSocket.h"
#include "network/host/TlsLibrary.h"

namespace {

// Checked after each chunk while the end of the headers is still missing, so the buffer can pass
// it by at most one chunk.
constexpr size_t kResponseHeaderLimit = 16384;
// Limits how much of a refusing server's reply is read and printed.
constexpr size_t kRefusalBodyLimit = 65536;

// One whole message, without framing, as it waits in either queue.
struct Message {
    std::vector<uint8_t> bytes;
    bool text;
};

// The test-only extra root certificate: tests point this setting at their
// own CA. Game files and scripts cannot set the process environment.
const char* TestCaFile() {
    const char* path = std::getenv("VORREL_TEST_CA_FILE");
    // A variable that is set but empty counts as not set.
    return path && *path ? path : nullptr;
}

// Decides how StartTls checks the certificate: against an address or against a host name. IPv6
// text is expected without brackets, as inet_pton rejects them.
bool IsIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 || inet_pton(AF_INET, host.c_str(), &a4) == 1;
}

// One connection and the thread that runs it. The I/O thread does the connecting, reading,
// decoding and writing; the caller's side only touches the two queues and the status. m_stateLock
// guards m_status and m_ioLock guards the queues and m_closed. Send takes m_stateLock while
// holding m_ioLock, so taking them in the opposite order anywhere could deadlock.
class HostWebSocket final : public WebSocketTransport, private WebSocketDecodeSink {
public:
    HostWebSocket(int32_t socketId, const WebSocketUrl& url, const std::string& protocol)
        : m_id(socketId), m_url(url), m_protocol(protocol), m_timeoutMs(g_NetworkSettings.connectTimeoutMs) {
        // Started in the body, when all members are constructed, because Run uses them at once.
        // The timeout was copied beforehand, so later changes to the settings don't affect this
        // connection.
        m_thread = std::thread([this] { Run(); });
    }
    ~HostWebSocket() override {
        // The join has to come before the releases, since the thread uses the TLS objects and the
        // socket until it returns. Its waits for the peer's data are cut into short slices so that
        // it notices m_stop soon. The SSL object goes before its context, and the socket last.
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_ssl) m_tls->SSL_free(m_ssl);
        if (m_ctx) m_tls->SSL_CTX_free(m_ctx);
        if (m_fd >= 0) close(m_fd);
    }

    int32_t Status() override {
        std::lock_guard<std::mutex> lock(m_stateLock);
        return m_status;
    }
    // Returns as soon as the attempt has succeeded or failed, or after `ms` with 0 if it is still
    // running. A negative `ms` waits without limit.
    int32_t Wait(int32_t ms) override {
        std::unique_lock<std::mutex> lock(m_stateLock);
        if (ms < 0) m_changed.wait(lock, [&] { return m_status != 0; });
        else m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_status != 0; });
        return m_status;
    }
    // Only queues a copy, so true means accepted and not delivered; the I/O thread sends it on its
    // next round. Before the connection is up, or after it failed, the message is refused.
    bool Send(const uint8_t* data, int64_t length, bool text) override {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_closed) {
            g_OutputChannel.Printf("Attempted to send packet on closed WebSocket\n");
            return false;
        }
        if (Status() != 1) return false;
        m_out.push_back(Message{std::vector<uint8_t>(data, data + length), text});
        return true;
    }
    bool Receive(const uint8_t** data, int64_t* length, bool* text) override {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_in.empty()) return false;
        // Moving the message into m_current keeps its bytes alive after it leaves the queue. The
        // pointer handed out is therefore valid only until the next successful Receive or the end
        // of this object. Messages that arrived before a lost connection can still be fetched, as
        // m_closed isn't looked at.
        m_current = std::move(m_in.front());
        m_in.pop_front();
        *data = m_current.bytes.data();
        *length = int64_t(m_current.bytes.size());
        *text = m_current.text;
        return true;
    }
    // Tells of a connection that was up and then lost. An attempt that never succeeded shows as
    // status 2 instead.
    bool IsClosed() override {
        std::lock_guard<std::mutex> lock(m_ioLock);
        return m_closed;
    }

private:
    // The lock is released before the wake-up, so a thread in Wait doesn't wake only to block on
    // it again.
    void SetStatus(int32_t status) {
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_status = status;
        }
        m_changed.notify_all();
    }
    void Fail() { SetStatus(2); }

    // 1 read n bytes, 0 the peer closed or failed, -1 nothing yet.
    int64_t ReadSome(uint8_t* out, size_t size) {
        if (m_ssl) {
            const int n = m_tls->SSL_read(m_ssl, out, int(size));
            if (n > 0) return n;
            const int e = m_tls->SSL_get_error(m_ssl, n);
            // TLS may need to read or write its own records before it has data to give, so both
            // cases mean "try later" and not an error.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
            // When the socket's read timeout expires, it can surface as a system error with
            // EAGAIN; that is an idle connection, not a lost one.
            if (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
            return 0;
        }
        const ssize_t n = recv(m_fd, out, size, 0);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
        return 0;
    }
    // Loops until everything is written, since both paths may take only part. Runs on the I/O
    // thread alone, so two frames can never mix on the wire.
    bool WriteAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (m_ssl) {
                const int n = m_tls->SSL_write(m_ssl, data, int(size));
                if (n <= 0) {
                    const int e = m_tls->SSL_get_error(m_ssl, n);
                    // The retry passes the same pointer and size, as OpenSSL demands after an
                    // unfinished write.
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
                    return false;
                }
                data += n;
                size -= size_t(n);
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
                // SIGPIPE.
                const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return false;
                }
                data += n;
                size -= size_t(n);
            }
        }
        return true;
    }
    // Sets how long one read may block: 50 becomes 0 seconds and 50000 microseconds. The reading
    // loops depend on it to get back to their m_stop and deadline checks.
    void SetReadTimeout(int32_t ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    bool ConnectTcp() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // Pins localhost to IPv4 for the lookup only; the Host header and the certificate check
        // still use the name from the URL.
        const std::string host = m_url.host == "localhost" ? "127.0.0.1" : m_url.host;
        if (getaddrinfo(host.c_str(), std::to_string(m_url.port).c_str(), &hints, &list) != 0 || !list) {
            g_OutputChannel.Printf("Socket(%d): Error opening WebSocket connection (cannot resolve %s)\n", m_id,
                                   m_url.host.c_str());
            return false;
        }
        bool ok = false;
        // Tries the resolved addresses in order until one connects. m_timeoutMs applies to each
        // address anew, so a host with several dead addresses can take several times as long.
        for (addrinfo* a = list; a && !ok && !m_stop.load(); a = a->ai_next) {
            m_fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (m_fd < 0) continue;
            const int flags = fcntl(m_fd, F_GETFL, 0);
            // Non-blocking only for the connect, so that the wait can be sliced and stopped.
            fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
            int r = connect(m_fd, a->ai_addr, a->ai_addrlen);
            if (r != 0 && errno == EINPROGRESS) {
                // Waits in slices of 50 ms: a limit of 120 allows three (0, 50, 100) and gives up
                // at 150. If time runs out, r keeps the -1 from connect and the address counts as
                // failed.
                pollfd p{m_fd, POLLOUT, 0};
                int waited = 0;
                int ready = 0;
                while (!m_stop.load() && waited < m_timeoutMs && (ready = poll(&p, 1, 50)) == 0) waited += 50;
                if (ready == 1) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    // The poll also wakes for a refused connection, so the outcome is read from
                    // SO_ERROR.
                    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    r = err == 0 ? 0 : -1;
                }
            }
            if (r == 0) {
                // Back to blocking mode, because from here on the reads rely on the receive
                // timeout.
                fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
                int one = 1;
                // Small frames go out at once instead of being held back to be joined with later
                // ones.
                setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ok = true;
            } else {
                close(m_fd);
                // Reset so that the destructor doesn't close a number that may by then belong to
                // another socket.
                m_fd = -1;
            }
        }
        freeaddrinfo(list);
        if (!ok)
            g_OutputChannel.Printf("Socket(%d): WebSocket connection failed (cannot connect to %s:%u)\n", m_id,
                                   m_url.host.c_str(), unsigned(m_url.port));
        return ok;
    }

    // Builds the context and session, then runs the TLS handshake over the connected socket. On
    // failure m_ctx and m_ssl stay set, and the destructor frees them.
    bool StartTls() {
        m_ctx = m_tls->SSL_CTX_new(m_tls->TLS_client_method());
        if (!m_ctx) return false;
        m_tls->SSL_CTX_ctrl(m_ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        m_tls->SSL_CTX_set_default_verify_paths(m_ctx);
        // Adds to the system's roots and doesn't replace them.
        if (const char* ca = TestCaFile()) m_tls->SSL_CTX_load_verify_locations(m_ctx, ca, nullptr);
        // With this mode a client handshake fails if the certificate chain can't be verified. The
        // name or address set below is part of the same check, so it has to be in place before
        // SSL_connect.
        m_tls->SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_ssl = m_tls->SSL_new(m_ctx);
        if (!m_ssl) return false;
        if (IsIpLiteral(m_url.host)) {
            m_tls->X509_VERIFY_PARAM_set1_ip_asc(m_tls->SSL_get0_param(m_ssl), m_url.host.c_str());
        } else {
            // Server name indication lets a server with several sites choose its certificate. It
            // is sent only for names, because the extension doesn't allow IP addresses.
            m_tls->SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                            const_cast<char*>(m_url.host.c_str()));
            m_tls->SSL_set1_host(m_ssl, m_url.host.c_str());
        }
        m_tls->SSL_set_fd(m_ssl, m_fd);
        // The short timeout makes SSL_connect return about every 50 ms while the peer is silent,
        // so the loop can look at m_stop and the deadline.
        SetReadTimeout(50);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
        int r;
        for (;;) {
            r = m_tls->SSL_connect(m_ssl);
            if (r == 1) break;
            const int e = m_tls->SSL_get_error(m_ssl, r);
            const bool again = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                               (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
            // Tested after the attempt, so at least one is made even with a timeout of 0.
            if (!again || m_stop.load() || std::chrono::steady_clock::now() > deadline) break;
        }
        if (r != 1) {
            // A rejected certificate has its own text here; other failures leave X509_V_OK and get
            // the general wording.
            const long verify = m_tls->SSL_get_verify_result(m_ssl);
            g_OutputChannel.Printf(
                "Socket(%d): WebSocket connection failed (TLS: %s)\n", m_id,
                verify != X509_V_OK ? m_tls->X509_verify_cert_error_string(verify) : "handshake failed");
            return false;
        }
        return true;
    }

    // Sends the HTTP upgrade request and checks the answer. On success `rest` receives the bytes
    // that came after the headers, which already belong to the frame stream.
    bool Handshake(std::vector<uint8_t>& rest) {
        // The text is copied into a header line as it stands, so a line break in it would end that
        // line and start another header.
        for (char c : m_protocol) {
            if (c == '\r' || c == '\n') {
                g_OutputChannel.Printf("Socket(%d): Error add request headers (the protocol text holds a line break)\n",
                                       m_id);
                return false;
            }
        }
        // A new random key for each connection; its 16 bytes become 24 Base64 characters, which
        // fit in key with the terminator.
        uint8_t nonce[16];
        m_tls->RAND_bytes(nonce, sizeof nonce);
        char key[32];
        Base64_Encode(nonce, sizeof nonce, key, sizeof key);
        // The brackets keep the colons of an IPv6 address apart from the port: ::1 and 8080 give
        // [::1]:8080.
        const std::string hostHeader =
            (m_url.ipv6Literal ? "[" + m_url.host + "]" : m_url.host) + ":" + std::to_string(m_url.port);
        std::string request =
            "GET " + m_url.path + " HTTP/1.1\r\nHost: " + hostHeader +
            "\r\nUser-Agent: Vorrel\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
            "\r\nSec-WebSocket-Version: 13\r\n";
        if (!m_protocol.empty()) request += "Sec-WebSocket-Protocol: " + m_protocol + "\r\n";
        request += "\r\n";
        if (!WriteAll(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
            g_OutputChannel.Printf("Socket(%d): WebSocket connection failed (the request could not be sent)\n", m_id);
            return false;
        }
        std::string response;
        uint8_t chunk[4096];
        size_t headerEnd = std::string::npos;
        SetReadTimeout(50);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
        while (headerEnd == std::string::npos) {
            if (m_stop.load()) return false;
            const int64_t n = ReadSome(chunk, sizeof chunk);
            // A read that timed out is repeated until the deadline; after that it falls through
            // and is treated like a closed connection.
            if (n < 0 && std::chrono::steady_clock::now() <= deadline) continue;
            if (n <= 0) {
                g_OutputChannel.Printf("Socket(%d): Bad response (no answer to the upgrade request)\n", m_id);
                return false;
            }
            response.append(reinterpret_cast<const char*>(chunk), size_t(n));
            // Searches the whole text again, so a blank line split between two chunks is still
            // found.
            headerEnd = response.find("\r\n\r\n");
            if (headerEnd == std::string::npos && response.size() > kResponseHeaderLimit) {
                g_OutputChannel.Printf("Socket(%d): Bad response (header too long)\n", m_id);
                return false;
            }
        }
        const std::string head = response.substr(0, headerEnd);
        // Skips the 4 bytes of the blank line. Anything left is either the start of a refusal page
        // or the first frames.
        std::string body = response.substr(headerEnd + 4);
        unsigned code = 0;
        // The version numbers are parsed but not stored, so a good line such as "HTTP/1.1 101
        // Switching Protocols" counts as 1 match and sets code to 101.
        if (std::sscanf(head.c_str(), "HTTP/%*u.%*u %u", &code) != 1) {
            g_OutputChannel.Printf("Socket(%d): Error getting response status code (error code 0)\n", m_id);
            return false;
        }
        if (code != 101) {
            g_OutputChannel.Printf("Socket(%d): Bad HTTP response code from server (%u)\n", m_id, code);
            // An idle server gets one second to finish its explanation, which is then printed for
            // the developer.
            const auto bodyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
            while (body.size() < kRefusalBodyLimit && !m_stop.load()) {
                const int64_t n = ReadSome(chunk, sizeof chunk);
                if (n < 0 && std::chrono::steady_clock::now() <= bodyDeadline) continue;
                if (n <= 0) break;
                body.append(reinterpret_cast<const char*>(chunk), size_t(n));
            }
            if (body.size() > kRefusalBodyLimit) body.resize(kRefusalBodyLimit);
            size_t pos = 0;
            // Prints line by line, with or without a carriage return: "a\r\nb" gives "a" and then
            // "b", whose end is the end of the text.
            while (pos < body.size()) {
                size_t stop = body.find('\n', pos);
                if (stop == std::string::npos) stop = body.size();
                std::string line = body.substr(pos, stop - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                g_OutputChannel.Printf("Socket(%d): %s\n", m_id, line.c_str());
                pos = stop + 1;
            }
            return false;
        }
        // The server must prove it read our key.
        const std::string expected = WebSocket_AcceptValue(key);
        bool accepted = false;
        size_t pos = 0;
        while (pos < head.size()) {
            size_t stop = head.find("\r\n", pos);
            if (stop == std::string::npos) stop = head.size();
            const std::string line = head.substr(pos, stop - pos);
            const size_t colon = line.find(':');
            // Header names ignore case. The comparison covers only `colon` characters, so a
            // shorter name such as "Sec" would match as a prefix; requiring 20, the length of the
            // full name, rules that out.
            if (colon != std::string::npos && strncasecmp(line.c_str(), "Sec-WebSocket-Accept", colon) == 0 &&
                colon == 20) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
                // Compared exactly, since Base64 is case-sensitive. If the header occurs twice,
                // the last one decides.
                accepted = value == expected;
            }
            pos = stop + 2;
        }
        if (!accepted) {
            g_OutputChannel.Printf("Socket(%d): WebSocket upgrade failed (error code 0)\n", m_id);
            return false;
        }
        rest.assign(body.begin(), body.end());
        return true;
    }

    // The body of the I/O thread: connect, then alternate between sending what is queued and
    // reading what has arrived, until stopped or disconnected.
    void Run() {
        std::string error;
        m_tls = TlsLibrary_Get(&error);
        // Needed even for an unencrypted connection, because the handshake key and the frame masks
        // come from RAND_bytes.
        if (!m_tls) {
            g_OutputChannel.Printf("Socket(%d): WebSocket connection failed (%s)\n", m_id, error.c_str());
            Fail();
            return;
        }
        std::vector<uint8_t> rest;
        // The order matters: TLS runs over the connected socket, and the upgrade request has to
        // travel inside TLS. The first step that fails skips the others.
        if (!ConnectTcp() || (m_url.secure && !StartTls()) || !Handshake(rest)) {
            Fail();
            return;
        }
        g_OutputChannel.Printf("Socket(%d): WebSocket connection established\n", m_id);
        SetStatus(1);
        // Sending and reading share this thread, so a queued message may wait for a read to time
        // out; 5 ms keeps that delay small.
        SetReadTimeout(5);
        // The server may send frames right behind its headers. They go to the decoder before any
        // later bytes, or the stream would start in the middle of a frame.
        if (!rest.empty()) m_decoder.Feed(rest.data(), rest.size(), kNetScriptSizeLimit, *this);
        std::vector<uint8_t> chunk(65536);
        while (!m_stop.load()) {
            std::deque<Message> out;
            {
                std::lock_guard<std::mutex> lock(m_ioLock);
                // Takes the whole queue in one step so that the lock isn't held during network
                // writes, which would block Send and Receive.
                out.swap(m_out);
                if (m_closed && out.empty()) break;
            }
            for (Message& m : out) {
                // The WebSocket protocol requires client frames to be masked, each with a fresh
                // unpredictable mask.
                uint8_t mask[4];
                m_tls->RAND_bytes(mask, 4);
                std::vector<uint8_t> frame;
                WebSocket_AppendFrame(frame, m.text ? WsOp_Text : WsOp_Binary, m.bytes.data(), m.bytes.size(), mask);
                if (!WriteAll(frame.data(), frame.size())) {
                    LostConnection();
                    return;
                }
            }
            const int64_t n = ReadSome(chunk.data(), chunk.size());
            if (n == 0) {
                LostConnection();
                return;
            }
            if (n < 0) continue;
            // Calls back into the sink methods below on this thread. m_ioLock must not be held
            // here, because OnMessage takes it and it isn't recursive.
            const WsDecodeResult r = m_decoder.Feed(chunk.data(), size_t(n), kNetScriptSizeLimit, *this);
            if (r == WsDecodeResult::Closed || r == WsDecodeResult::Failed) {
                LostConnection();
                return;
            }
        }
    }

    // Marks the connection closed and logs it once. m_status stays 1, so callers learn of the loss
    // through IsClosed or a refused Send.
    void LostConnection() {
        std::lock_guard<std::mutex> lock(m_ioLock);
        if (m_closed) return;
        g_OutputChannel.Printf("Socket(%d) - Lost connection to %s\n", m_id, m_url.host.c_str());
        m_closed = true;
    }

    // Decoder sink (I/O thread).
    bool OnMessage(const uint8_t* data, int64_t length, bool text) override {
        std::lock_guard<std::mutex> lock(m_ioLock);
        m_in.push_back(Message{std::vector<uint8_t>(data, data + length), text});
        return true;
    }
    // Answers at once from the I/O thread, ahead of messages still in m_out, and returns the
    // ping's payload unchanged as the protocol asks.
    void OnPing(const uint8_t* payload, int64_t length) override {
        uint8_t mask[4];
        m_tls->RAND_bytes(mask, 4);
        std::vector<uint8_t> frame;
        WebSocket_AppendFrame(frame, WsOp_Pong, payload, size_t(length), mask);
        WriteAll(frame.data(), frame.size());
    }
    void OnClose(int32_t code) override {
        uint8_t mask[4];
        m_tls->RAND_bytes(mask, 4);
        // The code goes out high byte first: 1000 is 0x03E8 and becomes 0x03, 0xE8. A negative
        // code sends a close frame with an empty body.
        uint8_t body[2] = {uint8_t(code >> 8), uint8_t(code)};
        std::vector<uint8_t> frame;
        WebSocket_AppendFrame(frame, WsOp_Close, body, code < 0 ? 0 : 2, mask);
        WriteAll(frame.data(), frame.size());
    }
    void OnUnknownOpcode(int32_t opcode, uint8_t first, int64_t remaining) override {
        g_OutputChannel.Printf("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id, opcode,
                               unsigned(first), int32_t(remaining));
    }
    void OnOversize(int64_t length) override {
        g_OutputChannel.Printf(
            "WARNING: Discarding %lld byte message on socket %d - use network_set_config() to increase message size "
            "limit\n",
            static_cast<long long>(length), m_id);
    }

    const int32_t m_id;
    const WebSocketUrl m_url;
    const std::string m_protocol;
    const int32_t m_timeoutMs;
    std::mutex m_stateLock;
    std::condition_variable m_changed;
    // 0 while connecting, 1 once the upgrade is accepted, 2 if the attempt failed. It is set once
    // and doesn't change afterwards.
    int32_t m_status = 0;
    std::mutex m_ioLock;
    std::deque<Message> m_in;
    std::deque<Message> m_out;
    Message m_current;
    bool m_closed = false;
    // Atomic because the destructor sets it without a lock while the I/O thread reads it.
    std::atomic<bool> m_stop{false};
    // Keeps unfinished frames between calls to Feed, and like the socket and TLS members below is
    // used only by the I/O thread until the join.
    WebSocketFrameDecoder m_decoder;
    int m_fd = -1;
    const TlsLibrary* m_tls = nullptr;  // set as the I/O thread starts
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<WebSocketTransport> WebSocketTransport_Create(int32_t socketId, const WebSocketUrl& url,
                                                              const std::string& protocol) {
    // Returns before the connection is made; the new object copies the URL and protocol, so the
    // caller's strings needn't outlive this call. Status or Wait reports the result.
    return std::make_unique<HostWebSocket>(socketId, url, protocol);
}

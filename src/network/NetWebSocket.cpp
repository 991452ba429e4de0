// WebSocket on the socket objects: the server's answer to the opening
// request, frame decoding on accepted connections, whole-message sends and
// the client transport's life.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/AsciiCase.h"
#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"

namespace {

// An opening request longer than this up to its blank line is refused.
constexpr size_t kUpgradeRequestLimit = 16384;
// Header lines shown when an upgrade fails.
constexpr int32_t kUpgradeLogHeaders = 24;
constexpr size_t kUpgradeLogLine = 200;

// A header text (which may hold a zero byte) against a name.
bool EqualNoCase(const std::string& a, const char* b) {
    // The sizes are compared first because the text comparison stops at a zero byte. "Upgrade"
    // followed by a zero and "x" has size 9, not 7, and is refused.
    return a.size() == std::strlen(b) && Ascii_EqualNoCase(a.c_str(), b);
}

std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// True when the comma-separated list holds the token (any case).
bool HasToken(const std::string& list, const char* token) {
    // Cuts at commas and trims each piece. For "keep-alive, Upgrade" the comma is at 10, the next
    // piece starts at 11 and is " Upgrade", which matches once trimmed.
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = list.find(',', pos);
        const std::string item = Trim(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (EqualNoCase(item, token)) return true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return false;
}

// Accepts CR LF, a lone LF or a lone CR as a line end. A blank line gives an empty entry, while an
// end at the very end of the text adds none: "a\r\n\r\n" gives "a" and "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t stop = text.find_first_of("\r\n", pos);
        if (stop == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, stop - pos));
        pos = stop + 1;
        if (text[stop] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

// Where the header block ends (just past its blank line), or npos.
size_t HeaderEnd(const std::string& text) {
    const size_t crlf = text.find("\r\n\r\n");
    const size_t lf = text.find("\n\n");
    size_t best = std::string::npos;
    if (crlf != std::string::npos) best = crlf + 4;
    // The ends are compared, not the starts, so the earlier blank line wins when a request mixes
    // both styles. A CR LF pair found at 50 ends at 54; an LF pair at 40 ends at 42 and is taken.
    if (lf != std::string::npos && (best == std::string::npos || lf + 2 < best)) best = lf + 2;
    return best;
}

std::string Printable(const std::string& text) {
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and would
    // count as control characters. Line breaks become '?', so one header stays on one log line.
    for (char c : text.substr(0, kUpgradeLogLine)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
}

void LogRequest(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    g_OutputChannel.Printf("Request line: %s\n", Printable(lines[0]).c_str());
    int32_t shown = 0;
    for (size_t i = 1; i < lines.size() && shown < kUpgradeLogHeaders; ++i) {
        if (lines[i].empty()) break;
        const size_t colon = lines[i].find(':');
        const std::string name = Trim(lines[i].substr(0, colon));
        // These headers carry credentials, so the log gets their names without the values.
        const bool secret = EqualNoCase(name, "Cookie") || EqualNoCase(name, "Authorization") ||
                            EqualNoCase(name, "Proxy-Authorization");
        if (secret || colon == std::string::npos) {
            g_OutputChannel.Printf("  %s: (left out)\n", Printable(name).c_str());
        } else {
            g_OutputChannel.Printf("  %s\n", Printable(lines[i]).c_str());
        }
        ++shown;
    }
}

// Carries what the decoder finds in a connection's bytes to the server and answers control frames.
// It lives for a single ReceiveWebSocketBytes call and owns neither the socket nor the server.
class ServerFrameSink : public WebSocketDecodeSink {
public:
    ServerFrameSink(CNetSocket* s, CNetServer* server) : m_socket(s), m_server(server) {}
    // One WebSocket message may hold several engine messages, and UnpackLKS hands them on one by
    // one. Returning false tells the decoder to stop, because the server has freed the socket that
    // the decoder belongs to.
    bool OnMessage(const uint8_t* data, int64_t length, bool text) override {
        const int32_t id = m_socket->id;
        const int32_t type = text ? 2 : 1;
        CNetSocket* s = m_socket;
        CNetServer* server = m_server;
        const bool alive = s->UnpackLKS(
            data, length, [&](const uint8_t* m, int32_t len) { return server->OnReceive(s, m, len, type); });
        (void)id;
        freed = !alive;
        return alive;
    }
    // The pong carries the ping's payload back, as the protocol asks. It goes through SendBytes
    // and so lines up behind frames still in the queue.
    void OnPing(const uint8_t* payload, int64_t length) override {
        std::vector<uint8_t> frame;
        WebSocket_AppendFrame(frame, WsOp_Pong, payload, size_t(length));
        m_socket->SendBytes(frame.data(), int64_t(frame.size()));
    }
    void OnClose(int32_t code) override {
        if (code < 0) g_OutputChannel.Printf("Socket(%d): Connection closed, no error.\n", m_socket->id);
        else g_OutputChannel.Printf("Socket(%d): Connection closed, error code %d.\n", m_socket->id, code);
        // The closing handshake: the peer's code goes back to it.
        uint8_t body[2] = {uint8_t(code >> 8), uint8_t(code)};
        std::vector<uint8_t> frame;
        // A negative code means that the peer gave none, and the answer then has an empty body.
        // Otherwise the code goes high byte first: 1000 is 0x03E8 and is sent as 0x03, 0xE8.
        WebSocket_AppendFrame(frame, WsOp_Close, body, code < 0 ? 0 : 2);
        m_socket->SendBytes(frame.data(), int64_t(frame.size()));
    }
    void OnUnknownOpcode(int32_t opcode, uint8_t first, int64_t remaining) override {
        g_OutputChannel.Printf("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_socket->id,
                               opcode, unsigned(first), int32_t(remaining));
    }
    void OnOversize(int64_t length) override {
        g_OutputChannel.Printf(
            "WARNING: Discarding %lld byte message on socket %d - use network_set_config() to increase message size "
            "limit\n",
            static_cast<long long>(length), m_socket->id);
    }
    bool freed = false;

private:
    CNetSocket* m_socket;
    CNetServer* m_server;
};

}  // namespace

// Returns 1 to go on, 0 when the caller should end the connection and 2 when the socket has
// already been freed.
int32_t CNetSocket::ReceiveWebSocketBytes(CNetServer* server, const uint8_t* data, int64_t length) {
    ServerFrameSink sink(this, server);
    // The decoder belongs to the socket and outlasts this call, so a frame cut between two reads
    // can be finished by the next one.
    const WsDecodeResult r = wsDecoder.Feed(data, size_t(length), sizeLimit, sink);
    // The sink stopped the decoder because the socket is gone, so this return must not touch a
    // member.
    if (r == WsDecodeResult::Stopped) return 2;
    if (r == WsDecodeResult::Closed) {
        // The closing handshake is answered; the server ends the TCP
        // connection first, as WebSocket servers should.
        FlushSendQueue();
        return 0;
    }
    if (r == WsDecodeResult::Failed) {
        g_OutputChannel.Printf("Socket(%d): Malformed WebSocket frame, closing the connection.\n", id);
        return 0;
    }
    return 1;
}

// Sends one whole message and returns the payload length, or -1. A client hands the bytes to its
// transport, which does the framing; an accepted connection encodes the frame here and sends it
// through SendBytes.
int64_t CNetSocket::Send(const uint8_t* data, int32_t length, bool addHeader, bool text) {
    if (length < 0) return -1;
    if (!acceptingServer && !transport) return -1;
    std::vector<uint8_t> block;
    const uint8_t* bytes = data;
    size_t size = size_t(length);
    if (addHeader) {
        // Header and payload are joined first so that they travel in one WebSocket message.
        block.resize(size_t(kNetHeaderSize) + size);
        NetWrite32(block.data(), kNetFramingMagic);
        NetWrite32(block.data() + 4, kNetHeaderSize);
        NetWrite32(block.data() + 8, uint32_t(length));
        if (size) std::memcpy(block.data() + kNetHeaderSize, data, size);
        bytes = block.data();
        size = block.size();
    }
    // The result leaves the header out, so the caller can compare it with the length it passed in.
    if (transport) return transport->Send(bytes, int64_t(size), text) ? length : -1;
    size_t room = m_sendBuffer.size();
    // room goes in as the buffer's size and comes back as the frame's size, also when the buffer
    // was too small. The second try then fits. The buffer keeps its largest size, so room, not the
    // buffer's size, tells how much to send.
    if (!WebSocket_EncodeFrame(m_sendBuffer.data(), &room, bytes, size, text)) {
        m_sendBuffer.resize(room);
        WebSocket_EncodeFrame(m_sendBuffer.data(), &room, bytes, size, text);
    }
    return SendBytes(m_sendBuffer.data(), int64_t(room)) == int64_t(room) ? length : -1;
}

void CNetSocket::OpenWebSocket() {
    // The old transport is dropped before the new one is made. The new one is still connecting on
    // return, and its progress is read through Status or Wait.
    transport.reset();
    if (!wsUrl) return;
    transport = WebSocketTransport_Create(id, *wsUrl, wsProtocol);
    transportConnecting = true;
}

void CNetSocket::CloseWebSocket() {
    transport.reset();
    transportConnecting = false;
}

// Gathers the opening request over as many calls as it takes, checks it and switches the
// connection to frames. True means that the socket lives on, also when more of the request is
// awaited; false means that it has been freed.
bool CNetServer::UpgradeWebSocket(CNetSocket* c, const uint8_t* request, int32_t length) {
    c->upgradeRequest.append(reinterpret_cast<const char*>(request), size_t(length));
    // A reference into the socket, so it must not be used after drop has run.
    const std::string& text = c->upgradeRequest;
    auto drop = [&] {
        c->upgradeRequest.clear();
        FreeSocket(c);
        return false;
    };
    // Checks as many bytes as have come, up to three. A lone "G" passes and waits for more, while
    // "PO" is refused at once.
    const size_t prefix = std::min<size_t>(text.size(), 3);
    if (text.compare(0, prefix, std::string("GET").substr(0, prefix)) != 0) {
        g_OutputChannel.Printf("Socket(%d): WS handshake failed (%s).\n", c->id, "first packet isn't a HTTP request");
        g_OutputChannel.Printf("Request data:");
        const size_t shown = std::min<size_t>(text.size(), 256);
        for (size_t i = 0; i < shown; ++i) {
            const uint8_t b = uint8_t(text[i]);
            if (b >= 0x20) g_OutputChannel.Printf(" %c", b);
            else g_OutputChannel.Printf(" %02x", b);
        }
        g_OutputChannel.Printf("\n");
        return drop();
    }
    const size_t headerEnd = HeaderEnd(text);
    if (headerEnd == std::string::npos) {
        if (text.size() <= kUpgradeRequestLimit) return true;  // the rest is still on its way
        g_OutputChannel.Printf("Socket(%d): WS handshake failed (%s).\n", c->id, "request too long");
        LogRequest(SplitLines(text.substr(0, kUpgradeLogLine * 4)));
        return drop();
    }
    if (headerEnd > kUpgradeRequestLimit) {
        g_OutputChannel.Printf("Socket(%d): WS handshake failed (%s).\n", c->id, "request too long");
        return drop();
    }
    const std::vector<std::string> lines = SplitLines(text.substr(0, headerEnd));
    bool haveUpgrade = false, haveConnection = false, haveKey = false;
    std::string key;
    const char* reason = nullptr;
    // Starts at 1 to pass over the request line, and stops at the first header that is wrong so
    // that its reason is the one logged.
    for (size_t i = 1; i < lines.size() && !reason; ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trim(lines[i].substr(0, colon));
        const std::string value = Trim(lines[i].substr(colon + 1));
        if (EqualNoCase(name, "Upgrade")) {
            if (!HasToken(value, "websocket")) reason = "'Upgrade' is not 'websocket'";
            haveUpgrade = true;
        } else if (EqualNoCase(name, "Connection")) {
            if (!HasToken(value, "Upgrade")) reason = "'Connection' does not contain 'Upgrade'";
            haveConnection = true;
        } else if (EqualNoCase(name, "Sec-WebSocket-Key")) {
            // If the key is sent twice the later one counts, and an empty one is treated as not
            // sent.
            key = value;
            haveKey = !key.empty();
        }
    }
    if (!reason && !haveKey) reason = "'Sec-WebSocket-Key' was not sent";
    if (!reason && !haveConnection) reason = "'Connection' was not sent";
    if (!reason && !haveUpgrade) reason = "'Upgrade' was not sent";
    if (reason) {
        g_OutputChannel.Printf("Socket(%d): WS handshake failed (%s).\n", c->id, reason);
        LogRequest(lines);
        return drop();
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        WebSocket_AcceptValue(key) + "\r\n\r\n";
    if (c->SendBytes(answer.data(), int64_t(answer.size())) != int64_t(answer.size())) return drop();
    g_OutputChannel.Printf("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", c->id);
    // Copied out before the clear below, which empties the string that text refers to.
    const std::string rest = text.substr(headerEnd);
    c->upgradeRequest.clear();
    c->upgradeRequest.shrink_to_fit();
    // A raw server reports the connection right away. Otherwise the engine handshake comes first:
    // the greeting sent here is what the client's ProcessLKSHandshake waits for in state 1.
    if (raw) {
        c->serverState = NetState_Connected;
        Network_PostSocketEvent(id, c->id, c->port, c->otherPort, c->addressText, true);
    } else {
        c->serverState = NetState_AwaitingReply;
        if (c->Send(reinterpret_cast<const uint8_t*>(kNetGreeting), kNetGreetingSize, false, false) < 0) return drop();
    }
    // Frames sent right behind the request.
    if (!rest.empty()) {
        // This runs after serverState has changed and the greeting is out, so the server handles
        // these messages in the new state.
        const int32_t r =
            c->ReceiveWebSocketBytes(this, reinterpret_cast<const uint8_t*>(rest.data()), int64_t(rest.size()));
        // The socket is already freed here, and drop would touch it again.
        if (r == 2) return false;
        if (r == 0) return drop();
    }
    return true;
}

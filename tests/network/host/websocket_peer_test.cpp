// WebSocket servers and clients of the engine against independent peers on
// loopback: Python's websockets client and server, and raw sockets that
// write hostile requests and frames by hand.
#include "../NetTestSupport.h"
#include "../PeerSupport.h"

#include <set>

using namespace nettest;

namespace {

// Adds an echo server to the fixture. A test calls EchoData while it pumps; `echoed` holds the
// address of each event already answered, because events stay in the list and every call walks all
// of them again.
class WebSocketPeers : public NetFixture {
protected:
    // Echoes every message a server connection receives, as it came.
    void EchoData() {
        // The pointers lead into `events`, so an entry of `echoed` means something only while that
        // vector neither reallocates nor is cleared and refilled. A moved event would count as new
        // and be sent twice.
        for (const NetAsyncEvent* e : OfType(events, NetEvent_Data)) {
            const int32_t id = int32_t(e->Number("id"));
            // The connection may have gone between the arrival of its data and this call, so the
            // index and the socket are both checked before use.
            if (echoed.count(e) || !Network_ValidIndex(id) || !g_NetSockets[id].socket) continue;
            echoed.insert(e);
            // The event's type goes back out with the message: 2 is sent as text, everything else
            // as binary.
            const bool text = e->Number("message_type") == 2;
            g_NetSockets[id].socket->Send(e->buffer.data(), int32_t(e->buffer.size()), false, text);
        }
    }
    std::set<const NetAsyncEvent*> echoed;
};

// The key goes in unchanged; the empty line at the end completes the request.
std::string Upgrade(const std::string& key) {
    return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Returns what has arrived up to and including the empty line that ends the headers. If a read
// fails first, the result is the part received so far, so callers search it for what they need.
std::string ReadAnswer(PlainPeer& peer, std::vector<NetAsyncEvent>& events) {
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos && peer.ReadExact(&c, 1, &events)) text += c;
    return text;
}

}  // namespace

TEST_F(WebSocketPeers, RawServerServesTheWebsocketsClient) {
    LogCapture log;
    // EchoData remembers events by address: room for 100000 keeps them in place as the list grows.
    events.reserve(100000);
    const int32_t server = Network_CreateServer(eSocketType_ws, 0, 4, true);
    ASSERT_GE(server, 0);
    Peer client;
    ASSERT_TRUE(client.Start({"ws-client", std::to_string(ServerPort(server))}, false));
    // The echo runs inside the condition, so the messages of each pump are answered before the
    // next one. The wait ends when the client process exits, and `ended` stays false if the limit
    // comes first.
    const bool ended = PumpUntil(
        events,
        [&] {
            EchoData();
            return !client.Running();
        },
        30000);
    std::string out;
    EXPECT_TRUE(ended);
    EXPECT_EQ(client.ExitStatus(&out), 0) << out << log.Text();
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
    EXPECT_TRUE(log.Has("WebSocket handshake completed, switching to WS protocol."));
    EXPECT_TRUE(log.Has("Connection closed, error code 4000.")) << log.Text();
    EXPECT_EQ(CountType(events, NetEvent_Connect), 1);
    // Text arrives as type 2, binary as type 1.
    const auto data = OfType(events, NetEvent_Data);
    // An assertion that stops the test, since the lines below index the first three messages.
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ(data[0]->Number("message_type"), 2);
    EXPECT_EQ(data[1]->Number("message_type"), 1);
    // The third message has to come as one event holding its whole text.
    EXPECT_EQ(std::string(data[2]->buffer.begin(), data[2]->buffer.end()), "parts joined");
}

TEST_F(WebSocketPeers, RawRequestsAndFrames) {
    const int32_t server = Network_CreateServer(eSocketType_ws, 0, 8, true);
    ASSERT_GE(server, 0);
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // sent one after another
        bool upgraded;
        // Log text expected of a refusal; null where the request is upgraded, as that path never
        // reads it.
        const char* printed;
    };
    // Lower-case names, no space after one colon, two spaces before the key and "upgrade" as the
    // second item of a list all have to be accepted. The cuts at 20 and 50 fall inside the
    // headers, right after "host" and after "connec".
    const std::string lower =
        "GET / HTTP/1.1\r\nhost: x\r\nupgrade:WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-key:  "
        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // The endless request never sends an empty line, so only its size can get it refused.
    const Case cases[] = {
        {"split, lower-case request", {lower.substr(0, 20), lower.substr(20, 30), lower.substr(50)}, true, nullptr},
        {"missing key",
         {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nCookie: secret=1\r\n\r\n"},
         false,
         "'Sec-WebSocket-Key' was not sent"},
        {"not a request", {"POST / HTTP/1.1\r\n\r\n"}, false, "first packet isn't a HTTP request"},
        {"wrong upgrade",
         {"GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n"},
         false,
         "'Upgrade' is not 'websocket'"},
        {"endless request", {"GET / HTTP/1.1\r\n" + std::string(20000, 'a')}, false, "request too long"},
    };
    for (const Case& k : cases) {
        // A fresh capture for each case, so that a line printed for an earlier one cannot satisfy
        // this one.
        LogCapture log;
        events.clear();
        PlainPeer peer;
        ASSERT_TRUE(peer.Connect(ServerPort(server)));
        for (const std::string& piece : k.pieces) {
            ASSERT_TRUE(peer.Send(piece.data(), piece.size()));
            // The condition is never true, so this pumps for the full limit and gives the server a
            // chance to read a piece before the next is sent.
            PumpUntil(
                events, [] { return false; }, 30);
        }
        if (k.upgraded) {
            const std::string answer = ReadAnswer(peer, events);
            EXPECT_NE(answer.find("HTTP/1.1 101 Switching Protocols\r\n"), std::string::npos) << k.name;
            // The value is computed from the key alone, so it matches only if the spaces before
            // the key were dropped first.
            EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
                << k.name;
            continue;
        }
        char c;
        // A refused peer gets not even one byte of an answer.
        EXPECT_FALSE(peer.ReadExact(&c, 1, &events)) << k.name << ": the connection is closed";
        EXPECT_TRUE(log.Has(k.printed)) << k.name << log.Text();
        EXPECT_FALSE(log.Has("secret=1")) << "cookie values stay out of the log";
        EXPECT_EQ(CountType(events, NetEvent_Connect), 0) << k.name;
    }

    // A frame length with the top bit set drops the upgraded connection.
    LogCapture log;
    events.clear();
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    const std::string request = Upgrade("dGhlIHNhbXBsZSBub25jZQ==");
    ASSERT_TRUE(peer.Send(request.data(), request.size()));
    ReadAnswer(peer, events);
    // 0x82 is a final binary frame; 0xFF is the mask bit plus 127, which announces an eight-byte
    // length. That length is 2^63, negative when read as a signed 64-bit number. The last four
    // bytes are the mask, and no payload follows.
    const uint8_t frame[] = {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_TRUE(peer.Send(frame, sizeof frame));
    EXPECT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Disconnect) == 1; }));
}

TEST_F(WebSocketPeers, EngineClientAndEngineServerShakeHands) {
    const int32_t server = Network_CreateServer(eSocketType_ws, 0, 4, false);
    ASSERT_GE(server, 0);
    const int32_t client = Network_CreateSocket(eSocketType_ws);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ServerPort(server)) + "/";
    ASSERT_EQ(g_NetSockets[client].socket->ConnectWrap(url.c_str(), 0, true), 0);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    // The event's "socket" is the server's end of the new connection, needed to send in the other
    // direction.
    const int32_t accepted = int32_t(OfType(events, NetEvent_Connect)[0]->Number("socket"));
    const std::vector<uint8_t> m = Pattern(5000, 1);
    // The result counts the payload only, not the framing. 5000 bytes also exceed the 125 that a
    // frame's short length can hold.
    EXPECT_EQ(g_NetSockets[client].socket->Send(m.data(), int32_t(m.size()), true, false), 5000);
    EXPECT_EQ(g_NetSockets[accepted].socket->Send(m.data(), int32_t(m.size()), true, false), 5000);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 2; }));
    // Both directions carry the same bytes, so the order in which the two events arrive does not
    // matter.
    for (const NetAsyncEvent* e : OfType(events, NetEvent_Data)) {
        EXPECT_TRUE(e->buffer == m);
        EXPECT_EQ(e->Number("message_type"), 1);
    }
}

TEST_F(WebSocketPeers, ClientAgainstPythonServers) {
    ASSERT_TRUE(Certificates().ok);
    Peer plain, secure, selfSigned, page, frames, silent;
    ASSERT_TRUE(plain.Start({"ws-echo"}));
    ASSERT_TRUE(secure.Start({"ws-echo", Certificates().leafCert, Certificates().leafKey}));
    ASSERT_TRUE(selfSigned.Start({"ws-echo", Certificates().selfCert, Certificates().selfKey}));
    ASSERT_TRUE(page.Start({"raw", "http200"}));
    ASSERT_TRUE(frames.Start({"raw", "frames"}));
    ASSERT_TRUE(silent.Start({"raw", "silent"}));
    // Has to outlive the wss cases below, which connect to a certificate of the test CA.
    TrustTestCa trust;
    // Bounds the case of the silent server, which accepts but never answers.
    g_NetworkSettings.connectTimeoutMs = 3000;

    struct Case {
        const char* name;
        int32_t kind;
        std::string url;
        bool opens;
        const char* printed;
    };
    // The case by IP address has no scheme in its URL, so the socket's kind alone selects TLS.
    const Case cases[] = {
        {"ws", eSocketType_ws, "ws://127.0.0.1:" + std::to_string(plain.Port()), true, nullptr},
        {"wss with the test CA", eSocketType_wss, "wss://localhost:" + std::to_string(secure.Port()) + "/x", true,
         nullptr},
        {"wss by IP address", eSocketType_wss, "127.0.0.1:" + std::to_string(secure.Port()), true, nullptr},
        {"self-signed server", eSocketType_wss, "wss://localhost:" + std::to_string(selfSigned.Port()), false,
         "WebSocket connection failed (TLS"},
        {"200 answer", eSocketType_ws, "ws://127.0.0.1:" + std::to_string(page.Port()), false,
         "Bad HTTP response code from server (200)"},
        {"time-out", eSocketType_ws, "ws://127.0.0.1:" + std::to_string(silent.Port()), false, nullptr},
    };
    for (const Case& k : cases) {
        LogCapture log;
        events.clear();
        const int32_t s = Network_CreateSocket(k.kind);
        CNetSocket* socket = g_NetSockets[s].socket;
        socket->raw = true;
        const int32_t r = socket->ConnectWrap(k.url.c_str(), 0, false);
        EXPECT_EQ(r == 0, k.opens) << k.name << log.Text();
        if (k.printed) {
            EXPECT_TRUE(log.Has(k.printed)) << k.name << log.Text();
        }
        if (std::string(k.name) == "200 answer") {
            EXPECT_TRUE(log.Has("second line")) << "the refusal's body, line by line";
        }
        if (k.opens) {
            const std::string hello = "hello";
            EXPECT_EQ(socket->Send(reinterpret_cast<const uint8_t*>(hello.data()), 5, false, true), 5);
            ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 1; })) << k.name;
            // Relies on the list having been cleared for this case and on the data being its first
            // event.
            EXPECT_EQ(std::string(events[0].buffer.begin(), events[0].buffer.end()), "hello");
            EXPECT_EQ(events[0].Number("message_type"), 2);
        }
        Network_DestroySocket(s);
    }

    // Three messages in one TCP segment keep their own types.
    events.clear();
    const int32_t s = Network_CreateSocket(eSocketType_ws);
    CNetSocket* socket = g_NetSockets[s].socket;
    socket->raw = true;
    const std::string url = "ws://127.0.0.1:" + std::to_string(frames.Port());
    ASSERT_EQ(socket->ConnectWrap(url.c_str(), 0, false), 0);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 3; }));
    // The types alternate, so one type applied to the whole segment would fail on the second
    // message.
    const double types[] = {2, 1, 2};
    const char* texts[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[size_t(i)].Number("message_type"), types[i]);
        EXPECT_EQ(std::string(events[size_t(i)].buffer.begin(), events[size_t(i)].buffer.end()), texts[i]);
    }

    // After the server closes, sends fail.
    LogCapture log;
    events.clear();
    const int32_t c = Network_CreateSocket(eSocketType_ws);
    CNetSocket* closing = g_NetSockets[c].socket;
    closing->raw = true;
    const std::string echoUrl = "ws://127.0.0.1:" + std::to_string(plain.Port());
    ASSERT_EQ(closing->ConnectWrap(echoUrl.c_str(), 0, false), 0);
    const std::string ask = "close-me";
    closing->Send(reinterpret_cast<const uint8_t*>(ask.data()), int32_t(ask.size()), false, true);
    // The close is noticed while pumping, so the next send waits until the transport reports it.
    ASSERT_TRUE(PumpUntil(events, [&] { return closing->transport->IsClosed(); }));
    EXPECT_EQ(closing->Send(reinterpret_cast<const uint8_t*>(ask.data()), 1, false, true), -1);
    EXPECT_TRUE(log.Has("Attempted to send packet on closed WebSocket"));
}

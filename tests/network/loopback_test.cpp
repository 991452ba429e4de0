// Servers and clients over loopback: handshake, framed messages, async
// events, refusals, disconnects, UDP, and the socket table's checks.
#include "NetTestSupport.h"

using namespace nettest;

namespace {
// Runs engine servers and sockets against each other, or against a hand-driven peer, over real
// loopback connections. The connection tests start a server on port 0, read back the port the
// system chose, and then pump the network until the awaited events have gathered in the fixture's
// list. Checks go through those events and through the slot table that the engine and the tests
// share. An event carries slot numbers, so a test takes the accepted slot from a connect event
// before it can send from the server's side. Pointers from OfType lead into the event list and
// must not be used once it is cleared.
class NetLoopback : public NetFixture {
protected:
    // A non-raw TCP server and an engine client connected to it (sync).
    void ConnectPair(int32_t& server, int32_t& client, int32_t maxClients = 8) {
        // Port 0 lets the system pick a free port, so tests never collide on a fixed one;
        // ServerPort reads the real number back. The ids return through references because gtest's
        // ASSERT macros need a void function.
        server = Network_CreateServer(eSocketType_tcp, 0, maxClients, false);
        ASSERT_GE(server, 0);
        client = Network_CreateSocket(eSocketType_tcp);
        ASSERT_GE(client, 0);
        ASSERT_EQ(g_NetSockets[client].socket->ConnectWrap("127.0.0.1", ServerPort(server), true), 0);
        // The client's connect has already returned 0, but the server's side of it shows up only
        // as an event, so pump until that event is there.
        ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    }
};
}  // namespace

// Sends six payload sizes in both directions before reading anything, then sorts the received
// events by direction and compares each with the pattern expected at its position.
TEST_F(NetLoopback, HandshakeThenFramedMessagesBothWays) {
    int32_t server = -1, client = -1;
    ConnectPair(server, client);
    // This reference points into the event list, so everything needed from it is read before the
    // clear below; the accepted slot number is copied out for that reason.
    const NetAsyncEvent& connected = *OfType(events, NetEvent_Connect)[0];
    // In a connect event "id" is the listening server's slot and "socket" the slot newly given to
    // the accepted client.
    EXPECT_EQ(connected.Number("id"), server);
    const int32_t accepted = int32_t(connected.Number("socket"));
    ASSERT_TRUE(Network_ValidIndex(accepted));
    EXPECT_EQ(g_NetSockets[accepted].owner, g_NetSockets[server].server);
    EXPECT_EQ(connected.Number("port"), ServerPort(server));
    EXPECT_EQ(connected.Text("ip"), "::ffff:127.0.0.1");
    events.clear();

    // Size 0 checks that an empty message still produces an event of its own, and 3 MiB that a
    // large one is put together again before it is reported.
    const std::vector<size_t> sizes = {0, 1, 12, 4096, 65536, 3 * 1024 * 1024};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::vector<uint8_t> m = Pattern(sizes[i], uint32_t(i));
        // The return value counts the 12-byte header: the empty message gives 12, the 4096-byte
        // one 4108. The index is the pattern's seed, so the expected bytes can be rebuilt later
        // from the position alone.
        ASSERT_EQ(g_NetSockets[client].socket->SendFramed(m.data(), int32_t(m.size())), int64_t(m.size() + 12));
        ASSERT_EQ(g_NetSockets[accepted].socket->SendFramed(m.data(), int32_t(m.size())), int64_t(m.size() + 12));
    }
    // Six sizes in two directions make 12 data events, with a longer wait than the default because
    // of the large payloads.
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == int32_t(2 * sizes.size()); }, 20000));
    // The two directions may interleave in the event list, but TCP keeps the order within one
    // connection direction, so each needs its own position counter.
    size_t fromClient = 0, fromServer = 0;
    for (const NetAsyncEvent* e : OfType(events, NetEvent_Data)) {
        // Data received on the server's side names the accepted slot as "id" and carries the
        // listening slot as "server". Data received by the client has no "server" field, which is
        // how the two kinds differ.
        if (e->Number("id") == accepted) {
            EXPECT_EQ(e->Number("server"), server);
            EXPECT_EQ(e->Number("port"), ServerPort(server));
            // Stops the test before an unexpected extra event could index past the end of the
            // sizes.
            ASSERT_LT(fromClient, sizes.size());
            EXPECT_TRUE(e->buffer == Pattern(sizes[fromClient], uint32_t(fromClient))) << "size " << sizes[fromClient];
            ++fromClient;
        } else {
            EXPECT_EQ(e->Number("id"), client);
            EXPECT_EQ(e->Find("server"), nullptr);
            EXPECT_EQ(e->Find("message_type"), nullptr);
            ASSERT_LT(fromServer, sizes.size());
            EXPECT_TRUE(e->buffer == Pattern(sizes[fromServer], uint32_t(fromServer))) << "size " << sizes[fromServer];
            EXPECT_EQ(e->Number("size"), double(sizes[fromServer]));
            ++fromServer;
        }
    }
    EXPECT_EQ(fromClient, sizes.size());
    EXPECT_EQ(fromServer, sizes.size());
}

// Feeds the server frames in single bytes, so its parser must resume in the middle of headers and
// payloads, and then cuts a frame off to see that the unfinished part is never reported.
TEST_F(NetLoopback, PeerSendingByteByByteAndDroppingMidFrame) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_TRUE(peer.Handshake(&events));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    const std::vector<uint8_t> a = Frame(Pattern(40, 1)), b = Frame(Pattern(3, 2));
    // Updating after each byte keeps the server reading in tiny pieces instead of finding the
    // whole frame waiting at once.
    for (uint8_t byte : a) {
        ASSERT_TRUE(peer.Send(&byte, 1));
        Network_Update();
    }
    for (uint8_t byte : b) {
        ASSERT_TRUE(peer.Send(&byte, 1));
        Network_Update();
    }
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 2; }));
    EXPECT_EQ(OfType(events, NetEvent_Data)[0]->buffer, Pattern(40, 1));
    EXPECT_EQ(OfType(events, NetEvent_Data)[1]->buffer, Pattern(3, 2));

    // Half a frame, then the peer goes: a disconnect, no data.
    const std::vector<uint8_t> cut = Frame(Pattern(100, 3));
    // The full frame is 112 bytes, so these 50 hold the complete header and 38 of the 100 payload
    // bytes: the length is known but the message is not finished.
    ASSERT_TRUE(peer.Send(cut.data(), 50));
    // The pause and the update let the server take in the half frame before the close, so the
    // disconnect finds a partly filled message.
    Platform_Sleep(20);
    Network_Update();
    peer.Close();
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Disconnect) == 1; }));
    EXPECT_EQ(CountType(events, NetEvent_Data), 2);
    const NetAsyncEvent& gone = *OfType(events, NetEvent_Disconnect)[0];
    EXPECT_EQ(gone.Number("id"), server);
    EXPECT_EQ(gone.Text("ip"), "::ffff:127.0.0.1");
    // The slot is already free when the event is read, so the number in "socket" only tells which
    // client left and can no longer be used to reach a socket.
    EXPECT_FALSE(g_NetSockets[int32_t(gone.Number("socket"))].inUse);
    EXPECT_EQ(g_NetSockets[server].server->clientCount, 0);
}

// Connects 60 clients to one server and gives each a message length of its own, so that messages
// can be checked in whatever order the clients' data arrives.
TEST_F(NetLoopback, ServerWithManyClients) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 200, false);
    ASSERT_GE(server, 0);
    constexpr int kClients = 60;
    std::vector<int32_t> clients;
    for (int i = 0; i < kClients; ++i) {
        const int32_t c = Network_CreateSocket(eSocketType_tcp);
        ASSERT_GE(c, 0);
        ASSERT_EQ(g_NetSockets[c].socket->ConnectWrap("localhost", ServerPort(server), true), 0) << i;
        clients.push_back(c);
    }
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == kClients; }));
    for (int i = 0; i < kClients; ++i) {
        // Client 0 sends 100 bytes and client 59 sends 159; the length alone identifies the sender
        // and the pattern seed.
        const std::vector<uint8_t> m = Pattern(size_t(100 + i), uint32_t(i));
        g_NetSockets[clients[size_t(i)]].socket->SendFramed(m.data(), int32_t(m.size()));
    }
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == kClients; }));
    for (const NetAsyncEvent* e : OfType(events, NetEvent_Data)) {
        const int i = int(e->buffer.size()) - 100;
        // Must come before the pattern is rebuilt: a message shorter than 100 bytes would give a
        // negative number for both size and seed.
        ASSERT_GE(i, 0);
        EXPECT_EQ(e->buffer, Pattern(size_t(100 + i), uint32_t(i)));
    }
    EXPECT_EQ(g_NetSockets[server].server->clientCount, kClients);
    // Destroying the server frees every accepted slot and posts nothing.
    events.clear();
    // Up to here 121 slots are in use: the server, 60 accepted sockets and 60 clients. Destroying
    // the server must release 61 of them, leaving 60.
    Network_DestroySocket(server);
    int32_t inUse = 0;
    for (const NetSocketSlot& s : g_NetSockets) inUse += s.inUse ? 1 : 0;
    EXPECT_EQ(inUse, kClients);  // the clients' own sockets
    // A condition that is never true makes the pump run for its whole time, so that a late event
    // would still be caught. The count after it covers the clients' own sockets too.
    PumpUntil(events, [] { return false; }, 100);
    EXPECT_EQ(CountType(events, NetEvent_Disconnect), 0);
}

// Works with a server that has room for one client, so each step depends on the one before having
// given its place back.
TEST_F(NetLoopback, AdmissionRefusalsAndFailedLogins) {
    LogCapture log;
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 1, false);
    ASSERT_GE(server, 0);
    PlainPeer first;
    ASSERT_TRUE(first.Connect(ServerPort(server)));
    // This client now holds the only place, which is what gets the second one refused.
    ASSERT_TRUE(first.Handshake(&events));
    // The second client is refused with "LK:BYE".
    PlainPeer second;
    ASSERT_TRUE(second.Connect(ServerPort(server)));
    char bye[6];
    ASSERT_TRUE(second.ReadExact(bye, 6, &events));
    // The six bytes have no terminating zero, so the length is given explicitly.
    EXPECT_EQ(std::string(bye, 6), "LK:BYE");
    EXPECT_TRUE(log.Has("Client Refused: ::ffff:127.0.0.1\n"));
    // After the first goes, a new client is admitted; a wrong reply is
    // closed after "ERROR: login failed" with no events.
    first.Close();
    // The place becomes free only once the server has noticed the close; connecting the third
    // client earlier could get it refused as well.
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Disconnect) == 1; }));
    // Empties the list so that the later checks for no events at all see only what the third
    // client and the quitter cause.
    events.clear();
    PlainPeer third;
    ASSERT_TRUE(third.Connect(ServerPort(server)));
    char greeting[18];
    ASSERT_TRUE(third.ReadExact(greeting, 18, &events));
    uint8_t wrong[16] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 0, 0, 0};
    ASSERT_TRUE(third.Send(wrong, 16));
    // The wait is for the log line, since a failed login posts no event to wait for; the pump
    // after it gives a stray event time to appear.
    ASSERT_TRUE(PumpUntil(events, [&] { return log.Has("ERROR: login failed\n"); }));
    PumpUntil(events, [] { return false; }, 50);
    EXPECT_TRUE(events.empty());
    // The failed login has given its place back. With a limit of one, the next client could not be
    // greeted otherwise.
    EXPECT_EQ(g_NetSockets[server].server->clientCount, 0);
    // A client that closes before finishing the handshake leaves no event.
    PlainPeer quitter;
    ASSERT_TRUE(quitter.Connect(ServerPort(server)));
    // Reading the greeting proves that the server has accepted this connection. Without it, the
    // wait for a client count of 0 could succeed before the server had even seen the client.
    ASSERT_TRUE(quitter.ReadExact(greeting, 18, &events));
    quitter.Close();
    ASSERT_TRUE(PumpUntil(events, [&] { return g_NetSockets[server].server->clientCount == 0; }));
    PumpUntil(events, [] { return false; }, 50);
    EXPECT_TRUE(events.empty());
}

// The peer sends nothing before the connect event is awaited, which shows that a raw server does
// not wait for a handshake.
TEST_F(NetLoopback, RawServerAnnouncesAtAcceptAndPassesBytesAsTheyCome) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, true);
    ASSERT_GE(server, 0);
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    const NetAsyncEvent& c = *OfType(events, NetEvent_Connect)[0];
    NetAddress local;
    ASSERT_EQ(NetOs_LocalAddress(peer.Handle(), &local), 0);
    // "other_port" is the peer's own port, while "port" in a connect event is the server's, as the
    // first test checks.
    EXPECT_EQ(c.Number("other_port"), local.port);
    ASSERT_TRUE(peer.Send(Frame({5, 6})));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 1; }));
    // All 14 bytes arrive, the 12-byte header included; a non-raw server would hand over only the
    // two payload bytes.
    EXPECT_EQ(OfType(events, NetEvent_Data)[0]->buffer, Frame({5, 6}));
}

// Checks that with the asynchronous setting on, a connect call returns 0 as "started" and the
// outcome follows as an event of its own type.
TEST_F(NetLoopback, AsyncConnectReportsSuccessAndFailure) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    const int32_t port = ServerPort(server);
    const int32_t client = Network_CreateSocket(eSocketType_tcp);
    // A global setting, and it stays on for the second connect below.
    g_NetworkSettings.asyncConnect = true;
    ASSERT_EQ(g_NetSockets[client].socket->ConnectWrap("127.0.0.1", port, true), 0);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_NonBlockingConnect) == 1; }));
    const NetAsyncEvent& ok = *OfType(events, NetEvent_NonBlockingConnect)[0];
    EXPECT_EQ(ok.Number("succeeded"), 1);
    EXPECT_EQ(ok.Number("socket"), client);
    // This event gives address and port together in bracketed form, unlike the bare address in the
    // server's connect event.
    EXPECT_EQ(ok.Text("ip"), "[::ffff:127.0.0.1]:" + std::to_string(port));
    // The one connect event is the server's; the client's success is reported only through the
    // non-blocking type.
    EXPECT_EQ(CountType(events, NetEvent_Connect), 1);

    // A port nobody listens on.
    Network_DestroySocket(server);
    events.clear();
    const int32_t lost = Network_CreateSocket(eSocketType_tcp);
    const int32_t r = g_NetSockets[lost].socket->ConnectWrap("127.0.0.1", port, true);
    // Systems differ here: the connect may start and fail later, which gives an event with
    // "succeeded" 0, or fail within the call, which gives a negative result and nothing to wait
    // for.
    if (r == 0) {
        ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_NonBlockingConnect) == 1; }));
        EXPECT_EQ(OfType(events, NetEvent_NonBlockingConnect)[0]->Number("succeeded"), 0);
    } else {
        EXPECT_LT(r, 0);  // refused at once by the system
    }
}

// Sends one framed and one raw datagram to a UDP server and then a framed one back, checking what
// is stripped and whose port each event reports.
TEST_F(NetLoopback, UdpServerAndClientSocket) {
    const int32_t server = Network_CreateServer(eSocketType_udp, 0, 4, false);
    ASSERT_GE(server, 0);
    const int32_t port = ServerPort(server);
    const int32_t client = Network_CreateSocket(eSocketType_udp);
    ASSERT_GE(client, 0);
    CNetSocket* c = g_NetSockets[client].socket;
    const std::vector<uint8_t> payload = Pattern(500, 4);
    // The last argument chooses framing: 500 bytes go out as 512 with the header, while the 7 raw
    // bytes below stay 7.
    ASSERT_EQ(c->SendTo("127.0.0.1", port, payload.data(), 500, true), 512);
    ASSERT_EQ(c->SendTo("localhost", port, payload.data(), 7, false), 7);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 2; }));
    const auto data = OfType(events, NetEvent_Data);
    EXPECT_EQ(data[0]->buffer, payload) << "the framed datagram loses its header";
    EXPECT_EQ(data[1]->buffer, std::vector<uint8_t>(payload.begin(), payload.begin() + 7)) << "a raw datagram arrives whole";
    EXPECT_EQ(data[0]->Number("id"), server);
    EXPECT_EQ(data[0]->Text("ip"), "127.0.0.1");
    NetAddress local;
    // The client was never bound explicitly; the system gave it a port at its first send, so this
    // can be read only after sending.
    ASSERT_EQ(NetOs_LocalAddress(c->os, &local), 0);
    // For UDP "port" is the sender's port, whereas TCP data events on the server's side carry the
    // server's own port.
    EXPECT_EQ(data[0]->Number("port"), local.port);

    // And back to the client socket, from the server's listening socket.
    events.clear();
    // A UDP server has no accepted sockets, so replies leave through the listener, and the client
    // therefore sees the server's port as the sender.
    CNetSocket* listener = g_NetSockets[server].server->listener;
    ASSERT_EQ(listener->SendTo("127.0.0.1", local.port, payload.data(), 30, true), 42);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 1; }));
    EXPECT_EQ(events[0].Number("id"), client);
    EXPECT_EQ(events[0].buffer, std::vector<uint8_t>(payload.begin(), payload.begin() + 30));
    EXPECT_EQ(events[0].Number("port"), port);
}

// Sends 64 frames of 256 KiB, 16 MiB in all, to a peer that is not reading, then reads them back
// and checks that none was cut, mixed or reordered.
TEST_F(NetLoopback, SendQueueKeepsFramesWholeWhilePeerIsSlow) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_TRUE(peer.Handshake(&events));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    const int32_t accepted = int32_t(OfType(events, NetEvent_Connect)[0]->Number("socket"));
    CNetSocket* s = g_NetSockets[accepted].socket;
    // Far more than the system buffers hold while the peer reads nothing.
    constexpr int kFrames = 64;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> m = Pattern(256 * 1024, uint32_t(i));
        // The full 262156 bytes are reported even when part of them only went into the queue, so
        // the result does not mean that the bytes have left.
        ASSERT_EQ(s->SendFramed(m.data(), int32_t(m.size())), int64_t(m.size() + 12)) << i;
    }
    EXPECT_GT(s->QueuedBytes(), 0);
    for (int i = 0; i < kFrames; ++i) {
        uint8_t header[12];
        ASSERT_TRUE(peer.ReadExact(header, 12)) << i;
        ASSERT_EQ(NetRead32(header), kNetFramingMagic) << i;
        ASSERT_EQ(NetRead32(header + 8), 256u * 1024u) << i;
        std::vector<uint8_t> body(256 * 1024);
        ASSERT_TRUE(peer.ReadExact(body.data(), body.size())) << i;
        ASSERT_TRUE(body == Pattern(256 * 1024, uint32_t(i))) << "frame " << i;
    }
    // The last byte can reach the peer only after it has left the queue, so nothing may be counted
    // as waiting once every frame has been read.
    EXPECT_EQ(s->QueuedBytes(), 0);
}

// A send the queue could not hold the rest of is refused whole, before any
// byte goes out (limit lowered for the test): the peer next reads the
// frames sent after it, whole and in order, never a piece of the refused one.
TEST_F(NetLoopback, SendOverTheQueueLimitIsRefusedWhole) {
    // Restores the default limit in the destructor, because a failed ASSERT leaves the test early
    // and the lowered limit would otherwise reach later tests.
    struct LimitScope {
        explicit LimitScope(int64_t bytes) { Network_SetSendQueueLimit(bytes); }
        ~LimitScope() { Network_SetSendQueueLimit(kNetSendQueueLimit); }
    } limit(1 << 20);
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_TRUE(peer.Handshake(&events));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    const int32_t accepted = int32_t(OfType(events, NetEvent_Connect)[0]->Number("socket"));
    CNetSocket* s = g_NetSockets[accepted].socket;

    struct Case {
        const char* what;
        bool queueFirst;      // frames of 256 KiB sent until some wait in the queue
        int32_t refusedSize;  // payload of the send that must be refused
    };
    // Far more than the system buffers take while the peer reads nothing,
    // so without the check the system takes a part and the rest is dropped.
    const Case cases[] = {
        {"empty queue, the send alone is over the limit", false, 32 << 20},
        {"queued frames, the send would take the queue over", true, 1 << 20},
    };
    // Runs on across both cases, so each accepted frame has its own seed and a stale or repeated
    // frame would not match.
    uint32_t seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> sent;
        // Sends until the first frame leaves something waiting, 256 frames at most. The leftover
        // is at most one frame of 262156 bytes, well under the 1 MiB limit, so these sends are all
        // accepted. The first case skips the loop and keeps its queue empty.
        for (int32_t i = 0; c.queueFirst && s->QueuedBytes() == 0 && i < 256; ++i) {
            const std::vector<uint8_t> m = Pattern(256 * 1024, ++seed);
            ASSERT_EQ(s->SendFramed(m.data(), int32_t(m.size())), int64_t(m.size() + 12)) << i;
            sent.push_back(seed);
        }
        if (c.queueFirst) {
            ASSERT_GT(s->QueuedBytes(), 0);
        }
        // Taken before the oversized send: an equal count afterwards shows that no part of the
        // refused frame was queued.
        const int64_t queued = s->QueuedBytes();
        const std::vector<uint8_t> big = Pattern(size_t(c.refusedSize), 0xB16u);
        // In the second case the frame needs 1048588 bytes on top of what is already waiting,
        // against a limit of 1048576.
        EXPECT_EQ(s->SendFramed(big.data(), int32_t(big.size())), -1);
        EXPECT_EQ(s->QueuedBytes(), queued);
        // The connection stays usable: a small frame after it arrives whole.
        const std::vector<uint8_t> after = Pattern(100, ++seed);
        ASSERT_EQ(s->SendFramed(after.data(), int32_t(after.size())), int64_t(after.size() + 12));
        sent.push_back(seed);
        for (size_t i = 0; i < sent.size(); ++i) {
            // Only the last entry is the small frame of 100 bytes; those before it are the 256 KiB
            // frames that filled the queue.
            const size_t size = i + 1 == sent.size() ? after.size() : 256 * 1024;
            uint8_t header[12];
            ASSERT_TRUE(peer.ReadExact(header, 12, &events)) << i;
            uint8_t want[12];
            NetWrite32(want, kNetFramingMagic);
            NetWrite32(want + 4, 12);
            NetWrite32(want + 8, uint32_t(size));
            // Comparing all 12 bytes catches a leaked piece of the refused frame at once: its
            // header would carry the wrong size, and loose payload would not match the magic.
            ASSERT_EQ(std::memcmp(header, want, 12), 0) << "frame " << i << " of " << sent.size();
            std::vector<uint8_t> body(size);
            ASSERT_TRUE(peer.ReadExact(body.data(), body.size(), &events)) << i;
            ASSERT_TRUE(body == Pattern(size, sent[i])) << "frame " << i;
        }
        // The next case depends on this too, since its filling loop runs only while the queue is
        // empty.
        EXPECT_EQ(s->QueuedBytes(), 0);
    }
}

// Fills and empties the slot table, then checks that bad indices, free slots and unsupported
// socket kinds are turned down without leaving a slot taken.
TEST_F(NetLoopback, SocketTableChecks) {
    LogCapture log;
    // Every one of the 1024 slots, then a refusal.
    std::vector<int32_t> taken;
    for (int i = 0; i < kNetMaxSockets; ++i) taken.push_back(Network_AllocSocketSlot());
    // From an empty table the last of 1024 allocations returns index 1023.
    EXPECT_EQ(taken.back(), kNetMaxSockets - 1);
    EXPECT_EQ(Network_AllocSocketSlot(), -1);
    // A full table must also fail socket creation with -1.
    EXPECT_EQ(Network_CreateSocket(eSocketType_tcp), -1);
    // These slots were only allocated and never got a socket, so destroying must cope with a slot
    // that is taken but empty.
    for (int32_t i : taken) Network_DestroySocket(i);

    struct Case {
        int32_t index;
        bool printed;
    };
    // Indices outside the table are logged, while 3 is in range but free and is ignored silently.
    // None of the four yields a socket.
    for (const Case& k : {Case{1024, true}, Case{-1, true}, Case{5000, true}, Case{3, false}}) {
        log.Clear();
        Network_DestroySocket(k.index);
        EXPECT_EQ(log.Has("FreeSocket: Specified socket"), k.printed) << k.index;
        EXPECT_EQ(Network_SocketOfSlot(k.index), nullptr);
    }
    EXPECT_TRUE(Network_ValidIndex(0));
    EXPECT_FALSE(Network_ValidIndex(-1));
    EXPECT_FALSE(Network_ValidIndex(1024));
    // Kinds without a transport and Bluetooth.
    EXPECT_EQ(Network_CreateSocket(eSocketType_bluetooth), -1);
    EXPECT_EQ(Network_CreateServer(eSocketType_bluetooth, 0, 1, false), -1);
    // The refused Bluetooth calls must not have kept a slot they may have taken before failing.
    for (const NetSocketSlot& s : g_NetSockets) EXPECT_FALSE(s.inUse);
}

// Checks the text form of 16-byte addresses: mapped IPv4 is printed with dots, the longest run of
// zeros becomes "::", and leading zeros in a group are dropped, so 02 11 prints as "211".
TEST(NetAddressText, Forms) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Printed as a suffix only when it is not zero: 3 gives "%3".
        uint32_t scope;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 20}, 0, "192.168.1.20"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1"},
        {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55}, 3, "fe80::211:22ff:fe33:4455%3"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, 0, "2001:db8:1::10"},
    };
    for (const Case& k : cases) {
        NetAddress a;
        std::memcpy(a.bytes, k.bytes.data(), 16);
        a.scopeId = k.scope;
        char text[64];
        NetAddress_Text(a, text, sizeof text);
        EXPECT_STREQ(text, k.text);
    }
    NetAddress local;
    ASSERT_TRUE(Network_ResolveHost("localhost", &local));
    EXPECT_TRUE(NetAddress_IsLoopback(local));
    char text[64];
    NetAddress_Text(local, text, sizeof text);
    // The name resolves to the IPv4 loopback here, not to "::1".
    EXPECT_STREQ(text, "127.0.0.1");
    // The "invalid" top-level name is reserved, so the lookup has no real host to find.
    EXPECT_FALSE(Network_ResolveHost("no-such-host.invalid", &local));
}

// Tries connects on indices that hold no client socket, then one on a real client slot to show
// that the same call works there.
TEST_F(NetLoopback, ConnectsOnlyOnClientSlots) {
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    const int32_t port = ServerPort(server);
    const int32_t client = Network_CreateSocket(eSocketType_tcp);
    ASSERT_GE(client, 0);
    // Allocating and releasing gives an index that is inside the table but known to be free. It
    // differs from the client's, which is still in use.
    const int32_t freeSlot = Network_AllocSocketSlot();
    Network_DestroySocket(freeSlot);
    struct Case {
        const char* name;
        int32_t index;
    };
    for (const Case& k : {Case{"negative", -1}, Case{"past the table", 1024}, Case{"far past", 70000},
                          Case{"free slot", freeSlot}, Case{"server slot", server}}) {
        // Each bad index is tried with both flags off and both on, so the asynchronous path must
        // report the refusal in the call too and not by a later event.
        EXPECT_EQ(Network_ConnectSocket(k.index, "127.0.0.1", port, false, false), -1) << k.name;
        EXPECT_EQ(Network_ConnectSocket(k.index, "127.0.0.1", port, true, true), -1) << k.name;
    }
    // A raw asynchronous connect: the socket id at once, then the result,
    // with the asynchronous setting as it was.
    EXPECT_EQ(Network_ConnectSocket(client, "127.0.0.1", port, true, true), client);
    EXPECT_FALSE(g_NetworkSettings.asyncConnect);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_NonBlockingConnect) == 1; }));
    EXPECT_EQ(OfType(events, NetEvent_NonBlockingConnect)[0]->Number("succeeded"), 1);
    EXPECT_TRUE(g_NetSockets[client].socket->raw);
}

// A second server on a port already in use must fail cleanly and leave the first one working.
TEST_F(NetLoopback, AServerPortCannotBeTakenTwice) {
    LogCapture log;
    const int32_t first = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(first, 0);
    const int32_t port = ServerPort(first);
    // Uses the real port read from the first server; passing 0 again would simply get another free
    // port.
    EXPECT_EQ(Network_CreateServer(eSocketType_tcp, port, 4, false), -1);
    EXPECT_TRUE(log.Has("Can't bind port"));
    int32_t inUse = 0;
    for (const NetSocketSlot& s : g_NetSockets) inUse += s.inUse ? 1 : 0;
    EXPECT_EQ(inUse, 1) << "a failed server start leaves no slot behind";
    // The first server still serves.
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    // A full handshake shows more than the connect does, since the system can complete a TCP
    // connect before the server has handled it.
    EXPECT_TRUE(peer.Handshake(&events));
}

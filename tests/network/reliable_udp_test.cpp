// Reliable UDP between engine sockets and a hand-written peer on loopback:
// the packet checks, duplicates, acknowledgements and resends (on an
// injected clock), and the socket id reuse.
#include "NetTestSupport.h"
#include "core/Hash.h"
#include "network/ReliableUdp.h"

using namespace nettest;

namespace {

int64_t g_fakeNow = 0;
int64_t FakeClock() { return g_fakeNow; }

// A bare UDP socket that writes packets by hand and reads what the engine
// sends back.
class RawUdp {
public:
    // Binds to a port of the system's choice and reads it back, so that engine sockets can be told
    // where to send.
    RawUdp() {
        Network_StartWinsock();
        m_socket = NetOs_Socket(false);
        // Lets this IPv6 socket exchange packets with IPv4 addresses in mapped form, which is what
        // SendTo builds.
        NetOs_SetV6Only(m_socket, false);
        NetAddress any;
        NetOs_Bind(m_socket, any);
        NetAddress local;
        NetOs_LocalAddress(m_socket, &local);
        port = local.port;
        // Without this, Drain would hang on its last read instead of learning that nothing is
        // waiting.
        NetOs_SetNonBlocking(m_socket, true);
    }
    ~RawUdp() { NetOs_Close(m_socket); }
    void SendTo(int32_t toPort, const std::vector<uint8_t>& bytes) {
        NetAddress to;
        to.bytes[10] = to.bytes[11] = 0xFF;
        to.bytes[12] = 127;
        to.bytes[15] = 1;
        to.port = uint16_t(toPort);
        NetOs_SendTo(m_socket, bytes.data(), bytes.size(), to);
    }
    // Every datagram waiting now.
    std::vector<std::vector<uint8_t>> Drain() {
        std::vector<std::vector<uint8_t>> out;
        // Larger than any UDP datagram can be, so none is cut short.
        uint8_t buffer[70000];
        NetAddress from;
        for (;;) {
            const int64_t n = NetOs_ReceiveFrom(m_socket, buffer, sizeof buffer, &from);
            // Only a negative result ends the loop; an empty datagram gives 0 and is kept as an
            // empty entry.
            if (n < 0) break;
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    }
    int32_t port = 0;

private:
    NetOsHandle m_socket;
};

// Lays out a packet as checksum at 0, kind at 4, sequence number at 8 and payload from 12. The
// checksum is written last because it covers everything from byte 4 on; a bad one differs from it
// in a single bit.
std::vector<uint8_t> Packet(uint8_t kind, uint32_t sequence, const std::vector<uint8_t>& payload, bool goodCrc = true) {
    std::vector<uint8_t> p(12 + payload.size());
    p[4] = kind;
    NetWrite32(p.data() + 8, sequence);
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    NetWrite32(p.data(), ReliableUdp_Crc(p.data(), p.size()) ^ (goodCrc ? 0u : 1u));
    return p;
}

class ReliableUdp : public NetFixture {
protected:
    // The base comes first, then the reliable layer is emptied and its clock replaced, so each
    // test starts at the same time with no packets left from the one before.
    void SetUp() override {
        NetFixture::SetUp();
        ReliableUdp_Reset();
        g_fakeNow = 1000000;
        ReliableUdp_SetClock(FakeClock);
    }
    void TearDown() override {
        // The injected clock is removed before the base fixture is torn down, the reverse of the
        // order in SetUp.
        ReliableUdp_SetClock(nullptr);
        ReliableUdp_Reset();
        NetFixture::TearDown();
    }
    // A UDP socket with reliable UDP on, bound to a free port.
    int32_t MakeSocket(int32_t* port) {
        const int32_t id = Network_CreateSocket(eSocketType_udp);
        // EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value.
        EXPECT_GE(id, 0);
        CNetSocket* s = g_NetSockets[id].socket;
        EXPECT_EQ(s->Bind(0), 0);
        NetAddress local;
        NetOs_LocalAddress(s->os, &local);
        *port = local.port;
        s->reliableUdp = true;
        return id;
    }
    // Sleeps in real time so loopback datagrams can arrive, while the injected clock stands still;
    // pumping alone therefore never makes a resend or a delayed acknowledgement due.
    void Pump(int rounds = 20) {
        for (int i = 0; i < rounds; ++i) {
            Network_Update();
            for (NetAsyncEvent& e : Network_TakeEvents()) events.push_back(std::move(e));
            Platform_Sleep(1);
        }
    }
};

}  // namespace

TEST_F(ReliableUdp, CrcIsTheStandardTableWithoutFinalInversion) {
    const std::vector<uint8_t> p = Packet(1, 7, {'a', 'b', 'c'});
    // The stored checksum starts from all ones, skips its own four bytes and is not inverted at
    // the end.
    EXPECT_EQ(NetRead32(p.data()), Crc32_Update(0xFFFFFFFFu, p.data() + 4, p.size() - 4));
    // The reference: zlib-style CRC-32 of "123456789" is 0xCBF43926 after
    // the final inversion.
    const char* check = "0000123456789";
    // The four leading zeros stand where the checksum field would be and are skipped, leaving the
    // nine digits; the ~ adds the final inversion that the reference value includes.
    EXPECT_EQ(~ReliableUdp_Crc(reinterpret_cast<const uint8_t*>(check), 13), 0xCBF43926u);
}

TEST_F(ReliableUdp, EnginePeersDeliverOncePerPacketAndAcknowledge) {
    LogCapture log;
    int32_t portA = 0, portB = 0;
    const int32_t a = MakeSocket(&portA);
    const int32_t b = MakeSocket(&portB);
    const std::vector<uint8_t> m = Pattern(1000, 3);
    // Returns the payload size alone, unlike SendTo and SendFramed, which count their headers.
    EXPECT_EQ(ReliableUdp_Send(a, "127.0.0.1", portB, m.data(), int32_t(m.size())), 1000);
    // A sent packet stays on the resend list until it is acknowledged.
    EXPECT_EQ(ReliableUdp_ResendCount(), 1u);
    Pump();
    ASSERT_EQ(CountType(events, NetEvent_Data), 1);
    EXPECT_TRUE(OfType(events, NetEvent_Data)[0]->buffer == m);
    EXPECT_EQ(OfType(events, NetEvent_Data)[0]->Number("id"), b);
    // Within the second nothing is acknowledged; past it, b flushes one ack
    // that removes a's entry (and goes on b's own resend list).
    g_fakeNow += 900000;
    Pump();
    EXPECT_EQ(ReliableUdp_ResendCount(), 1u);
    // Brings the time since the send to 1.1 seconds; at 0.9 the entry was still there.
    g_fakeNow += 200000;
    Pump();
    EXPECT_EQ(ReliableUdp_ResendCountOf(a), 0u);
    EXPECT_EQ(ReliableUdp_ResendCountOf(b), 1u) << "b's acknowledgement waits for its own";
    EXPECT_FALSE(log.Has("crc on incoming packet"));
}

TEST_F(ReliableUdp, HostileAndDamagedDatagramsAreDropped) {
    LogCapture log;
    int32_t port = 0;
    MakeSocket(&port);
    RawUdp peer;
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        const char* printed;
        int32_t events;
    };
    std::vector<uint8_t> shortReliable = Packet(1, 50, {});
    shortReliable.resize(10);
    // The checksum is computed again after the cut to 10 bytes, so the packet passes that check
    // and is dropped for its length.
    NetWrite32(shortReliable.data(), ReliableUdp_Crc(shortReliable.data(), shortReliable.size()));
    // Kind 0 has an 8-byte header without a sequence number, so the payload starts at byte 8.
    std::vector<uint8_t> plain(8 + 3);
    plain[8] = 'h';
    plain[9] = 'i';
    plain[10] = '!';
    NetWrite32(plain.data(), ReliableUdp_Crc(plain.data(), plain.size()));
    // The order matters for the last two: packet 13 must be accepted once before its copy can
    // count as a duplicate.
    const Case cases[] = {
        {"damaged", Packet(1, 11, {1, 2, 3}, false), "does not match, discarding!", 0},
        {"plain datagram of a peer without reliable UDP", Frame({1, 2, 3}), "does not match, discarding!", 0},
        {"shorter than a plain header", {1, 2, 3}, "too short", 0},
        {"reliable kind shorter than its header", shortReliable, "too short", 0},
        {"unknown kind", Packet(7, 12, {1}), "(unknown type).  discarding!", 0},
        {"plain kind", plain, nullptr, 1},
        {"reliable", Packet(1, 13, {9, 9}), nullptr, 1},
        {"the same reliable packet again", Packet(1, 13, {9, 9}), "Already received packet 13 from", 0},
    };
    for (const Case& k : cases) {
        log.Clear();
        events.clear();
        // All cases leave from one socket, so the repeated packet also has the same sender
        // address.
        peer.SendTo(port, k.datagram);
        Pump(10);
        EXPECT_EQ(CountType(events, NetEvent_Data), k.events) << k.name;
        if (k.printed) {
            EXPECT_TRUE(log.Has(k.printed)) << k.name << "\n" << log.Text();
        }
    }
}

TEST_F(ReliableUdp, AcknowledgementListsAndTheirTail) {
    int32_t port = 0;
    const int32_t s = MakeSocket(&port);
    RawUdp peer;
    const std::vector<uint8_t> m = {1, 2, 3};
    EXPECT_EQ(ReliableUdp_Send(s, "127.0.0.1", peer.port, m.data(), 3), 3);
    EXPECT_EQ(ReliableUdp_Send(s, "127.0.0.1", peer.port, m.data(), 3), 3);
    // The packets are there without any pumping, since sending puts them on the wire within the
    // call.
    const auto sent = peer.Drain();
    ASSERT_EQ(sent.size(), 2u);
    const uint32_t first = NetRead32(sent[0].data() + 8), second = NetRead32(sent[1].data() + 8);
    EXPECT_EQ(second, first + 1);
    // An acknowledgement of the first with a partial number behind it.
    std::vector<uint8_t> list(6);
    NetWrite32(list.data(), first);
    list[4] = uint8_t(second);
    peer.SendTo(port, Packet(2, 900, list));
    Pump(10);
    EXPECT_EQ(ReliableUdp_ResendCount(), 1u);
    // After three seconds only the second one goes out again.
    g_fakeNow += 3100000;
    Pump(5);
    std::vector<uint32_t> resent;
    for (const auto& d : peer.Drain()) {
        // Keeps only kind 1, the data packets, because the engine may also send an acknowledgement
        // for the peer's packet 900.
        if (d[4] == 1) resent.push_back(NetRead32(d.data() + 8));
    }
    EXPECT_EQ(resent, std::vector<uint32_t>{second});
    // Destroying the socket purges its entries: the id may be reused.
    Network_DestroySocket(s);
    EXPECT_EQ(ReliableUdp_ResendCount(), 0u);
}

// Checks both timing rules of the reliable layer: the resend interval, and the acknowledgement
// that goes out early when enough packets have come in.
TEST_F(ReliableUdp, ResendEveryThreeSecondsAndBurstAcknowledgedAtOnce) {
    int32_t port = 0;
    const int32_t s = MakeSocket(&port);
    RawUdp peer;
    const std::vector<uint8_t> m = {4};
    ReliableUdp_Send(s, "127.0.0.1", peer.port, m.data(), 1);
    peer.Drain();
    for (int round = 0; round < 3; ++round) {
        // The interval counts from the latest resend. In the second round this check falls 6.0
        // seconds after the first send but only 2.9 after the resend, so nothing may go out yet.
        g_fakeNow += 2900000;
        Pump(3);
        EXPECT_EQ(peer.Drain().size(), 0u) << "too early, round " << round;
        g_fakeNow += 200000;
        Pump(3);
        // Three updates run at this time, yet just one copy goes out.
        EXPECT_EQ(peer.Drain().size(), 1u) << "resend, round " << round;
    }
    // 254 packets within a second are acknowledged in one packet at once.
    for (uint32_t i = 0; i < 254; ++i) peer.SendTo(port, Packet(1, 5000 + i, {uint8_t(i)}));
    // The clock does not move here, so the number of packets must trigger the acknowledgement, not
    // the one-second delay.
    Pump(60);
    EXPECT_EQ(CountType(events, NetEvent_Data), 254);
    std::vector<uint8_t> ack;
    for (const auto& d : peer.Drain()) {
        if (d[4] == 2) ack = d;
    }
    // 1028 bytes: the 12-byte header and 254 sequence numbers of four bytes each.
    ASSERT_EQ(ack.size(), 12u + 254u * 4u);
    EXPECT_EQ(NetRead32(ack.data()), ReliableUdp_Crc(ack.data(), ack.size()));
    // The numbers are listed in the order the packets came, 5000 to 5253.
    for (uint32_t i = 0; i < 254; ++i) EXPECT_EQ(NetRead32(ack.data() + 12 + 4 * i), 5000 + i);
}

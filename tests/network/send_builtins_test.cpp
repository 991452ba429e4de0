// The sending builtins: bytes from the start of a byte buffer.
#include "NetTestSupport.h"

#include <initializer_list>

#include "core/RValue.h"
#include "io/buffer/BufferTable.h"
#include "network/NetBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"

using namespace nettest;

namespace {
// Calls the sending builtins by name, as the function table holds them, and checks both what they
// return and what comes out at the other end. SetUp fills an empty table, turns error suppression
// on and makes one buffer; Call then looks a builtin up, runs it and reports its result and
// whether it raised an error. The buffer, the error state and the function table are shared by
// every step of a test, so a step that changes the buffer's used size has to put it back.
class NetSend : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        Function_FreeTable();
        Network_RegisterBuiltins();
        Error_ResetState();
        // With suppression on, a raised error shows up in errorWhileSuppressed, which Call clears
        // and reads back.
        g_ErrorState.suppressed = true;
        buffer = Buffer_Create(64, 0, 1);
        CBuffer* b = Buffer_Get(buffer);
        // Every byte holds its own offset, so a received byte tells which place in the buffer it
        // was sent from.
        for (int i = 0; i < 64; ++i) b->m_data[i] = uint8_t(i);
        // Writing through m_data does not move the used size, and sends are clamped to that size,
        // so it is set by hand.
        b->m_usedSize = 64;
    }
    void TearDown() override {
        Buffer_FreeSlot(buffer);
        Error_ResetState();
        Function_FreeTable();
        NetFixture::TearDown();
    }
    RValue Call(const char* name, std::initializer_list<RValue> argList, bool* raised = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* e = Function_GetEntry(index);
        // The elements of an initializer_list are const; the builtin gets an array, and the loop
        // below frees its entries.
        std::vector<RValue> args(argList);
        RValue result = RValue_MakeUndefined();
        // Cleared just before the call, so the flag speaks for this call alone and not for an
        // earlier one in the test.
        g_ErrorState.errorWhileSuppressed = false;
        {
            // The entry is the current builtin only inside this block; the scope ends before the
            // arguments are freed.
            CurrentBuiltinScope scope(e);
            e->function(result, nullptr, nullptr, int(args.size()), args.data());
        }
        if (raised) *raised = g_ErrorState.errorWhileSuppressed;
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
    static RValue S(const char* t) {
        RValue v;
        RValue_InitString(&v, t);
        return v;
    }
    RValue Buf() const { return Buffer_MakeRef(buffer); }
    int32_t buffer = -1;
};
}  // namespace

TEST_F(NetSend, PacketsRawBytesAndTheirChecks) {
    LogCapture log;
    const int32_t server = Network_CreateServer(eSocketType_tcp, 0, 4, false);
    ASSERT_GE(server, 0);
    PlainPeer peer;
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_TRUE(peer.Handshake(&events));
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Connect) == 1; }));
    // The event carries the server's own id for the accepted connection; what is sent on that id
    // arrives at the peer.
    const int32_t conn = int32_t(OfType(events, NetEvent_Connect)[0]->Number("socket"));

    struct Case {
        const char* name;
        int32_t socket;
        int32_t size;
        // Null where only the result of -1 is checked.
        const char* printed;
    };
    const Case refused[] = {
        {"negative size", conn, -1, nullptr},
        {"a server slot", server, 4, "can only be used on TCP sockets (not servers)"},
        {"past the table", 1024, 4, nullptr},
        {"negative socket", -3, 4, nullptr},
    };
    for (const Case& k : refused) {
        // Emptied for each row, so a message printed for an earlier row cannot satisfy this one.
        log.Clear();
        EXPECT_EQ(Call("network_send_packet", {N(k.socket), Buf(), N(k.size)}).real, -1) << k.name;
        if (k.printed) {
            EXPECT_TRUE(log.Has(k.printed)) << k.name;
        }
    }
    // A size past the used bytes is clamped to them.
    Buffer_Get(buffer)->m_usedSize = 40;
    // The 65 bytes asked for become the 40 used ones, and the 12-byte header makes 52. The
    // header's length field, at offset 8, must hold the clamped 40.
    EXPECT_EQ(Call("network_send_packet", {N(conn), Buf(), N(65)}).real, 52);
    uint8_t clamped[52];
    ASSERT_TRUE(peer.ReadExact(clamped, 52));
    EXPECT_EQ(NetRead32(clamped + 8), 40u);
    Buffer_Get(buffer)->m_usedSize = 64;
    // A framed send: header and payload reach the peer.
    EXPECT_EQ(Call("network_send_packet", {N(conn), Buf(), N(10)}).real, 22);
    uint8_t got[22];
    ASSERT_TRUE(peer.ReadExact(got, 22));
    EXPECT_EQ(NetRead32(got + 8), 10u);
    // Payload byte 9 follows the 12 header bytes, at offset 21, the last of the 22.
    EXPECT_EQ(got[12 + 9], 9);
    // Raw bytes on a non-raw socket: warned, sent bare.
    log.Clear();
    EXPECT_EQ(Call("network_send_raw", {N(conn), Buf(), N(5)}).real, 5);
    EXPECT_TRUE(log.Has("WARNING: network_send_raw() called on NON-RAW socket"));
    ASSERT_TRUE(peer.ReadExact(got, 5));
    // Byte 4 of the stream is byte 4 of the buffer, so no header went ahead of it.
    EXPECT_EQ(got[4], 4);
    bool raised = false;
    Call("network_send_raw", {N(conn), Buf(), N(5), N(3)}, &raised);
    EXPECT_TRUE(raised) << "binary and text together";
    Call("network_send_raw", {N(conn), Buf(), N(5), N(1)}, &raised);
    EXPECT_TRUE(raised) << "binary option on TCP";
}

TEST_F(NetSend, DatagramsAndBroadcastChecks) {
    LogCapture log;
    const int32_t server = Network_CreateServer(eSocketType_udp, 0, 4, false);
    const int32_t udp = Network_CreateSocket(eSocketType_udp);
    const int32_t tcp = Network_CreateSocket(eSocketType_tcp);
    ASSERT_GE(server, 0);
    // 8 payload bytes and the 12-byte header make 20; the event below holds the 8 alone.
    EXPECT_EQ(Call("network_send_udp", {N(udp), S("127.0.0.1"), N(ServerPort(server)), Buf(), N(8)}).real, 20);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_Data) == 1; }));
    EXPECT_EQ(events[0].buffer, std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Call("network_send_udp", {N(tcp), S("127.0.0.1"), N(ServerPort(server)), Buf(), N(8)}).real, -1);
    EXPECT_TRUE(log.Has("network_send_udp() - can only send UDP on UDP sockets\n"));
    bool raised = false;
    Call("network_send_broadcast", {N(udp), N(9), N(777), N(4)}, &raised);
    EXPECT_TRUE(raised) << "Illegal Buffer ID";
    // Unlike the bad buffer id above, which raises an error, a bad socket id is checked here by
    // its log line.
    Call("network_send_broadcast", {N(5000), N(9), Buf(), N(4)});
    EXPECT_TRUE(log.Has("network_send_broadcast - invalid socket ID specified (5000)\n"));
}

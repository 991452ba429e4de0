// The network builtins called through the builtin table.
#include "NetTestSupport.h"

#include <initializer_list>

#include "core/RValue.h"
#include "network/NetBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"

using namespace nettest;

namespace {
class NetBuiltins : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        Function_FreeTable();
        Network_RegisterBuiltins();
        Error_ResetState();
        g_ErrorState.suppressed = true;  // a raised error is only noted
    }
    void TearDown() override {
        Error_ResetState();
        Function_FreeTable();
        NetFixture::TearDown();
    }
    // Calls a builtin; *raised tells whether it raised a script error.
    RValue Call(const char* name, std::initializer_list<RValue> argList, bool* raised = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* e = Function_GetEntry(index);
        std::vector<RValue> args(argList);
        RValue result = RValue_MakeUndefined();
        g_ErrorState.errorWhileSuppressed = false;
        {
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
};
}  // namespace

TEST_F(NetBuiltins, ServerLimitsAndKinds) {
    struct Case {
        const char* name;
        int32_t kind;
        int32_t maxClients;
        bool raised;
        bool made;
    };
    const Case cases[] = {
        {"1014 clients", eSocketType_tcp, 1014, false, true},
        {"1015 clients", eSocketType_tcp, 1015, true, false},
        {"no clients", eSocketType_tcp, 0, true, false},
        {"Bluetooth", eSocketType_bluetooth, 4, true, false},
        {"secure WebSocket", eSocketType_wss, 4, true, false},
        {"UDP", eSocketType_udp, 4, false, true},
    };
    for (const Case& k : cases) {
        bool raised = false;
        const RValue r = Call("network_create_server", {N(k.kind), N(0), N(k.maxClients)}, &raised);
        EXPECT_EQ(raised, k.raised) << k.name;
        EXPECT_EQ(r.real >= 0, k.made) << k.name;
        if (r.real >= 0) Call("network_destroy", {N(r.real)});
    }
    for (const NetSocketSlot& s : g_NetSockets) EXPECT_FALSE(s.inUse);
}

TEST_F(NetBuiltins, ConnectChecksItsSocketArgument) {
    const RValue server = Call("network_create_server", {N(0), N(0), N(4)});
    ASSERT_GE(server.real, 0);
    const int32_t port = ServerPort(int32_t(server.real));
    bool raised = false;
    RValue r = Call("network_connect", {N(-1), S("127.0.0.1"), N(port)}, &raised);
    EXPECT_TRUE(raised) << "a negative socket is a script error";
    r = Call("network_connect", {N(1024), S("127.0.0.1"), N(port)}, &raised);
    EXPECT_FALSE(raised);
    EXPECT_EQ(r.real, -1) << "an index past the table";
    r = Call("network_connect", {N(server.real), S("127.0.0.1"), N(port)}, &raised);
    EXPECT_EQ(r.real, -1) << "a server slot";
    Call("network_connect", {N(0), S("127.0.0.1")}, &raised);
    EXPECT_TRUE(raised) << "Illegal argument count";

    const RValue client = Call("network_create_socket", {N(0)});
    ASSERT_GE(client.real, 0);
    r = Call("network_connect_async", {N(client.real), S("127.0.0.1"), N(port)});
    EXPECT_EQ(r.real, client.real);
    EXPECT_FALSE(g_NetworkSettings.asyncConnect);
    ASSERT_TRUE(PumpUntil(events, [&] { return CountType(events, NetEvent_NonBlockingConnect) == 1; }));
    EXPECT_EQ(OfType(events, NetEvent_NonBlockingConnect)[0]->Number("succeeded"), 1);
}

TEST_F(NetBuiltins, ResolveAndConfig) {
    RValue r = Call("network_resolve", {S("localhost")});
    EXPECT_STREQ(RValue_GetStringText(&r), "127.0.0.1");
    RValue_Free(&r);
    r = Call("network_resolve", {S("no-such-host.invalid")});
    EXPECT_STREQ(RValue_GetStringText(&r), "");
    RValue_Free(&r);

    bool raised = false;
    r = Call("network_set_config", {N(9), N(0)}, &raised);
    EXPECT_TRUE(raised);
    EXPECT_EQ(r.real, -1);
    Call("network_set_config", {N(0), N(1234)});
    EXPECT_EQ(g_NetworkSettings.connectTimeoutMs, 1234);
    const RValue s = Call("network_create_socket", {N(0)});
    Call("network_set_config", {N(8), N(s.real), N(100)});
    EXPECT_EQ(g_NetSockets[int32_t(s.real)].socket->sizeLimit, 100);
    const RValue server = Call("network_create_server", {N(0), N(0), N(4)});
    Call("network_set_config", {N(2), N(server.real)}, &raised);
    EXPECT_TRUE(raised) << "reliable UDP on a server";
    // Options on a bad slot do nothing.
    Call("network_set_config", {N(8), N(5000), N(1)}, &raised);
    EXPECT_FALSE(raised);
}

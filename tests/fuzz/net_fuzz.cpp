// libFuzzer entry over what the network reads from peers, on loopback with
// real sockets, through the engine's own network step:
//   net_server_fuzz: the first byte picks a server (the engine's framed TCP
//     with its connection handshake, a WebSocket server with its upgrade
//     request and frames, UDP, reliable UDP); the rest is what one peer sends.
//   net_client_fuzz: the bytes a server answers a client's connect with
//     (the handshake's greeting and accept record, then framed messages).
//   websocket_url_fuzz: the URL texts a WebSocket connect parses.
#include <unistd.h>
#include <cstdint>
#include <string>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "network/ReliableUdp.h"
#include "network/WebSocket.h"
#include "platform/Thread.h"

namespace {

NetAddress Loopback(int32_t port) {
    NetAddress a;
    a.bytes[10] = a.bytes[11] = 0xFF;
    a.bytes[12] = 127;
    a.bytes[15] = 1;
    a.port = uint16_t(port);
    return a;
}

// Runs the network step until `done` or a bounded number of steps.
template <typename F>
void Pump(F&& done, int steps = 200) {
    for (int i = 0; i < steps && !done(); ++i) {
        Network_Update();
        Network_ClearEvents();
        if (i > 20) usleep(100);
    }
}

// Sends the bytes from a plain peer socket while the network step runs; what
// the engine answers is read and dropped.
void SendAndDrain(NetOsHandle peer, const uint8_t* data, size_t size, int steps) {
    NetOs_SetNonBlocking(peer, true);
    size_t sent = 0;
    while (sent < size) {
        const int64_t r = NetOs_Send(peer, data + sent, size - sent);
        if (r <= 0) break;
        sent += size_t(r);
    }
    uint8_t sink[4096];
    int step = 0;
    Pump([&] {
        while (NetOs_Receive(peer, sink, sizeof sink) > 0) {}
        return ++step > steps;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    Network_ResetTable();
    Network_RouteEventsToScripts(false);
    return 0;
}

#if defined(NET_FUZZ_server)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    // One server of each kind, made at the first use and kept.
    static int32_t servers[4] = {-1, -1, -1, -1};
    const int kind = data[0] % 4;
    if (servers[kind] < 0) {
        const int32_t socketKind = kind == 1 ? eSocketType_ws : kind >= 2 ? eSocketType_udp : eSocketType_tcp;
        servers[kind] = Network_CreateServer(socketKind, 0, 8, false);
        if (servers[kind] < 0) __builtin_trap();
        if (kind == 3) g_NetSockets[servers[kind]].server->listener->reliableUdp = true;
    }
    CNetServer* server = g_NetSockets[servers[kind]].server;
    const NetAddress to = Loopback(server->listenPort);
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    if (kind >= 2) {
        // Datagrams: the input cut at each "\xFF\xFE" pair.
        NetOsHandle peer = NetOs_Socket(false);
        NetOs_SetV6Only(peer, false);
        size_t start = 0;
        for (size_t i = 0; i <= n; ++i) {
            if (i == n || (i + 1 < n && p[i] == 0xFF && p[i + 1] == 0xFE)) {
                NetOs_SendTo(peer, p + start, i - start, to);
                start = i + 2;
                ++i;
            }
        }
        int steps = 0;
        Pump([&] { return ++steps > 3; });
        NetOs_Close(peer);
        ReliableUdp_Reset();
        return 0;
    }
    NetOsHandle peer = NetOs_Socket(true);
    NetOs_SetV6Only(peer, false);
    if (NetOs_Connect(peer, to) != 0) {
        NetOs_Close(peer);
        return 0;
    }
    // The connection is accepted and greeted first, then the bytes arrive.
    Pump([&] { return server->members.size() > 1; });
    SendAndDrain(peer, p, n, 6);
    NetOs_Close(peer);
    Pump([&] { return server->members.size() <= 1; });
    return 0;
}

#elif defined(NET_FUZZ_client)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static NetOsHandle listener = [] {
        NetOsHandle s = NetOs_Socket(true);
        NetOs_SetV6Only(s, false);
        NetOs_Bind(s, Loopback(0));
        NetOs_Listen(s, 8);
        return s;
    }();
    NetAddress local;
    NetOs_LocalAddress(listener, &local);
    const int32_t client = Network_CreateSocket(eSocketType_tcp);
    if (client < 0) return 0;
    if (Network_ConnectSocket(client, "127.0.0.1", local.port, false, true) < 0) {
        Network_DestroySocket(client);
        return 0;
    }
    NetOsHandle peer = NetOs_Accept(listener, nullptr);
    if (peer != kNetNoSocket) {
        SendAndDrain(peer, data, size, 8);
        NetOs_Close(peer);
        int steps = 0;
        Pump([&] { return ++steps > 3; });
    }
    Network_DestroySocket(client);
    Network_ClearEvents();
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool secure : {false, true}) {
        WebSocketUrl url;
        std::string error;
        url.Parse(text.c_str(), secure, &error);
    }
    return 0;
}

#endif

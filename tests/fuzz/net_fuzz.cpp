// libFuzzer entry over what the network reads from peers, on loopback with
// real sockets, through the engine's own network step:
//   net_server_fuzz: the first byte picks a receiver (the engine's framed
//     TCP server with its connection handshake, a WebSocket server with its
//     upgrade request and frames, a UDP server, a UDP socket with reliable
//     UDP, a plain UDP socket); the rest is what one peer sends.
//   net_client_fuzz: the bytes a server answers a client's connect with
//     (the handshake's greeting and accept record, then framed messages).
//   websocket_client_fuzz: what a server answers a WebSocket client's
//     upgrade request with (status line, headers, then frames), through the
//     client's own connection thread; "@ACCEPT@" in the input stands for the
//     accept value of the key the client sent.
//   websocket_frames_fuzz: frames fed to the frame decoder in pieces (the
//     first bytes pick the size limit and the cuts).
//   websocket_url_fuzz: the URL texts a WebSocket connect parses.
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

#if defined(NET_FUZZ_client) || defined(NET_FUZZ_ws_client)
// A listening TCP socket on loopback, made once.
NetOsHandle LoopbackListener(bool nonBlocking) {
    NetOsHandle s = NetOs_Socket(true);
    NetOs_SetV6Only(s, false);
    NetOs_Bind(s, Loopback(0));
    NetOs_Listen(s, 8);
    if (nonBlocking) NetOs_SetNonBlocking(s, true);
    return s;
}

// The end of a client's input: its peer closes, a few network steps run,
// the client goes.
void EndClient(NetOsHandle peer, int32_t client, int steps) {
    if (peer != kNetNoSocket) {
        NetOs_Close(peer);
        int step = 0;
        Pump([&] { return ++step > steps; });
    }
    Network_DestroySocket(client);
    Network_ClearEvents();
}
#endif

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
    // One receiver of each kind, made at the first use and kept: servers,
    // then UDP sockets (datagrams to a socket go through its own receive,
    // reliable UDP's packets included).
    static int32_t receivers[5] = {-1, -1, -1, -1, -1};
    static int32_t socketPorts[5] = {};
    const int kind = data[0] % 5;
    if (receivers[kind] < 0) {
        if (kind <= 2) {
            const int32_t socketKind = kind == 1 ? eSocketType_ws : kind == 2 ? eSocketType_udp : eSocketType_tcp;
            receivers[kind] = Network_CreateServer(socketKind, 0, 8, false);
        } else {
            receivers[kind] = Network_CreateSocket(eSocketType_udp);
            if (receivers[kind] >= 0) {
                CNetSocket* s = g_NetSockets[receivers[kind]].socket;
                s->reliableUdp = kind == 3;
                NetAddress local;
                if (NetOs_Bind(s->os, Loopback(0)) != 0 || NetOs_LocalAddress(s->os, &local) != 0) __builtin_trap();
                socketPorts[kind] = local.port;
            }
        }
        if (receivers[kind] < 0) __builtin_trap();
    }
    CNetServer* server = kind <= 2 ? g_NetSockets[receivers[kind]].server : nullptr;
    const NetAddress to = Loopback(server ? server->listenPort : socketPorts[kind]);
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
    static const NetOsHandle listener = LoopbackListener(false);
    NetAddress local;
    NetOs_LocalAddress(listener, &local);
    const int32_t client = Network_CreateSocket(eSocketType_tcp);
    if (client < 0) return 0;
    if (Network_ConnectSocket(client, "127.0.0.1", local.port, false, true) < 0) {
        Network_DestroySocket(client);
        return 0;
    }
    NetOsHandle peer = NetOs_Accept(listener, nullptr);
    if (peer != kNetNoSocket) SendAndDrain(peer, data, size, 8);
    EndClient(peer, client, 3);
    return 0;
}

#elif defined(NET_FUZZ_ws_client)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static const NetOsHandle listener = LoopbackListener(true);
    NetAddress local;
    NetOs_LocalAddress(listener, &local);
    g_NetworkSettings.asyncConnect = true;
    const int32_t client = Network_CreateSocket(eSocketType_ws);
    if (client < 0) return 0;
    const std::string url = "ws://127.0.0.1:" + std::to_string(local.port) + "/fuzz";
    if (Network_ConnectSocket(client, url.c_str(), 0, false, true) < 0) {
        Network_DestroySocket(client);
        return 0;
    }
    // The client connects from its own thread.
    NetOsHandle peer = kNetNoSocket;
    for (int i = 0; i < 5000 && peer == kNetNoSocket; ++i) {
        peer = NetOs_Accept(listener, nullptr);
        if (peer == kNetNoSocket) usleep(100);
    }
    if (peer != kNetNoSocket) {
        // The upgrade request, read whole (its key makes the accept value).
        std::string request;
        char chunk[1024];
        NetOs_SetNonBlocking(peer, true);
        for (int i = 0; i < 2000 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            const int64_t r = NetOs_Receive(peer, chunk, sizeof chunk);
            if (r > 0) request.append(chunk, size_t(r));
            else if (r == 0) break;
            else usleep(100);
        }
        std::string key;
        const size_t at = request.find("Sec-WebSocket-Key: ");
        if (at != std::string::npos) key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
        std::string answer(reinterpret_cast<const char*>(data), size);
        const size_t mark = answer.find("@ACCEPT@");
        if (mark != std::string::npos) answer.replace(mark, 8, WebSocket_AcceptValue(key));
        SendAndDrain(peer, reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), 10);
    }
    EndClient(peer, client, 5);
    return 0;
}

#elif defined(NET_FUZZ_ws_frames)

namespace {
// Takes what the decoder reports; a message may stop the decoding.
struct Sink final : WebSocketDecodeSink {
    size_t bytes = 0;
    bool OnMessage(const uint8_t* data, int64_t length, bool) override {
        if (length > 0) bytes += data[0] + data[length - 1];
        return length != 13;
    }
    void OnPing(const uint8_t* payload, int64_t length) override {
        if (length > 0) bytes += payload[length - 1];
    }
    void OnClose(int32_t) override {}
    void OnUnknownOpcode(int32_t, uint8_t, int64_t) override {}
    void OnOversize(int64_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 20) return 0;
    // The size limit (16 to a megabyte), then cuts of 1..256 bytes.
    const int64_t limit = int64_t(16) << (data[0] % 17);
    const size_t cut = size_t(data[1]) + 1;
    WebSocketFrameDecoder decoder;
    Sink sink;
    for (size_t at = 2; at < size;) {
        const size_t n = size - at < cut ? size - at : cut;
        if (decoder.Feed(data + at, n, limit, sink) != WsDecodeResult::Ok) decoder.Reset();
        at += n;
    }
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

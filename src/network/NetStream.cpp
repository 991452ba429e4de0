// Stream receive, the client's connect and the client side of the engine
// handshake, and the per-frame progress of pending connects.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"

namespace {
// The difference is divided by 1000 before it meets a limit in milliseconds, so both times are in
// microseconds. The division drops the remainder and the test is strict: with a limit of 3000,
// 3,000,999 elapsed gives 3000 and still waits, 3,001,000 gives 3001 and times out.
bool TimedOut(int64_t start, int64_t now) {
    return (now - start) / 1000 > g_NetworkSettings.connectTimeoutMs;
}
}  // namespace

// Returns 1 when input was handled and 2 when this object may have been freed, after which the
// caller must not touch it. 0 means that nothing was read or, for an accepted WebSocket
// connection, that ReceiveWebSocketBytes wants it ended.
int32_t CNetSocket::ReceiveStream(CNetServer* server) {
    if (NetKind_IsWebSocket(kind) && !acceptingServer) {
        if (!transport) return 0;
        // Kept in a local because the callbacks below can free this object, and the slot test
        // after them must not read a member.
        const int32_t selfId = id;
        bool any = false;
        const uint8_t* message = nullptr;
        int64_t length = 0;
        bool text = false;
        // The transport is tested again in each round, since handling a message can close it and
        // leave the pointer null.
        while (transport && transport->Receive(&message, &length, &text)) {
            any = true;
            const int32_t type = text ? 2 : 1;
            // The transport's buffer is reused by the next call: unpack a copy.
            std::vector<uint8_t> copy(message, message + length);
            bool delivered = false;
            const bool alive = UnpackLKS(copy.data(), int64_t(copy.size()), [&](const uint8_t* m, int32_t len) {
                delivered = true;
                if (server) return server->OnReceive(this, m, len, type);
                DeliverMessage(m, len, type);
                return true;
            });
            if (!alive) return 2;
            // Compares pointers without reading through this, so it also works when the object is
            // gone. A reused slot holds a different socket or none.
            if (!Network_ValidIndex(selfId) || g_NetSockets[selfId].socket != this) return 2;
            // The complaint is limited to a non-empty message on a framed socket that gave no
            // delivery and left nothing in partial; bytes held there may still be completed by a
            // later message.
            if (!delivered && !raw && length > 0 && partial.empty())
                g_OutputChannel.Printf("Got a WebSocket message, but UnpackLKS() didn't like it, dropping!\n");
        }
        return any ? 1 : 0;
    }
    if (os == kNetNoSocket) return 0;
    const int64_t waiting = NetOs_Pending(os);
    if (waiting <= 0) return 0;
    if (receiveBuffer.empty()) receiveBuffer.resize(4096);
    int64_t got = 0;
    while (got < waiting) {
        const int64_t room = int64_t(receiveBuffer.size()) - got;
        // Grows the buffer to hold what is outstanding plus 16384 spare. With 4096 bytes of
        // buffer, 10000 waiting and nothing read yet, 5904 are lacking, so the new size is 4096 +
        // 5904 + 16384 = 26384.
        if (room < waiting - got) receiveBuffer.resize(receiveBuffer.size() + size_t(waiting - got - room) + 16384);
        const int64_t n = NetOs_Receive(os, receiveBuffer.data() + got, size_t(int64_t(receiveBuffer.size()) - got));
        // An error or end of stream ends the loop but keeps what was already read, which is still
        // unpacked below.
        if (n <= 0) break;
        got += n;
    }
    if (got == 0) return 0;
    // Once the upgrade is over, the bytes are WebSocket frames and go to the decoder. While it is
    // pending they are HTTP text and take the path below to the server's OnReceive.
    if (server && kind == eSocketType_ws && serverState != NetState_UpgradePending)
        return ReceiveWebSocketBytes(server, receiveBuffer.data(), got);
    // Each delivery may free this socket: the slot test after every message
    // tells whether the object is still there.
    bool alive;
    if (server) {
        alive = UnpackLKS(receiveBuffer.data(), got, [&](const uint8_t* m, int32_t len) {
            return server->OnReceive(this, m, len, 0);
        });
    } else {
        alive = UnpackLKS(receiveBuffer.data(), got, [&](const uint8_t* m, int32_t len) {
            DeliverMessage(m, len, 0);
            return true;
        });
    }
    return alive ? 1 : 2;
}

// Returns 2 when exactly n bytes were read, 1 when they are not there yet and 0 on failure. It
// does not wait, so ProcessLKSHandshake can call it again on a later pass.
int32_t CNetSocket::ReceiveExact(uint8_t* buffer, int32_t n) {
    if (NetKind_IsWebSocket(kind) && !acceptingServer) {
        const uint8_t* message = nullptr;
        int64_t length = 0;
        bool text = false;
        if (!transport || !transport->Receive(&message, &length, &text)) return 1;
        // A message has been taken from the transport by now and cannot be completed by the next
        // one, so a wrong length is a failure and not a reason to wait.
        if (length != n) return 0;
        std::memcpy(buffer, message, size_t(n));
        return 2;
    }
    const int64_t waiting = NetOs_Pending(os);
    // Nothing is read until all n bytes are waiting. A partial block stays with the system, and
    // the next call finds it whole.
    if (waiting < n) return 1;
    const int64_t got = NetOs_Receive(os, buffer, size_t(n));
    return got == n ? 2 : 0;
}

// Returns 0 when connected, or when an asynchronous connect has been started, and a negative value
// on failure. Without asyncConnect it stays here until the connection and the wanted handshake are
// finished.
int32_t CNetSocket::ConnectWrap(const char* host, int32_t connectPort, bool handshake) {
    const bool websocket = NetKind_IsWebSocket(kind);
    if (websocket) {
        auto url = std::make_unique<WebSocketUrl>();
        std::string error;
        if (!url->Parse(host, kind == eSocketType_wss, &error)) {
            g_OutputChannel.Printf("Unable to parse WebSocket URL '%s'\n", host ? host : "");
            return -1;
        }
        if (kind == eSocketType_wss && !url->secure) {
            g_OutputChannel.Printf("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
                                   host);
            url->secure = 1;
            if (url->port == 80) url->port = 443;
        }
        // A port given by the caller wins over the URL's. It is applied after the change from 80
        // to 443, so an explicit 80 stays 80.
        if (connectPort != 0) url->port = uint16_t(connectPort);
        wsUrl = std::move(url);
    }
    handshakeWanted = handshake;
    handshakeAllowed = handshake;
    connectStart = Timing_GetTime();
    if (websocket) {
        OpenWebSocket();
        port = wsUrl->port;
        std::snprintf(addressText, sizeof addressText, "%s", wsUrl->host.c_str());
    } else {
        const int32_t r = Connect(host, connectPort);
        if (r != 0) {
            g_OutputChannel.Printf("Socket ConnectWrap failed error:%d\n", r);
            return r > 0 ? -1 : r;
        }
    }
    // From here UpdateConnection takes over: it watches the connect, runs the handshake if one is
    // wanted and posts the result event.
    if (g_NetworkSettings.asyncConnect) {
        g_OutputChannel.Printf("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", handshake ? 1 : 0, id);
        return 0;
    }
    if (websocket) {
        g_OutputChannel.Printf("Socket(%d): Waiting for synchronous connection to %s to complete...\n", id,
                               wsUrl->host.c_str());
        int32_t status = 0;
        while (transport) {
            status = transport->Wait(50);
            if (status != 0) break;
            if (TimedOut(connectStart, Timing_GetTime())) break;
            // Servers keep being polled during the wait, so a server in this same process can
            // accept the very connection being waited for.
            Network_PollServers();
        }
        transportConnecting = false;
        // A timeout leaves status at 0, so it ends here together with the failures the transport
        // reports.
        if (status != 1) {
            CloseWebSocket();
            return -1;
        }
    }
    if (handshake) {
        handshakeState = 0;
        for (;;) {
            const int32_t step = ProcessLKSHandshake();
            if (step == 2) break;
            if (step == 0) {
                CloseWebSocket();
                CloseOsSocket();
                return -1;
            }
            Network_PollServers();
            if (websocket) Platform_Sleep(1);
        }
    }
    g_OutputChannel.Printf("Socket(%d): Synchronous connection completed\n", id);
    return 0;
}

// Runs one step of the client handshake per call without blocking: 0 is failure, 1 means call
// again, 2 means done. The state goes from 0 to 1 (await the greeting, answer it) and then to 3
// (await the acceptance).
int32_t CNetSocket::ProcessLKSHandshake() {
    const int64_t now = Timing_GetTime();
    switch (handshakeState) {
    case 0:
        handshakeStepStart = now;
        if (!handshakeAllowed) {
            g_OutputChannel.Printf("ProcessLKSHandshake shouldn't happen %d\n", handshakeState);
            return 2;
        }
        g_OutputChannel.Printf("Starting LKS handshake for socket(%d) at t=%lld\n", id, static_cast<long long>(now));
        handshakeState = 1;
        return 1;
    case 1: {
        uint8_t greeting[kNetGreetingSize];
        const int32_t r = ReceiveExact(greeting, kNetGreetingSize);
        if (r == 2 && std::strncmp(reinterpret_cast<const char*>(greeting), kNetGreeting, kNetGreetingSize) == 0) {
            uint8_t reply[kNetReplySize] = {};
            NetWrite32(reply, kNetClientSig1);
            NetWrite32(reply + 4, kNetClientSig2);
            NetWrite32(reply + 8, kNetReplySize);
            // The reply goes out without the message header, as the handshake comes before framed
            // traffic. Both calls return the full length on success, so one test covers them.
            const int64_t sent =
                NetKind_IsWebSocket(kind) ? Send(reply, kNetReplySize, false, false) : SendBytes(reply, kNetReplySize);
            if (sent != kNetReplySize) return 0;
            g_OutputChannel.Printf("Socket(%d): Handshake step 1 completed.\n", id);
            // Restarting the clock gives the second step a full timeout of its own.
            handshakeStepStart = now;
            handshakeState = 3;
            return 1;
        }
        if (r == 1) {
            if (TimedOut(handshakeStepStart, now)) {
                g_OutputChannel.Printf("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", id,
                                       static_cast<long long>(handshakeStepStart), static_cast<long long>(now));
                return 0;
            }
            return 1;
        }
        g_OutputChannel.Printf("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
        return 0;
    }
    case 3: {
        uint8_t accept[kNetAcceptSize];
        const int32_t r = ReceiveExact(accept, kNetAcceptSize);
        if (r == 2) {
            const uint32_t s1 = NetRead32(accept), s2 = NetRead32(accept + 4), size = NetRead32(accept + 8);
            if (s1 == kNetServerSig1 && s2 == kNetServerSig2 && size == uint32_t(kNetAcceptSize)) {
                g_OutputChannel.Printf("ProcessLKSHandshakeData2 returning true %d\n", id);
                g_OutputChannel.Printf("Socket(%d): Handshake completed.\n", id);
                return 2;
            }
            g_OutputChannel.Printf("ProcessLKSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(s1), int32_t(s2), int32_t(size));
            g_OutputChannel.Printf("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
            return 0;
        }
        if (r == 1) {
            if (TimedOut(handshakeStepStart, now)) {
                g_OutputChannel.Printf("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", id,
                                       static_cast<long long>(handshakeStepStart), static_cast<long long>(now));
                return 0;
            }
            return 1;
        }
        g_OutputChannel.Printf("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
        return 0;
    }
    default:
        return 1;
    }
}

// Moves a connection on by at most one stage per call: the connect first, then the handshake,
// which starts on the following call.
void CNetSocket::UpdateConnection() {
    const int64_t now = Timing_GetTime();
    // A connection being made, by the socket itself or by its WebSocket
    // transport: status 0 still connecting, 1 connected, else failed.
    auto settle = [&](bool& pending, int32_t status, const char* what, void (CNetSocket::*close)()) {
        // Within the time limit nothing changes. After it, status is still 0, which is not 1, so
        // the code runs on into the failure path.
        if (status == 0) {
            if (!TimedOut(connectStart, now)) return;
            g_OutputChannel.Printf("Socket(%d): %s connection timed out (start=%lld, now=%lld)\n", id, what,
                                   static_cast<long long>(connectStart), static_cast<long long>(now));
        }
        pending = false;
        if (status == 1) {
            // With a handshake still to come no result is posted yet, so success is reported once,
            // when the socket is ready for messages.
            if (handshakeWanted) {
                handshakeState = 0;
                handshakeRunning = true;
            } else {
                Network_PostConnectResult(id, true);
            }
            return;
        }
        (this->*close)();
        Network_PostConnectResult(id, false);
    };
    if (connectPending) return settle(connectPending, CheckConnect(), "Socket", &CNetSocket::CloseOsSocket);
    // A transport that has gone missing counts as status 2, a failure, so the pending flag cannot
    // stay set for good.
    if (transportConnecting)
        return settle(transportConnecting, transport ? transport->Status() : 2, "WebSocket",
                      &CNetSocket::CloseWebSocket);
    if (handshakeRunning) {
        const int32_t r = ProcessLKSHandshake();
        if (r == 1) return;
        handshakeRunning = false;
        if (r == 2) {
            Network_PostConnectResult(id, true);
        } else {
            CloseWebSocket();
            CloseOsSocket();
            Network_PostConnectResult(id, false);
        }
    }
}

void CNetSocket::DeliverMessage(const uint8_t* data, int32_t length, int32_t messageType) {
    if (g_CommandLine.networkDebug) Network_DumpBytes("RCV : ", data, length);
    deliveryBuffer.assign(data, data + length);
    // The event takes over a copy of its own, because data points into a buffer that the next
    // receive overwrites.
    std::vector<uint8_t> buffer(data, data + length);
    Network_PostDataEvent(id, std::move(buffer), messageType);
}

// Servers: start, the accept loop, the server side of the handshake, the
// hand-over of debugger packets, and datagram servers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "platform/Timing.h"

void Network_PrintWinsockError(int32_t error);

namespace {
void NoPacket(NetSocketWriter&, const uint8_t*, int32_t) {}
void NoEvent() {}
bool AnyToken(const uint8_t*, int32_t) { return true; }

// Every hook has a callable default, so the server code calls them without null checks.
constexpr NetworkDebugHooks kDefaults = {
    .processPacket = NoPacket,  // no debugger link: packets are dropped
    .attached = NoEvent,        // nothing to attach
    .detached = NoEvent,        // nothing to detach
    .checkToken = AnyToken,     // no link, no token to check
};
}  // namespace

NetworkDebugHooks g_NetworkDebugHooks = kDefaults;

void NetworkDebugHooks_Reset() { g_NetworkDebugHooks = kDefaults; }

// Room for the largest UDP datagram; PollDatagrams enlarges it when more is waiting.
CNetServer::CNetServer(bool raw_) : raw(raw_) { receiveBuffer.resize(65536); }

CNetServer::~CNetServer() {
    // Connections that hold no slot (the debugger's) go with the server.
    for (CNetSocket* s : members) {
        // A debug server's listener carries the debugger flag too and is also a member, so it is
        // skipped here and deleted once below. Members that hold a slot are not deleted here.
        if (s != listener && s->debugger) delete s;
    }
    members.clear();
    delete listener;
}

// Compares pointers without following them, so it may be asked about a connection that has already
// been deleted.
bool CNetServer::HasMember(const CNetSocket* connection) const {
    return std::find(members.begin(), members.end(), connection) != members.end();
}

// Fills the gap with the last member, so order is not kept: removing A from L, A, B, C leaves L,
// C, B. It neither deletes the connection nor lowers clientCount; callers do that where needed.
bool CNetServer::RemoveMember(CNetSocket* connection) {
    auto it = std::find(members.begin(), members.end(), connection);
    if (it == members.end()) return false;
    *it = members.back();
    members.pop_back();
    return true;
}

// Returns 0 or a negative value. The new socket becomes the listener only after every step has
// succeeded; a failure after the old listener is dropped leaves it null, and Poll then does
// nothing.
int32_t CNetServer::Start(int32_t kind_, int32_t port, int32_t maxClients_, bool debugger, bool loopbackOnly_) {
    maxClients = maxClients_;
    kind = kind_;
    loopbackOnly = loopbackOnly_;
    if (kind < 0 || kind > 7 || kind == eSocketType_bluetooth) return -1;
    delete listener;
    listener = nullptr;
    members.clear();
    CNetSocket* s = new CNetSocket(kind, kNetServerSizeLimit);
    s->debugger = debugger;
    s->exclusiveBind = true;
    if (s->CreateOsSocket() != 0) {
        g_OutputChannel.Printf("Error: Can't open main server socket\n");
        delete s;
        return -1;
    }
    int32_t r = s->Bind(port, loopbackOnly);
    if (r != 0) {
        g_OutputChannel.Printf("cannot bind port ");
        delete s;
        // Bind may fail with a positive code; it is turned into -1 so that callers can test for a
        // negative result.
        return r < 0 ? r : -1;
    }
    if (NetKind_IsStream(kind)) {
        r = NetOs_Listen(s->os, 5);
        if (r != 0) {
            g_OutputChannel.Printf("Error: Can't listen to socket\n");
            g_OutputChannel.Printf("cannot listen on selected port");
            delete s;
            return r < 0 ? r : -1;
        }
    } else {
        s->receiveBuffer.resize(131072);
    }
    NetAddress local;
    listenPort = port;
    // Port 0 lets the system choose, so the real port is read back from the bound socket.
    if (port == 0 && NetOs_LocalAddress(s->os, &local) == 0) listenPort = local.port;
    s->port = listenPort;
    listener = s;
    // The listener is a member so that one poll covers it and the clients, but it is not counted
    // in clientCount.
    members.push_back(s);
    return 0;
}

void CNetServer::Poll() {
    if (!listener) return;
    if (NetKind_IsDatagram(kind)) PollDatagrams();
    else AcceptAndReceive();
}

void CNetServer::PollDatagrams() {
    uint8_t readable = 0;
    if (NetOs_PollReadable(&listener->os, 1, &readable, 0) < 0) {
        Network_PrintWinsockError(NetOs_LastError());
        return;
    }
    if (!readable) return;
    // The cap bounds the work of one poll; datagrams beyond 1024 wait for the next call.
    for (int32_t count = 0; count < 1024; ++count) {
        const int64_t waiting = NetOs_Pending(listener->os);
        // Grows before reading so that a datagram is not cut short: with 70000 bytes waiting, the
        // buffer becomes 102768. A failed query is negative and leaves the size alone.
        if (waiting > int64_t(receiveBuffer.size())) receiveBuffer.resize(size_t(waiting) + 32768);
        char text[64];
        int32_t fromPort = 0;
        const int64_t n = listener->ReceiveFrom(receiveBuffer.data(), int64_t(receiveBuffer.size()), text, sizeof text, &fromPort);
        if (n < 0) break;
        // One socket serves every peer, so its address and ports are overwritten with the sender's
        // before each delivery.
        std::snprintf(listener->addressText, sizeof listener->addressText, "%s", text);
        listener->port = fromPort;
        listener->otherPort = fromPort;
        if (!OnReceive(listener, receiveBuffer.data(), int32_t(n), 0)) return;
    }
}

void CNetServer::Accept() {
    NetAddress peer;
    const NetOsHandle h = NetOs_Accept(listener->os, &peer);
    if (h == kNetNoSocket) {
        Network_PrintWinsockError(NetOs_LastError());
        return;
    }
    CNetSocket* c = new CNetSocket(kind, kNetServerSizeLimit);
    c->os = h;
    c->receiveBuffer.resize(4096);
    c->acceptingServer = this;
    c->raw = raw;
    c->acceptTime = Timing_GetTime();
    // Servers are polled, so a slow client must not block the accept loop.
    NetOs_SetNonBlocking(h, true);
    NetOs_SetNoDelay(h, true);

    // Used only before the connection is counted, listed or given a slot, so deleting it is all
    // the undoing needed.
    auto refuse = [&] {
        c->ReadPeerAddress();
        g_OutputChannel.Printf("Client Refused: %s\n", c->addressText);
        if (NetOs_Send(h, kNetRefusal, 6) != 6) g_OutputChannel.Printf("send error");
        delete c;
    };
    if (clientCount >= maxClients) {
        refuse();
        return;
    }
    // Stays -1 for debugger connections, which take no slot and are owned through the member list.
    int32_t slot = -1;
    if (listener->debugger) {
        // A loopback debug server admits local peers only.
        if (loopbackOnly && !NetAddress_IsLoopback(peer)) {
            refuse();
            return;
        }
        c->debugger = true;
    } else {
        slot = Network_AllocSocketSlot();
        if (slot < 0) {
            refuse();
            return;
        }
        g_NetSockets[slot].socket = c;
        g_NetSockets[slot].owner = this;
    }
    // The count and the list grow together; every path that drops a connection has to undo both.
    ++clientCount;
    members.push_back(c);
    c->ReadPeerAddress();
    g_OutputChannel.Printf("Client(%d) Connected: %s\n", slot, c->addressText);
    c->port = listenPort;
    c->id = slot;
    // Opens the handshake: the greeting goes out now, and OnReceive checks the reply, sends the
    // accept block and moves the connection to Connected.
    if (!raw && kind != eSocketType_ws) {
        c->serverState = NetState_AwaitingReply;
        if (c->SendBytes(kNetGreeting, kNetGreetingSize) != kNetGreetingSize) {
            // The greeting could not go: the connection is dropped and its
            // slot freed (nothing was announced to scripts).
            g_OutputChannel.Printf("send error");
            if (slot >= 0) {
                Network_DestroySocket(slot);
            } else {
                RemoveMember(c);
                --clientCount;
                delete c;
            }
            return;
        }
    }
    // Tested before raw, so a raw WebSocket connection also waits for its upgrade request.
    if (kind == eSocketType_ws) {
        c->serverState = NetState_UpgradePending;
    } else if (raw) {
        // Raw connections have no handshake, so scripts hear of them at once.
        c->serverState = NetState_Connected;
        Network_PostSocketEvent(id, slot, c->port, c->otherPort, c->addressText, true);
    }
}

void CNetServer::DropDebuggerConnection(CNetSocket* c) {
    // Pairs with attached(), which is called only once the token has been accepted.
    if (c->authenticated) g_NetworkDebugHooks.detached();
    g_DebugOutputChannel.Printf("Debugger disconnected\n");
    --clientCount;
    RemoveMember(c);
    c->CloseOsSocket();
    c->serverState = NetState_Closed;
    delete c;
}

void CNetServer::AcceptAndReceive() {
    PlatformLockGuard guard(Network_Lock());
    const int32_t count = int32_t(members.size());
    if (count == 0) return;
    std::vector<NetOsHandle> handles(static_cast<size_t>(count));
    // A copy, because accepting and dropping change members during the loop. The handles, the copy
    // and the readable flags share one index.
    std::vector<CNetSocket*> polled(members);
    for (int32_t i = 0; i < count; ++i) handles[i] = members[i]->os;
    std::vector<uint8_t> readable(static_cast<size_t>(count));
    if (NetOs_PollReadable(handles.data(), count, readable.data(), 0) < 0) {
        Network_PrintWinsockError(NetOs_LastError());
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        CNetSocket* s = polled[i];
        // Earlier deliveries may have freed members: only those still in the
        // set are touched.
        if (!HasMember(s)) continue;
        // Queued output goes first. When the flush returns false, the socket is treated as
        // readable so that ReceiveStream runs even if the poll saw nothing.
        if (s->QueuedBytes() > 0 && !s->FlushSendQueue() && s != listener) readable[i] = 1;
        if (s->debugger && s != listener && !s->authenticated && Timing_GetTime() - s->acceptTime > g_NetworkSettings.debuggerTokenTimeout) {
            g_DebugOutputChannel.Printf("Debugger refused: no token in time\n");
            --clientCount;
            RemoveMember(s);
            delete s;
            continue;
        }
        if (!readable[i]) continue;
        if (s == listener) {
            Accept();
            continue;
        }
        const int32_t r = s->ReceiveStream(this);
        // Only 0 leads to the disconnect path; after any other result s is not touched again in
        // this pass.
        if (r != 0) continue;
        g_OutputChannel.Printf("Client(%d) Disconnected: %s\n", s->id, s->addressText);
        if (s->debugger) {
            DropDebuggerConnection(s);
            continue;
        }
        char text[64];
        // The address, ports and state are copied out first, because s must not be used after
        // FreeSocket.
        std::snprintf(text, sizeof text, "%s", s->addressText);
        const int32_t savedPort = s->port, savedOther = s->otherPort, state = s->serverState;
        const int32_t slot = FreeSocket(s);
        // Scripts hear of a disconnect only for connections that got past the handshake. A pending
        // upgrade is excluded by name, whatever its place in the state order.
        if (state >= NetState_Connected && state != NetState_UpgradePending) {
            Network_PostSocketEvent(id, slot, savedPort, savedOther, text, false);
        }
    }
}

// Returns false when the connection is gone, in which case the caller must not touch it again;
// true means it may carry on.
bool CNetServer::OnReceive(CNetSocket* c, const uint8_t* data, int32_t length, int32_t messageType) {
    if (c->serverState == NetState_UpgradePending) return UpgradeWebSocket(c, data, length);
    if (c->serverState == NetState_AwaitingReply) {
        // The length is compared first, which keeps the three reads within the data. The third
        // word must repeat the reply's size.
        const bool ok = length == kNetReplySize && NetRead32(data) == kNetClientSig1 && NetRead32(data + 4) == kNetClientSig2 &&
                        NetRead32(data + 8) == uint32_t(kNetReplySize);
        if (!ok) {
            g_OutputChannel.Printf("ERROR: login failed\n");
            if (c->debugger) {
                --clientCount;
                RemoveMember(c);
                delete c;
            } else {
                FreeSocket(c);
            }
            return false;
        }
        uint8_t accept[kNetAcceptSize];
        NetWrite32(accept, kNetServerSig1);
        NetWrite32(accept + 4, kNetServerSig2);
        NetWrite32(accept + 8, kNetAcceptSize);
        if (kind == eSocketType_ws) c->Send(accept, kNetAcceptSize, false, false);
        else c->SendBytes(accept, kNetAcceptSize);
        c->serverState = NetState_Connected;
        // A debugger connection is attached once it has shown the link's
        // token (its first packet); other connections are announced now.
        if (!c->debugger) Network_PostSocketEvent(id, c->id, c->port, c->otherPort, c->addressText, true);
        return true;
    }
    // Datagram servers have no handshake, so their state is not tested. For streams, data in any
    // other state is dropped and the connection kept.
    if (c->serverState != NetState_Connected && !NetKind_IsDatagram(kind)) return true;
    const bool debuggerPacket = length >= kNetDebugHeaderSize && NetRead32(data) == kNetDebugMagic &&
                                NetRead32(data + 4) == uint32_t(kNetDebugHeaderSize);
    if (c->debugger) {
        if (!debuggerPacket) return true;
        if (!c->authenticated) {
            // The first debugger packet only proves the token: it is consumed here, and
            // processPacket sees packets from the second one on.
            if (!g_NetworkDebugHooks.checkToken(data, length)) {
                g_DebugOutputChannel.Printf("Debugger refused: wrong or missing token\n");
                --clientCount;
                RemoveMember(c);
                delete c;
                return false;
            }
            c->authenticated = true;
            g_NetworkDebugHooks.attached();
            return true;
        }
        NetSocketWriter writer(c);
        g_NetworkDebugHooks.processPacket(writer, data, length);
        // The handler may have dropped the connection, so the answer comes from the member list
        // rather than from c.
        return HasMember(c);
    }
    // A length over 11 covers the three 32-bit words read here.
    if (NetKind_IsDatagram(kind) && !raw && length > 11 && NetRead32(data) == kNetFramingMagic &&
        NetRead32(data + 4) == uint32_t(kNetHeaderSize)) {
        const int32_t payload = int32_t(NetRead32(data + 8));
        // The header is stripped only if its declared payload fits. With 20 bytes after the
        // header, a declared 16 delivers 16 bytes; a declared 30 delivers the whole datagram,
        // header included. Values above INT32_MAX turn negative and fail the same test.
        if (payload >= 0 && payload <= length - kNetHeaderSize) {
            data += kNetHeaderSize;
            length = payload;
        }
    }
    c->DeliverMessage(data, length, messageType);
    return true;
}

// The socket table and the socket objects: client sockets, servers with the
// connections they accept, the engine's packet framing and connection
// handshake, and the per-frame network step. Everything here is touched only
// under the network lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/NetOs.h"
#include "network/WebSocket.h"
#include "platform/Lock.h"

// ---- Socket kinds ---------------------------------------------------------------
enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_stream3 = 3,
    eSocketType_datagram4 = 4,
    eSocketType_datagram5 = 5,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
inline bool NetKind_IsStream(int32_t kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
inline bool NetKind_IsDatagram(int32_t kind) { return kind == 1 || kind == 4 || kind == 5; }
inline bool NetKind_IsWebSocket(int32_t kind) { return kind == 6 || kind == 7; }

// ---- Wire formats -----------------------------------------------------------------
constexpr uint32_t kNetFramingMagic = 0xDEADC0DEu;
constexpr int32_t kNetHeaderSize = 12;
constexpr uint32_t kNetDebugMagic = 0xBE11C0DEu;
constexpr int32_t kNetDebugHeaderSize = 44;
constexpr char kNetGreeting[] = "LK:Vantor-Connect";  // sent with its terminating zero
constexpr int32_t kNetGreetingSize = 18;
constexpr int32_t kNetReplySize = 16;
constexpr int32_t kNetAcceptSize = 12;
// The handshake's signature words, the same at both ends.
constexpr uint32_t kNetClientSig1 = 0x564F5252u;  // "VORR"
constexpr uint32_t kNetClientSig2 = 0x434C4E54u;
constexpr uint32_t kNetServerSig1 = 0x564F5253u;
constexpr uint32_t kNetServerSig2 = 0x53525652u;
constexpr char kNetRefusal[] = "LK:BYE";  // sent without a terminating zero

// ---- Limits ---------------------------------------------------------------------
constexpr int32_t kNetMaxSockets = 1024;
constexpr int32_t kNetScriptSizeLimit = 67108864;
constexpr int32_t kNetServerSizeLimit = 4194304;
constexpr int32_t kNetDefaultMaxClients = 1014;

// Bytes a socket may hold in its send queue before further sends fail: a
// peer that stops reading cannot make the game hold unbounded memory.
constexpr int64_t kNetSendQueueLimit = int64_t(kNetScriptSizeLimit) * 2;
// The limit sends are held to (kNetSendQueueLimit; tests lower it).
int64_t Network_SendQueueLimit();
void Network_SetSendQueueLimit(int64_t bytes);

// Server-side states of an accepted connection.
enum NetServerState : int32_t {
    NetState_None = 0,
    NetState_AwaitingReply = 1,
    NetState_Connected = 2,
    NetState_Closed = 3,
    NetState_UpgradePending = 4,
};

class CNetServer;

class CNetSocket {
public:
    CNetSocket(int32_t kind, int32_t sizeLimit);
    ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // ---- operating-system socket --------------------------------------------------
    // Creates the socket for its kind (reused when there is one) with the
    // options of the kind; 0, or -1 when the kind has no transport or the
    // socket cannot be made.
    int32_t CreateOsSocket();
    void CloseOsSocket();
    // Binds to the port on the IPv6 any address (loopback: the IPv4 and
    // IPv6 loopback only), retrying once with SO_REUSEADDR where allowed.
    int32_t Bind(int32_t port, bool loopbackOnly = false);
    int32_t Connect(const char* host, int32_t port);
    int32_t CheckConnect();
    int32_t SetTimeouts(int32_t receiveMs, int32_t sendMs);
    int32_t SetHardClose();
    // recvfrom into data; the source's address text and port.
    int64_t ReceiveFrom(uint8_t* data, int64_t size, char* addressText, int32_t addressSize, int32_t* port);
    int32_t SendBroadcast(int32_t port, const uint8_t* data, int32_t length);
    void SetMulticast(bool on);
    void UpdateMulticastGroups(const std::vector<uint32_t>& wanted);
    void ReadPeerAddress();

    // ---- sending -----------------------------------------------------------------
    // Sends bytes as one unit: what the system does not take at once waits in
    // the socket's send queue (later sends queue behind it) and the network
    // step sends it on, so frames never interleave or lose their tail. A send
    // that could leave more than the queue limit waiting is refused whole
    // before any byte is written. Result the length, or -1 after printing why
    // (nothing of the bytes was sent then).
    int64_t SendBytes(const void* data, int64_t length);
    // A message behind a packet header, as one unit.
    int64_t SendFramed(const void* payload, int32_t length);
    // Sends what waits in the queue; false when the connection failed.
    bool FlushSendQueue();
    int64_t QueuedBytes() const { return int64_t(m_sendQueue.size()) - int64_t(m_sendQueueHead); }
    // Stream send of WebSocket kinds: the payload (behind a packet header
    // when asked) as one whole message, text or binary; an accepted
    // connection frames it itself, a client hands it to its transport.
    // Result the payload length, or -1.
    int64_t Send(const uint8_t* data, int32_t length, bool addHeader, bool text);
    // A datagram to a host and port (framed: behind a packet header).
    int64_t SendTo(const char* host, int32_t port, const uint8_t* data, int32_t length, bool framed);

    // ---- receiving ---------------------------------------------------------------
    // Cuts the received bytes into messages and calls `deliver` for each
    // whole one (the pointer is valid during the call only). `deliver`
    // returns false when the socket was freed: unpacking stops at once and so
    // does the result (false). Result true otherwise.
    template <typename F>
    bool UnpackLKS(const uint8_t* data, int64_t length, F&& deliver);
    // Reads what waits on a stream socket and delivers every whole message.
    // 0: nothing could be read (the peer closed when the socket was
    // readable); 1: read; 2: the socket was freed while delivering.
    int32_t ReceiveStream(CNetServer* server);
    // Takes exactly n bytes: 2 taken, 1 not enough yet, 0 short read.
    int32_t ReceiveExact(uint8_t* buffer, int32_t n);
    int32_t ConnectWrap(const char* host, int32_t port, bool handshake);
    int32_t ProcessLKSHandshake();
    void UpdateConnection();
    // Copies a message into a new buffer and posts the data event.
    void DeliverMessage(const uint8_t* data, int32_t length, int32_t messageType);
    // Receives every waiting datagram of a datagram socket (reliable UDP
    // packets checked, acknowledged and unwrapped when it is on); the
    // number of datagrams taken.
    int32_t ReceiveReliable();
    // Decodes WebSocket frames received by an accepted connection and hands
    // each message to the server: 1 done, 2 the socket was freed, 0 the
    // connection must be dropped.
    int32_t ReceiveWebSocketBytes(CNetServer* server, const uint8_t* data, int64_t length);
    // The client transport (WebSocket kinds): opened from the parsed URL,
    // destroyed on close.
    void OpenWebSocket();
    void CloseWebSocket();

    NetOsHandle os = kNetNoSocket;
    int32_t kind;
    int32_t serverState = NetState_None;
    bool debugger = false;
    bool connectPending = false;
    bool transportConnecting = false;
    bool handshakeWanted = false;
    bool handshakeAllowed = false;
    bool handshakeRunning = false;
    bool reliableUdp = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    bool exclusiveBind = false;    // listening socket of a server
    bool authenticated = false;    // debugger connection that presented the link's token
    int64_t acceptTime = 0;        // when a server accepted this connection, microseconds
    int32_t handshakeState = 0;
    int64_t handshakeStepStart = 0;
    int64_t connectStart = 0;
    std::vector<uint8_t> receiveBuffer;   // raw receive area
    std::vector<uint8_t> deliveryBuffer;  // copy of the last delivered message
    std::vector<uint8_t> partial;         // stream bytes awaiting the rest of a message
    int64_t skipCount = 0;
    int32_t id = -1;
    char addressText[64] = {};
    int32_t port = 0;
    int32_t otherPort = 0;
    int32_t receiveTimeout = 120;
    int32_t sendTimeout = 120;
    int32_t sizeLimit;
    CNetServer* acceptingServer = nullptr;
    std::vector<uint32_t> joinedInterfaces;
    std::string wsProtocol;  // Sec-WebSocket-Protocol of client connects
    std::unique_ptr<WebSocketUrl> wsUrl;
    std::unique_ptr<WebSocketTransport> transport;
    WebSocketFrameDecoder wsDecoder;  // frames received by an accepted connection
    std::string upgradeRequest;       // opening request collected so far

private:
    std::vector<uint8_t> m_sendQueue;
    size_t m_sendQueueHead = 0;
    std::vector<uint8_t> m_work;        // partial bytes being unpacked
    std::vector<uint8_t> m_sendBuffer;  // staging area of framed sends
};

class CNetServer {
public:
    explicit CNetServer(bool raw);
    ~CNetServer();
    CNetServer(const CNetServer&) = delete;
    CNetServer& operator=(const CNetServer&) = delete;

    // 0 on success, else negative.
    int32_t Start(int32_t kind, int32_t port, int32_t maxClients, bool debugger, bool loopbackOnly = false);
    void Poll();
    void AcceptAndReceive();
    // Server-side handling of one message; false when the connection was
    // freed.
    bool OnReceive(CNetSocket* connection, const uint8_t* data, int32_t length, int32_t messageType);
    // Takes a connection out of the socket set; true when it was a member.
    bool RemoveMember(CNetSocket* connection);
    bool HasMember(const CNetSocket* connection) const;
    // Collects a WebSocket opening request and answers it; false when the
    // connection was dropped.
    bool UpgradeWebSocket(CNetSocket* connection, const uint8_t* request, int32_t length);

    CNetSocket* listener = nullptr;
    std::vector<CNetSocket*> members;  // the listening socket first, then accepted connections
    std::vector<uint8_t> receiveBuffer;
    int32_t id = -1;
    bool raw;
    int32_t kind = 0;
    int32_t maxClients = kNetDefaultMaxClients;
    int32_t clientCount = 0;
    int32_t listenPort = 0;
    bool loopbackOnly = false;

private:
    void PollDatagrams();
    void Accept();
    void DropDebuggerConnection(CNetSocket* connection);
};

// ---- The socket table -----------------------------------------------------------------
struct NetSocketSlot {
    bool inUse = false;
    CNetSocket* socket = nullptr;
    CNetServer* server = nullptr;
    CNetServer* owner = nullptr;
};
extern NetSocketSlot g_NetSockets[kNetMaxSockets];
PlatformLock& Network_Lock();

// Process-wide settings of the builtins.
struct NetworkSettings {
    int32_t connectTimeoutMs = 50000;
    bool asyncConnect = false;  // g_network_async_connect
    // A debugger connection must show the link's token within this time
    // (microseconds), or it is dropped: an idle local peer cannot hold the
    // debug server's one place.
    int64_t debuggerTokenTimeout = 5000000;
};
extern NetworkSettings g_NetworkSettings;

bool Network_ValidIndex(int32_t index);
// The slot's socket, or the listening socket of a server slot; null for a
// bad index or a free slot.
CNetSocket* Network_SocketOfSlot(int32_t index);
int32_t Network_AllocSocketSlot();
void Network_DestroySocket(int32_t index);
int32_t FreeSocket(CNetSocket* socket);
void Network_PollServers();
void Network_Update();
void Network_Shutdown();
// Clears the table (builtin registration).
void Network_ResetTable();
bool Network_StartWinsock();
// Resolves a host ("localhost" is 127.0.0.1): IPv4 answers preferred (as
// mapped addresses), the last one winning; else the last IPv6 answer.
bool Network_ResolveHost(const char* host, NetAddress* out);
// Address texts: IPv4 and mapped addresses dotted, other IPv6 addresses in
// IPv6 text with "%scope" for link-local ones.
void NetAddress_Text(const NetAddress& address, char* out, int32_t size);
// The connect-time form: "[IPv6 text]:port" ("a.b.c.d:port" for a plain
// IPv4 address would not occur: every socket is IPv6).
void NetAddress_TextWithPort(const NetAddress& address, char* out, int32_t size);
bool NetAddress_IsLoopback(const NetAddress& address);
// Creates a client socket in a new slot (script sockets); -1 when none.
int32_t Network_CreateSocket(int32_t kind);
// Creates and starts a server in a new slot; -1 on failure (no slot left
// behind).
int32_t Network_CreateServer(int32_t kind, int32_t port, int32_t maxClients, bool raw);
// Connects the client socket of a slot (the connect builtins): raw skips
// the handshake; async returns at once and the outcome comes as a connect
// result event. An index outside the table, a free slot or a server slot
// gives -1. Result: synchronous 0 or negative; asynchronous the socket id
// or -1.
int32_t Network_ConnectSocket(int32_t index, const char* host, int32_t port, bool raw, bool async);
void Network_NoteInterfacesChanged();
// The message dump of -networkdebug ("WRI : " / "RCV : ").
void Network_DumpBytes(const char* prefix, const uint8_t* data, int32_t length);

// ---- Debugger hand-over ---------------------------------------------------------------
// Sends the bytes of one debugger reply on the connection that delivered
// the request.
class NetSocketWriter {
public:
    explicit NetSocketWriter(CNetSocket* connection) : m_connection(connection) {}
    virtual ~NetSocketWriter() = default;
    virtual int64_t Write(const void* data, int64_t length);

private:
    CNetSocket* m_connection;
};

// Calls from the socket layer up into the debugger link. Defaults: packets
// are dropped, attach and detach do nothing, no token is needed.
struct NetworkDebugHooks {
    void (*processPacket)(NetSocketWriter& writer, const uint8_t* packet, int32_t length);
    // A debugger connection finished the handshake (ping socket dropped,
    // attached) or went away (breakpoints freed, game resumed).
    void (*attached)();
    void (*detached)();
    // Checks the token packet of a debugger connection: true admits it.
    bool (*checkToken)(const uint8_t* packet, int32_t length);
};
extern NetworkDebugHooks g_NetworkDebugHooks;
void NetworkDebugHooks_Reset();

// ---- Unpacking ---------------------------------------------------------------------------
void Network_PrintfWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline uint32_t NetRead32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void NetWrite32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

template <typename F>
bool CNetSocket::UnpackLKS(const uint8_t* data, int64_t length, F&& deliver) {
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    // 1. The rest of a discarded message.
    if (skipCount > 0) {
        const int64_t n = end - p < skipCount ? end - p : skipCount;
        p += n;
        skipCount -= n;
        if (p == end) return true;
    }
    // 2. Bytes kept from earlier reads come first.
    bool fromWork = false;
    if (!partial.empty()) {
        fromWork = true;
        m_work.swap(partial);
        partial.clear();
        m_work.insert(m_work.end(), p, end);
        p = m_work.data();
        end = p + m_work.size();
    }
    auto keep = [&](const uint8_t* from) {
        if (fromWork) {
            // Already in the work area: drop what was used and hand it back
            // (no copy while a long message is still arriving).
            m_work.erase(m_work.begin(), m_work.begin() + (from - m_work.data()));
            partial.swap(m_work);
            m_work.clear();
        } else {
            partial.assign(from, end);
        }
    };
    // 3. Accepted connections before they are connected.
    if (acceptingServer && serverState == NetState_UpgradePending) {
        if (p < end) return deliver(p, int32_t(end - p));
        return true;
    }
    if (acceptingServer && serverState == NetState_AwaitingReply) {
        if (end - p < kNetReplySize) {
            keep(p);
            return true;
        }
        if (!deliver(p, kNetReplySize)) return false;
        p += kNetReplySize;
        if (p == end) return true;
        if (serverState == NetState_AwaitingReply) {
            keep(p);
            return true;
        }
    }
    // 4. Raw sockets take everything as one message.
    if (raw) {
        if (p < end) return deliver(p, int32_t(end - p));
        return true;
    }
    const bool datagram = NetKind_IsDatagram(kind);
    // 5. Framed messages.
    while (end - p >= kNetHeaderSize) {
        const uint32_t magic = NetRead32(p);
        const uint32_t headerSize = NetRead32(p + 4);
        const int32_t field = static_cast<int32_t>(NetRead32(p + 8));
        int64_t total;
        int64_t sizeForLimit;
        int64_t headerBytes;
        if (magic == kNetFramingMagic && headerSize == uint32_t(kNetHeaderSize) && field >= 0) {
            headerBytes = kNetHeaderSize;
            total = int64_t(kNetHeaderSize) + field;
            sizeForLimit = field;
        } else if (magic == kNetDebugMagic && headerSize == uint32_t(kNetDebugHeaderSize) &&
                   field >= kNetDebugHeaderSize) {
            // A debugger packet counts its header; shorter than the header is
            // malformed.
            headerBytes = 0;
            total = field;
            sizeForLimit = field;
        } else {
            if (datagram) break;
            Network_PrintfWarning("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", id);
            return true;
        }
        if (sizeForLimit > sizeLimit) {
            Network_PrintfWarning("WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size limit\n",
                                  int32_t(sizeForLimit), id);
            if (end - p >= total) {
                p += total;
                continue;
            }
            skipCount = total - (end - p);
            return true;
        }
        if (end - p < total) break;
        if (!deliver(p + headerBytes, int32_t(total - headerBytes))) return false;
        p += total;
    }
    // 6. What is left.
    if (p < end) {
        if (datagram) return deliver(p, int32_t(end - p));
        keep(p);
    }
    return true;
}

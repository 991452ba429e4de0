// The socket table, the network lock, the operating-system side of socket
// objects, sending with the per-socket queue, and the per-frame step.
#include "network/Network.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/ReliableUdp.h"
#include "platform/Timing.h"

// A slot's index is the socket id. A slot holds either a server or a socket, and owner is set for
// sockets that belong to a server.
NetSocketSlot g_NetSockets[kNetMaxSockets];
NetworkSettings g_NetworkSettings;

namespace {
// Starts true so that the first Network_Update reads the interface list. It is atomic because
// Network_NoteInterfacesChanged sets it without taking the network lock.
std::atomic<bool> g_interfacesChanged{true};
std::vector<uint32_t> g_interfaceSet;
bool g_winsockStarted = false;
int32_t g_lastResolveError = 0;

// The IPv6 all-nodes group FF02::1.
constexpr uint8_t kAllNodes[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The form ::ffff:a.b.c.d, in which IPv4 addresses are kept: ten zero bytes, two of 0xFF, then the
// four IPv4 bytes.
bool IsMapped(const NetAddress& a) {
    for (int i = 0; i < 10; ++i) {
        if (a.bytes[i] != 0) return false;
    }
    return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}

// Matches fe80::/10 by the first byte and the top two bits of the second: fe80 and febf pass, fec0
// does not.
bool IsLinkLocal(const NetAddress& a) { return a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80; }

// Looks the error up by name rather than number, so the table does not depend on the platform's
// values. An error without a name or an entry here prints nothing.
void PrintWinsockError(int32_t error) {
    const char* name = NetOs_ErrorName(error);
    if (!name) return;
    static const struct {
        const char* name;
        const char* text;
    } kTexts[] = {
        {"WSAEINTR", "Error (WSAEINTR): interrupted system call\n"},
        {"WSAEBADF", "Error (WSAEBADF): bad file number\n"},
        {"WSAEACCES", "Error (WSAEACCES): permission denied\n"},
        {"WSAEFAULT", "Error (WSAEFAULT): bad address\n"},
        {"WSAEINVAL", "Error (WSAEINVAL): invalid argument\n"},
        {"WSAEMFILE", "Error (WSAEMFILE): too many open files\n"},
        {"WSAEWOULDBLOCK", "Error (WSAEWOULDBLOCK): operation would block\n"},
        {"WSAEINPROGRESS", "Error (WSAEINPROGRESS): operation now in progress\n"},
        {"WSAEALREADY", "Error (WSAEALREADY): operation already in progress\n"},
        {"WSAENOTSOCK", "Error (WSAENOTSOCK): socket operation on non-socket\n"},
        {"WSAEDESTADDRREQ", "Error (WSAEDESTADDRREQ): destination address required\n"},
        {"WSAEMSGSIZE", "Error (WSAEMSGSIZE): message too long\n"},
        {"WSAEPROTOTYPE", "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"},
        {"WSAENOPROTOOPT", "Error (WSAENOPROTOOPT): bad protocol option\n"},
        {"WSAEPROTONOSUPPORT", "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"},
        {"WSAEOPNOTSUPP", "Error (WSAEOPNOTSUPP): operation not supported on socket\n"},
        {"WSAETIMEDOUT", "Error (WSAETIMEDOUT): Connection timed out.\n"},
        {"WSAECONNREFUSED", "Error (WSAECONNREFUSED): Connection refused.\n"},
        {"WSASERVICE_NOT_FOUND", "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
    };
    for (const auto& t : kTexts) {
        if (std::strcmp(t.name, name) == 0) {
            g_OutputChannel.Printf("%s", t.text);
            return;
        }
    }
}
}  // namespace

void Network_PrintWinsockError(int32_t error) { PrintWinsockError(error); }

// Made on first use, so it does not depend on the order in which static objects are set up. Calls
// nest on one thread (FreeSocket holds it while Network_DestroySocket takes it again), so the lock
// has to allow that.
PlatformLock& Network_Lock() {
    static PlatformLock lock;
    return lock;
}

void Network_PrintfWarning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    g_OutputChannel.VPrintf(fmt, args);
    va_end(args);
}

// Just raises the flag; the list is read and the groups are changed in the next Network_Update.
void Network_NoteInterfacesChanged() { g_interfacesChanged.store(true); }

void Network_DumpBytes(const char* prefix, const uint8_t* data, int32_t length) {
    g_OutputChannel.Printf("%s", prefix);
    for (int32_t line = 0; line < length; line += 16) {
        // A full row needs 12 characters of offset, 48 of hex, a tab and 32 of text, 93 in all, so
        // 160 is enough.
        char text[160];
        int n = std::snprintf(text, sizeof text, "%08x :: ", line);
        // The last row can be short: 20 bytes give one row of 16 and one of 4.
        const int32_t count = length - line < 16 ? length - line : 16;
        for (int32_t i = 0; i < count; ++i) n += std::snprintf(text + n, sizeof text - size_t(n), " %02x", data[line + i]);
        n += std::snprintf(text + n, sizeof text - size_t(n), "\t");
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t c = data[line + i];
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            n += std::snprintf(text + n, sizeof text - size_t(n), " %c", shown ? char(c) : '.');
        }
        g_OutputChannel.Printf("%s\n", text);
    }
}

// ---- Addresses ----------------------------------------------------------------------

void NetAddress_Text(const NetAddress& a, char* out, int32_t size) {
    if (size <= 0) return;
    if (IsMapped(a)) {
        std::snprintf(out, size_t(size), "%u.%u.%u.%u", a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
        return;
    }
    uint16_t w[8];
    // Joins byte pairs high byte first: 0xFE and 0x80 become the group fe80.
    for (int i = 0; i < 8; ++i) w[i] = uint16_t(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    // The longest run of two or more zero groups becomes "::".
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0) ++j;
        // A strict comparison keeps the first of equally long runs, and a single zero group is
        // written out. For 1:0:0:2:0:0:0:3 the run of three at index 4 beats the run of two at
        // index 1, giving "1:0:0:2::3".
        if (j - i > bestLen && j - i >= 2) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    char text[64];
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            n += std::snprintf(text + n, sizeof text - size_t(n), "::");
            // Skips the run; the loop's own increment adds the last step.
            i += bestLen - 1;
            continue;
        }
        // No separator goes after "::", which already ends in a colon.
        if (n > 0 && text[n - 1] != ':') text[n++] = ':';
        n += std::snprintf(text + n, sizeof text - size_t(n), "%x", w[i]);
    }
    text[n] = 0;
    // A link-local address is unique only on its own link, so the interface index is added after a
    // percent sign.
    if (IsLinkLocal(a)) std::snprintf(out, size_t(size), "%s%%%u", text, a.scopeId);
    else std::snprintf(out, size_t(size), "%s", text);
}

void NetAddress_TextWithPort(const NetAddress& a, char* out, int32_t size) {
    char host[64];
    if (IsMapped(a)) {
        // The system's own text of a mapped address keeps the IPv6 prefix.
        std::snprintf(host, sizeof host, "::ffff:%u.%u.%u.%u", a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
    } else {
        NetAddress_Text(a, host, sizeof host);
    }
    // The brackets keep the port apart from the colons of the address, as in "[::1]:8080".
    std::snprintf(out, size_t(size), "[%s]:%u", host, a.port);
}

bool NetAddress_IsLoopback(const NetAddress& a) {
    // For IPv4 the whole 127.x.x.x range counts as loopback; for IPv6 it is the single address
    // ::1, tested below.
    if (IsMapped(a)) return a.bytes[12] == 127;
    for (int i = 0; i < 15; ++i) {
        if (a.bytes[i] != 0) return false;
    }
    return a.bytes[15] == 1;
}

// May be called repeatedly: the flag makes later calls return at once. A failed start leaves the
// flag unset, so the next call tries again.
bool Network_StartWinsock() {
    PlatformLockGuard guard(Network_Lock());
    if (g_winsockStarted) return true;
    if (!NetOs_Startup()) {
        g_OutputChannel.Printf("Error: Cant init winsock\n");
        return false;
    }
    g_winsockStarted = true;
    const uint32_t r = NetOs_WatchInterfaces();
    // Missing change events are logged and do not fail the start, since sockets work without them.
    if (r != 0) g_OutputChannel.Printf("Unable to register for network interface change events (%u)\n", r);
    return true;
}

// Fills in the address and leaves the port at 0, which the caller must set afterwards. On failure
// the output is left untouched.
bool Network_ResolveHost(const char* host, NetAddress* out) {
    if (!host) return false;
    Network_StartWinsock();
    // Skips the resolver's choice for this name, so it gives the IPv4 loopback and not ::1.
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    NetAddress answers[64];
    const int32_t n = NetOs_ResolveAll(host, answers, 64);
    g_lastResolveError = n < 0 ? n : 0;
    if (n <= 0) return false;
    int v4 = -1, v6 = -1;
    for (int32_t i = 0; i < n; ++i) {
        // Later answers overwrite earlier ones, so the last of each family is kept.
        if (IsMapped(answers[i])) v4 = i;
        else v6 = i;
    }
    // IPv4 wins when both families are present: for answers v6, v4, v6 the index picked is 1.
    const int pick = v4 >= 0 ? v4 : v6;
    if (pick < 0) return false;
    *out = answers[pick];
    out->port = 0;
    return true;
}

// ---- Socket objects -----------------------------------------------------------------

CNetSocket::CNetSocket(int32_t kind_, int32_t sizeLimit_) : kind(kind_), sizeLimit(sizeLimit_) {}

CNetSocket::~CNetSocket() { CloseOsSocket(); }

// Can be called again without harm, because the handle is reset after closing; the destructor
// relies on this. Bytes still in the queue are dropped and not sent.
void CNetSocket::CloseOsSocket() {
    if (os != kNetNoSocket) {
        NetOs_Close(os);
        os = kNetNoSocket;
    }
    m_sendQueue.clear();
    m_sendQueueHead = 0;
}

int32_t CNetSocket::CreateOsSocket() {
    const bool stream = kind == eSocketType_tcp || kind == eSocketType_ws || kind == eSocketType_wss;
    if (!stream && kind != eSocketType_udp) return -1;
    Network_StartWinsock();
    // An existing system socket is kept and just gets the options below once more.
    if (os == kNetNoSocket) {
        os = NetOs_Socket(stream);
        if (os == kNetNoSocket) {
            g_OutputChannel.Printf("Error: Can't create socket\n");
            return -1;
        }
    }
    if (kind != eSocketType_udp) {
        if (NetOs_SetNoDelay(os, true) != 0)
            g_OutputChannel.Printf("Error (0x%8x): Could not set socket option\n", unsigned(NetOs_LastError()));
        if (NetOs_SetLinger(os, debugger, 0) != 0)
            g_OutputChannel.Printf("Error (0x%08x): Could not set socket option\n", unsigned(NetOs_LastError()));
    }
    // With this option off one IPv6 socket also serves IPv4 peers, which appear as mapped
    // addresses. The address code here builds on that, so failure ends the call, while the other
    // options merely log or pass over theirs.
    if (NetOs_SetV6Only(os, false) != 0) {
        g_OutputChannel.Printf("Error attempting to set IPV6_V6ONLY\n");
        return -1;
    }
    if (NetOs_SetNonBlocking(os, true) != 0) g_OutputChannel.Printf("Error: Can't put socket into ASYNC mode\n");
    NetOs_SetReceiveTimeout(os, receiveTimeout);
    NetOs_SetSendTimeout(os, sendTimeout);
    return 0;
}

int32_t CNetSocket::SetTimeouts(int32_t receiveMs, int32_t sendMs) {
    // Stored even when there is no system socket yet; CreateOsSocket applies the stored values
    // later.
    receiveTimeout = receiveMs;
    sendTimeout = sendMs;
    if (os == kNetNoSocket) return 0;
    int32_t r = NetOs_SetReceiveTimeout(os, receiveMs);
    if (r != 0) return r;
    return NetOs_SetSendTimeout(os, sendMs);
}

int32_t CNetSocket::SetHardClose() {
    // Lingering with a time of zero makes a close abort the connection at once instead of waiting
    // for unsent data.
    const int32_t r = NetOs_SetLinger(os, true, 0);
    if (r != 0) g_OutputChannel.Printf("Error (0x%08x): Could not set socket option\n", unsigned(NetOs_LastError()));
    return r;
}

int32_t CNetSocket::Bind(int32_t port_, bool loopbackOnly) {
    NetAddress any;
    if (loopbackOnly) {
        // The IPv4 loopback as a mapped address: local peers only.
        any.bytes[10] = 0xFF;
        any.bytes[11] = 0xFF;
        any.bytes[12] = 127;
        any.bytes[15] = 1;
    }
    any.port = uint16_t(port_);
    // Exclusive use has to be asked for before the bind, as it has no effect on a bind already
    // made.
    if (exclusiveBind) NetOs_SetExclusiveAddress(os);
    int32_t r = NetOs_Bind(os, any);
    if (r != 0) {
        g_OutputChannel.Printf("Error (0x%8x): Can't bind port\n", unsigned(NetOs_LastError()));
        // Whether address reuse may be tried depends on the platform layer and on exclusiveBind.
        // If not, the first bind error is returned.
        if (!NetOs_ReuseRetryAllowed(exclusiveBind)) return r;
        g_OutputChannel.Printf("Setting SO_REUSEADDR and retrying...");
        NetOs_SetReuseAddress(os);
        r = NetOs_Bind(os, any);
        if (r != 0) g_OutputChannel.Printf("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", unsigned(NetOs_LastError()));
    }
    return r;
}

// Returns 0 when connected or, with asyncConnect, once the connect is under way; -1 means failure.
// An asynchronous connect is then followed by UpdateConnection through connectPending.
int32_t CNetSocket::Connect(const char* host, int32_t port_) {
    NetAddress address;
    if (!Network_ResolveHost(host, &address)) return -1;
    // Set after the lookup, because Network_ResolveHost clears the port.
    address.port = uint16_t(port_);
    NetAddress_TextWithPort(address, addressText, sizeof addressText);
    port = port_;
    if (os == kNetNoSocket) {
        os = NetOs_Socket(true);
        if (os == kNetNoSocket) {
            g_OutputChannel.Printf("Error: Can't create socket\n");
            return -1;
        }
    }
    NetOs_SetNoDelay(os, true);
    SetHardClose();
    NetOs_SetV6Only(os, false);
    if (NetOs_SetNonBlocking(os, true) != 0) g_OutputChannel.Printf("ioctlsocket failed with error: %ld\n", long(NetOs_LastError()));
    if (NetOs_Connect(os, address) != 0) {
        const int32_t err = NetOs_LastError();
        const NetOsError c = NetOs_Classify(err);
        // A non-blocking connect normally reports that it is still in progress, so these two
        // results go on to the wait and the others are real failures.
        if (c != NetOsError::WouldBlock && c != NetOsError::InProgress) {
            g_OutputChannel.Printf("Socket(%d): Connection to %s failed (%u)\n", id, host, unsigned(err));
            CloseOsSocket();
            return -1;
        }
    }
    if (g_NetworkSettings.asyncConnect) {
        connectPending = true;
        connectStart = Timing_GetTime();
        return 0;
    }
    int32_t soError = 0;
    // Gives 1 when connected, 0 when the time ran out and a negative value on failure, with
    // soError holding the socket's own error if there is one.
    const int32_t r = NetOs_WaitConnect(os, g_NetworkSettings.connectTimeoutMs, &soError);
    if (r == 1) {
        // Connected: the socket stays non-blocking (the engine polls it and
        // a blocking socket would stall the frame on a slow peer).
        return 0;
    }
    if (r < 0) {
        if (soError != 0) g_OutputChannel.Printf("Socket(%d): Connection to %s failed (%u)\n", id, host, unsigned(soError));
        else g_OutputChannel.Printf("Socket(%d): Connection to %s failed (unknown error)\n", id, host);
    } else {
        g_OutputChannel.Printf("Socket(%d): Connection to %s failed (timeout)\n", id, host);
    }
    CloseOsSocket();
    return -1;
}

// Asks with a wait of zero, so it does not hold up the frame. The results 0, 1 and -1 are the
// statuses that UpdateConnection settles on.
int32_t CNetSocket::CheckConnect() {
    int32_t soError = 0;
    const int32_t r = NetOs_WaitConnect(os, 0, &soError);
    if (r >= 0) return r;
    if (soError != 0) g_OutputChannel.Printf("Socket(%d): Connection failed (%u)\n", id, unsigned(soError));
    else g_OutputChannel.Printf("Socket(%d): Connection failed (unknown error)\n", id);
    return -1;
}

int64_t CNetSocket::ReceiveFrom(uint8_t* data, int64_t size, char* text, int32_t textSize, int32_t* fromPort) {
    NetAddress from;
    const int64_t n = NetOs_ReceiveFrom(os, data, size_t(size), &from);
    // On an error the text and port of the sender are left unset, so the caller must check the
    // result before using them.
    if (n < 0) return n;
    NetAddress_Text(from, text, textSize);
    *fromPort = from.port;
    return n;
}

void CNetSocket::ReadPeerAddress() {
    NetAddress peer;
    // If the peer cannot be read, the address and port stay as they were.
    if (NetOs_PeerAddress(os, &peer) != 0) return;
    // The numeric host form of the peer as the system names it: an IPv4 peer
    // of a dual-stack socket is its mapped address.
    if (IsMapped(peer)) {
        std::snprintf(addressText, sizeof addressText, "::ffff:%u.%u.%u.%u", peer.bytes[12], peer.bytes[13], peer.bytes[14], peer.bytes[15]);
    } else {
        NetAddress_Text(peer, addressText, sizeof addressText);
    }
    otherPort = peer.port;
}

// Returns 0 on success, -1 when broadcasting cannot be switched on, -2 when a send fails and -3
// when a broadcast is cut short. A failed multicast send replaces an earlier result with -2.
int32_t CNetSocket::SendBroadcast(int32_t toPort, const uint8_t* data, int32_t length) {
    int32_t result = 0;
    // The option stays set on the socket, so it is asked for until it succeeds and then not again.
    if (!broadcastEnabled) {
        if (NetOs_SetBroadcast(os) != 0) {
            g_OutputChannel.Printf("Error setting SO_BROADCAST option (%u)\n", unsigned(NetOs_LastError()));
            result = -1;
        } else {
            broadcastEnabled = true;
        }
    }
    if (broadcastEnabled) {
        NetAddress all;
        all.bytes[10] = all.bytes[11] = 0xFF;
        all.bytes[12] = all.bytes[13] = all.bytes[14] = all.bytes[15] = 0xFF;
        all.port = uint16_t(toPort);
        const int64_t n = NetOs_SendTo(os, data, size_t(length), all);
        if (n < 0) {
            g_OutputChannel.Printf("Error sending broadcast message to 255.255.255.255:%d (%u)\n", toPort, unsigned(NetOs_LastError()));
            result = -2;
        } else if (n != length) {
            result = -3;
        }
    }
    if (multicast) {
        // IPv6 has no broadcast. The all-nodes group is local to a link, so the message is sent
        // once per interface, with its index as the scope.
        for (uint32_t index : g_interfaceSet) {
            NetAddress group;
            std::memcpy(group.bytes, kAllNodes, 16);
            group.port = uint16_t(toPort);
            group.scopeId = index;
            if (NetOs_SendTo(os, data, size_t(length), group) < 0) {
                g_OutputChannel.Printf("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index, toPort, unsigned(NetOs_LastError()));
                result = -2;
            }
        }
    }
    return result;
}

// Brings the joined groups in line with the wanted interfaces. With 3 and 5 joined and 5 and 7
// wanted, it leaves 3, keeps 5 and joins 7.
void CNetSocket::UpdateMulticastGroups(const std::vector<uint32_t>& wanted) {
    for (size_t i = 0; i < joinedInterfaces.size();) {
        const uint32_t index = joinedInterfaces[i];
        bool keep = false;
        for (uint32_t w : wanted) keep = keep || w == index;
        if (keep) {
            ++i;
            continue;
        }
        if (NetOs_MulticastGroup(os, kAllNodes, index, false) != 0)
            g_OutputChannel.Printf("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", id, index, unsigned(NetOs_LastError()));
        // The index i is not advanced after an erase, as the next entry has moved into its place.
        // The entry goes even if leaving failed, for instance when the interface has disappeared.
        joinedInterfaces.erase(joinedInterfaces.begin() + ptrdiff_t(i));
    }
    for (uint32_t index : wanted) {
        bool joined = false;
        for (uint32_t j : joinedInterfaces) joined = joined || j == index;
        if (joined) continue;
        // A failed join is not recorded, so the next call that wants this interface tries it
        // again.
        if (NetOs_MulticastGroup(os, kAllNodes, index, true) != 0)
            g_OutputChannel.Printf("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", id, index, unsigned(NetOs_LastError()));
        else
            joinedInterfaces.push_back(index);
    }
}

void CNetSocket::SetMulticast(bool on) {
    multicast = on;
    if (kind != eSocketType_udp || os == kNetNoSocket) return;
    // An empty list makes the socket leave the groups it has joined.
    UpdateMulticastGroups(on ? g_interfaceSet : std::vector<uint32_t>());
}

// ---- Sending ------------------------------------------------------------------------------

namespace {
int64_t g_sendQueueLimit = kNetSendQueueLimit;
}

int64_t Network_SendQueueLimit() { return g_sendQueueLimit; }
void Network_SetSendQueueLimit(int64_t bytes) { g_sendQueueLimit = bytes; }

// Accepts the whole block or refuses it with -1. A result equal to length means that the bytes
// were sent or queued, not that the peer has them; Network_Update sends the queued rest.
int64_t CNetSocket::SendBytes(const void* data, int64_t length) {
    if (length < 0) return -1;
    if (os == kNetNoSocket) {
        g_OutputChannel.Printf("Socket(%d): send on a closed socket\n", id);
        return -1;
    }
    // Whatever the system does not take now must fit the queue: checked
    // before the first byte goes out, as a send cut after a partial write
    // would leave the peer a broken frame followed by the next one.
    if (QueuedBytes() + length > g_sendQueueLimit) {
        g_OutputChannel.Printf("Socket(%d): send failed (the peer is not reading; %lld bytes waiting)\n", id,
                               static_cast<long long>(QueuedBytes()));
        return -1;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int64_t sent = 0;
    // Sending directly is allowed only with an empty queue, otherwise the new bytes would overtake
    // older ones.
    if (QueuedBytes() == 0) {
        m_sendQueue.clear();
        m_sendQueueHead = 0;
        while (sent < length) {
            const int64_t n = NetOs_Send(os, bytes + sent, size_t(length - sent));
            if (n < 0) {
                const int32_t err = NetOs_LastError();
                // The system's buffer is full, which is no error. If it took 600 of 1000 bytes,
                // the other 400 go into the queue below.
                if (NetOs_Classify(err) == NetOsError::WouldBlock) break;
                g_OutputChannel.Printf("Socket(%d): send failed (%u)\n", id, unsigned(err));
                return -1;
            }
            if (n == 0) break;
            sent += n;
        }
        if (sent == length) return length;
    }
    // When older bytes were waiting, sent is still 0 and the whole block is queued behind them.
    m_sendQueue.insert(m_sendQueue.end(), bytes + sent, bytes + length);
    return length;
}

int64_t CNetSocket::SendFramed(const void* payload, int32_t length) {
    if (length < 0) return -1;
    // The socket's send buffer stages header and payload as one unit.
    m_sendBuffer.resize(size_t(kNetHeaderSize) + size_t(length));
    // The header is three 32-bit values: the magic, the header's size and the payload's length.
    // The result of a successful send therefore counts the header too.
    NetWrite32(m_sendBuffer.data(), kNetFramingMagic);
    NetWrite32(m_sendBuffer.data() + 4, kNetHeaderSize);
    NetWrite32(m_sendBuffer.data() + 8, uint32_t(length));
    if (length > 0) std::memcpy(m_sendBuffer.data() + kNetHeaderSize, payload, size_t(length));
    return SendBytes(m_sendBuffer.data(), int64_t(m_sendBuffer.size()));
}

// True means that the connection is still usable, even if bytes remain queued; false means that a
// send failed and the queue was dropped.
bool CNetSocket::FlushSendQueue() {
    while (QueuedBytes() > 0) {
        const int64_t n = NetOs_Send(os, m_sendQueue.data() + m_sendQueueHead, size_t(QueuedBytes()));
        if (n < 0) {
            const int32_t err = NetOs_LastError();
            if (NetOs_Classify(err) == NetOsError::WouldBlock) return true;
            g_OutputChannel.Printf("Socket(%d): send failed (%u), %lld queued bytes dropped\n", id, unsigned(err),
                                   static_cast<long long>(QueuedBytes()));
            m_sendQueue.clear();
            m_sendQueueHead = 0;
            return false;
        }
        if (n == 0) return true;
        // Moving the head avoids shifting the remaining bytes after each partial send. The storage
        // is cleared once the queue is empty.
        m_sendQueueHead += size_t(n);
    }
    m_sendQueue.clear();
    m_sendQueueHead = 0;
    return true;
}

int64_t CNetSocket::SendTo(const char* host, int32_t toPort, const uint8_t* data, int32_t length, bool framed) {
    if (length < 0) return -1;
    NetAddress to;
    if (!Network_ResolveHost(host, &to)) return -1;
    to.port = uint16_t(toPort);
    // A socket without a system handle gets one at its first send.
    if (os == kNetNoSocket && CreateOsSocket() != 0) return -1;
    std::vector<uint8_t> datagram;
    const uint8_t* bytes = data;
    size_t size = size_t(length);
    if (framed) {
        // Header and payload must share one datagram, since separate ones could arrive out of
        // order or get lost singly.
        datagram.resize(size_t(kNetHeaderSize) + size);
        NetWrite32(datagram.data(), kNetFramingMagic);
        NetWrite32(datagram.data() + 4, kNetHeaderSize);
        NetWrite32(datagram.data() + 8, uint32_t(length));
        if (size) std::memcpy(datagram.data() + kNetHeaderSize, data, size);
        bytes = datagram.data();
        size = datagram.size();
    }
    const int64_t n = NetOs_SendTo(os, bytes, size, to);
    if (n < 0) PrintWinsockError(NetOs_LastError());
    return n;
}

int64_t NetSocketWriter::Write(const void* data, int64_t length) {
    return m_connection ? m_connection->SendBytes(data, length) : -1;
}

// ---- The table ----------------------------------------------------------------------------

bool Network_ValidIndex(int32_t index) { return index >= 0 && index < kNetMaxSockets; }

// For a server's slot this gives its listening socket, so a caller can treat both sorts of slot
// alike. An invalid index or a free slot gives null.
CNetSocket* Network_SocketOfSlot(int32_t index) {
    if (!Network_ValidIndex(index)) return nullptr;
    NetSocketSlot& s = g_NetSockets[index];
    if (!s.inUse) return nullptr;
    if (s.server) return s.server->listener;
    return s.socket;
}

// Takes the lowest free slot and marks it used while it is still empty; the caller then stores its
// object there. Returns -1 when the table is full.
int32_t Network_AllocSocketSlot() {
    PlatformLockGuard guard(Network_Lock());
    for (int32_t i = 0; i < kNetMaxSockets; ++i) {
        if (!g_NetSockets[i].inUse) {
            g_NetSockets[i] = NetSocketSlot{};
            g_NetSockets[i].inUse = true;
            return i;
        }
    }
    return -1;
}

// Deletes what the slot holds and frees the slot. A server takes its accepted sockets with it, and
// an accepted socket is first removed from its server. Pointers to these objects are invalid
// afterwards.
void Network_DestroySocket(int32_t index) {
    if (!Network_ValidIndex(index)) {
        g_OutputChannel.Printf("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    PlatformLockGuard guard(Network_Lock());
    NetSocketSlot& slot = g_NetSockets[index];
    if (!slot.inUse) return;
    // Cleared first, so that a nested call for the same index returns at once instead of deleting
    // twice.
    slot.inUse = false;
    // The id is reused: nothing queued for resending may go out under it.
    ReliableUdp_ForgetSocket(index);
    if (CNetServer* server = slot.server) {
        for (int32_t i = 0; i < kNetMaxSockets; ++i) {
            NetSocketSlot& other = g_NetSockets[i];
            if (other.owner != server || !other.socket || !server->HasMember(other.socket)) continue;
            // Taken out of the server's list before the delete, so the server does not hold a
            // pointer to a freed socket.
            server->RemoveMember(other.socket);
            --server->clientCount;
            delete other.socket;
            other = NetSocketSlot{};
        }
        delete server;
    }
    if (CNetSocket* socket = slot.socket) {
        // The count goes down only if the socket really was a member, which keeps it in step with
        // the list.
        if (slot.owner && slot.owner->RemoveMember(socket)) --slot.owner->clientCount;
        socket->CloseOsSocket();
        socket->serverState = NetState_Closed;
        delete socket;
    }
    slot = NetSocketSlot{};
}

// Finds the socket's slot and destroys it, returning the index or -1 if no slot holds it. Callers
// such as UpgradeWebSocket must not use the pointer afterwards.
int32_t FreeSocket(CNetSocket* socket) {
    PlatformLockGuard guard(Network_Lock());
    for (int32_t i = 0; i < kNetMaxSockets; ++i) {
        if (g_NetSockets[i].inUse && g_NetSockets[i].socket == socket) {
            Network_DestroySocket(i);
            return i;
        }
    }
    return -1;
}

void Network_PollServers() {
    PlatformLockGuard guard(Network_Lock());
    for (int32_t i = 0; i < kNetMaxSockets; ++i) {
        // The slot is looked at when its turn comes, since polling an earlier server can change
        // the table.
        if (g_NetSockets[i].inUse && g_NetSockets[i].server) g_NetSockets[i].server->Poll();
    }
}

// The per-frame step: refresh the interfaces, then for each slot move connects on, send queued
// bytes and receive, and at the end run the reliable UDP work.
void Network_Update() {
    PlatformLockGuard guard(Network_Lock());
    bool changed = false;
    // Reads and clears the flag in one step, so a change signalled while the list is being read is
    // kept for the next frame.
    if (g_interfacesChanged.exchange(false)) {
        uint32_t list[256];
        const int32_t n = NetOs_LinkLocalInterfaces(list, 256);
        g_interfaceSet.assign(list, list + (n > 0 ? n : 0));
        changed = true;
    }
    for (int32_t i = 0; i < kNetMaxSockets; ++i) {
        NetSocketSlot& slot = g_NetSockets[i];
        if (!slot.inUse) continue;
        if (slot.socket) {
            if (changed && slot.socket->multicast) slot.socket->UpdateMulticastGroups(g_interfaceSet);
            // Sockets with an owner were accepted by a server and have no connect or client
            // handshake to run.
            if (!slot.owner) slot.socket->UpdateConnection();
            // Unsent bytes of earlier sends go first.
            if (slot.inUse && slot.socket && slot.socket->QueuedBytes() > 0) slot.socket->FlushSendQueue();
        }
        if (slot.inUse && slot.server) {
            CNetServer* server = slot.server;
            if (changed && server->listener && server->listener->multicast) server->listener->UpdateMulticastGroups(g_interfaceSet);
            // The server looks after its own listener and members, so the receive code below is
            // skipped for its slot.
            server->Poll();
            continue;
        }
        if (!slot.inUse) continue;
        CNetSocket* s = slot.socket;
        // Accepted sockets are left to their server. Sockets still connecting or in the handshake
        // are skipped too, because reading here would take the bytes that ProcessLKSHandshake is
        // waiting for.
        if (!s || s->receiveBuffer.empty() || slot.owner || s->connectPending || s->transportConnecting || s->handshakeRunning) continue;
        if (s->os == kNetNoSocket && !s->transport) continue;
        if (NetKind_IsStream(s->kind)) {
            // Without a server, messages go to DeliverMessage and become events. s is not used
            // after this call, which may have freed it.
            s->ReceiveStream(nullptr);
        } else if (NetKind_IsDatagram(s->kind)) {
            s->ReceiveReliable();
        }
    }
    ReliableUdp_Update();
}

void Network_Shutdown() {
    {
        // Every unload walks the whole table: most of its slots are free.
        PlatformLockGuard guard(Network_Lock());
        // Destroying a server also frees the slots of its members, so inUse is tested afresh as
        // the loop reaches each one.
        for (int32_t i = 0; i < kNetMaxSockets; ++i)
            if (g_NetSockets[i].inUse) Network_DestroySocket(i);
    }
    ReliableUdp_Reset();
    Network_ClearEvents();
}

void Network_ResetTable() {
    PlatformLockGuard guard(Network_Lock());
    // Empties the slots without deleting the objects they point to; Network_DestroySocket is the
    // call that does both.
    for (int32_t i = 0; i < kNetMaxSockets; ++i) g_NetSockets[i] = NetSocketSlot{};
}

int32_t Network_CreateSocket(int32_t kind) {
    if (kind < 0 || kind > 7 || kind == eSocketType_bluetooth) return -1;
    PlatformLockGuard guard(Network_Lock());
    Network_StartWinsock();
    const int32_t index = Network_AllocSocketSlot();
    if (index < 0) return -1;
    CNetSocket* s = new CNetSocket(kind, kNetScriptSizeLimit);
    s->id = index;
    s->receiveBuffer.resize(65536);
    g_NetSockets[index].socket = s;
    // Datagram sockets get their system socket now, while stream kinds wait for the connect.
    // Failure is fatal for plain UDP; other datagram kinds keep their slot, as CreateOsSocket does
    // not serve them.
    if (NetKind_IsDatagram(kind) && s->CreateOsSocket() != 0 && kind == eSocketType_udp) {
        Network_DestroySocket(index);
        return -1;
    }
    return index;
}

int32_t Network_CreateServer(int32_t kind, int32_t port, int32_t maxClients, bool raw) {
    PlatformLockGuard guard(Network_Lock());
    Network_StartWinsock();
    const int32_t index = Network_AllocSocketSlot();
    if (index < 0) return -1;
    CNetServer* server = new CNetServer(raw);
    if (server->Start(kind, port, maxClients, false) != 0) {
        delete server;
        // The server is not in the slot yet, so it is deleted by hand above and the slot is simply
        // given back.
        g_NetSockets[index] = NetSocketSlot{};
        return -1;
    }
    server->id = index;
    // The listener shares the server's index, which is also the slot that Network_SocketOfSlot
    // finds it through.
    server->listener->id = index;
    g_NetSockets[index].server = server;
    return index;
}

// With async set, returns the index once the connect has started, or -1. Without it, returns 0 or
// a negative error.
int32_t Network_ConnectSocket(int32_t index, const char* host, int32_t port, bool raw, bool async) {
    PlatformLockGuard guard(Network_Lock());
    if (!Network_ValidIndex(index)) return -1;
    NetSocketSlot& slot = g_NetSockets[index];
    // Servers and accepted sockets cannot be connected; this is for sockets made by
    // Network_CreateSocket.
    if (!slot.inUse || slot.server || !slot.socket || slot.owner) return -1;
    CNetSocket* s = slot.socket;
    s->raw = raw;
    const bool wasAsync = g_NetworkSettings.asyncConnect;
    // ConnectWrap and Connect read the global setting, so it is switched on for this one call and
    // put back below. The lock is held throughout.
    if (async) g_NetworkSettings.asyncConnect = true;
    int32_t r;
    // A raw stream goes straight to Connect with no engine handshake. A raw WebSocket still needs
    // ConnectWrap, which parses the URL and opens the transport, and passes false for the
    // handshake.
    if (raw && !NetKind_IsWebSocket(s->kind)) {
        s->connectStart = Timing_GetTime();
        s->handshakeWanted = false;
        s->handshakeAllowed = false;
        r = s->Connect(host, port);
    } else {
        r = s->ConnectWrap(host, port, !raw);
    }
    g_NetworkSettings.asyncConnect = wasAsync;
    if (async) return r >= 0 ? index : -1;
    return r;
}

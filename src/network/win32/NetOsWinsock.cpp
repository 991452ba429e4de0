// Winsock 2 behind the socket layer.
// A server's socket set holds up to 1024 sockets: the descriptor sets are
// sized for them before the Winsock headers are read.
#define FD_SETSIZE 1025
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "network/NetOs.h"
#include "network/NetSockAddr.h"

// Wraps Winsock for the socket layer above, with IPv6 sockets throughout and plain integers as
// results. NetOs_Startup has to succeed before the socket calls work. A failing socket call comes
// back as a negative value or kNetNoSocket; its reason stays in Winsock's per-thread error, to be
// fetched with NetOs_LastError before another call replaces it. Addresses pass through ToNative on
// the way in and FromNative on the way out. NetOs_WatchInterfaces stands apart: it registers a
// callback that ends in Network_NoteInterfacesChanged.
void Network_NoteInterfacesChanged();

namespace {
SOCKET Sock(NetOsHandle s) { return static_cast<SOCKET>(s); }

int32_t Fail() { return -1; }

using netaddr::FromNative;
using netaddr::ToNative;

int32_t Option(NetOsHandle s, int level, int name, const void* value, int size) {
    return setsockopt(Sock(s), level, name, static_cast<const char*>(value), size) == 0 ? 0 : Fail();
}
int32_t IntOption(NetOsHandle s, int level, int name, int value) {
    return Option(s, level, name, &value, sizeof value);
}

HANDLE g_interfaceNotification = nullptr;

// Windows calls this on a thread of its own, so Network_NoteInterfacesChanged must cope with
// running beside the program's threads.
void WINAPI OnInterfaceChange(PVOID, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    Network_NoteInterfacesChanged();
}
}  // namespace

bool NetOs_WebSocketSupported() {
    // Windows 8 is version 6.2.
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = 6;
    info.dwMinorVersion = 2;
    DWORDLONG mask = 0;
    // The minor number decides only when the majors are equal: 6.1 fails, 6.2 passes, and 10.0
    // passes although its minor is below 2.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

bool NetOs_Startup() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    // WSAStartup can succeed with an older version than asked for, so the one it settled on is
    // checked too.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) return false;
    return true;
}

uint32_t NetOs_WatchInterfaces() {
    if (g_interfaceNotification) return 0;
    // FALSE asks for no initial call, so the callback runs only on later changes. The result is a
    // Windows error code, 0 for success, which the early return above matches.
    return NotifyIpInterfaceChange(AF_INET6, OnInterfaceChange, nullptr, FALSE, &g_interfaceNotification);
}

int32_t NetOs_LastError() { return WSAGetLastError(); }

NetOsError NetOs_Classify(int32_t error) {
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, so that case arrives as
    // WouldBlock and not as InProgress.
    if (error == WSAEWOULDBLOCK) return NetOsError::WouldBlock;
    if (error == WSAEINPROGRESS || error == WSAEALREADY) return NetOsError::InProgress;
    if (error == WSAEADDRINUSE) return NetOsError::AddressInUse;
    return NetOsError::Other;
}

const char* NetOs_ErrorName(int32_t error) {
    switch (error) {
    case WSAEINTR: return "WSAEINTR";
    case WSAEBADF: return "WSAEBADF";
    case WSAEACCES: return "WSAEACCES";
    case WSAEFAULT: return "WSAEFAULT";
    case WSAEINVAL: return "WSAEINVAL";
    case WSAEMFILE: return "WSAEMFILE";
    case WSAEWOULDBLOCK: return "WSAEWOULDBLOCK";
    case WSAEINPROGRESS: return "WSAEINPROGRESS";
    case WSAEALREADY: return "WSAEALREADY";
    case WSAENOTSOCK: return "WSAENOTSOCK";
    case WSAEDESTADDRREQ: return "WSAEDESTADDRREQ";
    case WSAEMSGSIZE: return "WSAEMSGSIZE";
    case WSAEPROTOTYPE: return "WSAEPROTOTYPE";
    case WSAENOPROTOOPT: return "WSAENOPROTOOPT";
    case WSAEPROTONOSUPPORT: return "WSAEPROTONOSUPPORT";
    case WSAEOPNOTSUPP: return "WSAEOPNOTSUPP";
    case WSAETIMEDOUT: return "WSAETIMEDOUT";
    case WSAECONNREFUSED: return "WSAECONNREFUSED";
    case WSASERVICE_NOT_FOUND: return "WSASERVICE_NOT_FOUND";
    // Callers must be ready for null: a code outside this list has no name here.
    default: return nullptr;
    }
}

NetOsHandle NetOs_Socket(bool stream) {
    const SOCKET s = stream ? socket(AF_INET6, SOCK_STREAM, 0) : socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kNetNoSocket;
    // Sockets are not handed to programs that this one starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<NetOsHandle>(s);
}

void NetOs_Close(NetOsHandle s) {
    if (s != kNetNoSocket) closesocket(Sock(s));
}

int32_t NetOs_SetNoDelay(NetOsHandle s, bool on) { return IntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int32_t NetOs_SetLinger(NetOsHandle s, bool on, int32_t seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    // l_linger holds 16 bits, so seconds must lie within 0 and 65535. With on set and 0 seconds,
    // closing drops unsent data and resets the connection.
    l.l_linger = static_cast<u_short>(seconds);
    return Option(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Windows turns this option on for new IPv6 sockets; it must be switched off before bind for one
// socket to serve IPv4 as well.
int32_t NetOs_SetV6Only(NetOsHandle s, bool on) { return IntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

int32_t NetOs_SetNonBlocking(NetOsHandle s, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(Sock(s), FIONBIO, &mode) == 0 ? 0 : Fail();
}

// Winsock takes both timeouts as whole milliseconds, not as a timeval; 0 means wait without limit.
int32_t NetOs_SetReceiveTimeout(NetOsHandle s, int32_t ms) { return IntOption(s, SOL_SOCKET, SO_RCVTIMEO, ms); }
int32_t NetOs_SetSendTimeout(NetOsHandle s, int32_t ms) { return IntOption(s, SOL_SOCKET, SO_SNDTIMEO, ms); }
int32_t NetOs_SetReuseAddress(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
int32_t NetOs_SetExclusiveAddress(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }
// On Windows SO_REUSEADDR can let a socket bind to a port that another one holds, which
// contradicts exclusive use.
bool NetOs_ReuseRetryAllowed(bool exclusive) { return !exclusive; }
int32_t NetOs_SetBroadcast(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_BROADCAST, 1); }

int32_t NetOs_MulticastGroup(NetOsHandle s, const uint8_t group[16], uint32_t interfaceIndex, bool join) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group, 16);
    m.ipv6mr_interface = interfaceIndex;
    return Option(s, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &m, sizeof m);
}

int32_t NetOs_Bind(NetOsHandle s, const NetAddress& address) {
    const sockaddr_in6 sa = ToNative(address);
    return bind(Sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail();
}

int32_t NetOs_Listen(NetOsHandle s, int32_t backlog) { return listen(Sock(s), backlog) == 0 ? 0 : Fail(); }

NetOsHandle NetOs_Accept(NetOsHandle s, NetAddress* peer) {
    sockaddr_storage ss{};
    int len = 128;
    const SOCKET a = accept(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len);
    if (a == INVALID_SOCKET) return kNetNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(a), HANDLE_FLAG_INHERIT, 0);
    if (peer) FromNative(reinterpret_cast<sockaddr*>(&ss), peer);
    return static_cast<NetOsHandle>(a);
}

// On a non-blocking socket this returns -1 with WSAEWOULDBLOCK while the attempt goes on;
// NetOs_WaitConnect then gives the outcome.
int32_t NetOs_Connect(NetOsHandle s, const NetAddress& address) {
    const sockaddr_in6 sa = ToNative(address);
    return connect(Sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail();
}

int64_t NetOs_Send(NetOsHandle s, const void* data, size_t length) {
    // Winsock lengths are int, so a larger one is cut: of 3000000000 bytes at most 2147483647 go
    // out in one call. The caller must check the returned count and send the rest.
    const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int n = send(Sock(s), static_cast<const char*>(data), chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t NetOs_Receive(NetOsHandle s, void* data, size_t length) {
    const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int n = recv(Sock(s), static_cast<char*>(data), chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t NetOs_SendTo(NetOsHandle s, const void* data, size_t length, const NetAddress& to) {
    const sockaddr_in6 sa = ToNative(to);
    const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int n = sendto(Sock(s), static_cast<const char*>(data), chunk, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n == SOCKET_ERROR ? -1 : n;
}

int64_t NetOs_ReceiveFrom(NetOsHandle s, void* data, size_t length, NetAddress* from) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int n = recvfrom(Sock(s), static_cast<char*>(data), chunk, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    // A datagram longer than the buffer also ends here: Winsock fills the buffer but fails with
    // WSAEMSGSIZE.
    if (n == SOCKET_ERROR) return -1;
    // The data is still returned when its sender's address cannot be converted; from is then
    // reset, so no earlier sender remains in it.
    if (from && !FromNative(reinterpret_cast<sockaddr*>(&ss), from)) *from = NetAddress{};
    return n;
}

int64_t NetOs_Pending(NetOsHandle s) {
    u_long n = 0;
    if (ioctlsocket(Sock(s), FIONREAD, &n) != 0) return -1;
    return static_cast<int64_t>(n);
}

int32_t NetOs_PollReadable(const NetOsHandle* sockets, int32_t count, uint8_t* readable, int32_t timeoutMs) {
    // fd_set is large with this FD_SETSIZE: keep it off the stack.
    static thread_local fd_set readSet;
    FD_ZERO(&readSet);
    // Sockets beyond FD_SETSIZE are not polled: with 1100 of them, indexes 1025 to 1099 are just
    // marked not readable.
    int32_t used = count > FD_SETSIZE ? FD_SETSIZE : count;
    for (int32_t i = 0; i < used; ++i) {
        readable[i] = 0;
        FD_SET(Sock(sockets[i]), &readSet);
    }
    for (int32_t i = used; i < count; ++i) readable[i] = 0;
    // Winsock's select fails when given no sockets at all, so an empty list is answered here,
    // without waiting.
    if (used == 0) return 0;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    const int r = select(0, &readSet, nullptr, nullptr, &tv);
    if (r == SOCKET_ERROR) return -1;
    int32_t ready = 0;
    // Counted by index instead of returning r: a socket listed twice is in the set once but marks
    // both entries.
    for (int32_t i = 0; i < used; ++i) {
        if (FD_ISSET(Sock(sockets[i]), &readSet)) {
            readable[i] = 1;
            ++ready;
        }
    }
    return ready;
}

int32_t NetOs_WaitConnect(NetOsHandle s, int32_t timeoutMs, int32_t* socketError) {
    static thread_local fd_set writeSet, exceptSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(Sock(s), &writeSet);
    FD_SET(Sock(s), &exceptSet);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    *socketError = 0;
    // Winsock shows a finished connect in the write set and a failed one in the except set, so
    // both are watched. The result is 1 for connected, 0 for timed out, -1 for failed.
    const int r = select(0, nullptr, &writeSet, &exceptSet, &tv);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    if (FD_ISSET(Sock(s), &exceptSet)) {
        int err = 0;
        int len = sizeof err;
        // After -1, a nonzero *socketError is the connect's own error; a failed select leaves it
        // 0.
        if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0) *socketError = err;
        return -1;
    }
    return 1;
}

int32_t NetOs_PeerAddress(NetOsHandle s, NetAddress* peer) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getpeername(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    return FromNative(reinterpret_cast<sockaddr*>(&ss), peer) ? 0 : -1;
}

int32_t NetOs_LocalAddress(NetOsHandle s, NetAddress* local) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getsockname(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    return FromNative(reinterpret_cast<sockaddr*>(&ss), local) ? 0 : -1;
}

int32_t NetOs_ResolveAll(const char* host, NetAddress* out, int32_t capacity) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = 0x500;  // AI_ALL | AI_ADDRCONFIG
    addrinfo* list = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0) {
        // Storing the code makes NetOs_LastError work here too. The result is made negative to
        // stay apart from a count: 11001 comes back as -11001.
        WSASetLastError(r);
        return r < 0 ? r : -r;
    }
    int32_t n = 0;
    for (addrinfo* a = list; a && n < capacity; a = a->ai_next) {
        // n advances only after a conversion, so a failed one has its slot reused. Addresses
        // beyond capacity are dropped.
        if (a->ai_addr && FromNative(a->ai_addr, &out[n])) ++n;
    }
    freeaddrinfo(list);
    return n;
}

int32_t NetOs_LinkLocalInterfaces(uint32_t* out, int32_t capacity) {
    ULONG size = 16384;
    std::vector<uint8_t> storage;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the needed size, and the next round grows the buffer to it.
    // Adapters can appear in between, so up to four rounds are made.
    for (int attempt = 0; attempt < 4 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.resize(size);
        r = GetAdaptersAddresses(AF_INET6, GAA_FLAG_SKIP_FRIENDLY_NAME | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    }
    if (r != NO_ERROR) return -1;
    int32_t n = 0;
    // The list and its addresses lie inside storage, which must not be resized during the walk.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); a; a = a->Next) {
        bool linkLocal = false;
        for (auto* u = a->FirstUnicastAddress; u && !linkLocal; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET6) continue;
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
            // Tests the top ten bits for fe80::/10: fe80 and febf match, since 0xBF & 0xC0 is
            // 0x80, while fec0 does not.
            linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
        }
        // An adapter is written once at most, however many link-local addresses it has.
        if (linkLocal && n < capacity) out[n++] = a->Ipv6IfIndex;
    }
    return n;
}

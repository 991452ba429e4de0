// The operating-system socket calls that the socket layer makes. Two small
// back ends implement them: Winsock 2 (win32/) and POSIX sockets (host/).
// Every socket is an IPv6 socket; IPv4 peers appear as IPv4-mapped IPv6
// addresses. Results follow one rule: a negative value is a failure whose
// code NetOs_LastError gives.
#pragma once

#include <cstddef>
#include <cstdint>

using NetOsHandle = uint64_t;
constexpr NetOsHandle kNetNoSocket = ~uint64_t(0);

// An IPv6 socket address in host terms.
struct NetAddress {
    uint8_t bytes[16] = {};
    uint16_t port = 0;     // host byte order
    uint32_t scopeId = 0;
};

// Error classes that the socket layer tells apart.
enum class NetOsError : int32_t { Other, WouldBlock, InProgress, AddressInUse };

// WebSocket sockets need the system's WebSocket support (Windows 8 and
// newer; always there on the test host).
bool NetOs_WebSocketSupported();
// Starts the socket library once (Winsock 2.2); false when it cannot.
bool NetOs_Startup();
// Asks to hear of IPv6 interface changes (Network_NoteInterfacesChanged);
// 0 on success, else the system's error code.
uint32_t NetOs_WatchInterfaces();
// The last error of this thread's socket calls, and its class.
int32_t NetOs_LastError();
NetOsError NetOs_Classify(int32_t error);
// The Winsock name of an error ("WSAEINVAL", ...), null when the build has
// no name for it.
const char* NetOs_ErrorName(int32_t error);

NetOsHandle NetOs_Socket(bool stream);
void NetOs_Close(NetOsHandle s);

int32_t NetOs_SetNoDelay(NetOsHandle s, bool on);
int32_t NetOs_SetLinger(NetOsHandle s, bool on, int32_t seconds);
int32_t NetOs_SetV6Only(NetOsHandle s, bool on);
int32_t NetOs_SetNonBlocking(NetOsHandle s, bool on);
int32_t NetOs_SetReceiveTimeout(NetOsHandle s, int32_t milliseconds);
int32_t NetOs_SetSendTimeout(NetOsHandle s, int32_t milliseconds);
int32_t NetOs_SetReuseAddress(NetOsHandle s);
// Servers: no other socket may bind the same port while this one holds it
// (SO_EXCLUSIVEADDRUSE on Windows; POSIX binds are exclusive already).
int32_t NetOs_SetExclusiveAddress(NetOsHandle s);
// True when a refused bind may be retried with NetOs_SetReuseAddress: on
// Windows that option lets a socket take a port another one holds, so an
// exclusive socket never retries with it.
bool NetOs_ReuseRetryAllowed(bool exclusive);
int32_t NetOs_SetBroadcast(NetOsHandle s);
// Joins (or leaves) the IPv6 group of a 16-byte address on an interface.
int32_t NetOs_MulticastGroup(NetOsHandle s, const uint8_t group[16], uint32_t interfaceIndex, bool join);

int32_t NetOs_Bind(NetOsHandle s, const NetAddress& address);
int32_t NetOs_Listen(NetOsHandle s, int32_t backlog);
NetOsHandle NetOs_Accept(NetOsHandle s, NetAddress* peer);
int32_t NetOs_Connect(NetOsHandle s, const NetAddress& address);
// Sends or receives bytes; a receive of 0 means the peer closed.
int64_t NetOs_Send(NetOsHandle s, const void* data, size_t length);
int64_t NetOs_Receive(NetOsHandle s, void* data, size_t length);
int64_t NetOs_SendTo(NetOsHandle s, const void* data, size_t length, const NetAddress& to);
int64_t NetOs_ReceiveFrom(NetOsHandle s, void* data, size_t length, NetAddress* from);
// Bytes waiting to be read (FIONREAD), negative on failure.
int64_t NetOs_Pending(NetOsHandle s);
// Waits up to timeoutMs (0: no wait) for any of the sockets to be readable;
// readable[i] is set for each ready one. Result the number ready, negative
// on failure.
int32_t NetOs_PollReadable(const NetOsHandle* sockets, int32_t count, uint8_t* readable, int32_t timeoutMs);
// Progress of a non-blocking connect within timeoutMs: 0 still pending,
// 1 connected, -1 failed (*socketError the pending error, 0 when unknown).
int32_t NetOs_WaitConnect(NetOsHandle s, int32_t timeoutMs, int32_t* socketError);
int32_t NetOs_PeerAddress(NetOsHandle s, NetAddress* peer);
int32_t NetOs_LocalAddress(NetOsHandle s, NetAddress* local);
// Every address a host name resolves to (at most `capacity`; IPv4 answers
// as mapped addresses, native IPv6 as they are). Result the count, or a
// negative resolver error.
int32_t NetOs_ResolveAll(const char* host, NetAddress* out, int32_t capacity);
// Interface indices of the adapters that have a link-local IPv6 address.
int32_t NetOs_LinkLocalInterfaces(uint32_t* out, int32_t capacity);

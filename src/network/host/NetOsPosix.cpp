// POSIX sockets behind the socket layer (test host).
#include "network/NetOs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "network/NetSockAddr.h"

namespace {
// Holds the errno of this thread's last failed call, so two threads working on sockets don't see
// each other's errors. A successful call leaves the old value in place, except that
// NetOs_ResolveAll sets it to 0.
thread_local int32_t t_lastError = 0;

// Has to run directly after the failing call, because another library call in between may
// overwrite errno. It returns -1 so that callers can pass the failure on in the same expression.
int32_t Fail() {
    t_lastError = errno;
    return -1;
}
int Fd(NetOsHandle s) { return static_cast<int>(s); }

using netaddr::FromNative;
using netaddr::ToNative;

int32_t Option(NetOsHandle s, int level, int name, const void* value, socklen_t size) {
    return setsockopt(Fd(s), level, name, value, size) == 0 ? 0 : Fail();
}
int32_t IntOption(NetOsHandle s, int level, int name, int value) {
    return Option(s, level, name, &value, sizeof value);
}
// Splits milliseconds into the two timeval fields: 1500 gives 1 second and 500000 microseconds. A
// value of 0 turns the timeout off, so the call waits without limit.
int32_t TimeOption(NetOsHandle s, int name, int32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return Option(s, SOL_SOCKET, name, &tv, sizeof tv);
}
}  // namespace

bool NetOs_WebSocketSupported() { return true; }

bool NetOs_Startup() {
    // A peer that closes while we send must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // POSIX sockets need no library start-up, so there is no failing path here.
    return true;
}

// The test host has no change notification: the interface set is read at
// the first network step.
uint32_t NetOs_WatchInterfaces() { return 0; }

// Only meaningful directly after a call on the same thread has reported failure.
int32_t NetOs_LastError() { return t_lastError; }

// Uses if tests rather than a switch because EWOULDBLOCK and EAGAIN are the same number on Linux,
// and equal case labels don't compile.
NetOsError NetOs_Classify(int32_t error) {
    if (error == EWOULDBLOCK || error == EAGAIN) return NetOsError::WouldBlock;
    if (error == EINPROGRESS || error == EALREADY) return NetOsError::InProgress;
    if (error == EADDRINUSE) return NetOsError::AddressInUse;
    return NetOsError::Other;
}

// Gives the Winsock spelling of an errno value. A code that isn't listed returns null, so the
// caller has to be ready to print the number instead.
const char* NetOs_ErrorName(int32_t error) {
    switch (error) {
    case EINTR: return "WSAEINTR";
    case EBADF: return "WSAEBADF";
    case EACCES: return "WSAEACCES";
    case EFAULT: return "WSAEFAULT";
    case EINVAL: return "WSAEINVAL";
    case EMFILE: return "WSAEMFILE";
    case EWOULDBLOCK: return "WSAEWOULDBLOCK";
    case EINPROGRESS: return "WSAEINPROGRESS";
    case EALREADY: return "WSAEALREADY";
    case ENOTSOCK: return "WSAENOTSOCK";
    case EDESTADDRREQ: return "WSAEDESTADDRREQ";
    case EMSGSIZE: return "WSAEMSGSIZE";
    case EPROTOTYPE: return "WSAEPROTOTYPE";
    case ENOPROTOOPT: return "WSAENOPROTOOPT";
    case EPROTONOSUPPORT: return "WSAEPROTONOSUPPORT";
    case EOPNOTSUPP: return "WSAEOPNOTSUPP";
    case ETIMEDOUT: return "WSAETIMEDOUT";
    case ECONNREFUSED: return "WSAECONNREFUSED";
    default: return nullptr;
    }
}

// Both kinds are IPv6 sockets, which is why the address calls below pass a sockaddr_in6; IPv4
// peers are reached through mapped addresses once NetOs_SetV6Only is off. SOCK_CLOEXEC keeps the
// descriptor from leaking into programs the process starts.
NetOsHandle NetOs_Socket(bool stream) {
    const int fd = stream ? socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)
                          : socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Fail();
        return kNetNoSocket;
    }
    return static_cast<NetOsHandle>(fd);
}

// Closing kNetNoSocket does nothing. After a real close the system may give the same number to a
// new socket, so the old handle must not be used again.
void NetOs_Close(NetOsHandle s) {
    if (s != kNetNoSocket) close(Fd(s));
}

int32_t NetOs_SetNoDelay(NetOsHandle s, bool on) { return IntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// With `on` set and 0 seconds, closing drops unsent data and resets the connection; with a
// positive value, close waits up to that long for the data to go out.
int32_t NetOs_SetLinger(NetOsHandle s, bool on, int32_t seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return Option(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Has to be called before NetOs_Bind, since the system refuses the change on a bound socket.
int32_t NetOs_SetV6Only(NetOsHandle s, bool on) { return IntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

int32_t NetOs_SetNonBlocking(NetOsHandle s, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    const int flags = fcntl(Fd(s), F_GETFL, 0);
    if (flags < 0) return Fail();
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(Fd(s), F_SETFL, wanted) == 0 ? 0 : Fail();
}

// A receive that runs out of time fails with EAGAIN, which NetOs_Classify reports as WouldBlock.
int32_t NetOs_SetReceiveTimeout(NetOsHandle s, int32_t ms) { return TimeOption(s, SO_RCVTIMEO, ms); }
int32_t NetOs_SetSendTimeout(NetOsHandle s, int32_t ms) { return TimeOption(s, SO_SNDTIMEO, ms); }
int32_t NetOs_SetReuseAddress(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
// A POSIX listener cannot be taken over by another socket; SO_REUSEADDR only
// lets a restarted server bind past connections left in TIME_WAIT.
int32_t NetOs_SetExclusiveAddress(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
bool NetOs_ReuseRetryAllowed(bool) { return true; }
int32_t NetOs_SetBroadcast(NetOsHandle s) { return IntOption(s, SOL_SOCKET, SO_BROADCAST, 1); }

// An interface index of 0 leaves the choice of interface to the system. Leaving has to name the
// same group and index as the join did.
int32_t NetOs_MulticastGroup(NetOsHandle s, const uint8_t group[16], uint32_t interfaceIndex, bool join) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group, 16);
    m.ipv6mr_interface = interfaceIndex;
    return Option(s, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m);
}

int32_t NetOs_Bind(NetOsHandle s, const NetAddress& address) {
    const sockaddr_in6 sa = ToNative(address);
    return bind(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail();
}

int32_t NetOs_Listen(NetOsHandle s, int32_t backlog) { return listen(Fd(s), backlog) == 0 ? 0 : Fail(); }

// The accepted socket doesn't take over the listener's non-blocking mode on Linux, so the caller
// sets it again if it needs it. `peer` may be null.
NetOsHandle NetOs_Accept(NetOsHandle s, NetAddress* peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = accept4(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        Fail();
        return kNetNoSocket;
    }
    if (peer) FromNative(reinterpret_cast<sockaddr*>(&ss), peer);
    return static_cast<NetOsHandle>(fd);
}

// On a non-blocking socket this normally returns -1 with EINPROGRESS, which NetOs_Classify reports
// as InProgress; NetOs_WaitConnect then tells how the attempt ended.
int32_t NetOs_Connect(NetOsHandle s, const NetAddress& address) {
    const sockaddr_in6 sa = ToNative(address);
    return connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail();
}

// May accept fewer bytes than `length` on a stream, so the caller has to send the rest itself.
int64_t NetOs_Send(NetOsHandle s, const void* data, size_t length) {
    const ssize_t n = send(Fd(s), data, length, MSG_NOSIGNAL);
    return n >= 0 ? n : Fail();
}

// On a stream, 0 means the peer has finished sending; on a datagram socket it is an empty packet.
int64_t NetOs_Receive(NetOsHandle s, void* data, size_t length) {
    const ssize_t n = recv(Fd(s), data, length, 0);
    return n >= 0 ? n : Fail();
}

int64_t NetOs_SendTo(NetOsHandle s, const void* data, size_t length, const NetAddress& to) {
    const sockaddr_in6 sa = ToNative(to);
    const ssize_t n = sendto(Fd(s), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n >= 0 ? n : Fail();
}

// One call takes one datagram; whatever doesn't fit in `length` is dropped by the system without
// an error.
int64_t NetOs_ReceiveFrom(NetOsHandle s, void* data, size_t length, NetAddress* from) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const ssize_t n = recvfrom(Fd(s), data, length, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return Fail();
    // A sender address that can't be converted is cleared, so the caller never mistakes an earlier
    // packet's address for this one's.
    if (from && !FromNative(reinterpret_cast<sockaddr*>(&ss), from)) *from = NetAddress{};
    return n;
}

// For a stream this counts the queued bytes; for a datagram socket on Linux it is the size of the
// next packet alone.
int64_t NetOs_Pending(NetOsHandle s) {
    int n = 0;
    if (ioctl(Fd(s), FIONREAD, &n) != 0) return Fail();
    return n;
}

// Returns how many sockets are ready and sets one flag per socket, in the order given. A timeout
// of 0 only looks, and a negative one waits without limit.
int32_t NetOs_PollReadable(const NetOsHandle* sockets, int32_t count, uint8_t* readable, int32_t timeoutMs) {
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        fds[i].fd = Fd(sockets[i]);
        fds[i].events = POLLIN;
        readable[i] = 0;
    }
    const int r = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
    if (r < 0) return Fail();
    int32_t ready = 0;
    for (int32_t i = 0; i < count; ++i) {
        // A hang-up or error counts as readable, so the caller goes on to receive and learns there
        // that the connection ended.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            readable[i] = 1;
            ++ready;
        }
    }
    return ready;
}

// Returns 1 when connected, 0 when the time ran out with the attempt still open, and -1 on
// failure.
int32_t NetOs_WaitConnect(NetOsHandle s, int32_t timeoutMs, int32_t* socketError) {
    pollfd p{};
    p.fd = Fd(s);
    p.events = POLLOUT;
    *socketError = 0;
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0) return Fail();
    if (r == 0) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also wakes the poll, so being writable proves nothing by itself;
    // SO_ERROR holds the real outcome. Reading it clears it, hence the copy in *socketError.
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err != 0 || (p.revents & (POLLERR | POLLHUP))) {
        *socketError = err;
        return -1;
    }
    return 1;
}

int32_t NetOs_PeerAddress(NetOsHandle s, NetAddress* peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
    return FromNative(reinterpret_cast<sockaddr*>(&ss), peer) ? 0 : -1;
}

// After binding to port 0 this is how the caller learns which port the system picked.
int32_t NetOs_LocalAddress(NetOsHandle s, NetAddress* local) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
    return FromNative(reinterpret_cast<sockaddr*>(&ss), local) ? 0 : -1;
}

// Returns the number of addresses written, or a negative resolver code. Such codes are negative in
// glibc and positive on some other systems, so the sign is forced: both 8 and -8 come back as -8.
int32_t NetOs_ResolveAll(const char* host, NetAddress* out, int32_t capacity) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0) {
        t_lastError = r;
        return r < 0 ? r : -r;
    }
    int32_t n = 0;
    for (addrinfo* a = list; a && n < capacity; a = a->ai_next) {
        // An address that can't be converted doesn't advance n, so the next one takes its slot and
        // the output has no gaps.
        if (a->ai_addr && FromNative(a->ai_addr, &out[n])) ++n;
    }
    freeaddrinfo(list);
    t_lastError = 0;
    return n;
}

// Collects the index of each interface that has an IPv6 link-local address, stopping at `capacity`
// entries.
int32_t NetOs_LinkLocalInterfaces(uint32_t* out, int32_t capacity) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return Fail();
    int32_t n = 0;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Some interfaces carry no address at all, so the pointer is tested before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6) continue;
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&s6->sin6_addr);
        // Tests for fe80::/10, where only the top two bits of the second byte count: 0xBF & 0xC0
        // is 0x80 and passes, while 0xC0 & 0xC0 is 0xC0 and is skipped.
        if (!(b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) continue;
        const uint32_t index = if_nametoindex(a->ifa_name);
        bool seen = false;
        for (int32_t i = 0; i < n; ++i) seen = seen || out[i] == index;
        // An interface with several link-local addresses is listed once. Index 0 means the name
        // lookup failed, for instance because the interface has just gone away.
        if (!seen && index != 0 && n < capacity) out[n++] = index;
    }
    freeifaddrs(list);
    return n;
}

// Conversion between the engine's address record and the socket layer's
// address structures, shared by the socket back ends. Include it after the
// system's socket headers (they declare sockaddr_in6, htons and the rest).
#pragma once

#include <cstring>

#include "network/NetOs.h"

namespace netaddr {

inline sockaddr_in6 ToNative(const NetAddress& a) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(a.port);
    std::memcpy(&sa.sin6_addr, a.bytes, 16);
    sa.sin6_scope_id = a.scopeId;
    return sa;
}

// IPv4 addresses become IPv4-mapped IPv6 ones; false for other families.
inline bool FromNative(const sockaddr* sa, NetAddress* out) {
    *out = NetAddress{};
    if (sa->sa_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(out->bytes, &s6->sin6_addr, 16);
        out->port = ntohs(s6->sin6_port);
        out->scopeId = s6->sin6_scope_id;
        return true;
    }
    if (sa->sa_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
        out->bytes[10] = 0xFF;
        out->bytes[11] = 0xFF;
        std::memcpy(out->bytes + 12, &s4->sin_addr, 4);
        out->port = ntohs(s4->sin_port);
        return true;
    }
    return false;
}

}  // namespace netaddr

// The editor's side of the debugger protocol, for tests: connects to the
// debug server, runs the engine handshake, presents the token, sends
// requests and reads replies. It uses blocking system sockets and never
// touches the engine's state, so it can run on its own thread while the
// engine sits in its pause loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debug/DebugLink.h"
#include "network/NetOs.h"
#include "network/Network.h"
#include "platform/Timing.h"

namespace dbgtest {

// Polls until cond holds (the editor's thread waiting on the game's);
// false after `micros`.
inline bool Wait(const std::function<bool()>& cond, int64_t micros = 10000000) {
    const int64_t start = Timing_GetTime();
    while (!cond()) {
        if (Timing_GetTime() - start > micros) return false;
        Platform_Sleep(1);
    }
    return true;
}

struct Reply {
    uint32_t magic = 0;
    uint32_t length = 0;
    std::vector<uint8_t> body;  // everything after the length word
    uint32_t U32(size_t at) const {
        uint32_t v = 0;
        if (at + 4 <= body.size()) std::memcpy(&v, body.data() + at, 4);
        return v;
    }
};

// Request bytes: the 16 leading header bytes, the arguments, padded to the
// 44 bytes of the request header.
inline std::vector<uint8_t> Request(int32_t command, const std::vector<uint8_t>& args = {}) {
    std::vector<uint8_t> p(16 + args.size() < 44 ? 44 : 16 + args.size(), 0);
    if (!args.empty()) std::memcpy(p.data() + 16, args.data(), args.size());
    NetWrite32(p.data(), kNetDebugMagic);
    NetWrite32(p.data() + 4, 44);
    NetWrite32(p.data() + 8, uint32_t(p.size()));
    NetWrite32(p.data() + 12, uint32_t(command));
    return p;
}

struct Args {
    std::vector<uint8_t> bytes;
    Args& U32(uint32_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
        return *this;
    }
    Args& U64(uint64_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 8);
        return *this;
    }
    Args& Str(const std::string& s) {
        U32(uint32_t(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
};

class Client {
public:
    ~Client() { Close(); }

    bool Connect(int32_t port) {
        m_socket = NetOs_Socket(true);
        if (m_socket == kNetNoSocket) return false;
        NetOs_SetV6Only(m_socket, false);
        NetOs_SetReceiveTimeout(m_socket, 5000);
        NetAddress a;
        a.bytes[10] = a.bytes[11] = 0xFF;
        a.bytes[12] = 127;
        a.bytes[15] = 1;
        a.port = uint16_t(port);
        return NetOs_Connect(m_socket, a) == 0;
    }
    bool Handshake() {
        uint8_t greeting[18];
        if (!Read(greeting, 18) || std::memcmp(greeting, kNetGreeting, 18) != 0) return false;
        uint8_t reply[16] = {};
        NetWrite32(reply, kNetClientSig1);
        NetWrite32(reply + 4, kNetClientSig2);
        NetWrite32(reply + 8, 16);
        if (!Send(reply, 16)) return false;
        uint8_t accept[12];
        return Read(accept, 12) && NetRead32(accept) == kNetServerSig1;
    }
    bool SendToken(const std::string& token) { return Send(Request(DebugCmd_Token, Args().Str(token).bytes)); }
    bool Attach(int32_t port, const std::string& token) { return Connect(port) && Handshake() && SendToken(token); }

    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    bool Send(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t sent = 0;
        while (sent < n) {
            const int64_t r = NetOs_Send(m_socket, p + sent, n - sent);
            if (r <= 0) return false;
            sent += size_t(r);
        }
        return true;
    }
    // Blocking read (with the socket's 5 s time-out).
    bool Read(void* out, size_t n) {
        uint8_t* p = static_cast<uint8_t*>(out);
        size_t got = 0;
        while (got < n) {
            const int64_t r = NetOs_Receive(m_socket, p + got, n - got);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    bool ReadReply(Reply& reply) {
        uint8_t head[8];
        if (!Read(head, 8)) return false;
        reply.magic = NetRead32(head);
        reply.length = NetRead32(head + 4);
        if (reply.length < 8 || reply.length > (1u << 24)) return false;
        reply.body.resize(reply.length - 8);
        return reply.body.empty() || Read(reply.body.data(), reply.body.size());
    }
    // True when the server closed the connection (a read gives 0 bytes).
    // (A reset counts as closed; a read that only timed out does not.)
    bool ClosedByPeer() {
        uint8_t b;
        const int64_t r = NetOs_Receive(m_socket, &b, 1);
        if (r == 0) return true;
        if (r > 0) return false;
        const int32_t err = NetOs_LastError();
        const char* name = NetOs_ErrorName(err);
        return NetOs_Classify(err) != NetOsError::WouldBlock && !(name && std::strcmp(name, "WSAETIMEDOUT") == 0);
    }
    void Close() {
        if (m_socket != kNetNoSocket) NetOs_Close(m_socket);
        m_socket = kNetNoSocket;
    }

private:
    NetOsHandle m_socket = kNetNoSocket;
};

}  // namespace dbgtest

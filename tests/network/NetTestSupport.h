// Loopback helpers for the socket tests: a pump that runs the network step
// until a condition holds, a plain peer that speaks the wire format with
// blocking system sockets, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "platform/Timing.h"

namespace nettest {

// Runs the network step until `done` holds or two seconds (ten for big
// transfers) pass; collects the events posted meanwhile.
inline bool PumpUntil(std::vector<NetAsyncEvent>& events, const std::function<bool()>& done, int32_t timeoutMs = 5000) {
    // Times are in microseconds, hence the division by 1000 before comparing with the limit.
    const int64_t start = Timing_GetTime();
    for (;;) {
        Network_Update();
        // Events are appended before `done` runs, so the condition can inspect what this step
        // posted. Nothing is removed from the vector, so counts include events of earlier pumps.
        for (NetAsyncEvent& e : Network_TakeEvents()) events.push_back(std::move(e));
        // Tested before the time limit, so a condition met on the last step still counts as
        // success.
        if (done()) return true;
        if ((Timing_GetTime() - start) / 1000 > timeoutMs) return false;
        Platform_Sleep(1);
    }
}

inline int32_t CountType(const std::vector<NetAsyncEvent>& events, int32_t type) {
    int32_t n = 0;
    for (const NetAsyncEvent& e : events) n += e.Number("type") == type ? 1 : 0;
    return n;
}

// The pointers lead into `events` and become invalid when that vector grows, for example in
// another PumpUntil.
inline std::vector<const NetAsyncEvent*> OfType(const std::vector<NetAsyncEvent>& events, int32_t type) {
    std::vector<const NetAsyncEvent*> out;
    for (const NetAsyncEvent& e : events) {
        if (e.Number("type") == type) out.push_back(&e);
    }
    return out;
}

// Builds a 12-byte header, holding the magic, the header size and the payload size, followed by
// the payload. Five payload bytes give a 17-byte frame with 5 stored at offset 8.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(12 + payload.size());
    NetWrite32(f.data(), kNetFramingMagic);
    NetWrite32(f.data() + 4, 12);
    NetWrite32(f.data() + 8, uint32_t(payload.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(f.data() + 12, payload.data(), payload.size());
    return f;
}

// Repeatable test data: the same size and seed give the same bytes, so a receiver can rebuild the
// block to compare it.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        v[i] = uint8_t(x >> 16);
    }
    return v;
}

// A blocking peer made of plain system sockets.
class PlainPeer {
public:
    PlainPeer() = default;
    ~PlainPeer() { Close(); }
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    bool Connect(int32_t port) {
        Network_StartWinsock();
        m_socket = NetOs_Socket(true);
        if (m_socket == kNetNoSocket) return false;
        NetOs_SetV6Only(m_socket, false);
        NetOs_SetNoDelay(m_socket, true);
        NetAddress a;
        a.bytes[10] = a.bytes[11] = 0xFF;
        a.bytes[12] = 127;
        a.bytes[15] = 1;
        a.port = uint16_t(port);
        NetOs_SetReceiveTimeout(m_socket, 5000);
        return NetOs_Connect(m_socket, a) == 0;
    }
    // Reads exactly n bytes while the engine side keeps running its step.
    bool ReadExact(void* out, size_t n, std::vector<NetAsyncEvent>* events = nullptr) {
        uint8_t* p = static_cast<uint8_t*>(out);
        size_t got = 0;
        const int64_t start = Timing_GetTime();
        // The loop has to run the network step between reads; a blocking receive would hold up the
        // very side that is to send the data.
        NetOs_SetNonBlocking(m_socket, true);
        while (got < n) {
            const int64_t r = NetOs_Receive(m_socket, p + got, n - got);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            // Zero means that the other side closed the connection. A negative result is taken as
            // no data yet and retried for up to ten seconds.
            if (r == 0) break;
            if ((Timing_GetTime() - start) / 1000 > 10000) break;
            Network_Update();
            // Without a vector, posted events stay in the network's own list for a later
            // Network_TakeEvents.
            if (events) {
                for (NetAsyncEvent& e : Network_TakeEvents()) events->push_back(std::move(e));
            }
            Platform_Sleep(1);
        }
        NetOs_SetNonBlocking(m_socket, false);
        // False means a short read; the bytes that did arrive are already in `out`.
        return got == n;
    }
    // Greeting in, reply out, accept record in.
    bool Handshake(std::vector<NetAsyncEvent>* events = nullptr) {
        char greeting[18];
        if (!ReadExact(greeting, 18, events) || std::memcmp(greeting, kNetGreeting, 18) != 0) return false;
        // The third word holds the reply's own length, 16, and the last four bytes stay zero.
        uint8_t reply[16] = {};
        NetWrite32(reply, kNetClientSig1);
        NetWrite32(reply + 4, kNetClientSig2);
        NetWrite32(reply + 8, 16);
        if (!Send(reply, 16)) return false;
        uint8_t accept[12];
        if (!ReadExact(accept, 12, events)) return false;
        return NetRead32(accept) == kNetServerSig1 && NetRead32(accept + 4) == kNetServerSig2 && NetRead32(accept + 8) == 12;
    }
    bool Send(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t sent = 0;
        // One call may accept only part of the data, so the rest is sent again from the new
        // offset. Unlike ReadExact, this loop does not run the network step.
        while (sent < n) {
            const int64_t r = NetOs_Send(m_socket, p + sent, n - sent);
            if (r <= 0) return false;
            sent += size_t(r);
        }
        return true;
    }
    bool Send(const std::vector<uint8_t>& v) { return Send(v.data(), v.size()); }
    void Close() {
        if (m_socket != kNetNoSocket) NetOs_Close(m_socket);
        // Resetting the handle makes a second Close harmless, such as the destructor's after an
        // explicit one.
        m_socket = kNetNoSocket;
    }
    NetOsHandle Handle() const { return m_socket; }

private:
    NetOsHandle m_socket = kNetNoSocket;
};

// Captures what the output channels print.
class LogCapture {
public:
    LogCapture() {
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        DebugOutput_ClearCapture();
    }
    // The sinks are shared by the whole program and go back to their defaults here, not to their
    // earlier state, so captures should not be nested.
    ~LogCapture() { DebugOutput_ResetSinks(); }
    std::string Text() const { return DebugOutput_CapturedText(); }
    bool Has(const char* text) const { return Text().find(text) != std::string::npos; }
    void Clear() { DebugOutput_ClearCapture(); }
};

// Every test starts and ends with an empty socket table and event list.
class NetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Sockets left from an earlier test are shut down before the table is reset.
        Network_Shutdown();
        Network_ResetTable();
        g_NetworkSettings = NetworkSettings{};
        Network_RouteEventsToScripts(false);  // events wait in the list for the tests
        Network_ClearEvents();
    }
    void TearDown() override {
        Network_Shutdown();
        g_NetworkSettings = NetworkSettings{};
    }
    // The id must be that of a live server socket, since the table entry and its server pointer
    // are used unchecked.
    int32_t ServerPort(int32_t serverId) const { return g_NetSockets[serverId].server->listenPort; }
    // Starts empty in each test, as GoogleTest creates a new fixture object every time.
    std::vector<NetAsyncEvent> events;
};

}  // namespace nettest

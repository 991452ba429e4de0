// Loopback cost of the socket layer against a plain C socket pair doing the
// same framing in the same thread:
//   Throughput/1024, Throughput/65536   a batch of framed messages from an
//        engine client to an engine server, each delivered as a data event
//        with its own copy of the payload
//   ManyClients/100   one framed 64-byte message from each of 100 connected
//        clients, received by one server
// Each iteration runs the engine and the plain pair on the same work;
// x_plain is engine time / plain time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/DebugOutput.h"
#include "network/NetEvents.h"
#include "network/Network.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- the engine side ----------------------------------------------------------------

struct EngineSetup {
    // Index into g_NetSockets, as are the entries of clients; -1 until Make has created the
    // server.
    int32_t server = -1;
    std::vector<int32_t> clients;
    bool Make(int32_t count) {
        g_DebugOutputSinks.standardOutputSuppressed = true;
        // Clears what an earlier run left, since the library may call a benchmark function several
        // times in one process while it settles the iteration count.
        Network_Shutdown();
        Network_ResetTable();
        server = Network_CreateServer(eSocketType_tcp, 0, 1014, false);
        if (server < 0) return false;
        // The port is read back from the server that was just made, and the clients connect to
        // that number.
        const int32_t port = g_NetSockets[server].server->listenPort;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t c = Network_CreateSocket(eSocketType_tcp);
            // The check on c comes first so that a negative id is never used as an index; any
            // non-zero result from ConnectWrap counts as failure.
            if (c < 0 || g_NetSockets[c].socket->ConnectWrap("127.0.0.1", port, true) != 0) return false;
            clients.push_back(c);
        }
        int32_t connected = 0;
        // A client counts only once its connect event has come out of Network_Update. The
        // comparison adds 0 or 1 per event, and the pass limit turns a missing connection into a
        // false return instead of an endless loop.
        for (int spin = 0; spin < 100000 && connected < count; ++spin) {
            Network_Update();
            for (const NetAsyncEvent& e : Network_TakeEvents()) connected += e.Number("type") == double(NetEvent_Connect);
        }
        return connected == count;
    }
    // Runs on every way out of a benchmark, including the early returns after SkipWithError.
    ~EngineSetup() { Network_Shutdown(); }
};

// Pumps until `want` data events arrived; false when they do not come.
bool EngineReceive(int32_t want) {
    int32_t got = 0;
    // Spins without sleeping, so no wake-up delay is added to the measured time. Other event types
    // add 0, and because a pass may take several events, a surplus that carries got past want also
    // gives false.
    for (int64_t spin = 0; spin < 50000000 && got < want; ++spin) {
        Network_Update();
        for (const NetAsyncEvent& e : Network_TakeEvents()) {
            got += e.Number("type") == double(NetEvent_Data);
            benchmark::DoNotOptimize(e.buffer.data());
        }
    }
    return got == want;
}

// ---- the plain pair -----------------------------------------------------------------

struct PlainConnection {
    int fd = -1;
    std::vector<uint8_t> in;     // bytes not yet cut into messages
    std::vector<uint8_t> out;    // bytes not yet sent
    // Offset in out of the first unsent byte. Bytes before it have been sent but stay in place
    // until PlainFlush has emptied the queue and resets both.
    size_t outHead = 0;
};

// Both ends live in one thread, so a blocking send or recv could wait for ever on work that same
// thread has yet to do. TCP_NODELAY keeps small frames from being held back to be merged.
void NonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct PlainSetup {
    int listener = -1;
    // clients[i] and accepted[i] are the two ends of one connection, because Make accepts each
    // client before it connects the next.
    std::vector<PlainConnection> clients, accepted;
    bool Make(int32_t count) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 here, so the system picks a free port; getsockname then writes it
        // into the same address, which the connects below use.
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0) return false;
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        for (int32_t i = 0; i < count; ++i) {
            PlainConnection c;
            c.fd = socket(AF_INET, SOCK_STREAM, 0);
            // Connects while the socket is still blocking; a non-blocking connect could return -1
            // with the connection merely in progress. The listen queue completes it before accept
            // is called, so one thread can do both.
            if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
            NonBlocking(c.fd);
            clients.push_back(std::move(c));
            PlainConnection s;
            s.fd = accept(listener, nullptr, nullptr);
            if (s.fd < 0) return false;
            NonBlocking(s.fd);
            accepted.push_back(std::move(s));
        }
        return true;
    }
    ~PlainSetup() {
        for (auto& c : clients) close(c.fd);
        for (auto& c : accepted) close(c.fd);
        if (listener >= 0) close(listener);
    }
};

// The header is three 32-bit words in host byte order: the magic, the header size 12 and the
// payload length. A 1024-byte payload therefore adds 1036 bytes to out.
void PlainQueueFrame(PlainConnection& c, const uint8_t* payload, uint32_t n) {
    uint8_t header[12];
    const uint32_t magic = kNetFramingMagic, size = 12;
    std::memcpy(header, &magic, 4);
    std::memcpy(header + 4, &size, 4);
    std::memcpy(header + 8, &n, 4);
    c.out.insert(c.out.end(), header, header + 12);
    c.out.insert(c.out.end(), payload, payload + n);
}

void PlainFlush(PlainConnection& c) {
    while (c.outHead < c.out.size()) {
        const ssize_t r = send(c.fd, c.out.data() + c.outHead, c.out.size() - c.outHead, MSG_NOSIGNAL);
        // A full socket buffer ends the call with outHead at the first unsent byte, so the next
        // call carries on from there.
        if (r <= 0) return;
        c.outHead += size_t(r);
    }
    c.out.clear();
    c.outHead = 0;
}

// Reads what waits and cuts whole frames; each payload is copied out as the
// engine does for its events. Returns the messages cut.
int32_t PlainReceive(PlainConnection& c, std::vector<uint8_t>& scratch) {
    int32_t messages = 0;
    for (;;) {
        const size_t old = c.in.size();
        // Makes room for a full read at the tail, then trims to what arrived; a result of 0 or -1
        // restores the old size and ends the loop.
        c.in.resize(old + 65536);
        const ssize_t r = recv(c.fd, c.in.data() + old, 65536, 0);
        c.in.resize(old + (r > 0 ? size_t(r) : 0));
        if (r <= 0) break;
    }
    // p is the start of the first frame not yet cut. With 3000 bytes of 1024-byte messages, two
    // frames of 1036 are cut, p stops at 2072 and the last 928 bytes wait for the next call.
    size_t p = 0;
    while (c.in.size() - p >= 12) {
        uint32_t n;
        std::memcpy(&n, c.in.data() + p + 8, 4);
        if (c.in.size() - p < 12 + size_t(n)) break;
        scratch.assign(c.in.begin() + ptrdiff_t(p + 12), c.in.begin() + ptrdiff_t(p + 12 + n));
        benchmark::DoNotOptimize(scratch.data());
        p += 12 + n;
        ++messages;
    }
    // Erased once after the loop, so the remainder is moved down once and not once per frame.
    c.in.erase(c.in.begin(), c.in.begin() + ptrdiff_t(p));
    return messages;
}

void Throughput(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    // Fewer messages for the large size keep an iteration bounded: 64 of 65536 bytes are 4 MiB,
    // 1024 of 1024 bytes are 1 MiB.
    const int32_t batch = size >= 65536 ? 64 : 1024;
    std::vector<uint8_t> payload(size, 0x5A);
    EngineSetup engine;
    PlainSetup plain;
    if (!engine.Make(1) || !plain.Make(1)) {
        state.SkipWithError("loopback set-up failed");
        return;
    }
    CNetSocket* client = g_NetSockets[engine.clients[0]].socket;
    double engineTime = 0, plainTime = 0;
    std::vector<uint8_t> scratch;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The whole batch is handed over before any pumping; a message that fails to go out shows
        // up as a short count in EngineReceive.
        for (int32_t i = 0; i < batch; ++i) client->SendFramed(payload.data(), int32_t(size));
        if (!EngineReceive(batch)) {
            state.SkipWithError("engine messages lost");
            return;
        }
        auto t1 = Clock::now();
        PlainConnection& out = plain.clients[0];
        PlainConnection& in = plain.accepted[0];
        for (int32_t i = 0; i < batch; ++i) {
            PlainQueueFrame(out, payload.data(), uint32_t(size));
            PlainFlush(out);
        }
        int32_t got = 0;
        // A batch can be larger than the socket buffers hold, so flushing and receiving alternate:
        // each receive frees room for the bytes the last flush had to leave in out.
        while (got < batch) {
            PlainFlush(out);
            got += PlainReceive(in, scratch);
        }
        auto t2 = Clock::now();
        // t1 closes the engine span and opens the plain one. The library's own time covers both,
        // which is why the two are summed apart and reported as counters.
        engineTime += Seconds(t0, t1);
        plainTime += Seconds(t1, t2);
    }
    // Payload bytes only, headers left out: 10 iterations at size 1024 give 10 * 1024 * 1024 =
    // 10,485,760.
    const double bytes = double(state.iterations()) * batch * double(size);
    state.counters["engine_MBps"] = bytes / engineTime / 1e6;
    state.counters["plain_MBps"] = bytes / plainTime / 1e6;
    state.counters["x_plain"] = engineTime / plainTime;
}

void ManyClients(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    std::vector<uint8_t> payload(64, 0x33);
    EngineSetup engine;
    PlainSetup plain;
    if (!engine.Make(count) || !plain.Make(count)) {
        state.SkipWithError("loopback set-up failed");
        return;
    }
    double engineTime = 0, plainTime = 0;
    std::vector<uint8_t> scratch;
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int32_t c : engine.clients) g_NetSockets[c].socket->SendFramed(payload.data(), 64);
        if (!EngineReceive(count)) {
            state.SkipWithError("engine messages lost");
            return;
        }
        auto t1 = Clock::now();
        for (auto& c : plain.clients) {
            PlainQueueFrame(c, payload.data(), 64);
            PlainFlush(c);
        }
        int32_t got = 0;
        while (got < count) {
            // Rebuilt on each pass with revents at 0; entry i stands for accepted[i], which the
            // loop after poll relies on.
            for (int32_t i = 0; i < count; ++i) fds[size_t(i)] = pollfd{plain.accepted[size_t(i)].fd, POLLIN, 0};
            // A timeout of 0 returns at once, so this side spins as EngineReceive does. Only
            // connections with waiting data are then read, which saves a failing recv on the idle
            // ones.
            poll(fds.data(), nfds_t(count), 0);
            for (int32_t i = 0; i < count; ++i) {
                if (fds[size_t(i)].revents & POLLIN) got += PlainReceive(plain.accepted[size_t(i)], scratch);
            }
        }
        auto t2 = Clock::now();
        engineTime += Seconds(t0, t1);
        plainTime += Seconds(t1, t2);
    }
    const double messages = double(state.iterations()) * count;
    state.counters["engine_msg_per_s"] = messages / engineTime;
    state.counters["plain_msg_per_s"] = messages / plainTime;
    state.counters["x_plain"] = engineTime / plainTime;
}
}  // namespace

// Each Arg value reaches the function as state.range(0): the payload size here, the number of
// clients for ManyClients.
BENCHMARK(Throughput)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyClients)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The protocols of the network layer against reference implementations, on
// loopback (test host):
//   WebSocketEcho/1024, WebSocketEcho/1048576   one client sends binary
//        messages and waits for each echo: the game's WebSocket server
//        (raw, echoing in the network step) against Node's `ws` echo
//        server; x_node is engine time / Node time
//   HttpGetFile/104857600   a 100 MB download written to a file: the
//        http_get_file builtin (worker, body, file in the save area, until
//        its event is made) against the `curl` command from the same
//        loopback server, in turn; x_curl is engine time / curl time, and
//        the closing line gives medians, minima and the pair ratios
//   ReliableUdpCrc/1048576   the reliable-UDP packet CRC against zlib's
//        crc32 over the same bytes; x_zlib is engine time / zlib time
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PairedRuns.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "io/FileArea.h"
#include "network/Http.h"
#include "network/NetEvents.h"
#include "network/Network.h"
#include "network/ReliableUdp.h"
#include "network/WebSocket.h"
#include "runtime/Async.h"
#include "vm/Function.h"

// Times the network layer against outside implementations, each pair one after the other inside
// the same iteration, so both sides meet similar machine conditions. The echo and download
// benchmarks start their peer process through Child, which blocks until the peer reports its port,
// and pump the engine from the benchmark thread until the work is done. Seconds are summed per
// side and turned into rates and a ratio, where below 1 means the engine took less time. The
// download also stores its pairs in g_httpRuns, which main prints once the benchmarks have run.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A program on loopback that prints "port N" first; stopped by its id.
struct Child {
    // The destructor signals positive ids only; kill with -1 would reach every process the user
    // may signal.
    pid_t pid = -1;
    int port = 0;
    // Pipes the program's standard output back and blocks until its first line arrives, so a true
    // result means the port is known. The argument vector is a copy because posix_spawnp wants
    // writable strings. If the program runs but prints something else, pid stays set and the
    // destructor still stops it.
    bool Start(std::vector<std::string> argv) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end: otherwise a program that exits without printing
        // would never give end of file, and fgets would wait forever.
        close(out[1]);
        if (r != 0) return false;
        FILE* f = fdopen(out[0], "r");
        char line[128];
        // "port 8123" sets port to 8123. Only this line is read before the pipe closes, so a peer
        // should not rely on printing more.
        const bool ok = f && std::fgets(line, sizeof line, f) && std::sscanf(line, "port %d", &port) == 1;
        if (f) std::fclose(f);
        return ok;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Reaps the process so no zombie remains. This blocks until the program ends, so a
            // peer has to exit on SIGTERM.
            waitpid(pid, nullptr, 0);
        }
    }
};

// The one WebSocket client of both servers: blocking socket, masked binary
// messages, waits for each echo.
bool EchoClient(int port, size_t size, int32_t count) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Without this the kernel may hold back the small tail of a message until earlier data is
    // acknowledged, and the round trips would measure that delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    // The key can be constant because the client tests the reply only for status 101.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE would end the whole
    // benchmark process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Read one byte at a time to stop exactly at the blank line: bytes taken beyond it would be
    // frame data lost to the decoder.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
    // Counts echoes and checks their length, not their content. Once bad is set it stays set and
    // ends the run; a ping is neither counted nor answered.
    struct Sink : WebSocketDecodeSink {
        int32_t got = 0;
        size_t expected = 0;
        bool bad = false;
        bool OnMessage(const uint8_t*, int64_t length, bool) override {
            bad = bad || size_t(length) != expected;
            ++got;
            return true;
        }
        void OnPing(const uint8_t*, int64_t) override {}
        void OnClose(int32_t) override { bad = true; }
        void OnUnknownOpcode(int32_t, uint8_t, int64_t) override { bad = true; }
        void OnOversize(int64_t) override { bad = true; }
    } sink;
    sink.expected = size;
    WebSocketFrameDecoder decoder;
    std::vector<uint8_t> payload(size, 0x5A), frame, in(1 << 20);
    const uint8_t key[4] = {1, 2, 3, 4};
    // Client frames must be masked under the WebSocket protocol. The frame is built once and
    // resent unchanged, so masking is not part of each round trip.
    WebSocket_AppendFrame(frame, WsOp_Binary, payload.data(), payload.size(), key);
    for (int32_t i = 0; i < count && !sink.bad; ++i) {
        size_t sent = 0;
        // send may accept only part of a large frame, so the rest follows from the offset reached.
        while (sent < frame.size()) {
            const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        // Message i is answered once got reaches i + 1. A 1,048,576-byte echo plus its frame
        // header exceeds the 1 << 20 byte buffer, so it needs at least two reads and the decoder
        // carries the partial frame between them.
        while (sink.got <= i && !sink.bad) {
            const ssize_t n = recv(fd, in.data(), in.size(), 0);
            if (n <= 0) {
                sink.bad = true;
                break;
            }
            decoder.Feed(in.data(), size_t(n), 1 << 30, sink);
        }
    }
    close(fd);
    return !sink.bad && head.find(" 101 ") != std::string::npos;
}

void WebSocketEcho(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    // Fewer large messages keep a run short: 2000 of 1024 bytes are about 2 MB each way, 32 of 1
    // MiB about 34 MB.
    const int32_t count = size >= 65536 ? 32 : 2000;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    Network_Shutdown();
    Network_ResetTable();
    Network_RouteEventsToScripts(false);
    const int32_t server = Network_CreateServer(eSocketType_ws, 0, 4, true);
    g_NetSockets[server].server->listener->sizeLimit = 1 << 30;
    Child node;
    // The script prints its port only once it is listening, in the form Child::Start parses, and
    // passes the binary flag back so the echo has the same message type.
    const std::string script =
        "const W=require('ws');const s=new W.Server({host:'127.0.0.1',port:0,maxPayload:1<<30});"
        "s.on('listening',()=>console.log('port '+s.address().port));"
        "s.on('connection',c=>c.on('message',(m,b)=>c.send(m,{binary:b})));";
    // Must precede Start, since the child inherits this process's environment and require looks
    // there for the module.
    setenv("NODE_PATH", "/usr/share/nodejs", 1);
    if (server < 0 || !node.Start({"node", "-e", script})) {
        state.SkipWithError("servers could not start");
        return;
    }
    const int enginePort = g_NetSockets[server].server->listenPort;
    double engineTime = 0, nodeTime = 0;
    for (auto _ : state) {
        // done is polled while the client thread runs, so it is atomic; ok is read only after
        // join, which orders the accesses.
        std::atomic<bool> done{false};
        bool ok = false;
        auto t0 = Clock::now();
        std::thread client([&] {
            ok = EchoClient(enginePort, size, count);
            done = true;
        });
        // The engine side runs here without sleeping: each update may produce data events, and
        // their bytes go straight back to the socket they came from.
        while (!done) {
            Network_Update();
            for (NetAsyncEvent& e : Network_TakeEvents()) {
                if (e.Number("type") != double(NetEvent_Data)) continue;
                const int32_t id = int32_t(e.Number("id"));
                // An event can outlive its connection, so the slot is checked before use.
                if (!Network_ValidIndex(id) || !g_NetSockets[id].socket) continue;
                CNetSocket* s = g_NetSockets[id].socket;
                s->sizeLimit = 1 << 30;
                s->Send(e.buffer.data(), int32_t(e.buffer.size()), false, false);
            }
        }
        // Starting and joining the thread count as engine time; the Node run uses the same client
        // directly on this thread.
        client.join();
        auto t1 = Clock::now();
        const bool nodeOk = EchoClient(node.port, size, count);
        auto t2 = Clock::now();
        if (!ok || !nodeOk) {
            state.SkipWithError("echo failed");
            return;
        }
        engineTime += Seconds(t0, t1);
        nodeTime += Seconds(t1, t2);
    }
    // The factor 2 counts both directions: 3 iterations of 32 messages of 1,048,576 bytes make
    // 201,326,592 bytes.
    const double bytes = 2.0 * double(state.iterations()) * count * double(size);
    state.counters["engine_MBps"] = bytes / engineTime / 1e6;
    state.counters["node_MBps"] = bytes / nodeTime / 1e6;
    state.counters["x_node"] = engineTime / nodeTime;
    Network_Shutdown();
}

// One http_get_file as a game makes it (the builtin, then the async pump
// until its completion has put the file under its name), against one curl
// run writing the same URL to a file, in turn: each iteration is one pair.
RValue CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    // A name missing from the function table gives -1 and nothing is called.
    RValue result = RValue_MakeReal(-1);
    if (!Function_Find(name, &index)) return result;
    BuiltinFunctionEntry* e = Function_GetEntry(index);
    {
        CurrentBuiltinScope scope(e);
        e->function(result, nullptr, nullptr, int(args.size()), args.data());
    }
    // The arguments belong to this function and are freed after the call, so callers pass fresh
    // values and must not free them.
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

RValue Text(const std::string& t) {
    RValue v;
    RValue_InitString(&v, t.c_str());
    return v;
}

PairedRuns g_httpRuns;

void HttpGetFile(benchmark::State& state) {
    const int64_t size = state.range(0);
    Child server;
    if (!server.Start({"python3", std::string(VORREL_SOURCE_DIR) + "/tests/network/peers/peer.py", "http"})) {
        state.SkipWithError("server could not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/bytes/" + std::to_string(size);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/vorrel-bench-get-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string save = std::string(folder) + "/", target = save + "download.bin", peer = save + "curl.bin";
    FileArea_SetSaveDirectory(save.c_str());
    // Registration must come before the first CallBuiltin. Without it the call would return -1, no
    // file would appear and the wait would run its full 120 seconds.
    Function_FreeTable();
    Network_RegisterHttpBuiltins();
    double engineTime = 0, curlTime = 0;
    for (auto _ : state) {
        // The file's appearance is the completion signal, so one left by the previous iteration
        // would end the wait at once.
        unlink(target.c_str());
        struct stat st {};
        auto t0 = Clock::now();
        CallBuiltin("http_get_file", {Text(url), Text("download.bin")});
        bool arrived = false;
        while (!arrived && Seconds(t0, Clock::now()) < 120) {
            Async_ProcessQueue();
            // stat also fills st, whose size is checked after the curl run.
            arrived = stat(target.c_str(), &st) == 0;
            // Leaves the processor to the transfer; the polling adds roughly one such pause to the
            // engine's time.
            if (!arrived) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto t1 = Clock::now();
        const std::string command = "curl -s -o '" + peer + "' '" + url + "'";
        // The time includes starting a shell and curl, not just the transfer.
        const int r = std::system(command.c_str());
        auto t2 = Clock::now();
        // The engine's file must have the exact size, while curl is judged by its exit status.
        // Leaving with break still runs the clean-up below.
        if (!arrived || r != 0 || st.st_size != size) {
            state.SkipWithError("a download failed");
            break;
        }
        engineTime += Seconds(t0, t1);
        curlTime += Seconds(t1, t2);
        g_httpRuns.Add(Seconds(t0, t1), Seconds(t1, t2));
    }
    // Both files go first because rmdir removes only an empty folder.
    unlink(target.c_str());
    unlink(peer.c_str());
    rmdir(folder);
    Async_Shutdown();
    const double bytes = double(state.iterations()) * double(size);
    state.counters["engine_MBps"] = bytes / engineTime / 1e6;
    state.counters["curl_MBps"] = bytes / curlTime / 1e6;
    state.counters["x_curl"] = engineTime / curlTime;
}

void ReliableUdpCrc(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)));
    // Since 131 is odd, any 256 consecutive bytes are all different; index 2 gives 262, stored as
    // 6.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131);
    double engineTime = 0, zlibTime = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Sixteen passes per clock reading make the timer's cost small. The xor only keeps the
        // results in use; it does not compare the two sums.
        for (int i = 0; i < 16; ++i) sink ^= ReliableUdp_Crc(data.data(), data.size());
        auto t1 = Clock::now();
        // zlib starts at the fifth byte, 1,048,572 bytes for this argument, while the engine
        // receives the whole packet. Sizes below 4 would wrap the subtraction.
        for (int i = 0; i < 16; ++i) sink ^= uint32_t(crc32(0L, data.data() + 4, uInt(data.size() - 4)));
        auto t2 = Clock::now();
        engineTime += Seconds(t0, t1);
        zlibTime += Seconds(t1, t2);
    }
    benchmark::DoNotOptimize(sink);
    const double bytes = 16.0 * double(state.iterations()) * double(data.size());
    state.counters["engine_MBps"] = bytes / engineTime / 1e6;
    state.counters["zlib_MBps"] = bytes / zlibTime / 1e6;
    state.counters["x_zlib"] = engineTime / zlibTime;
}

}  // namespace

BENCHMARK(WebSocketEcho)->Arg(1024)->Arg(1048576)->Unit(benchmark::kMillisecond)->Iterations(3);
// Nine pairs give the summary a true middle value.
BENCHMARK(HttpGetFile)->Arg(104857600)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(ReliableUdpCrc)->Arg(1048576)->Unit(benchmark::kMillisecond);
// Written out instead of using BENCHMARK_MAIN so that the summary can follow the runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    // Pairs are stored in seconds; 1e3 scales them, so 0.25 prints as 250 ms.
    g_httpRuns.Print("http_get_file of 100 MB", "curl", "ms", 1e3);
    benchmark::Shutdown();
    return 0;
}

// libFuzzer entries over what the debugger link reads (one per build
// definition):
//   debug_server_fuzz   the bytes an editor sends the debug server after
//                       connecting on loopback: the engine handshake, the
//                       token request, then requests, read by the link's
//                       own server in its tick
//   debug_symbols_fuzz  a debug-symbol file, read as the loader reads the
//                       one beside the game, then listed by the symbol
//                       requests
#include <unistd.h>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "gamedata/GameData.h"
#include "network/NetOs.h"
#include "network/Network.h"
#include "platform/Thread.h"

namespace {

std::vector<uint8_t> Request(int32_t command) {
    std::vector<uint8_t> p(44, 0);
    NetWrite32(p.data(), kNetDebugMagic);
    NetWrite32(p.data() + 4, 44);
    NetWrite32(p.data() + 8, 44);
    NetWrite32(p.data() + 12, uint32_t(command));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    return 0;
}

#if defined(DEBUG_LINK_FUZZ_server)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (!g_DebugLink.server) {
        DebugLinkConfig config;
        // Ports of their own for parallel jobs.
        config.port = 20000 + int32_t(getpid() % 20000);
        config.token = "fuzz-token";
        if (!Debug_Start(config)) __builtin_trap();
    }
    NetOsHandle peer = NetOs_Socket(true);
    NetOs_SetV6Only(peer, false);
    NetAddress a;
    a.bytes[10] = a.bytes[11] = 0xFF;
    a.bytes[12] = 127;
    a.bytes[15] = 1;
    a.port = uint16_t(g_DebugLink.serverPort);
    if (NetOs_Connect(peer, a) != 0) {
        NetOs_Close(peer);
        return 0;
    }
    NetOs_SetNonBlocking(peer, true);
    size_t sent = 0;
    uint8_t sink[4096];
    for (int step = 0; step < 40; ++step) {
        if (sent < size) {
            const int64_t r = NetOs_Send(peer, data + sent, size - sent);
            if (r > 0) sent += size_t(r);
        }
        Debug_Tick();
        while (NetOs_Receive(peer, sink, sizeof sink) > 0) {}
        if (sent == size && step > 8) break;
        if (step > 20) usleep(100);
    }
    NetOs_Close(peer);
    for (int step = 0; step < 4; ++step) Debug_Tick();
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    DebugSymbols_Read(std::vector<uint8_t>(data, data + size));
    NetSocketWriter writer(nullptr);
    for (int32_t command : {DebugCmd_Symbols, DebugCmd_SymbolFile, DebugCmd_Instances}) {
        const std::vector<uint8_t> request = Request(command);
        ProcessDebugPacket(writer, request.data(), int32_t(request.size()));
    }
    DebugSymbols_Read({});
    return 0;
}

#endif

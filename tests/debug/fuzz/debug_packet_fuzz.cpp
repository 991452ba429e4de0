// libFuzzer target: bytes as they would arrive on the debug server's
// connection after the handshake and the token, cut by the unpacker and
// handed to the request dispatch. Replies go nowhere.
#include <cstddef>
#include <cstdint>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "network/Network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        g_DebugOutputSinks.standardOutputSuppressed = true;
        return true;
    }();
    (void)quiet;
    CNetSocket connection(eSocketType_tcp, kNetServerSizeLimit);
    NetSocketWriter writer(nullptr);
    // Two halves, so that packets cut across reads are covered too.
    const size_t half = size / 2;
    auto deliver = [&](const uint8_t* m, int32_t n) {
        if (n >= kNetDebugHeaderSize && NetRead32(m) == kNetDebugMagic) ProcessDebugPacket(writer, m, n);
        return true;
    };
    connection.UnpackLKS(data, int64_t(half), deliver);
    connection.UnpackLKS(data + half, int64_t(size - half), deliver);
    // Whatever the requests changed is put back for the next input.
    Debug_Reset();
    return 0;
}

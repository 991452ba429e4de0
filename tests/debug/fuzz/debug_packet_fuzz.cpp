// libFuzzer target: bytes as they would arrive on the debug server's
// connection after the handshake and the token, cut by the unpacker and
// handed to the request dispatch (records of a few live data structures and
// a buffer included), and the same bytes read as a watch snippet and as a
// breakpoint condition. Replies go nowhere.
#include <cstddef>
#include <cstdint>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "debug/DebugSnippets.h"
#include "debug/DebugWire.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "network/Network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        g_DebugOutputSinks.standardOutputSuppressed = true;
        // Data structures and a buffer for the record requests to page.
        const int32_t list = DsList_Create();
        for (int i = 0; i < 60; ++i) {
            const RValue v = RValue_MakeReal(i);
            g_DsLists.Get(list)->Add(&v);
        }
        auto* grid = new DsGrid();
        grid->SetSize(21, 20);
        const int32_t slot = g_DsGrids.AllocSlot();
        g_DsGrids.entries[slot] = grid;
        Buffer_Create(3000, 0, 1);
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
    {
        DebugRequestReader r(data, size);
        DebugSnippet snippet;
        Debug_ReadSnippet(r, false, snippet);
    }
    Debug_EvaluateCondition(std::vector<uint8_t>(data, data + size));
    // Whatever the requests changed is put back for the next input.
    Debug_Reset();
    return 0;
}

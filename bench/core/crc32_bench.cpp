// crc32_bench [pairs]: the engine's CRC-32 (Crc32_Update, which the
// reliable-UDP checksum, buffer_crc32, ds_map keys and string hashes use)
// against zlib's crc32 over the same bytes, in paired runs: a 60-byte
// packet, a 1400-byte datagram, 64 KB and 1 MB. Figures are nanoseconds per
// call; the ratio is engine / zlib.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PairedRuns.h"
#include "core/Hash.h"

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
    uint32_t sink = 0;
    for (const size_t size : {size_t(60), size_t(1400), size_t(65536), size_t(1) << 20}) {
        // About 64 MB per side and pair.
        const size_t calls = std::max<size_t>(16, (size_t(64) << 20) / size);
        PairedRuns runs;
        for (int pair = 0; pair < pairs; ++pair) {
            auto t = std::chrono::steady_clock::now();
            for (size_t i = 0; i < calls; ++i) sink += ~Crc32_Update(~uint32_t(i), data.data(), size);
            const double engine = PairedRuns_Seconds(t);
            t = std::chrono::steady_clock::now();
            for (size_t i = 0; i < calls; ++i) sink -= uint32_t(crc32(uLong(i), data.data(), uInt(size)));
            const double peer = PairedRuns_Seconds(t);
            runs.Add(engine / double(calls), peer / double(calls));
        }
        char what[48];
        std::snprintf(what, sizeof what, "crc32 of %zu bytes", size);
        runs.Print(what, "zlib crc32", "ns", 1e9);
    }
    // Both sides computed the same values: the sum and the difference cancel.
    std::printf("(check %s)\n", sink == 0 ? "ok" : "MISMATCH");
    return sink == 0 ? 0 : 1;
}

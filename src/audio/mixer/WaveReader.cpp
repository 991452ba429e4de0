// Buffers from RIFF/WAVE images and raw PCM.

#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <cstring>

using namespace mixer;

namespace {
// Makes mixer buffers from a WAVE image in memory or from raw PCM. The image reader walks the
// chunks, takes the layout from "fmt " and passes the first "data" chunk after it to the PCM call,
// which creates and fills a buffer through the ordinary buffer calls. Failure gives 0. The samples
// are not copied, so the image or PCM memory must outlive the buffer.
std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
}  // namespace

std::int32_t zbalCreateBufferFromPcm(const void* data, std::int64_t bytes, int channels, int bits, float rate) {
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return 0;
    int format = channels == 1 ? kFormatMono16 : kFormatStereo16;
    // Relies on each 8-bit format constant being one below its 16-bit partner.
    if (bits == 8) format -= 1;
    // An error left by an earlier call must neither fail this one nor be lost.
    int earlier = zbalGetError();
    std::int32_t id = 0;
    zbalGenBuffers(1, &id);
    // Saturates before the cast, which is undefined out of range. NaN fails both tests and becomes
    // 0, which SetData refuses.
    std::int64_t r = rate >= 2147483647.0f ? 2147483647 : rate > 0.0f ? static_cast<std::int64_t>(rate) : 0;
    if (id != 0) zbalBufferData(id, format, data, bytes, r);
    bool failed = zbalGetError() != 0 || id == 0;
    // A buffer that could not be filled is removed, so a failed call leaves none behind.
    if (failed && id != 0) zbalDeleteBuffers(1, &id);
    if (earlier) Mixer_SetProcessError(static_cast<std::uint32_t>(earlier));
    return failed ? 0 : id;
}

std::int32_t zbalCreateBufferFromImage(const void* image, std::int64_t size) {
    const auto* p = static_cast<const std::uint8_t*>(image);
    // The RIFF header alone is 12 bytes.
    if (!p || size < 12) return 0;
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return 0;
    // Offsets are 64-bit, so adding a 32-bit chunk size cannot wrap past the bounds checks.
    const std::uint64_t end = static_cast<std::uint64_t>(size);
    std::uint64_t at = 12;
    bool haveFmt = false;
    int channels = 0, bits = 0;
    std::uint32_t rate = 0;
    while (at + 8 <= end) {
        const std::uint8_t* chunk = p + at;
        std::uint64_t chunkSize = Read32(chunk + 4);
        std::uint64_t body = at + 8;
        if (body + chunkSize > end) return 0;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16) return 0;
            const std::uint8_t* f = p + body;
            // Format tag 1 is plain PCM; other encodings are refused.
            if (Read16(f) != 1) return 0;
            channels = Read16(f + 2);
            rate = Read32(f + 4);
            bits = Read16(f + 14);
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFmt) return 0;
            float r = rate > 0x7FFFFFFFu ? 0.0f : static_cast<float>(rate);
            return zbalCreateBufferFromPcm(p + body, static_cast<std::int64_t>(chunkSize), channels, bits, r);
        }
        // Chunks are padded to an even size: a 5-byte body at 20 puts the next chunk at 26.
        at = body + chunkSize + (chunkSize & 1);
    }
    return 0;
}

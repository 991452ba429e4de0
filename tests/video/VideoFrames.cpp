/*
 * Samples nine pixels of a decoded frame and thresholds them into its number, so small colour
 * errors do not change the result.
 */
#include "VideoFrames.h"

namespace vtest {

std::string VideoMedia(const char* name) { return std::string(VORREL_VIDEO_MEDIA) + "/" + name; }

int32_t VideoFrameNumberFromPixels(const uint32_t bars[8], uint32_t lower) {
    const uint32_t r = lower & 0xFF, g = (lower >> 8) & 0xFF, b = (lower >> 16) & 0xFF;
    // Swapped red and blue fail here: 0xFF0000 gives r = 0.
    if (r < 200 || g > 60 || b > 60) return -1;
    int32_t n = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t v = bars[i] & 0xFF;
        // Values 91 to 160 are neither black nor white, so the frame is refused; bars 0 and 2
        // white give 5.
        if (v > 160) n |= 1 << i;
        else if (v > 90) return -1;
    }
    return n;
}

int32_t VideoFrameNumber(const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (width < 160 || height < 120) return -1;
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = rgba + (uint64_t(y) * width + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    };
    uint32_t bars[8];
    for (uint32_t i = 0; i < 8; ++i) bars[i] = at(10 + 20 * i, 30);
    return VideoFrameNumberFromPixels(bars, at(80, 90));
}

}  // namespace vtest

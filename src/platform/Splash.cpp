/*
 * Places the start-up image by comparing aspect ratios, builds its path, and reads a PNG's size
 * straight from the header bytes without decoding the image.
 */
#include "platform/Splash.h"

#include <cstdint>

SplashRect Splash_Fit(int textureWidth, int textureHeight, int windowWidth, int windowHeight) {
    const float w = static_cast<float>(windowWidth);
    const float h = static_cast<float>(windowHeight);
    SplashRect r{0.0f, 0.0f, w, h};
    // Guards the divisions below; the result is then the whole window.
    if (textureHeight <= 0 || windowHeight <= 0 || textureWidth <= 0 || windowWidth <= 0) return r;
    const float texture = static_cast<float>(textureWidth) / static_cast<float>(textureHeight);
    const float window = w / h;
    if (window > texture) {
        // A square texture in a 640 x 480 window gives left = (1 - 1 / 1.333) / 2 = 0.125, so the
        // image spans x 80 to 560.
        const float left = (1.0f - texture / window) * 0.5f;
        r.left = left * w;
        r.right = (1.0f - left) * w;
    } else if (window < texture) {
        const float top = (1.0f - window / texture) * 0.5f;
        r.top = top * h;
        r.bottom = (1.0f - top) * h;
    }
    return r;
}

std::string Splash_Path(const std::string& folder) {
    if (folder.empty()) return "splash.png";
    const char last = folder.back();
    return folder + (last == '/' || last == '\\' ? "" : "/") + "splash.png";
}

bool Splash_PngSize(const unsigned char* bytes, size_t length, int* width, int* height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature (8), chunk length (4), chunk type (4), width (4) and height (4) make 24 bytes, the
    // furthest read here.
    if (!bytes || length < 24) return false;
    for (int i = 0; i < 8; ++i)
        if (bytes[i] != kSignature[i]) return false;
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return false;
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
               (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    };
    const uint32_t w = be32(16), h = be32(20);
    // Larger values would not fit the int outputs, which stay untouched on failure.
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

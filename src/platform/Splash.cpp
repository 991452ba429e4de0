#include "platform/Splash.h"

SplashRect Splash_Fit(int textureWidth, int textureHeight, int windowWidth, int windowHeight) {
    const float w = static_cast<float>(windowWidth);
    const float h = static_cast<float>(windowHeight);
    SplashRect r{0.0f, 0.0f, w, h};
    if (textureHeight <= 0 || windowHeight <= 0 || textureWidth <= 0 || windowWidth <= 0) return r;
    const float texture = static_cast<float>(textureWidth) / static_cast<float>(textureHeight);
    const float window = w / h;
    if (window > texture) {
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

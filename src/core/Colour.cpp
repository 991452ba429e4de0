#include "core/Colour.h"

#include <algorithm>
#include <cmath>

namespace {

float Channel(int32_t colour, int shift) { return static_cast<float>((static_cast<uint32_t>(colour) >> shift) & 0xFF); }

int32_t ToByte(float c) {
    int32_t v = static_cast<int32_t>(c * 255.0f + 0.5f);
    if (v > 254) v = 255;
    if (v < 0) v = 0;
    return v;
}

}  // namespace

void Colour_ToHSV(ColourHSV* out, int32_t colour) {
    const float r = Channel(colour, 0) / 255.0f, g = Channel(colour, 8) / 255.0f, b = Channel(colour, 16) / 255.0f;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float delta = mx - mn;
    const float s = mx != 0.0f ? delta / mx : 0.0f;
    float h = 0.0f;
    if (mx != 0.0f && s != 0.0f) {
        if (r == mx) h = (g - b) * 60.0f / delta;
        else if (g == mx) h = (b - r) * 60.0f / delta + 120.0f;
        else h = (r - g) * 60.0f / delta + 240.0f;
        if (h < 0.0f) h += 360.0f;
    }
    out->value = std::clamp(mx * 255.0f, 0.0f, 255.0f);
    out->saturation = std::clamp(s * 255.0f, 0.0f, 255.0f);
    out->hue = std::clamp(h * 255.0f / 360.0f, 0.0f, 255.0f);
}

int32_t Colour_FromHSV(const ColourHSV& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f, v = hsv.value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        h = h / 60.0f;
        const int sector = static_cast<int>(h);
        const float f = h - static_cast<float>(sector);
        const float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
        switch (sector) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    return ToByte(r) | (ToByte(g) << 8) | (ToByte(b) << 16);
}

int32_t Colour_Merge(int32_t a, int32_t b, float amount) {
    int32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float c = Channel(a, shift) * (1.0f - amount) + Channel(b, shift) * amount;
        const auto rounded = static_cast<int64_t>(std::nearbyint(c));
        out |= static_cast<int32_t>(rounded & 0xFF) << shift;
    }
    return out;
}

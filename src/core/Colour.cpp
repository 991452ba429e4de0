/*
 * Converts packed colours to hue, saturation and value and back, and blends two of them. Both
 * conversions work on channels scaled to 0..1 and take the hue through degrees, split into six
 * sectors of 60. Splitting keeps fractions, so rounding waits until the channels are packed again.
 * The functions share no state.
 */
#include "core/Colour.h"

#include <algorithm>
#include <cmath>

namespace {

float Clamp255(float v) { return std::min(std::max(v, 0.0f), 255.0f); }

uint32_t ChannelByte(float c) {
    // Whole part of c * 255 + 0.5, limited to 0..255.
    const float scaled = c * 255.0f + 0.5f;
    // Written as a negated test so that NaN also ends here; casting it to an integer would be
    // undefined.
    if (!(scaled >= 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint32_t>(scaled);
}

}  // namespace

void Colour_ToHSV(ColourHSV* out, uint32_t colour) {
    const float r = static_cast<float>(colour & 0xFF) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    const float max = std::max(r, std::max(g, b));
    const float min = std::min(r, std::min(g, b));
    const float delta = max - min;
    // Black has max 0 and would divide by zero; it gets saturation 0 and, like every grey, hue 0.
    const float s = max != 0.0f ? delta / max : 0.0f;
    float h = 0.0f;
    if (max != 0.0f && s != 0.0f) {
        // Red wins ties, then green.
        if (r == max) h = (g - b) * 60.0f / delta;
        else if (g == max) h = (b - r) * 60.0f / delta + 120.0f;
        else h = (r - g) * 60.0f / delta + 240.0f;
        // Reds leaning to blue come out negative: r 1, g 0, b 0.5 gives -30, which becomes 330.
        if (h < 0.0f) h += 360.0f;
    }
    out->value = Clamp255(max * 255.0f);
    out->saturation = Clamp255(s * 255.0f);
    out->hue = Clamp255(h * 255.0f / 360.0f);
}

uint32_t Colour_FromHSV(const ColourHSV& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    // Hue 255 scales to 360, the same red as 0; left alone it would reach sector 6 and the default
    // case, giving magenta.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f;
    const float v = hsv.value / 255.0f;
    float red = v, green = v, blue = v;
    if (s != 0.0f) {
        h /= 60.0f;
        const int sector = static_cast<int>(h);
        const float f = h - static_cast<float>(sector);
        const float p = (1.0f - s) * v;
        const float q = (1.0f - f * s) * v;
        const float t = (1.0f - (1.0f - f) * s) * v;
        // Hue 85 is 120 degrees, so sector 2 with f 0: t equals p, and full saturation leaves pure
        // green.
        switch (sector) {
        case 0: red = v, green = t, blue = p; break;
        case 1: red = q, green = v, blue = p; break;
        case 2: red = p, green = v, blue = t; break;
        case 3: red = p, green = q, blue = v; break;
        case 4: red = t, green = p, blue = v; break;
        default: red = v, green = p, blue = q; break;
        }
    }
    return ChannelByte(red) | ChannelByte(green) << 8 | ChannelByte(blue) << 16;
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        const float mixed = ca * (1.0f - amount) + cb * amount;
        // Half to even (the default rounding mode); a channel pushed out of
        // range by an amount outside 0..1 keeps its low 8 bits.
        const float rounded = std::nearbyint(mixed);
        // Casting NaN, infinity or a value too large for int64 would be undefined, so these give
        // 0. Otherwise the mask below wraps: 300 becomes 44 and -1 becomes 255.
        const int64_t whole = std::isfinite(rounded) && std::fabs(rounded) < 1e15f ? static_cast<int64_t>(rounded) : 0;
        out |= (static_cast<uint32_t>(whole) & 0xFF) << shift;
    }
    return out;
}

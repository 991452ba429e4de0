// Conversions on the engine's 24-bit colours (red in bits 0-7, green in
// 8-15, blue in 16-23) and hue/saturation/value triples on a 0-255 scale.
#pragma once

#include <cstdint>

struct ColourHSV {
    float hue = 0, saturation = 0, value = 0;
};

// Splits a colour into hue, saturation and value, each clamped to 0..255.
void Colour_ToHSV(ColourHSV* out, int32_t colour);
// Builds a colour from hue, saturation and value.
int32_t Colour_FromHSV(const ColourHSV& hsv);
// Blends a towards b by amount (not clamped), channel by channel.
int32_t Colour_Merge(int32_t a, int32_t b, float amount);

// The engine's 24-bit colours (red in bits 0-7, green 8-15, blue 16-23):
// hue/saturation/value on a 0-255 scale, and blending of two colours.
#pragma once

#include <cstdint>

struct ColourHSV {
    float hue = 0;
    float saturation = 0;
    float value = 0;
};

// Splits a colour; each part is clamped to 0..255 and not rounded.
void Colour_ToHSV(ColourHSV* out, uint32_t colour);
// Builds a colour from hue, saturation and value (each 0..255).
uint32_t Colour_FromHSV(const ColourHSV& hsv);
// Per channel a * (1 - amount) + b * amount, rounded half to even; the
// amount is not clamped and each channel keeps its low 8 bits.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount);

// Text elements of room layers and the boxed text drawer: text laid out in
// a box and clipped with the stencil buffer when it overflows.
#pragma once

#include <cstdint>

struct CLayerElement;
struct FontEffectParams;

// Draws a text layer element (nothing without text); called by the layer walk.
void TextElement_Draw(const CLayerElement* element);
// Lays text out in a box (a negative size: none) and draws it, clipped to
// the box when wrapping and the text overflows it by more than 2 pixels.
void Text_DrawBox(const char* text, int32_t font, uint32_t colour, float alpha, float boxWidth, float boxHeight,
                  int32_t halign, bool wrap, int32_t wrapMode, float charSpacing, float lineSpacing,
                  float paragraphSpacing, const FontEffectParams* effects);
// Clips in progress (0 between draws).
int32_t Text_ClipDepth();

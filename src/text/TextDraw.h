// Measuring and drawing text with the current font: the entries of the
// draw_text, string_width and string_height builtins, the measuring entries
// of text items, and the line drawers of each kind of font.
#pragma once

#include <cstdint>

class CFont;
struct FontEffectParams;

// The text state of the draw builtins.
struct TextDrawState {
    int32_t font = -1;  // -1: the built-in default font
    int32_t halign = 0;
    int32_t valign = 0;
};
extern TextDrawState g_TextDrawState;

// Makes the font of an index current (the default font for a missing one);
// the font made current.
CFont* Text_ResolveFont(int32_t index);

int32_t Text_MeasureWidth(const char* text, int32_t width, float letterSpacing);
int32_t Text_MeasureHeight(const char* text, int32_t separation, int32_t width);
void Text_MeasureWithFont(const char* text, int32_t font, float letterSpacing, float lineSpacing,
                          float paragraphSpacing, float* outWidth, float* outHeight);
void Text_MeasureWithFontExt(const char* text, int32_t font, int32_t boxWidth, bool wrap, int32_t breakMode,
                             float letterSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                             float* outHeight);

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                          float yscale, float angle);
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t width, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                float alpha);

// Line drawers: one 0-terminated line of code points with the current font.
void Font_DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha);
void Font_DrawLineElement(float x, float y, const uint32_t* line, uint32_t colour, float alpha, float letterSpacing,
                          float extraPerSpace);
void Font_DrawLineTransformed(float x, float y, const uint32_t* line, float xscale, float yscale, float angle,
                              uint32_t colour, float alpha);
void Font_DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
void Font_DrawLineTransformedColour(float x, float y, const uint32_t* line, float xscale, float yscale, float angle,
                                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

// Whether the current font draws a shadow pass before its main pass.
bool Text_HasShadowPass();

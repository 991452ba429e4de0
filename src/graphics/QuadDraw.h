// Textured quads from texture pages and texture page entries into the
// primitive batch: plain, extended (origin, scale, rotation, colour, alpha),
// part, general (four corner colours) and tiled forms. Angles are radians,
// positive counter-clockwise on screen. Every form answers false only when
// the page could not be used; callers report failed draws.
#pragma once

#include <cstdint>

#include "graphics/TexturePages.h"

struct CTexture;

bool TexturePage_Draw(int32_t page, float x, float y);
bool TPE_Draw(TexturePageEntry* entry, float x, float y);
bool TexturePage_DrawExt(int32_t page, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, float alpha);
bool TPE_DrawExt(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                 float angle, uint32_t colour, float alpha);
bool TexturePage_DrawPartExt(int32_t page, float left, float top, float width, float height, float x, float y,
                             float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool TPE_DrawPartExt(TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool TexturePage_DrawGeneral(int32_t page, float left, float top, float width, float height, float x, float y,
                             float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha);
bool TPE_DrawGeneral(TexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha);
bool TexturePage_DrawTiled(int32_t page, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                           bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                           float regionHeight, uint32_t colour, float alpha);
bool TPE_DrawTiled(TexturePageEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                   float yscale, bool htiled, bool vtiled, float regionLeft, float regionTop, float regionWidth,
                   float regionHeight, uint32_t colour, float alpha);
bool Texture_BatchQuad(CTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, float uL, float vT, float uR, float vB, uint32_t c1, uint32_t c2, uint32_t c3,
                       uint32_t c4);

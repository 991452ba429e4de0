// Draw state (colour, alpha, depth, circle precision, primitive offset,
// corner ids) and the primitives built on the batch: lines, triangles,
// rectangles, ellipses, rounded rectangles, health bars and clears.
#pragma once

#include <cstdint>

#include "graphics/GraphicsTypes.h"

struct CTexture;

struct GraphicsDrawState {
    uint32_t colour = 0xFF000000u;  // 0xAABBGGRR
    uint32_t alpha = 255;
    float depth = 0;
    float primitiveOffset = 1.0f;
    int32_t circlePrecision = 24;
    float cosine[65] = {};
    float sine[65] = {};
    bool cornerIds = false;
};
extern GraphicsDrawState g_DrawState;

// The 1x1 white texture every primitive uses.
CTexture* Draw_WhiteTexture();

void Draw_SetDepth(float depth);
const uint32_t* Draw_GetQuadColours(uint32_t rgb, float alpha);
void Draw_SetCirclePrecision(int32_t n);
// colour & 0xFFFFFF with the draw alpha.
uint32_t Draw_WithAlpha(uint32_t colour);
// The draw colour of a run's start: the game's default draw colour, alpha 255.
void Draw_ResetColour();
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline);
void Draw_Rectangle(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                    bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float w, float h, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float w, float h, uint32_t centre, uint32_t edge,
                          bool outline);
void Draw_RoundRectCore(float x1, float y1, float x2, float y2, float w, float h, uint32_t centre, uint32_t edge,
                        bool outline);
void Draw_HealthBar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                    uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder);
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float x);

void Graphics_Clear(uint32_t colour, float depth, uint8_t stencil, uint32_t flags);
void Graphics_ClearColour(uint32_t colour);
void Graphics_ClearColourAlpha(uint32_t colour, float alpha);
// One pixel of the screen texture (0xAABBGGRR); 0 when it cannot be read.
uint32_t Graphics_ReadPixel(int32_t x, int32_t y);

// ---- user primitives ---------------------------------------------------------------------
// The primitive scripts build vertex by vertex: its type, texture page (or
// page entry, whose rectangle texture coordinates are mapped into) and up
// to PRIMITIVE_MAX_VERTICES vertices.
struct TexturePageEntry;
constexpr int32_t PRIMITIVE_MAX_VERTICES = 1001;
struct PrimitiveBuilder {
    int32_t type = -1;
    int32_t textureId = -1;
    const TexturePageEntry* entry = nullptr;
    int32_t pageWidth = 0, pageHeight = 0;
    bool unknownTexture = false;  // a value naming no live texture: draws nothing
    int32_t count = 0;
    VertexUVCXYZ vertices[PRIMITIVE_MAX_VERTICES];
};
extern PrimitiveBuilder g_PrimitiveBuilder;

void Draw_PrimitiveBegin(int32_t type);
// Starts a primitive on a texture value: a drawable page id, -1 (none), or a
// live texture page entry. Any other value up to 16384 raises "Illegal
// texture supplied." (false); a larger unknown value is never dereferenced:
// the primitive draws nothing.
bool Draw_PrimitiveBeginTexture(int32_t type, int64_t texture);
// (u, v) mapped into the begun page entry's rectangle; as given without one.
void Draw_SetVertexTexCoord(float u, float v, float* outU, float* outV);
// Adds a vertex at the draw depth (dropped past the last one kept).
void Draw_PrimitiveVertex(float x, float y, uint32_t colour, float u, float v);
// Draws the vertices of types 1..6 with the primitive's texture.
void Draw_PrimitiveEnd();

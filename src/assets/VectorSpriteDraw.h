// Drawing vector sprites: a frame of display objects (kind 1, with clip
// layers through the stencil buffer) or a frame's shape (kind 3), each
// shape's fills and lines coloured by the draw colour and the object's
// colour transform, fringed along their outline for anti-aliasing and
// handed to the primitive batch as triangle lists.
#pragma once

#include <cstdint>

class CSprite;
struct VectorShape;

// Draws a frame at (x, y) (origin subtracted, scaled, turned by `angle`
// degrees) in colour 0xBBGGRR and alpha.
void VectorSprite_DrawFrame(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                            float angle, uint32_t colour, float alpha);

// The frame repeated over the region (left, top, width, height): across
// it when htiled, down it when vtiled, else once at x or y; tiles are the
// sprite's size times the scales.
void VectorSprite_DrawFrameTiled(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                 bool htiled, bool vtiled, float left, float top, float width, float height,
                                 uint32_t colour, float alpha);

// One shape under the row-vector matrix M (shape space to the world's),
// fringe scale f, draw colour (alpha in the top byte) and colour terms
// (multiply 256 = 1.0; red, green, blue, alpha).
void VectorShape_Draw(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                      uint32_t colour, const int32_t mul[4], const int32_t add[4]);

// Detaches the shape's cached buffers from it (they are freed by the
// cache's trims) and drops its keys.
void VectorShape_FreeCacheKeys(VectorShape& shape);
// The colour keys the shape holds in the cache (a key goes with its last
// buffer).
int32_t VectorShape_CacheKeyCount(const VectorShape& shape);

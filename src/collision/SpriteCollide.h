// Precise tests of a sprite's collision masks: the frame's mask, the pixel
// test (with the nine-slice mapping) and the mask-against-shape tests that
// sample world pixels mapped into sprite space.
#pragma once

#include <cstdint>

class CSprite;

struct CollisionBox {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Whole-pixel boxes with inclusive right and bottom edges (game option).
extern bool g_IntegerCollisionBoxes;
// The script math epsilon the precise tests compare angles and scales with.
double Collision_MathEpsilon();

// The frame's mask bits; null when the sprite has none.
const uint8_t* Sprite_GetFrameMask(const CSprite* sprite, int32_t frame);
bool Sprite_TestMaskPixel(const CSprite* sprite, float x, float y, const uint8_t* bits, float sx, float sy,
                          bool floorFirst);
bool Sprite_CollidePoint(const CSprite* sprite, int32_t frame, float ix, float iy, float sx, float sy, float angle,
                         float px, float py);
bool Sprite_CollideRectangle(const CSprite* sprite, int32_t frame, const CollisionBox& box, float ix, float iy,
                             float sx, float sy, float angle, const CollisionBox& rect);
bool Sprite_CollideRectangleInt(const CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy,
                                float sx, float sy, float angle, const CollisionBox& rect);
bool Sprite_CollideEllipse(const CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy,
                           float sx, float sy, float angle, const CollisionBox& ellipse);
bool Sprite_CollideLine(const CSprite* sprite, int32_t frame, const CollisionBox& box, float ix, float iy, float sx,
                        float sy, float angle, float x1, float y1, float x2, float y2);
bool Sprite_CollideLineInt(const CSprite* sprite, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2, float sx, float sy, float angle);
// The mask box relative to the instance position at a scale.
CollisionBox Sprite_GetScaledBBox(const CSprite* sprite, float sx, float sy);

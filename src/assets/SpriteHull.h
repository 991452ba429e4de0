// The convex hull of the opaque pixels of a sprite frame
// (sprite_get_convex_hull), relative to the sprite's origin.
#pragma once

#include <cstdint>
#include <vector>

class CRGBABitmap;

struct HullPoint {
    float x, y, angle;  // angle: only the sort key of the scan
};

// The hull of one frame, reduced to at most maxPoints points when maxPoints
// is above 0; empty for a bad sprite or frame, or a clear frame.
std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t sprite, int32_t maxPoints, int32_t frame);
// The same on a bitmap with the given origin.
std::vector<HullPoint> Bitmap_ConvexHull(const CRGBABitmap& frame, int32_t xorigin, int32_t yorigin, int32_t maxPoints);

/*
 * Finds the convex hull of a frame's pixels that are not fully clear, and can thin it to a point
 * limit. Sprite_ComputeConvexHull picks the frame's bitmap and passes it with the origin to
 * Bitmap_ConvexHull. That gathers the ends of each row, sorts them around a pivot, scans them in
 * that order and lets Reduce merge short edges.
 */
#include "assets/SpriteHull.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "assets/Bitmap.h"
#include "assets/Sprite.h"

namespace {

// The sign tells which way the path a, b, p turns at b, and zero means the three lie on one line.
// (0,0), (1,0), (1,1) gives 1.
float Cross(const HullPoint& a, const HullPoint& b, const HullPoint& p) {
    return (b.x - a.x) * (p.y - b.y) - (b.y - a.y) * (p.x - b.x);
}

float EdgeLength2(const std::vector<HullPoint>& h, size_t i) {
    const HullPoint& a = h[i];
    const HullPoint& b = h[(i + 1) % h.size()];
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

// Merges the shortest edges (the first on ties) into their midpoints until
// at most maxPoints points are left.
void Reduce(std::vector<HullPoint>* hull, int32_t maxPoints) {
    std::vector<HullPoint>& h = *hull;
    if (maxPoints <= 0 || h.size() <= size_t(maxPoints)) return;
    // lengths[i] belongs to the edge from h[i] to the point after it, so each erase must take the
    // same index from both vectors.
    std::vector<float> lengths(h.size());
    for (size_t i = 0; i < h.size(); ++i) lengths[i] = EdgeLength2(h, i);
    while (h.size() > size_t(maxPoints)) {
        size_t shortest = 0;
        for (size_t i = 1; i < lengths.size(); ++i)
            if (lengths[i] < lengths[shortest]) shortest = i;
        const size_t n = h.size();
        size_t kept;
        if (shortest + 1 < n) {
            h[shortest].x = (h[shortest].x + h[shortest + 1].x) * 0.5f;
            h[shortest].y = (h[shortest].y + h[shortest + 1].y) * 0.5f;
            h.erase(h.begin() + std::ptrdiff_t(shortest) + 1);
            lengths.erase(lengths.begin() + std::ptrdiff_t(shortest) + 1);
            kept = shortest;
        } else {
            // The last edge runs back to the first point, so the midpoint goes into the last slot
            // and the front is erased.
            h[n - 1].x = (h[n - 1].x + h[0].x) * 0.5f;
            h[n - 1].y = (h[n - 1].y + h[0].y) * 0.5f;
            h.erase(h.begin());
            lengths.erase(lengths.begin());
            kept = h.size() - 1;
        }
        // The two edges that meet at the midpoint.
        const size_t m = h.size();
        lengths[(kept + m - 1) % m] = EdgeLength2(h, (kept + m - 1) % m);
        lengths[kept] = EdgeLength2(h, kept);
    }
}

}  // namespace

std::vector<HullPoint> Bitmap_ConvexHull(const CRGBABitmap& b, int32_t xorigin, int32_t yorigin, int32_t maxPoints) {
    std::vector<HullPoint> c;
    if (!b.valid || !b.pixels || b.width <= 0 || b.height <= 0) return c;
    c.reserve(size_t(b.height) * 2);
    const float ox = float(xorigin), oy = float(yorigin);
    for (int32_t row = b.height - 1; row >= 0; --row) {
        const uint32_t* px = b.pixels + size_t(row) * size_t(b.width);
        int32_t left = 0, right = b.width - 1;
        while (left < b.width && !(px[left] >> 24)) ++left;
        if (left == b.width) continue;
        while (!(px[right] >> 24)) --right;
        const float y = float(row) - oy;
        // The right end goes in first, which makes c[0] the rightmost point of the lowest row that
        // is not clear.
        c.push_back({float(right) - ox, y, 0});
        if (left != right) c.push_back({float(left) - ox, y, 0});
    }
    if (c.empty()) return c;
    const HullPoint pivot = c[0];
    c[0].angle = 8.0f;
    for (size_t i = 1; i < c.size(); ++i) {
        const float dx = c[i].x - pivot.x, dy = c[i].y - pivot.y;
        // No point lies below the pivot, so atan2 gives values between -pi and 0. A point on the
        // pivot's own row lies to its left and would get +pi and sort first; -2 pi puts it last
        // instead.
        c[i].angle = dy == 0 ? -6.2831855f : std::atan2(dy, dx);
    }
    // By angle, descending; on one ray from the pivot the nearer point first,
    // so that the scan keeps the farthest.
    auto distance2 = [&](const HullPoint& p) {
        return (p.x - pivot.x) * (p.x - pivot.x) + (p.y - pivot.y) * (p.y - pivot.y);
    };
    std::stable_sort(c.begin() + 1, c.end(), [&](const HullPoint& a, const HullPoint& b) {
        if (a.angle != b.angle) return a.angle > b.angle;
        return distance2(a) < distance2(b);
    });
    std::vector<HullPoint> hull;
    hull.reserve(c.size());
    for (const HullPoint& p : c) {
        while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), p) >= 0) hull.pop_back();
        hull.push_back(p);
    }
    // An opaque 2 by 2 bitmap with origin 0 gives (1,1), (1,0), (0,0), (0,1) here; with maxPoints
    // 3 the first two merge into (1,0.5).
    Reduce(&hull, maxPoints);
    return hull;
}

std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t sprite, int32_t maxPoints, int32_t frame) {
    CSprite* s = Sprite_Get(sprite);
    if (!s || s->m_kind != SPRITE_BITMAP) return {};
    // Bitmaps made from the frame pages stay with the sprite for later calls.
    if (s->m_bitmaps.empty() && !s->GenerateFrameBitmaps()) return {};
    if (frame < 0 || size_t(frame) >= s->m_bitmaps.size() || !s->m_bitmaps[size_t(frame)]) return {};
    return Bitmap_ConvexHull(*s->m_bitmaps[size_t(frame)], s->m_xOrigin, s->m_yOrigin, maxPoints);
}

/*
 * Tests sprite masks against points, rectangles, ellipses and lines by sampling. The shape tests
 * walk world pixels where the shape and the caller's box overlap, map them back into sprite space
 * through the inverse of position, rotation and scale, and ask Sprite_TestMaskPixel whether the
 * spot is solid; the first solid sample ends the walk. The pixel test undoes nine-slice scaling
 * before it reads a bit. A frame without mask bits counts as solid wherever it is asked, so the
 * result then rests on the caller's own box test.
 */
#include "collision/SpriteCollide.h"

#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "vm/interpreter/Switches.h"

bool g_IntegerCollisionBoxes = false;

double Collision_MathEpsilon() { return g_VMCompareEpsilon; }

namespace {

constexpr float kPi = 3.1415927f;

// Truncation toward zero that stays defined for NaN and huge values.
int32_t TruncI(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// floor and ceil through a 32768 offset, as the sampling loops step them.
float FloorOff(float v) { return float(TruncI(double(v) + 32768.0) - 32768); }
// The offset keeps the truncated number positive for coordinates down to -32768, which turns
// truncation into floor: -1.5 becomes 32766.5, then 32766, then -2. Here the sign is turned as
// well, which gives ceil: 1.2 becomes 32766.8, then 32766, then 2.
float CeilOff(float v) { return float(32768 - TruncI(32768.0 - double(v))); }

// Maps a world point to sprite pixels: take off the position, turn back by the angle, divide by
// the scale, add the origin. The order matters, since the scale belongs to the sprite's own axes
// and must be undone after the rotation.
struct Transform {
    float ix, iy, sx, sy, ox, oy, s, c;
    bool rotate;
    void Local(float px, float py, float* lx, float* ly) const {
        const float dx = px - ix, dy = py - iy;
        if (rotate) {
            *lx = (dx * c + dy * s) / sx + ox;
            *ly = (dy * c - dx * s) / sy + oy;
        } else {
            *lx = dx / sx + ox;
            *ly = dy / sy + oy;
        }
    }
};

Transform MakeTransform(const CSprite* sp, float ix, float iy, float sx, float sy, float angle, bool rotate) {
    // World y runs downward, hence the minus sign. At 90 degrees s is -1 and c is 0, so a point 10
    // pixels above the position (dx 0, dy -10) maps to 10 pixels right of the origin at scale 1.
    const float t = -angle * kPi / 180.0f;
    return {ix, iy, sx, sy, float(sp->m_xOrigin), float(sp->m_yOrigin), std::sin(t), std::cos(t), rotate};
}

bool MaskBit(const CSprite* sp, const uint8_t* bits, int32_t xi, int32_t yi) {
    const int32_t l = TruncI(sp->m_bboxLeft), t = TruncI(sp->m_bboxTop);
    // This check comes before the read because bits holds only the pixels of the bounding box; any
    // other coordinate would index outside its rows.
    if (float(xi) < sp->m_bboxLeft || float(xi) > sp->m_bboxRight || float(yi) < sp->m_bboxTop ||
        float(yi) > sp->m_bboxBottom)
        return false;
    const int64_t maskW = TruncI(sp->m_bboxRight - sp->m_bboxLeft + 1);
    // Rows are padded to whole bytes and the leftmost pixel is the highest bit. With a box from 3
    // to 12 the mask is 10 wide and takes 2 bytes per row; pixel 12 has k = 9, which is bit 6 of
    // the second byte.
    const int64_t rowBytes = (maskW + 7) >> 3;
    const int64_t k = int64_t(xi) - l, row = int64_t(yi) - t;
    return (bits[row * rowBytes + (k >> 3)] >> (7 - (k & 7))) & 1;
}

// Maps one axis of a point through the nine-slice; false when it lands in a
// hidden or blank part.
bool NineSliceAxis(float* v, float size, float lo, float hi, float a, int32_t cls, int32_t mode) {
    // Borders keep their unscaled size on screen, so in local units they shrink by the scale: size
    // 32, borders of 8 and a scale of 2 give h = 4 and mid = 24. A negative mid means the borders
    // overlap, which the upper class below allows for.
    const float h = lo / a, mid = size - hi / a - h;
    if (cls == 0) {
        *v = *v * a;
    } else if (cls == 2) {
        *v = size - (size - *v - std::min(mid, 0.0f)) * a;
    } else {
        // Size of the middle part in the unscaled sprite. In the example above it is 16, so when
        // stretched a local 10 gives 6 / 24 * 16 + 8 = 12.
        const float m = size - hi - lo;
        if (mode == NINESLICE_STRETCH) {
            *v = (mid > 0 ? (*v - h) / mid : 0.0f) * m + lo;
        } else {
            // From here x counts screen pixels into the middle part, and n is the number of whole
            // copies already passed. With m = 16 and scale 2, a local 14 gives x = 20 and n = 1:
            // repeating leaves 4 (result 12), mirroring gives 12 (result 20).
            float x = (*v - h) * a;
            if (a > 1 && m > 0) {
                const int32_t n = TruncI(x / m);
                if (n > 0) {
                    if (mode == NINESLICE_ONCE) return false;
                    if (mode == NINESLICE_REPEAT) x = x - float(n) * m;
                    else if (mode == NINESLICE_MIRROR) x = (n & 1) ? m - (x - float(n) * m) : x - float(n) * m;
                }
            }
            *v = x + lo;
        }
    }
    return true;
}

bool NoMask(const CSprite* sp, int32_t frame) { return Sprite_GetFrameMask(sp, frame) == nullptr; }

}  // namespace

const uint8_t* Sprite_GetFrameMask(const CSprite* sprite, int32_t frame) {
    return sprite ? sprite->FrameMask(frame) : nullptr;
}

bool Sprite_TestMaskPixel(const CSprite* sp, float x, float y, const uint8_t* bits, float sx, float sy,
                          bool floorFirst) {
    // Without bits the answer is solid for every point, even one outside the sprite.
    if (!bits) return true;
    const CNineSlice* ns = sp->m_nineSlice;
    if (ns && ns->m_enabled) {
        // The sign of the scale was used up when the point was mapped to local space; only the
        // size matters for the borders.
        const float ax = std::fabs(sx), ay = std::fabs(sy);
        const float W = float(sp->m_width), H = float(sp->m_height);
        const float L = float(ns->m_left), T = float(ns->m_top), R = float(ns->m_right), B = float(ns->m_bottom);
        const int32_t col = x < L / ax ? 0 : (x >= W - R / ax ? 2 : 1);
        const int32_t row = y < T / ay ? 0 : (y >= H - B / ay ? 2 : 1);
        int32_t mode = -1;
        // Modes are stored as left, top, right, bottom, centre. Corners keep -1, as they are
        // neither tiled nor hidden.
        if (row == 1) mode = ns->m_tileModes[col == 0 ? 0 : (col == 1 ? 4 : 2)];
        else if (col == 1) mode = ns->m_tileModes[row == 0 ? 1 : 3];
        if (mode == NINESLICE_HIDDEN) return false;
        if (!NineSliceAxis(&x, W, L, R, ax, col, mode)) return false;
        if (!NineSliceAxis(&y, H, T, B, ay, row, mode)) return false;
    }
    // The two roundings differ below zero: -0.5 floors to pixel -1 but truncates to pixel 0.
    if (floorFirst) x = std::floor(x), y = std::floor(y);
    // TruncI turns NaN into 0, so without this check an undefined point would be read as pixel 0.
    if (!(x == x) || !(y == y)) return false;
    return MaskBit(sp, bits, TruncI(x), TruncI(y));
}

bool Sprite_CollidePoint(const CSprite* sp, int32_t frame, float ix, float iy, float sx, float sy, float angle,
                         float px, float py) {
    if (sp->m_numFrames <= 0) return false;
    const Transform t = MakeTransform(sp, ix, iy, sx, sy, angle, !(std::fabs(angle) < 0.0001f));
    float lx, ly;
    t.Local(px, py, &lx, &ly);
    return Sprite_TestMaskPixel(sp, lx, ly, Sprite_GetFrameMask(sp, frame), sx, sy, true);
}

bool Sprite_CollideRectangleInt(const CSprite* sp, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy,
                                float sx, float sy, float angle, const CollisionBox& rect) {
    // A frame without a mask is answered before the frame count is looked at, and in the other
    // shape tests too; Sprite_CollidePoint looks at the frame count first.
    if (NoMask(sp, frame)) return true;
    if (sp->m_numFrames <= 0) return false;
    const uint8_t* bits = Sprite_GetFrameMask(sp, frame);
    const float l = std::max(box.left, rect.left), t = std::max(box.top, rect.top);
    const float r = std::min(box.right, rect.right), b = std::min(box.bottom, rect.bottom);
    // Unscaled and unrotated sprites need only a shift by position and origin, which the loop does
    // in whole pixels before adding the half-pixel centre.
    const bool general = sx != 1 || sy != 1 || std::fabs(angle) >= 0.0001f;
    const Transform tr = MakeTransform(sp, float(ix), float(iy), sx, sy, angle, true);
    // Both ends are included, so a rectangle of zero width still gets one column of samples.
    for (int32_t i = TruncI(l); i <= TruncI(r); ++i)
        for (int32_t j = TruncI(t); j <= TruncI(b); ++j) {
            bool hit;
            if (general) {
                float lx, ly;
                tr.Local(float(i) + 0.5f, float(j) + 0.5f, &lx, &ly);
                hit = Sprite_TestMaskPixel(sp, lx, ly, bits, sx, sy, true);
            } else {
                hit = Sprite_TestMaskPixel(sp, float(i - ix) + 0.5f + tr.ox, float(j - iy) + 0.5f + tr.oy, bits, sx, sy,
                                           false);
            }
            if (hit) return true;
        }
    return false;
}

bool Sprite_CollideRectangle(const CSprite* sp, int32_t frame, const CollisionBox& box, float ix, float iy, float sx,
                             float sy, float angle, const CollisionBox& rect) {
    if (NoMask(sp, frame)) return true;
    if (sp->m_numFrames <= 0) return false;
    const uint8_t* bits = Sprite_GetFrameMask(sp, frame);
    const bool nine = sp->m_nineSlice && sp->m_nineSlice->m_enabled;
    // The mask box has inclusive right and bottom edges, hence the + 1. A nine-slice sprite uses
    // its full size instead, because its box only applies after the point has gone through the
    // slice mapping.
    const float ul = nine ? 0 : sp->m_bboxLeft, ur = nine ? float(sp->m_width) : sp->m_bboxRight + 1;
    const float vt = nine ? 0 : sp->m_bboxTop, vb = nine ? float(sp->m_height) : sp->m_bboxBottom + 1;
    const Transform tr = MakeTransform(sp, ix, iy, sx, sy, angle, std::fabs(double(angle)) > Collision_MathEpsilon());
    // Samples sit on pixel centres, and only centres inside the rectangle count. For a rectangle
    // from 10.7 to 12.2 in a wider box the walk visits 10.5, 11.5 and 12.5, and the check in the
    // loop keeps just 11.5.
    const float x0 = FloorOff(std::max(box.left, rect.left)) + 0.5f, xe = CeilOff(std::min(box.right, rect.right));
    const float y0 = FloorOff(std::max(box.top, rect.top)) + 0.5f, ye = CeilOff(std::min(box.bottom, rect.bottom));
    for (float x = x0; x < xe; x += 1) {
        if (!(rect.left <= x && x <= rect.right)) continue;
        for (float y = y0; y < ye; y += 1) {
            if (!(rect.top <= y && y <= rect.bottom)) continue;
            float lx, ly;
            tr.Local(x, y, &lx, &ly);
            // Written as a negated test so that a NaN coordinate, as from a zero scale, is skipped
            // too.
            if (!(ul <= lx && lx < ur && vt <= ly && ly < vb)) continue;
            if (Sprite_TestMaskPixel(sp, lx, ly, bits, sx, sy, false)) return true;
        }
    }
    return false;
}

bool Sprite_CollideEllipse(const CSprite* sp, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy, float sx,
                           float sy, float angle, const CollisionBox& e) {
    if (NoMask(sp, frame)) return true;
    if (sp->m_numFrames <= 0) return false;
    const float rx = (e.right - e.left) / 2, ry = (e.bottom - e.top) / 2;
    // A flat ellipse is the line (or point) it collapses to.
    if (rx == 0 || ry == 0) return Sprite_CollideRectangleInt(sp, frame, box, ix, iy, sx, sy, angle, e);
    // Both radii are nonzero from here on, which the divisions in the loop rely on.
    const uint8_t* bits = Sprite_GetFrameMask(sp, frame);
    const float cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
    const float l = std::max(box.left, e.left), t = std::max(box.top, e.top);
    const float r = std::min(box.right, e.right), b = std::min(box.bottom, e.bottom);
    const bool general = sx != 1 || sy != 1 || std::fabs(angle) >= 0.0001f;
    const Transform tr = MakeTransform(sp, float(ix), float(iy), sx, sy, angle, true);
    for (int32_t i = TruncI(l); i <= TruncI(r); ++i)
        for (int32_t j = TruncI(t); j <= TruncI(b); ++j) {
            // The ellipse is judged at the pixel's corner, not its centre. For a box from 0 to 10,
            // pixel (1, 1) gives 0.64 + 0.64 and is left out, while (2, 2) gives 0.36 + 0.36 and
            // is tested.
            const float u = (float(i) - cx) / rx, v = (float(j) - cy) / ry;
            if (u * u + v * v > 1) continue;
            bool hit;
            if (general) {
                float lx, ly;
                tr.Local(float(i) + 0.5f, float(j) + 0.5f, &lx, &ly);
                hit = Sprite_TestMaskPixel(sp, lx, ly, bits, sx, sy, true);
            } else {
                // No half pixel is added here: position, origin and sample are whole numbers, so
                // the sum already names the mask pixel.
                hit = Sprite_TestMaskPixel(sp, tr.ox + float(i - ix), tr.oy + float(j - iy), bits, 1, 1, false);
            }
            if (hit) return true;
        }
    return false;
}

bool Sprite_CollideLine(const CSprite* sp, int32_t frame, const CollisionBox& box, float ix, float iy, float sx,
                        float sy, float angle, float x1, float y1, float x2, float y2) {
    if (NoMask(sp, frame)) return true;
    if (sp->m_numFrames <= 0) return false;
    // A line of no length would divide by zero below, so it is tested as a point.
    if (x1 == x2 && y1 == y2) return Sprite_CollidePoint(sp, frame, ix, iy, sx, sy, angle, x1, y1);
    const uint8_t* bits = Sprite_GetFrameMask(sp, frame);
    const Transform tr = MakeTransform(sp, ix, iy, sx, sy, angle, true);
    auto test = [&](float px, float py) {
        float lx, ly;
        tr.Local(px, py, &lx, &ly);
        return Sprite_TestMaskPixel(sp, lx, ly, bits, sx, sy, true);
    };
    // Stepping along the longer axis moves the other one by at most a pixel per step, so the
    // samples leave no gaps, and the divisor cannot be zero.
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        // Only the stepping axis is clipped to the box; the mask test rejects samples that lie
        // beside it. For a line from (0, 0) to (10, 5) and a box starting at 4, the first sample
        // is (4, 2).
        const float end = std::min(box.right, x2);
        for (float x = std::max(box.left, x1); x <= end; x += 1)
            if (test(x, y1 + (x - x1) * (y2 - y1) / (x2 - x1))) return true;
    } else {
        if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
        const float end = std::min(box.bottom, y2);
        for (float y = std::max(box.top, y1); y <= end; y += 1)
            if (test(x1 + (y - y1) * (x2 - x1) / (y2 - y1), y)) return true;
    }
    return false;
}

bool Sprite_CollideLineInt(const CSprite* sp, int32_t frame, const CollisionBox& box, int32_t ix, int32_t iy,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2, float sx, float sy, float angle) {
    if (NoMask(sp, frame)) return true;
    if (sp->m_numFrames <= 0) return false;
    // These lines are boxes of no thickness, which the inclusive rectangle test can sample
    // directly. What remains differs on both axes, so e - s below is never zero.
    if (x1 == x2 || y1 == y2)
        return Sprite_CollideRectangleInt(sp, frame, box, ix, iy, sx, sy, angle,
                                          {float(x1), float(std::min(y1, y2)), float(x2), float(std::max(y1, y2))});
    const uint8_t* bits = Sprite_GetFrameMask(sp, frame);
    const Transform tr = MakeTransform(sp, float(ix), float(iy), sx, sy, angle, true);
    const bool xMajor = !(std::abs(x2 - x1) < std::abs(y2 - y1));
    // s and e run along the stepping axis, ms and me are the other coordinate at those ends; they
    // are swapped together so that the slope stays the same.
    float s = float(xMajor ? x1 : y1), e = float(xMajor ? x2 : y2);
    float ms = float(xMajor ? y1 : x1), me = float(xMajor ? y2 : x2);
    if (s > e) std::swap(s, e), std::swap(ms, me);
    const float lo = xMajor ? box.left : box.top, hi = xMajor ? box.right : box.bottom;
    for (int32_t k = TruncI(std::max(lo, s)); k <= TruncI(std::min(hi, e)); ++k) {
        const float minor = ms + (float(k) - s) * (me - ms) / (e - s);
        const float px = xMajor ? float(k) + 0.5f : minor + 0.5f, py = xMajor ? minor + 0.5f : float(k) + 0.5f;
        float lx, ly;
        tr.Local(px, py, &lx, &ly);
        if (Sprite_TestMaskPixel(sp, lx, ly, bits, sx, sy, true)) return true;
    }
    return false;
}

CollisionBox Sprite_GetScaledBBox(const CSprite* sp, float sx, float sy) {
    // In whole-pixel mode the far edges are inclusive: a mask from 0 to 15 at scale 1 and origin 0
    // ends at 15 rather than 16.
    const float eps = g_IntegerCollisionBoxes ? 1.0f : 0.0f;
    const float ax = std::fabs(sx), ay = std::fabs(sy);
    const float l = sp->m_bboxLeft, t = sp->m_bboxTop, r = sp->m_bboxRight + 1, b = sp->m_bboxBottom + 1;
    const float ox = float(sp->m_xOrigin), oy = float(sp->m_yOrigin);
    CollisionBox out;
    const CNineSlice* ns = sp->m_nineSlice;
    if (!(ns && ns->m_enabled)) {
        out = {(l - ox) * ax, (t - oy) * ay, (r - ox) * ax, (b - oy) * ay};
    } else {
        // The forward counterpart of the pixel test's slice mapping. With size 32, borders of 8
        // and scale 2, E is 64, F is 8 and G is 48: 16 maps to 8 / 16 * 48 + 8 = 32, and 28 maps
        // to 4 + 56 = 60.
        auto axis = [](float v, float size, float lo, float hi, float scale) {
            const float E = size * scale;
            const float F = lo > E ? E : lo;
            const float G = E < hi + lo ? 0.0f : E - (hi + lo);
            float m;
            if (v <= lo) m = v;
            else if (v >= size - hi) m = v - (size - hi) + (G + F);
            else m = (size - hi - lo) != 0 ? (v - lo) / (size - hi - lo) * G + F : F;
            // When the scaled sprite is smaller than its borders, this keeps the edge within the
            // scaled size.
            return std::min(m, E);
        };
        const float W = float(sp->m_width), H = float(sp->m_height);
        const float L = float(ns->m_left), T = float(ns->m_top), R = float(ns->m_right), B = float(ns->m_bottom);
        out = {axis(l, W, L, R, ax) - ox * ax, axis(t, H, T, B, ay) - oy * ay, axis(r, W, L, R, ax) - ox * ax,
               axis(b, H, T, B, ay) - oy * ay};
    }
    // A negative scale mirrors the box about the origin, after which the edges have changed
    // places. A mask from 0 to 15 with origin 4 and scale -2 goes from -8..24 to 8..-24 and is
    // then ordered as -24..8.
    if (sx < 0) out.left = -out.left, out.right = -out.right;
    if (sy < 0) out.top = -out.top, out.bottom = -out.bottom;
    if (out.left > out.right) std::swap(out.left, out.right);
    if (out.top > out.bottom) std::swap(out.top, out.bottom);
    // Taken off after the ordering, so that the pixel always comes off the true right and bottom
    // edges.
    out.right -= eps;
    out.bottom -= eps;
    return out;
}

/*
 * Answers six geometric questions for scripts: whether a point or a rectangle lies in a rectangle,
 * triangle or circle. Registration ties each script name to a handler, which reads its arguments
 * by position and stores a real in result. Point tests give 0 or 1; rectangle tests give 0, 1 or
 * 2. The Geometry_ functions hold the triangle rule and the rectangle rules and keep no state, so
 * native code can call them directly.
 */
#include "runtime/ShapeTestBuiltins.h"

#include <cmath>

#include "core/RValue.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Inclusive on every side; a NaN fails every comparison.
bool InRange(float v, float lo, float hi) { return lo <= v && v <= hi; }

struct Rect {
    float left, top, right, bottom;
    bool Contains(float x, float y) const { return InRange(x, left, right) && InRange(y, top, bottom); }
};

// Puts the corners in order, because Contains matches nothing when left exceeds right or top
// exceeds bottom.
Rect Sorted(float x1, float y1, float x2, float y2) {
    Rect r{x1, y1, x2, y2};
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

// The count is columns hit times rows hit, so 0, 1, 2 or 4. A rectangle shrunk to a point counts
// its one corner four times.
int CornersIn(const Rect& s, const Rect& d) {
    return int(d.Contains(s.left, s.top)) + int(d.Contains(s.right, s.top)) + int(d.Contains(s.right, s.bottom)) +
           int(d.Contains(s.left, s.bottom));
}

// One rectangle's vertical edge within the other's columns while its
// horizontal edge lies within the other's rows.
bool Crosses(const Rect& s, const Rect& d) {
    return (InRange(d.left, s.left, s.right) || InRange(d.right, s.left, s.right)) &&
           (InRange(s.top, d.top, d.bottom) || InRange(s.bottom, d.top, d.bottom));
}

// Gives the range the points cover along the axis. The axis is not normalised, so two ranges
// compare only when both used the same axis; n must be at least 1.
void Project(const float* xs, const float* ys, int n, float ax, float ay, float* lo, float* hi) {
    *lo = *hi = xs[0] * ax + ys[0] * ay;
    for (int i = 1; i < n; ++i) {
        const float p = xs[i] * ax + ys[i] * ay;
        if (p < *lo) *lo = p;
        if (p > *hi) *hi = p;
    }
}

#define BUILTIN_ARGS RValue &result, CInstance *, CInstance *, int, RValue *args

float F(const RValue* args, int i) { return ZBGetFloat(args, i); }
double D(const RValue* args, int i) { return ZBGetReal(args, i); }

// The corners are used as given, without Sorted: a rectangle passed right to left contains no
// point.
void F_PointInRectangle(BUILTIN_ARGS) {
    const float px = F(args, 0), py = F(args, 1);
    const Rect r{F(args, 2), F(args, 3), F(args, 4), F(args, 5)};
    result = RValue_MakeReal(r.Contains(px, py) ? 1 : 0);
}

void F_PointInTriangle(BUILTIN_ARGS) {
    const bool in = Geometry_PointInTriangle(D(args, 0), D(args, 1), D(args, 2), D(args, 3), D(args, 4), D(args, 5),
                                             D(args, 6), D(args, 7));
    result = RValue_MakeReal(in ? 1 : 0);
}

// A point exactly on the circle counts as inside; a negative radius matches nothing, as the root
// is never below 0.
void F_PointInCircle(BUILTIN_ARGS) {
    const float dx = F(args, 0) - F(args, 2), dy = F(args, 1) - F(args, 3);
    result = RValue_MakeReal(std::sqrt(dx * dx + dy * dy) <= F(args, 4) ? 1 : 0);
}

void F_RectangleInRectangle(BUILTIN_ARGS) {
    result = RValue_MakeReal(Geometry_RectangleInRectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                                                           F(args, 5), F(args, 6), F(args, 7)));
}

void F_RectangleInTriangle(BUILTIN_ARGS) {
    result = RValue_MakeReal(Geometry_RectangleInTriangle(D(args, 0), D(args, 1), D(args, 2), D(args, 3), D(args, 4),
                                                          D(args, 5), D(args, 6), D(args, 7), D(args, 8), D(args, 9)));
}

void F_RectangleInCircle(BUILTIN_ARGS) {
    result = RValue_MakeReal(
        Geometry_RectangleInCircle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6)));
}

}  // namespace

bool Geometry_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    const double ax = x2 - x1, ay = y2 - y1, bx = x3 - x1, by = y3 - y1, cx = px - x1, cy = py - y1;
    const double aa = ax * ax + ay * ay, ab = ax * bx + ay * by, bb = bx * bx + by * by;
    const double ca = cx * ax + cy * ay, cb = cx * bx + cy * by;
    // A degenerate triangle divides by 0: the coordinates come out infinite
    // or NaN and every test below fails.
    const double t = 1.0 / (aa * bb - ab * ab);
    // Solves P - P1 = u * (P2 - P1) + v * (P3 - P1). For (0,0), (4,0), (0,4) and the point (1,1),
    // u = v = 0.25 and the sum 0.5 is inside; (2,2) gives a sum of 1, on P2P3, and is outside.
    const double v = (aa * cb - ab * ca) * t;
    const double u = (bb * ca - ab * cb) * t;
    return v >= 0 && u >= 0 && u + v < 1;
}

int Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                  float dy2) {
    // A NaN anywhere answers "apart", whichever coordinate it is.
    for (const float v : {sx1, sy1, sx2, sy2, dx1, dy1, dx2, dy2})
        if (std::isnan(v)) return 0;
    const Rect s = Sorted(sx1, sy1, sx2, sy2), d = Sorted(dx1, dy1, dx2, dy2);
    const int in = CornersIn(s, d);
    if (in == 4) return 1;
    if (in > 0) return 2;
    // Catches overlaps where s has no corner in d: d inside s, or a plus shape. With s =
    // (0,4,10,6) and d = (4,0,6,10) no corner is inside either, but Crosses(s, d) holds; swapping
    // the two needs Crosses(d, s).
    if (CornersIn(d, s) > 0 || Crosses(s, d) || Crosses(d, s)) return 2;
    return 0;
}

int Geometry_RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2,
                                 double y2, double x3, double y3) {
    const double cxs[4] = {sx1, sx2, sx2, sx1}, cys[4] = {sy1, sy1, sy2, sy2};
    int in = 0;
    for (int i = 0; i < 4; ++i) in += Geometry_PointInTriangle(cxs[i], cys[i], x1, y1, x2, y2, x3, y3) ? 1 : 0;
    if (in == 4) return 1;
    if (in > 0) return 2;
    const float rx[4] = {float(sx1), float(sx2), float(sx2), float(sx1)};
    const float ry[4] = {float(sy1), float(sy1), float(sy2), float(sy2)};
    const float tx[3] = {float(x1), float(x2), float(x3)}, ty[3] = {float(y1), float(y2), float(y3)};
    // Separating axes: the rectangle's two directions, then a normal to each triangle edge.
    const float axes[5][2] = {{0, 1},
                              {1, 0},
                              {-(ty[1] - ty[0]), tx[1] - tx[0]},
                              {-(ty[2] - ty[1]), tx[2] - tx[1]},
                              {-(ty[0] - ty[2]), tx[0] - tx[2]}};
    for (const auto& axis : axes) {
        float rlo, rhi, tlo, thi;
        Project(rx, ry, 4, axis[0], axis[1], &rlo, &rhi);
        Project(tx, ty, 3, axis[0], axis[1], &tlo, &thi);
        // One axis with a gap proves the shapes apart, and ranges that merely touch count as a
        // gap. Two equal triangle corners give a zero axis, where both ranges are 0 and the answer
        // is 0.
        if (rhi <= tlo || thi <= rlo) return 0;
    }
    return 2;
}

int Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r) {
    // A NaN anywhere answers "apart", whichever argument it is.
    for (const float v : {sx1, sy1, sx2, sy2, cx, cy, r})
        if (std::isnan(v)) return 0;
    // Clamping the centre to the rectangle gives its nearest point, provided sx1 <= sx2 and sy1 <=
    // sy2; nothing is sorted here.
    const float dx = std::fmin(sx2, std::fmax(sx1, cx)) - cx;
    const float dy = std::fmin(sy2, std::fmax(sy1, cy)) - cy;
    const float rr = r * r;
    // Strict, so touching is overlap: (0,0)-(2,2) with centre (5,2) and radius 3 compares 9 < 9
    // and goes on to answer 2.
    if (rr < dx * dx + dy * dy) return 0;
    auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr; };
    return within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2) ? 1 : 2;
}

void Runtime_RegisterShapeTestBuiltins() {
    // Each number equals the count of arguments its handler reads, here indices 0 to 5; change
    // both together.
    Function_Add("point_in_rectangle", F_PointInRectangle, 6);
    Function_Add("point_in_triangle", F_PointInTriangle, 8);
    Function_Add("point_in_circle", F_PointInCircle, 5);
    Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8);
    Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10);
    Function_Add("rectangle_in_circle", F_RectangleInCircle, 7);
}

/*
 * Decides whether an instance's mask meets a point, rectangle, ellipse, line or another instance.
 * The tests go from cheap to costly: the bounding box, then the rotated rectangle where the mask
 * calls for it, then mask pixels or skeleton polygons. The box is cached in the instance and
 * recomputed when flagged dirty or when a skeleton's pose moves it, which also updates the spatial
 * tree. g_IntegerCollisionBoxes picks one of two conventions throughout: whole-pixel boxes whose
 * right and bottom name the last pixel covered, or float boxes whose right and bottom lie just
 * past it.
 */
#include "collision/InstanceCollision.h"

#include <algorithm>
#include <cmath>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "collision/SpriteCollide.h"
#include "collision/Trees.h"
#include "gamedata/Objects.h"
#include "runtime/Instance.h"
#include "runtime/ProfilerHooks.h"
#include "vm/Error.h"

namespace {

constexpr float kPi = 3.1415927f;
// Values of a sprite's m_maskType. In the shape tests below, precise leads on to mask pixels and
// rotated adds an oriented-box check.
constexpr int32_t kMaskAxisAligned = 0, kMaskPrecise = 1, kMaskRotated = 2;

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
float Round(float v) { return std::nearbyint(v); }
// Converting a NaN or out-of-range float to int is undefined in C++, so NaN becomes 0 and the rest
// is clamped. As a float, 2147483647 is really 2147483648, so the >= comparison catches the first
// value that would not fit.
int32_t RoundI(float v) {
    const float r = std::nearbyint(v);
    if (!(r == r)) return 0;
    return r >= 2147483647.0f ? 2147483647 : (r <= -2147483648.0f ? int32_t(-2147483647 - 1) : int32_t(r));
}
// Cuts toward zero with the same guards as RoundI: 2.9 gives 2 and -0.5 gives 0. It serves for
// positions and box edges as well as for image_index.
int32_t TruncFrame(float v) {
    if (!(v == v)) return 0;
    return v >= 2147483647.0f ? 2147483647 : (v <= -2147483648.0f ? int32_t(-2147483647 - 1) : int32_t(v));
}
bool NineSliceOn(const CSprite* sp) { return sp->m_nineSlice && sp->m_nineSlice->m_enabled; }
CollisionBox BoxOf(const CInstance* i) { return {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom}; }

// The local box around the origin (L, T, R, B), scaled, before rotation.
void LocalBox(const CInstance* inst, const CSprite* sp, float* L, float* T, float* R, float* B) {
    if (NineSliceOn(sp)) {
        const CollisionBox b = Sprite_GetScaledBBox(sp, inst->image_xscale, inst->image_yscale);
        *L = b.left, *T = b.top, *R = b.right, *B = b.bottom;
        return;
    }
    // The sprite's right and bottom are inclusive pixel indices, hence the +1. With columns 0 to
    // 31, origin 16 and scale 2, L is -32 and R is 32. A negative scale leaves L greater than R,
    // since the edges aren't sorted after scaling; the rotated branch of
    // Collision_ComputeBoundingBox takes min and max for that reason.
    const float ox = float(sp->m_xOrigin), oy = float(sp->m_yOrigin);
    *L = (std::min(sp->m_bboxLeft, sp->m_bboxRight) - ox) * inst->image_xscale;
    *R = (std::max(sp->m_bboxLeft, sp->m_bboxRight) - ox + 1) * inst->image_xscale;
    *T = (std::min(sp->m_bboxTop, sp->m_bboxBottom) - oy) * inst->image_yscale;
    *B = (std::max(sp->m_bboxTop, sp->m_bboxBottom) - oy + 1) * inst->image_yscale;
}

// Finds the interval the points cover along the axis, as the least and greatest dot product. The
// first point seeds both ends, so n must be at least 1.
void Project(const float pts[][2], int n, float ax, float ay, float* lo, float* hi) {
    *lo = *hi = pts[0][0] * ax + pts[0][1] * ay;
    for (int i = 1; i < n; ++i) {
        const float d = pts[i][0] * ax + pts[i][1] * ay;
        *lo = std::min(*lo, d), *hi = std::max(*hi, d);
    }
}

// The unit normal of the segment from a to b; (0,0) to (4,0) gives (0,1). Unit length matters to
// OverlapsEllipse, which compares projections with a radius. Two equal points divide 0 by 0 and
// give a NaN axis.
void Axis(const float a[2], const float b[2], float* ax, float* ay) {
    const float dx = b[0] - a[0], dy = b[1] - a[1];
    const float len = std::sqrt(dx * dx + dy * dy);
    *ax = -dy / len, *ay = dx / len;
}

// Apart on an axis; a NaN axis never separates.
bool Apart(const float a[][2], int na, const float b[][2], int nb, float ax, float ay) {
    float l1, h1, l2, h2;
    Project(a, na, ax, ay, &l1, &h1);
    Project(b, nb, ax, ay, &l2, &h2);
    // The comparisons are strict, so shapes that merely touch are not apart. With NaN both are
    // false, which is why a degenerate edge separates nothing.
    return h1 < l2 || h2 < l1;
}

// Shared by the shape tests: fails when there is no mask sprite or it has no frames, and writes
// *sprite only on success.
bool CommonPrelude(CInstance* inst, const CSprite** sprite) {
    const CSprite* sp = Collision_MaskSprite(inst);
    if (!sp || sp->m_numFrames <= 0) return false;
    *sprite = sp;
    return true;
}

}  // namespace

// A separating-axis test: one axis with a gap between the projections proves the boxes apart. With
// corners laid out as Collision_GetOrientedBox does, the two segments used are adjacent sides; the
// opposite sides are parallel and would repeat the same axes.
bool OrientedBox::OverlapsBox(const OrientedBox& o) const {
    float ax, ay;
    for (const OrientedBox* b : {this, &o})
        for (int e = 0; e < 2; ++e) {
            Axis(b->p[e], b->p[e + 1], &ax, &ay);
            if (Apart(p, 4, o.p, 4, ax, ay)) return false;
        }
    return true;
}

// The point must fall within the box's extent along both side normals, edges included. A side of
// zero length gives a NaN axis, which rejects nothing.
bool OrientedBox::ContainsPoint(float x, float y) const {
    const float pt[1][2] = {{x, y}};
    float ax, ay;
    for (int e = 0; e < 2; ++e) {
        Axis(p[e], p[e + 1], &ax, &ay);
        float lo, hi;
        Project(p, 4, ax, ay, &lo, &hi);
        const float d = pt[0][0] * ax + pt[0][1] * ay;
        if (d < lo || d > hi) return false;
    }
    return true;
}

// Scales x by ry / rx so that the ellipse becomes a circle of radius ry, then compares intervals
// along the box's side normals. With rx 20 and ry 10, x is halved and the radius is 10. The
// scaling overwrites p, so the box can't be used for another test afterwards. rx must not be 0;
// Collision_Ellipse sends flat ellipses elsewhere first.
bool OrientedBox::OverlapsEllipse(float cx, float cy, float rx, float ry) {
    const float k = std::fabs(ry / rx);
    for (auto& c : p) c[0] *= k;
    cx *= k;
    float ax, ay;
    for (int e = 0; e < 2; ++e) {
        Axis(p[e], p[e + 1], &ax, &ay);
        float lo, hi;
        Project(p, 4, ax, ay, &lo, &hi);
        const float c = cx * ax + cy * ay;
        if (hi < c - std::fabs(ry) || c + std::fabs(ry) < lo) return false;
    }
    return true;
}

bool OrientedBox::OverlapsLine(float x1, float y1, float x2, float y2) const {
    const float line[2][2] = {{x1, y1}, {x2, y2}};
    float ax, ay;
    for (int e = 0; e < 2; ++e) {
        Axis(p[e], p[e + 1], &ax, &ay);
        if (Apart(p, 4, line, 2, ax, ay)) return false;
    }
    // The line's own normal catches a line that passes a corner while overlapping the box along
    // both side normals. A line of zero length gives a NaN axis here, so the two checks above
    // decide alone.
    Axis(line[0], line[1], &ax, &ay);
    return !Apart(p, 4, line, 2, ax, ay);
}

// A mask_index of 0 or more takes the place of sprite_index. Null means no usable sprite, and
// callers treat such an instance as having no shape.
CSprite* Collision_MaskSprite(const CInstance* inst) {
    const int32_t index = inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index;
    if (index < 0 || index >= Sprite_Count()) return nullptr;
    return Sprite_Get(index);
}

// Recomputes the cached box and the precise flag from position, scale, angle and mask, then hands
// the change to the spatial tree. Skeleton bounds come first, then the case without a sprite, then
// the unrotated and rotated boxes. Passing false for updateTree leaves the tree alone.
void Collision_ComputeBoundingBox(CInstance* inst, bool updateTree) {
    const ProfileSection sample(PROFILE_SECTION_COMPUTE_BBOX);
    // Taken before the fields are overwritten, because the tree update at the end needs the
    // previous box too.
    const CollisionBox old = BoxOf(inst);
    const CSprite* sp = Collision_MaskSprite(inst);
    const bool integer = g_IntegerCollisionBoxes;
    bool shape = true;
    // A skeleton mask: the box of its bounding-box attachments (their
    // polygons then decide precisely), or the instance's position when it
    // has none.
    float skeletonBox[4];
    // Above 0 the hook has filled skeletonBox, 0 means the skeleton has no boxes, and a negative
    // value falls through to the ordinary sprite mask.
    const int32_t skeleton =
        sp && sp->m_kind == SPRITE_SKELETON ? g_SkeletonSpriteHooks.boundsBox(inst, skeletonBox) : -1;
    if (skeleton > 0) {
        inst->bbox_left = skeletonBox[0], inst->bbox_top = skeletonBox[1];
        inst->bbox_right = skeletonBox[2], inst->bbox_bottom = skeletonBox[3];
        inst->flags |= INSTFLAG_PRECISE;
    } else if (skeleton == 0) {
        inst->bbox_left = inst->bbox_right = inst->x;
        inst->bbox_top = inst->bbox_bottom = inst->y;
        inst->flags &= ~INSTFLAG_PRECISE;
        shape = false;
    } else if (!sp) {
        inst->bbox_left = inst->bbox_right = inst->x;
        inst->bbox_top = inst->bbox_bottom = inst->y;
        inst->flags &= ~INSTFLAG_PRECISE;
        shape = false;
    } else if (inst->image_angle == 0) {
        if (NineSliceOn(sp)) {
            const CollisionBox b = Sprite_GetScaledBBox(sp, inst->image_xscale, inst->image_yscale);
            inst->bbox_left = b.left + inst->x, inst->bbox_right = b.right + inst->x;
            inst->bbox_top = b.top + inst->y, inst->bbox_bottom = b.bottom + inst->y;
        } else {
            const float ox = float(sp->m_xOrigin), oy = float(sp->m_yOrigin);
            // With columns 0 to 31, origin 16 and scale 1 at x 100, left is 84 and right is 32 +
            // 84 = 116. In integer mode right ends as 115, the last pixel covered. At scale -1 the
            // same sums give 116 and 84, which the swap puts in order.
            float left = (sp->m_bboxLeft - ox) * inst->image_xscale + inst->x;
            float right = inst->image_xscale * (sp->m_bboxRight - sp->m_bboxLeft + 1) + left;
            if (integer) left = Round(left), right = Round(right);
            if (left > right) std::swap(left, right);
            float top = (sp->m_bboxTop - oy) * inst->image_yscale + inst->y;
            float bottom = inst->image_yscale * (sp->m_bboxBottom - sp->m_bboxTop + 1) + top;
            if (integer) top = Round(top), bottom = Round(bottom);
            if (top > bottom) std::swap(top, bottom);
            // Must follow the swap: taking the pixel off before it would shorten the wrong edge of
            // a mirrored instance.
            if (integer) right -= 1, bottom -= 1;
            inst->bbox_left = left, inst->bbox_right = right, inst->bbox_top = top, inst->bbox_bottom = bottom;
        }
    } else {
        float L, T, R, B;
        LocalBox(inst, sp, &L, &T, &R, &B);
        // Makes up for the pixel taken off right and bottom after rotation. The unrotated
        // nine-slice branch stores its edges without taking one off.
        if (NineSliceOn(sp) && integer) R += 1, B += 1;
        const float a = inst->image_angle * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
        // A corner's x is c * X + s * Y and its y is c * Y - s * X, as y grows downward. The two
        // terms vary independently, so adding their separate extremes gives the extreme over the
        // four corners. At 90 degrees around (0,0), a local box of -10 to 20 by -5 to 5 becomes -5
        // to 5 by -20 to 10.
        float left = inst->x + std::min(c * L, c * R) + std::min(s * T, s * B);
        float right = inst->x + std::max(c * L, c * R) + std::max(s * T, s * B);
        float top = inst->y + std::min(c * T, c * B) - std::max(s * L, s * R);
        float bottom = inst->y + std::max(c * T, c * B) - std::min(s * L, s * R);
        if (integer) left = Round(left), top = Round(top), right = Round(right) - 1, bottom = Round(bottom) - 1;
        inst->bbox_left = left, inst->bbox_right = right, inst->bbox_top = top, inst->bbox_bottom = bottom;
    }
    // The skeleton branches with a result of 0 or more have set the precise flag themselves, and
    // the sprite's mask type must not override it.
    if (sp && skeleton < 0) {
        if (sp->m_maskType == kMaskPrecise) inst->flags |= INSTFLAG_PRECISE;
        else inst->flags &= ~INSTFLAG_PRECISE;
    }
    // Cleared ahead of the check below, so a box that fails it is not left marked dirty.
    inst->flags &= ~INSTFLAG_BBOX_DIRTY;
    const CollisionBox b = BoxOf(inst);
    // A NaN or infinite position, scale or angle can end up here. Returning early keeps such a box
    // from being passed to the tree.
    if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.right) || !std::isfinite(b.bottom)) {
        if (inst->object && inst->object->name)
            Error_Raise(
                "Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f "
                "bottom %f left %f right %f\n",
                inst->id, inst->object_index, inst->object->name, double(b.top), double(b.bottom), double(b.left),
                double(b.right));
        else
            Error_Raise(
                "Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f "
                "left %f right %f\n",
                inst->id, inst->object_index, double(b.top), double(b.bottom), double(b.left), double(b.right));
        return;
    }
    // An instance without a shape got a box of zero size at its position, and that is not passed
    // to the tree.
    if (shape && updateTree) Collision_UpdateTreeBox(inst, old);
}

// Gives the mask's rectangle turned with the instance. The negated angle produces the same
// rotation as in Collision_ComputeBoundingBox, but no integer rounding is applied. Without a
// sprite the four corners coincide at the instance's position.
void Collision_GetOrientedBox(const CInstance* inst, OrientedBox* out) {
    const CSprite* sp = Collision_MaskSprite(inst);
    float L = 0, T = 0, R = 0, B = 0;
    if (sp) LocalBox(inst, sp, &L, &T, &R, &B);
    const float a = -inst->image_angle * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
    const float x = inst->x, y = inst->y;
    // The corners run round the perimeter, top left, top right, bottom right, bottom left before
    // rotation. The OrientedBox tests rely on it when they take p[0] to p[1] and p[1] to p[2] as
    // sides.
    const float pts[4][2] = {{c * L - s * T + x, c * T + s * L + y},
                             {c * R - s * T + x, c * T + s * R + y},
                             {c * R - s * B + x, c * B + s * R + y},
                             {c * L - s * B + x, c * B + s * L + y}};
    std::copy(&pts[0][0], &pts[0][0] + 8, &out->p[0][0]);
}

// Returns true when the box was recomputed. The hooks are asked only when the dirty flag is clear.
bool Collision_RefreshBox(CInstance* inst) {
    // A skeleton that collides by its bounding boxes moves them whenever its
    // pose changes.
    if (!(inst->flags & INSTFLAG_BBOX_DIRTY) &&
        !(g_SkeletonSpriteHooks.usesSkeletonCollision(inst) && g_SkeletonSpriteHooks.poseCollision(inst)))
        return false;
    Collision_ComputeBoundingBox(inst, true);
    return true;
}

// With precise false, the box and, for a rotated mask, the turned rectangle decide alone.
bool Collision_Point(CInstance* inst, float px, float py, bool precise) {
    Collision_RefreshBox(inst);
    // An integer box stores its last pixel, so one is added to reach its far edge. The integer box
    // 84 to 115 and the float box 84 to 116 both accept 115.9 and refuse 116.
    const float e = g_IntegerCollisionBoxes ? 1.0f : 0.0f;
    if (px >= inst->bbox_right + e || px < inst->bbox_left || py >= inst->bbox_bottom + e || py < inst->bbox_top)
        return false;
    if (inst->IsDestroyed()) return false;
    const CSprite* sp;
    if (!CommonPrelude(inst, &sp)) return false;
    if (sp->m_maskType == kMaskRotated) {
        OrientedBox ob;
        Collision_GetOrientedBox(inst, &ob);
        if (!ob.ContainsPoint(px, py)) return false;
    }
    if (!precise) return true;
    if (g_SkeletonSpriteHooks.usesSkeletonCollision(inst))
        return g_SkeletonSpriteHooks.collideShape(inst, {SkeletonShapeKind::Point, px, py, px, py});
    if (sp->m_maskType != kMaskPrecise) return true;
    const int32_t frame = TruncFrame(inst->image_index);
    if (g_IntegerCollisionBoxes) {
        // Works from the pixel's centre: with px 100 and x 84, u is 16.5. The steps below undo the
        // instance's transform in reverse order, first rotation, then scale, then origin, to land
        // on a mask column and row.
        float u = Round(px) - (Round(inst->x) - 0.5f), v = Round(py) - (Round(inst->y) - 0.5f);
        if (std::fabs(inst->image_angle) >= 0.0001f) {
            const float a = -inst->image_angle * kPi / 180.0f, s = std::sin(a), c = std::cos(a);
            const float nu = v * s + u * c, nv = v * c - u * s;
            u = nu, v = nv;
        }
        u = u / inst->image_xscale + float(sp->m_xOrigin);
        v = v / inst->image_yscale + float(sp->m_yOrigin);
        return Sprite_TestMaskPixel(sp, u, v, Sprite_GetFrameMask(sp, frame), inst->image_xscale, inst->image_yscale,
                                    true);
    }
    return Sprite_CollidePoint(sp, frame, float(TruncFrame(inst->x)), float(TruncFrame(inst->y)), inst->image_xscale,
                               inst->image_yscale, inst->image_angle, px, py);
}

// The corners may come in either order. With precise false, or without the precise flag on the
// instance, the answer comes from boxes alone.
bool Collision_Rectangle(CInstance* inst, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(inst);
    const bool integer = g_IntegerCollisionBoxes;
    const float e = integer ? 1.0f : 0.0f;
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (minx >= inst->bbox_right + e || maxx < inst->bbox_left || miny >= inst->bbox_bottom + e ||
        maxy < inst->bbox_top)
        return false;
    if (inst->IsDestroyed()) return false;
    const CSprite* sp;
    if (!CommonPrelude(inst, &sp)) return false;
    if (sp->m_maskType == kMaskRotated) {
        OrientedBox ob, rect;
        Collision_GetOrientedBox(inst, &ob);
        const float pts[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
        std::copy(&pts[0][0], &pts[0][0] + 8, &rect.p[0][0]);
        if (!ob.OverlapsBox(rect)) return false;
    }
    if (!precise || !(inst->flags & INSTFLAG_PRECISE)) {
        if (integer) return true;
        // The shared area must contain a pixel centre in both directions. An overlap from 10.6 to
        // 11.4 rounds to 11 at both ends and misses; one from 10.4 to 10.6 gives 10 and 11 and
        // counts. A query of zero width therefore misses on this path.
        return std::floor(std::max(minx, inst->bbox_left) + 0.5f) !=
                   std::floor(std::min(maxx, inst->bbox_right) + 0.5f) &&
               std::floor(std::max(miny, inst->bbox_top) + 0.5f) !=
                   std::floor(std::min(maxy, inst->bbox_bottom) + 0.5f);
    }
    if (g_SkeletonSpriteHooks.usesSkeletonCollision(inst))
        return g_SkeletonSpriteHooks.collideShape(inst, {SkeletonShapeKind::Rectangle, minx, miny, maxx, maxy});
    const int32_t frame = TruncFrame(inst->image_index);
    if (integer)
        return Sprite_CollideRectangleInt(sp, frame, BoxOf(inst), RoundI(inst->x), RoundI(inst->y), inst->image_xscale,
                                          inst->image_yscale, inst->image_angle,
                                          {Round(minx), Round(miny), Round(maxx), Round(maxy)});
    return Sprite_CollideRectangle(sp, frame, BoxOf(inst), inst->x, inst->y, inst->image_xscale, inst->image_yscale,
                                   inst->image_angle, {minx, miny, maxx, maxy});
}

// The ellipse is the one inscribed in the rectangle given by the two corners, which may come in
// either order.
bool Collision_Ellipse(CInstance* inst, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(inst);
    const bool integer = g_IntegerCollisionBoxes;
    const float e = integer ? 1.0f : -0.00001f;
    float minx = std::min(x1, x2), maxx = std::max(x1, x2), miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (minx >= inst->bbox_right + e || maxx < inst->bbox_left || miny >= inst->bbox_bottom + e ||
        maxy < inst->bbox_top)
        return false;
    if (inst->IsDestroyed()) return false;
    // A flat ellipse is the line or point it is.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return Collision_Rectangle(inst, x1, y1, x2, y2, precise);
    if (integer) minx = Round(minx), maxx = Round(maxx), miny = Round(miny), maxy = Round(maxy);
    const double cx = (double(maxx) + minx) / 2, cy = (double(maxy) + miny) / 2;
    const double rx = (double(maxx) - minx) / 2, ry = (double(maxy) - miny) / 2;
    // With the centre outside both the columns and the rows of the box, the box's nearest point is
    // a corner, so a corner must lie in the ellipse. For centre (0,0), radii 10 and a nearest
    // corner at (8,8), the sum is 0.64 + 0.64 = 1.28, a miss although the bounding boxes overlap.
    // With the centre within the columns or the rows, the overlap found above is enough.
    if ((cx < inst->bbox_left || cx > inst->bbox_right) && (cy < inst->bbox_top || cy > inst->bbox_bottom)) {
        bool any = false;
        for (double bx : {double(inst->bbox_left), double(inst->bbox_right)})
            for (double by : {double(inst->bbox_top), double(inst->bbox_bottom)}) {
                const double u = (bx - cx) / rx, v = (by - cy) / ry;
                // Written as a negation so that a NaN sum counts as inside and leaves the decision
                // to the later tests.
                if (!(u * u + v * v > 1)) any = true;
            }
        if (!any) return false;
    }
    const CSprite* sp;
    if (!CommonPrelude(inst, &sp)) return false;
    if (sp->m_maskType == kMaskRotated) {
        OrientedBox ob;
        Collision_GetOrientedBox(inst, &ob);
        if (!ob.OverlapsEllipse((x1 + x2) / 2, (y1 + y2) / 2, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2))
            return false;
    }
    if (!precise || !(inst->flags & INSTFLAG_PRECISE)) return true;
    if (g_SkeletonSpriteHooks.usesSkeletonCollision(inst))
        return g_SkeletonSpriteHooks.collideShape(
            inst, {SkeletonShapeKind::Ellipse, Round(minx), Round(miny), Round(maxx), Round(maxy)});
    // Position and bounds are rounded here in float mode too, unlike in the rectangle and line
    // tests.
    return Sprite_CollideEllipse(sp, TruncFrame(inst->image_index), BoxOf(inst), RoundI(inst->x), RoundI(inst->y),
                                 inst->image_xscale, inst->image_yscale, inst->image_angle,
                                 {Round(minx), Round(miny), Round(maxx), Round(maxy)});
}

// Clips the segment to the box's columns, then checks whether what remains passes above or below
// it. The mask tests that follow receive the clipped segment, not the original one.
bool Collision_Line(CInstance* inst, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(inst);
    const bool integer = g_IntegerCollisionBoxes;
    const float e = integer ? 1.0f : 0.0f;
    if (std::min(x1, x2) >= inst->bbox_right + e || std::max(x1, x2) < inst->bbox_left ||
        std::min(y1, y2) >= inst->bbox_bottom + e || std::max(y1, y2) < inst->bbox_top)
        return false;
    if (inst->IsDestroyed()) return false;
    // The clipping takes x1 as the left end. Both coordinates are swapped so that the segment
    // stays the same.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    // Clip to the box's columns; a vertical line needs no clipping.
    if (x2 != x1) {
        // For a line from (0,0) to (100,50) and a box from 40 to 60, the left cut moves the start
        // to (40,20) and the right cut moves the end to about (60,30). The second cut uses the new
        // start, which leaves the slope unchanged.
        if (x1 < inst->bbox_left) {
            y1 += (inst->bbox_left - x1) * (y2 - y1) / (x2 - x1);
            x1 = inst->bbox_left;
        }
        const float r = inst->bbox_right + (integer ? 1.0f : -0.00001f);
        // x2 is compared with x1 again because the left cut may have made them equal, and the
        // slope would then divide by 0.
        if (r < x2 && x2 != x1) {
            y2 += (r - x2) * (y2 - y1) / (x2 - x1);
            x2 = r;
        }
    }
    if (y1 < inst->bbox_top && y2 < inst->bbox_top) return false;
    if (integer ? (y1 >= inst->bbox_bottom + 1 && y2 >= inst->bbox_bottom + 1)
                : (y1 > inst->bbox_bottom && y2 > inst->bbox_bottom))
        return false;
    const CSprite* sp;
    if (!CommonPrelude(inst, &sp)) return false;
    if (sp->m_maskType == kMaskRotated) {
        OrientedBox ob;
        Collision_GetOrientedBox(inst, &ob);
        if (!ob.OverlapsLine(x1, y1, x2, y2)) return false;
    }
    if (!precise || !(inst->flags & INSTFLAG_PRECISE)) return true;
    if (g_SkeletonSpriteHooks.usesSkeletonCollision(inst))
        return g_SkeletonSpriteHooks.collideShape(inst, {SkeletonShapeKind::Line, x1, y1, x2, y2});
    const int32_t frame = TruncFrame(inst->image_index);
    if (integer)
        return Sprite_CollideLineInt(sp, frame, BoxOf(inst), RoundI(inst->x), RoundI(inst->y), RoundI(x1), RoundI(y1),
                                     RoundI(x2), RoundI(y2), inst->image_xscale, inst->image_yscale, inst->image_angle);
    return Sprite_CollideLine(sp, frame, BoxOf(inst), inst->x, inst->y, inst->image_xscale, inst->image_yscale,
                              inst->image_angle, x1, y1, x2, y2);
}

namespace {

// Maps room coordinates to mask coordinates for one instance, with the sine, cosine and frame mask
// looked up once per pixel scan.
struct Sampler {
    const CSprite* sp;
    const CInstance* in;
    const uint8_t* bits;
    float sx, sy, s, c;
    bool rotated;
    // Undoes rotation, then scale, then adds the origin. Unrotated at scale 2 with origin 16 and
    // px 100, X 110 gives 10 / 2 + 16 = 21. The scales must not be 0; both pixel scans return
    // early in that case.
    void Local(float X, float Y, float px, float py, float* u, float* v) const {
        if (rotated) {
            *u = ((Y - py) * s + (X - px) * c) / sx + float(sp->m_xOrigin);
            *v = ((Y - py) * c - (X - px) * s) / sy + float(sp->m_yOrigin);
        } else {
            *u = (X - px) / sx + float(sp->m_xOrigin);
            *v = (Y - py) / sy + float(sp->m_yOrigin);
        }
    }
    // A nine-slice sprite may be hit anywhere in its full size, other sprites only within their
    // collision bounds, whose last column and row are included by the +1.
    bool InRange(float u, float v) const {
        if (NineSliceOn(sp)) return 0 <= u && u < float(sp->m_width) && 0 <= v && v < float(sp->m_height);
        return sp->m_bboxLeft <= u && u < sp->m_bboxRight + 1 && sp->m_bboxTop <= v && v < sp->m_bboxBottom + 1;
    }
};

// An angle within Collision_MathEpsilon of 0 counts as unrotated, which selects the shorter branch
// of Local.
Sampler MakeSampler(const CInstance* in, const CSprite* sp) {
    const float a = -in->image_angle * kPi / 180.0f;
    return {sp,
            in,
            Sprite_GetFrameMask(sp, TruncFrame(in->image_index)),
            in->image_xscale,
            in->image_yscale,
            std::sin(a),
            std::cos(a),
            std::fabs(double(in->image_angle)) > Collision_MathEpsilon()};
}

// Adding 32768 before cutting toward zero turns the cut into a floor for values from -32768 up:
// -2.3 becomes 32765.7, then 32765, then -3. The sum passes through float, whose steps there are
// 1/256, so 2.999 comes out as 3.
float FloorOff(float v) { return float(TruncFrame(float(double(v) + 32768.0)) - 32768); }
// The mirrored form gives a ceiling for values up to 32768: 2.3 becomes 32765.7, then 32765, then
// 3.
float CeilOff(float v) { return float(32768 - TruncFrame(float(32768.0 - double(v)))); }

// Walks the pixel centres in the overlap of the two boxes and stops at the first one that is set
// in both masks.
bool PixelsFloat(const CInstance* A, const CSprite* sa, const CInstance* B, const CSprite* sb) {
    if (A->image_xscale == 0 || A->image_yscale == 0 || B->image_xscale == 0 || B->image_yscale == 0) return false;
    const Sampler a = MakeSampler(A, sa), b = MakeSampler(B, sb);
    // Starts half a pixel in to sample centres. An overlap from 10.2 to 13 tests 10.5, 11.5 and
    // 12.5.
    const float x0 = FloorOff(std::max(A->bbox_left, B->bbox_left)) + 0.5f;
    const float xe = CeilOff(std::min(A->bbox_right, B->bbox_right));
    const float y0 = FloorOff(std::max(A->bbox_top, B->bbox_top)) + 0.5f;
    const float ye = CeilOff(std::min(A->bbox_bottom, B->bbox_bottom));
    const bool neither = !a.rotated && !b.rotated;
    for (float X = x0; X < xe; X += 1) {
        // Without rotation the mask column depends on X alone, so a column outside either mask can
        // be skipped before its rows are walked.
        if (!a.rotated && !b.rotated) {
            const float ua = (X - A->x) / a.sx + float(sa->m_xOrigin), ub = (X - B->x) / b.sx + float(sb->m_xOrigin);
            const bool aOut = NineSliceOn(sa) ? !(0 <= ua && ua < float(sa->m_width))
                                              : !(sa->m_bboxLeft <= ua && ua < sa->m_bboxRight + 1);
            const bool bOut = NineSliceOn(sb) ? !(0 <= ub && ub < float(sb->m_width))
                                              : !(sb->m_bboxLeft <= ub && ub < sb->m_bboxRight + 1);
            if (aOut || bOut) continue;
        }
        for (float Y = y0; Y < ye; Y += 1) {
            float ua, va, ub, vb;
            a.Local(X, Y, A->x, A->y, &ua, &va);
            if (!a.InRange(ua, va) || !Sprite_TestMaskPixel(sa, ua, va, a.bits, a.sx, a.sy, false)) continue;
            b.Local(X, Y, B->x, B->y, &ub, &vb);
            // Cutting before the range test lets a row of -0.4 count as row 0. Only B's row is
            // treated this way, and only when neither instance is rotated.
            if (neither) vb = std::trunc(vb);
            if (!b.InRange(ub, vb) || !Sprite_TestMaskPixel(sb, ub, vb, b.bits, b.sx, b.sy, false)) continue;
            return true;
        }
    }
    return false;
}

// The integer-box counterpart of PixelsFloat. Box edges name covered pixels, so the loops include
// both ends and sample whole coordinates instead of centres.
bool PixelsInt(const CInstance* A, const CSprite* sa, const CInstance* B, const CSprite* sb) {
    if (sa->m_numFrames <= 0 || sb->m_numFrames <= 0) return false;
    if (A->image_xscale == 0 || A->image_yscale == 0 || B->image_xscale == 0 || B->image_yscale == 0) return false;
    const double eps = Collision_MathEpsilon();
    auto unit = [eps](float k) { return k >= 1 - eps && k <= 1 + eps; };
    // With both instances at unit scale and unrotated, mask coordinates are plain integer offsets
    // from the rounded positions, and the division and rotation in Local are skipped.
    const bool plain = unit(A->image_xscale) && unit(A->image_yscale) && unit(B->image_xscale) &&
                       unit(B->image_yscale) && std::fabs(double(A->image_angle)) <= eps &&
                       std::fabs(double(B->image_angle)) <= eps;
    const Sampler a = MakeSampler(A, sa), b = MakeSampler(B, sb);
    // A mirrored mask needs its origin moved by one pixel. With columns 0 to 31, origin 0 and
    // xscale -1 at x 100, the box is 68 to 99. From 99, pixel 99 maps to column 0 and pixel 68 to
    // column 31; from 100 they would map to 1 and 32.
    const float ax = A->x - (A->image_xscale < 0 ? 1.0f : 0.0f), ay = A->y - (A->image_yscale < 0 ? 1.0f : 0.0f);
    const float bx = B->x - (B->image_xscale < 0 ? 1.0f : 0.0f), by = B->y - (B->image_yscale < 0 ? 1.0f : 0.0f);
    const int32_t i0 = TruncFrame(std::max(A->bbox_left, B->bbox_left));
    const int32_t i1 = TruncFrame(std::min(A->bbox_right, B->bbox_right));
    const int32_t j0 = TruncFrame(std::max(A->bbox_top, B->bbox_top));
    const int32_t j1 = TruncFrame(std::min(A->bbox_bottom, B->bbox_bottom));
    const int32_t rax = RoundI(A->x), ray = RoundI(A->y), rbx = RoundI(B->x), rby = RoundI(B->y);
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            float ua, va, ub, vb;
            if (plain) {
                ua = float(i + sa->m_xOrigin - rax), va = float(j + sa->m_yOrigin - ray);
                ub = float(i + sb->m_xOrigin - rbx), vb = float(j + sb->m_yOrigin - rby);
                if (!Sprite_TestMaskPixel(sa, ua, va, a.bits, 1, 1, false)) continue;
                if (Sprite_TestMaskPixel(sb, ub, vb, b.bits, 1, 1, false)) return true;
                continue;
            }
            a.Local(float(i), float(j), ax, ay, &ua, &va);
            // The box around a rotated sprite has corners that the sprite doesn't cover, so
            // coordinates there can fall outside the mask.
            if (a.rotated && !(0 <= ua && ua < float(sa->m_width) && 0 <= va && va < float(sa->m_height))) continue;
            if (!Sprite_TestMaskPixel(sa, ua, va, a.bits, a.sx, a.sy, false)) continue;
            b.Local(float(i), float(j), bx, by, &ub, &vb);
            if (b.rotated && !(0 <= ub && ub < float(sb->m_width) && 0 <= vb && vb < float(sb->m_height))) continue;
            if (Sprite_TestMaskPixel(sb, ub, vb, b.bits, b.sx, b.sy, false)) return true;
        }
    return false;
}

// The other instance's precise mask at a room pixel.
struct MaskProbe {
    const CSprite* sp;
    const uint8_t* bits;
    float x, y, sx, sy, c, s;
};

// Callback for collideMask; context must point to a MaskProbe. It applies the rotated formula of
// Sampler::Local, which at angle 0 comes to the plain one.
bool MaskProbePixel(const void* context, int32_t i, int32_t j) {
    const auto& m = *static_cast<const MaskProbe*>(context);
    const float dx = float(i) - m.x, dy = float(j) - m.y;
    const float u = (dx * m.c + dy * m.s) / m.sx + float(m.sp->m_xOrigin);
    const float v = (dy * m.c - dx * m.s) / m.sy + float(m.sp->m_yOrigin);
    return Sprite_TestMaskPixel(m.sp, u, v, m.bits, m.sx, m.sy, false);
}

// `self` collides by its skeleton's bounding boxes: its polygons against
// the other's skeleton polygons, its precise mask, or else its box.
bool CollisionSkeleton(CInstance* self, CInstance* other) {
    // Refreshed here because Collision_Instances branches off before its own refresh, so its
    // refresh argument has no effect on this path. The precise flag read next is also set by this
    // step.
    Collision_RefreshBox(self);
    Collision_RefreshBox(other);
    // A skeleton that shows no bounding box has nothing to touch.
    if (!(self->flags & INSTFLAG_PRECISE)) return false;
    const float e = g_IntegerCollisionBoxes ? 1.0f : -0.00001f;
    if (other->bbox_left >= self->bbox_right + e || self->bbox_left >= other->bbox_right + 1 ||
        other->bbox_top >= self->bbox_bottom + e || self->bbox_top >= other->bbox_bottom + 1)
        return false;
    const CSprite* os = Collision_MaskSprite(other);
    if (!os || os->m_numFrames <= 0) return false;
    if (g_SkeletonSpriteHooks.usesSkeletonCollision(other)) return g_SkeletonSpriteHooks.collideSkeletons(self, other);
    // A box (or rotated rectangle) mask: its box against the polygons.
    if (os->m_maskType != kMaskPrecise)
        return g_SkeletonSpriteHooks.collideShape(self, {SkeletonShapeKind::Rectangle, other->bbox_left,
                                                         other->bbox_top, other->bbox_right, other->bbox_bottom});
    // MaskProbePixel divides by both scales.
    if (other->image_xscale == 0 || other->image_yscale == 0) return false;
    const float phi = -other->image_angle * 0.017453292f;
    // Lives on the stack and is passed by address, so it is valid only during the collideMask
    // call.
    const MaskProbe probe{os,
                          Sprite_GetFrameMask(os, TruncFrame(other->image_index)),
                          other->x,
                          other->y,
                          other->image_xscale,
                          other->image_yscale,
                          std::cos(phi),
                          std::sin(phi)};
    const float box[4] = {other->bbox_left, other->bbox_top, other->bbox_right, other->bbox_bottom};
    return g_SkeletonSpriteHooks.collideMask(self, box, MaskProbePixel, &probe);
}

}  // namespace

// With refresh false the cached boxes are used as they stand, so the caller must have brought them
// up to date, except on the skeleton paths. An instance doesn't collide with itself or with a
// destroyed one.
bool Collision_Instances(CInstance* a, CInstance* b, bool refresh) {
    if (a == b || a->IsDestroyed() || b->IsDestroyed()) return false;
    const ProfileSection sample(PROFILE_SECTION_COLLISION_INSTANCE);
    // Only an instance whose mask sprite is a skeleton's can collide by its
    // skeleton.
    const CSprite* sa = Collision_MaskSprite(a);
    const CSprite* sb = Collision_MaskSprite(b);
    if (sa && sa->m_kind == SPRITE_SKELETON && g_SkeletonSpriteHooks.usesSkeletonCollision(a))
        return CollisionSkeleton(a, b);
    // The arguments are swapped because CollisionSkeleton expects the skeleton instance first.
    // When both are skeletons the branch above has already taken the pair.
    if (sb && sb->m_kind == SPRITE_SKELETON && g_SkeletonSpriteHooks.usesSkeletonCollision(b))
        return CollisionSkeleton(b, a);
    if (refresh) {
        if (b->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(b, true);
        if (a->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(a, true);
    }
    const bool integer = g_IntegerCollisionBoxes;
    const float u = integer ? 1.0f : 0.0f;
    // Boxes that share just an edge don't collide: float boxes ending and starting at 116 are
    // apart, as are integer boxes ending at 115 and starting at 116.
    if (a->bbox_right + u <= b->bbox_left || b->bbox_right + u <= a->bbox_left || a->bbox_bottom + u <= b->bbox_top ||
        b->bbox_bottom + u <= a->bbox_top)
        return false;
    if (!sa || !sb || sa->m_numFrames <= 0 || sb->m_numFrames <= 0) return false;
    const bool anyPrecise = sa->m_maskType == kMaskPrecise || sb->m_maskType == kMaskPrecise;
    // A bounding box is larger than the rotated shape inside it, so the turned rectangles are
    // compared too. For precise masks this can spare the pixel scan.
    if (sa->m_maskType == kMaskRotated || sb->m_maskType == kMaskRotated ||
        (anyPrecise && (a->image_angle != 0 || b->image_angle != 0))) {
        OrientedBox oa, ob;
        Collision_GetOrientedBox(a, &oa);
        Collision_GetOrientedBox(b, &ob);
        if (!oa.OverlapsBox(ob)) return false;
    }
    if (!anyPrecise) {
        if (integer) return true;
        // As in Collision_Rectangle, the overlap must contain a pixel centre. The slightly smaller
        // 0.49999 on the near edge keeps a centre that lies exactly on it: from 10.5 to 11.2 the
        // ends give 10 and 11, a hit, where 0.5 would give 11 twice.
        if (std::floor(std::max(a->bbox_left, b->bbox_left) + 0.49999f) ==
            std::floor(std::min(a->bbox_right, b->bbox_right) + 0.5f))
            return false;
        return !(std::floor(std::max(a->bbox_top, b->bbox_top) + 0.49999f) ==
                 std::floor(std::min(a->bbox_bottom, b->bbox_bottom) + 0.5f));
    }
    const ProfileSection precise(PROFILE_SECTION_PRECISE_COLLISION);
    // The scan must match the way the boxes were computed, since the two read the right and bottom
    // edges differently.
    return integer ? PixelsInt(a, sa, b, sb) : PixelsFloat(a, sa, b, sb);
}

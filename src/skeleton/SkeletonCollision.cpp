// Skeleton collisions: an instance's collision skeleton (its mask sprite's
// skeleton, or its own when it has no mask sprite and its sprite's mask
// kind is 3), posed for the instance, and the box, shapes, sprite masks and
// other skeletons against its bounding-box polygons. The polygons are
// rotated by the instance's angle and relative to its position.
#include "skeleton/SkeletonCollision.h"

#include <algorithm>
#include <cmath>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "runtime/Instance.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"

namespace {

constexpr int32_t kSkeletonMask = 3;

bool CollidesBySkeleton(const CSprite* s) {
    return s && s->m_kind == SPRITE_SKELETON && s->m_maskType == kSkeletonMask && s->m_skeleton &&
           s->m_skeleton->Loaded();
}

struct Collider {
    CSkeletonInstance* skeleton = nullptr;
    const CSprite* sprite = nullptr;
    bool own = false;  // the instance's own skeleton, not its mask's
};

Collider CollisionSkeleton(CInstance* instance) {
    if (instance->mask_index >= 0) {
        if (instance->mask_index >= Sprite_Count()) return {};
        const CSprite* mask = Sprite_Get(instance->mask_index);
        if (!CollidesBySkeleton(mask)) return {};
        return {Skeleton_ForMask(instance), mask, false};
    }
    const CSprite* sprite = Sprite_Get(instance->sprite_index);
    if (!CollidesBySkeleton(sprite)) return {};
    return {Skeleton_ForInstance(instance), sprite, true};
}

// A mask's skeleton stands at frame 0; the instance's own takes its frame
// position with the frames its animation step wrapped away, and its
// animation events reach the instance.
bool Pose(CInstance* instance, const Collider& c) {
    float frame = 0;
    if (c.own) {
        frame = instance->image_index + instance->image_wrap_carry;
        instance->image_wrap_carry = 0;
    }
    return c.skeleton->UpdateRaising(c.own ? instance : nullptr, frame, instance->image_xscale, instance->image_yscale,
                                     instance->image_angle, c.sprite);
}

// The posed polygons of an instance; null without collision skeleton or
// without polygons.
const skel::SkeletonBounds* PosedBounds(CInstance* instance) {
    const Collider c = CollisionSkeleton(instance);
    if (!c.skeleton || !c.skeleton->skeleton) return nullptr;
    Pose(instance, c);
    return c.skeleton->rotatedBounds->count > 0 ? c.skeleton->rotatedBounds : nullptr;
}

// A segment that crosses a polygon edge or lies inside a polygon.
bool SegmentTouches(const skel::SkeletonBounds& b, double x1, double y1, double x2, double y2) {
    return b.IntersectsSegment(x1, y1, x2, y2) || b.ContainsPoint(x1, y1) || b.ContainsPoint(x2, y2);
}

bool RectangleTouches(const skel::SkeletonBounds& b, double x1, double y1, double x2, double y2) {
    const double lines[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& l : lines)
        if (b.IntersectsSegment(l[0], l[1], l[2], l[3])) return true;
    // No edge crossed: the rectangle inside a polygon, or a polygon inside it.
    if (b.ContainsPoint(x1, y1)) return true;
    for (int32_t k = 0; k < b.count; ++k) {
        const auto& v = b.polygons[size_t(k)].vertices;
        if (v.size() >= 2 && v[0] >= x1 && v[0] <= x2 && v[1] >= y1 && v[1] <= y2) return true;
    }
    return false;
}

int32_t Trunc(double v) { return int32_t(std::clamp(v, -2147483648.0, 2147483647.0)); }

// The integer points of the ellipse inscribed in the rectangle (relative to
// the skeleton, rounded) that lie in the polygons' box and in a polygon.
bool EllipseTouches(const skel::SkeletonBounds& b, double l, double t, double r, double bottom) {
    const double hx = (r - l) / 2, hy = (bottom - t) / 2;
    if (!(hx > 0) || !(hy > 0)) return false;
    const double cx = (l + r) / 2, cy = (t + bottom) / 2;
    const int32_t i0 = Trunc(std::max(l, b.minX)), i1 = Trunc(std::min(r, b.maxX));
    const int32_t j0 = Trunc(std::max(t, b.minY)), j1 = Trunc(std::min(bottom, b.maxY));
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) {
            const double u = (i - cx) / hx, v = (j - cy) / hy;
            if (u * u + v * v <= 1 && b.ContainsPoint(i, j)) return true;
        }
    return false;
}

// The collision box: 1 with the polygons' box in room coordinates, 0 when
// the posed skeleton shows no bounding box, -1 without collision skeleton.
int32_t BoundsBox(CInstance* instance, float box[4]) {
    const Collider c = CollisionSkeleton(instance);
    if (!c.skeleton) return -1;
    if (!c.skeleton->skeleton) return 0;
    Pose(instance, c);
    const skel::SkeletonBounds& b = *c.skeleton->rotatedBounds;
    if (b.count == 0) return 0;
    box[0] = float(instance->x + b.minX), box[1] = float(instance->y + b.minY);
    box[2] = float(instance->x + b.maxX), box[3] = float(instance->y + b.maxY);
    return 1;
}

bool UsesSkeletonCollision(CInstance* instance) { return CollisionSkeleton(instance).skeleton != nullptr; }

bool PoseCollision(CInstance* instance) {
    const Collider c = CollisionSkeleton(instance);
    return c.skeleton && c.skeleton->skeleton && Pose(instance, c);
}

bool CollideShape(CInstance* instance, const SkeletonShape& shape) {
    const skel::SkeletonBounds* b = PosedBounds(instance);
    if (!b) return false;
    const double x = instance->x, y = instance->y;
    switch (shape.kind) {
    case SkeletonShapeKind::Point: return b->ContainsPoint(shape.x1 - x, shape.y1 - y);
    case SkeletonShapeKind::Line: return SegmentTouches(*b, shape.x1 - x, shape.y1 - y, shape.x2 - x, shape.y2 - y);
    case SkeletonShapeKind::Rectangle:
        return RectangleTouches(*b, shape.x1 - x, shape.y1 - y, shape.x2 - x, shape.y2 - y);
    case SkeletonShapeKind::Ellipse: {
        const double rx = std::nearbyint(instance->x), ry = std::nearbyint(instance->y);
        return EllipseTouches(*b, shape.x1 - rx, shape.y1 - ry, shape.x2 - rx, shape.y2 - ry);
    }
    }
    return false;
}

bool CollideMask(CInstance* instance, const float box[4], SkeletonMaskPixel pixel, const void* context) {
    const skel::SkeletonBounds* b = PosedBounds(instance);
    if (!b) return false;
    const double x = instance->x, y = instance->y;
    const int32_t i0 = Trunc(std::max(x + b->minX, double(box[0]))), i1 = Trunc(std::min(x + b->maxX, double(box[2])));
    const int32_t j0 = Trunc(std::max(y + b->minY, double(box[1]))), j1 = Trunc(std::min(y + b->maxY, double(box[3])));
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
            if (pixel(context, i, j) && b->ContainsPoint(i - x, j - y)) return true;
    return false;
}

// Every edge of b's polygons (moved by dx, dy into a's space) against a's
// polygons; without a crossing, one wholly inside the other.
bool CollideSkeletons(CInstance* first, CInstance* second) {
    const skel::SkeletonBounds* a = PosedBounds(first);
    const skel::SkeletonBounds* b = a ? PosedBounds(second) : nullptr;
    if (!a || !b) return false;
    const double dx = double(second->x) - first->x, dy = double(second->y) - first->y;
    for (int32_t k = 0; k < b->count; ++k) {
        const auto& v = b->polygons[size_t(k)].vertices;
        const size_t n = v.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            if (a->IntersectsSegment(v[2 * i] + dx, v[2 * i + 1] + dy, v[2 * j] + dx, v[2 * j + 1] + dy)) return true;
        }
        if (n > 0 && a->ContainsPoint(v[0] + dx, v[1] + dy)) return true;
    }
    for (int32_t k = 0; k < a->count; ++k) {
        const auto& v = a->polygons[size_t(k)].vertices;
        if (v.size() >= 2 && b->ContainsPoint(v[0] - dx, v[1] - dy)) return true;
    }
    return false;
}

}  // namespace

void SkeletonCollision_InstallHooks() {
    g_SkeletonSpriteHooks.boundsBox = BoundsBox;
    g_SkeletonSpriteHooks.usesSkeletonCollision = UsesSkeletonCollision;
    g_SkeletonSpriteHooks.poseCollision = PoseCollision;
    g_SkeletonSpriteHooks.collideShape = CollideShape;
    g_SkeletonSpriteHooks.collideMask = CollideMask;
    g_SkeletonSpriteHooks.collideSkeletons = CollideSkeletons;
}

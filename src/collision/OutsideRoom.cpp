/*
 * Raises the events for instances that leave or touch the edges of the room and of its visible
 * views. Collision_CheckOutsideRoom makes one pass per event subtype through ForEachWithEvent,
 * reduces each instance to a Shape and compares it with the room or with a ViewQuad. The room
 * passes come first, then the view rectangles are captured once, and the outside-view and
 * view-boundary passes both use that capture. An event may end the current room, so g_CurrentRoom
 * is checked again after events and between passes.
 */
#include "collision/OutsideRoom.h"

#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "runtime/CameraHooks.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"

namespace {

// The view values are bases to which the view index is added: view 3 uses subtypes 43 and 53.
constexpr int32_t kOutsideRoom = 0, kIntersectBoundary = 1, kOutsideView = 40, kBoundaryView = 50;
constexpr int32_t kViews = 8;

struct Shape {
    bool box;
    float l, t, r, b;  // the box, or the point in l, t
    float corners[4][2];
};

Shape ShapeOf(CInstance* i) {
    const bool box =
        (i->sprite_index >= 0 && Sprite_Get(i->sprite_index)) || (i->mask_index >= 0 && Sprite_Get(i->mask_index));
    // Without a sprite or mask all four edges collapse to the instance's position, so l and t
    // serve as the point.
    Shape s{box, i->x, i->y, i->x, i->y, {}};
    if (box) {
        if (i->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(i, true);
        s.l = i->bbox_left, s.t = i->bbox_top, s.r = i->bbox_right, s.b = i->bbox_bottom;
    }
    const float c[4][2] = {{s.l, s.t}, {s.r, s.t}, {s.r, s.b}, {s.l, s.b}};
    std::copy(&c[0][0], &c[0][0] + 8, &s.corners[0][0]);
    return s;
}

struct ViewQuad {
    bool active = false;  // views enabled and the view visible
    bool camera = false;
    float q[4][2] = {};
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    // The cross product of edge k with the vector from its start to the point; the tests take
    // positive as beyond the edge and zero as on it. For the edge (0,100) to (100,100), y 120
    // gives 20 * 100 = 2000 and y 50 gives -5000. The last edge wraps to corner 0.
    double Value(int k, float px, float py) const {
        const float* a = q[k];
        const float* b = q[(k + 1) & 3];
        const double ex = double(b[0]) - a[0], ey = double(b[1]) - a[1];
        return (double(py) - a[1]) * ex - (double(px) - a[0]) * ey;
    }
};

// Drops the fraction towards zero, so 10.7 becomes 10 and -10.7 becomes -10. NaN gives 0 and large
// values are clamped, since converting them directly would be undefined.
int32_t TruncInt(float v) {
    if (!(v == v)) return 0;
    return v >= 2147483647.0f ? 2147483647 : (v <= -2147483648.0f ? int32_t(-2147483647 - 1) : int32_t(v));
}

// Walks the instances of the types with the event, as the event passes do.
template <typename F>
void ForEachWithEvent(int32_t subtype, bool skipUI, F&& visit) {
    // Instances newer than this stamp are skipped, so those created by the events of a pass wait
    // for a later one.
    const int64_t stamp = EventPass_TakeStamp();
    const int32_t types = Object_EventObjectCount(EV_OTHER, subtype);
    for (int32_t t = 0; t < types; ++t) {
        CObject* object = Object_Find(Object_EventObjectAt(EV_OTHER, subtype, t));
        if (!object) continue;
        for (InstanceListNode* n = object->ownInstances.first; n;) {
            CInstance* i = n->instance;
            // Advanced before the visit, as the event may take the instance out of this list.
            n = n->next;
            if (i->IsDestroyed() || i->IsDeactivated() || Instance_IsNewerThan(i, stamp)) continue;
            if (skipUI && i->IsOnUILayer()) continue;
            visit(i);
            if (!g_CurrentRoom) return;
        }
    }
}

void Raise(CInstance* i, int32_t subtype) { Instance_PerformEvent(i, i, EV_OTHER, subtype); }

}  // namespace

void Collision_CheckOutsideRoom() {
    if (!g_CurrentRoom) return;
    ForEachWithEvent(kOutsideRoom, false, [](CInstance* i) {
        const CRoom* room = g_CurrentRoom;
        const Shape s = ShapeOf(i);
        const float w = float(room->width), h = float(room->height);
        const bool outside =
            s.box ? (s.r < 0 || s.l > w || s.b < 0 || s.t > h) : (s.l < 0 || s.l > w || s.t < 0 || s.t > h);
        if (!outside) {
            i->flags &= ~INSTFLAG_WAS_OUTSIDE;
            return;
        }
        // The flag makes this event fire once per exit: it is set while outside and cleared on
        // return. In a room 640 wide, a box with left 640 is still in and one with left 641 is
        // out.
        const bool was = i->flags & INSTFLAG_WAS_OUTSIDE;
        i->flags |= INSTFLAG_WAS_OUTSIDE;
        if (!was) Raise(i, kOutsideRoom);
    });
    if (!g_CurrentRoom) return;
    ForEachWithEvent(kIntersectBoundary, true, [](CInstance* i) {
        const CRoom* room = g_CurrentRoom;
        const Shape s = ShapeOf(i);
        const float w = float(room->width), h = float(room->height);
        // No flag is kept here, so the event repeats in every pass while an edge is crossed. A box
        // wholly outside, such as -50 to -10, counts as well.
        const bool crosses =
            s.box ? (s.l < 0 || s.r > w || s.t < 0 || s.b > h) : (s.l < 0 || s.l > w || s.t < 0 || s.t > h);
        if (crosses) Raise(i, kIntersectBoundary);
    });
    if (!g_CurrentRoom) return;

    // Filled before the view events run, so an event that moves a camera does not affect the
    // remaining view passes.
    ViewQuad views[kViews];
    for (int32_t j = 0; j < kViews; ++j) {
        const RoomView& v = g_CurrentRoom->views[j];
        ViewQuad& q = views[j];
        q.active = g_CurrentRoom->viewsEnabled && v.visible;
        if (!q.active) continue;
        // Without camera support every view has no camera.
        q.camera = v.cameraId >= 0 && g_CameraHooks.viewQuad(v.cameraId, q.q);
        if (!q.camera) continue;
        float minX = q.q[0][0], maxX = minX, minY = q.q[0][1], maxY = minY;
        for (const auto& c : q.q) {
            minX = std::min(minX, c[0]), maxX = std::max(maxX, c[0]);
            minY = std::min(minY, c[1]), maxY = std::max(maxY, c[1]);
        }
        q.left = TruncInt(minX), q.right = TruncInt(maxX), q.top = TruncInt(minY), q.bottom = TruncInt(maxY);
        if (!g_CurrentRoom) return;
    }

    for (int32_t j = 0; j < kViews && g_CurrentRoom; ++j) {
        const ViewQuad& q = views[j];
        if (!q.active) continue;
        ForEachWithEvent(kOutsideView + j, true, [&q, j](CInstance* i) {
            const Shape s = ShapeOf(i);
            const float vl = float(q.left), vr = float(q.right), vt = float(q.top), vb = float(q.bottom);
            bool outside;
            if (s.box) {
                outside = vl > s.r || s.l > vr || vt > s.b || s.t > vb;
                // The upright rectangle around a rotated view is larger than the view, so the box
                // must also be tested against the real edges. It is outside if all four corners
                // lie on or beyond one same edge.
                for (int k = 0; !outside && q.camera && k < 4; ++k) {
                    bool beyond = true;
                    for (const auto& c : s.corners) beyond = beyond && q.Value(k, c[0], c[1]) >= 0;
                    outside = beyond;
                }
            } else {
                outside = s.l < vl || s.l > vr || s.t < vt || s.t > vb;
                for (int k = 0; !outside && q.camera && k < 4; ++k) outside = q.Value(k, s.l, s.t) >= 0;
            }
            if (outside) Raise(i, kOutsideView + j);
        });
    }
    for (int32_t j = 0; j < kViews && g_CurrentRoom; ++j) {
        const ViewQuad& q = views[j];
        if (!q.active) continue;
        ForEachWithEvent(kBoundaryView + j, true, [&q, j](CInstance* i) {
            const Shape s = ShapeOf(i);
            if (!s.box) return;
            const float vl = float(q.left), vr = float(q.right), vt = float(q.top), vb = float(q.bottom);
            if (s.r < vl || s.l > vr || s.b < vt || s.t > vb) return;
            if (!q.camera) {
                // Strictly within the rectangle on all sides means no contact; touching an edge is
                // enough for the event.
                if (s.r < vr && s.l > vl && s.b < vb && s.t > vt) return;
                Raise(i, kBoundaryView + j);
                return;
            }
            bool anyBeyond = false;
            for (int k = 0; k < 4; ++k) {
                bool all = true;
                for (const auto& c : s.corners) {
                    const double v = q.Value(k, c[0], c[1]);
                    all = all && v >= 0;
                    anyBeyond = anyBeyond || v > 0;
                }
                // All corners on or beyond one edge means the box is wholly outside the view,
                // which is no crossing.
                if (all) return;
            }
            // Some corner lies beyond an edge, but no edge has all of them beyond. For a right
            // edge at x 100, a box from 90 to 110 has two corners past it and two within, so the
            // event is raised.
            if (anyBeyond) Raise(i, kBoundaryView + j);
        });
    }
}

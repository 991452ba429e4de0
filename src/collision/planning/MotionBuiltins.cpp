/*
 * Implements the script functions that test places, move an instance, steer it and measure
 * distances, along with starting and ending a path. They work on the calling instance, self, and
 * ask the collision queries whether a position is free before moving there with SetPosition. Boxes
 * are refreshed lazily, so code here that reads box edges calls RefreshBox first. The stepping
 * movers walk in small straight steps under a fixed limit on tests, and move_and_collide also
 * tries sideways places when blocked and returns what it met.
 */
#include "collision/planning/MotionBuiltins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/SpriteInstall.h"
#include "collision/CollisionBuiltins.h"
#include "collision/InstanceCollision.h"
#include "collision/Queries.h"
#include "collision/SpriteCollide.h"
#include "collision/planning/Path.h"
#include "core/RValue.h"
#include "core/Random.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

constexpr float kDegToRad = 3.1415927f / 180.0f;
// The distance reported when there is nothing to measure against.
constexpr float kFar = 1000000.0f;
// The most places one motion call tests: huge distances or iteration
// counts end there and the game goes on.
constexpr int32_t kMaxMotionTests = 1 << 16;
// The most steps move_and_collide divides its distance into: a larger
// iteration count walks the whole distance in this many longer steps.
constexpr int32_t kMaxMotionSteps = 1024;

bool IsInstance(const CInstance* self) { return Event_IsInstanceObject(self); }
uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
// An argument passed explicitly as undefined counts as not given, so its default applies.
bool Given(int argc, const RValue* args, int i) { return argc > i && KindOf(args[i]) != VALUE_UNDEFINED; }
// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t Nearest(double v) { return int32_t(std::nearbyint(v)); }

void RefreshBox(CInstance* i) {
    // Skips the rebuild while the box is still current, so calling this before each read costs
    // little.
    if (i->flags & INSTFLAG_BBOX_DIRTY) Collision_RefreshBox(i);
}

// A numeric target of self (-1) or other (-2) becomes that instance's id,
// in the argument itself.
void ResolveSelfOther(RValue* target, CInstance* self, CInstance* other) {
    // Other kinds, such as references, are left as they are.
    const uint32_t kind = KindOf(*target);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return;
    const int32_t t = ZBGetInt32(target, 0);
    if (t == -1 && self) *target = RValue_MakeReal(self->id);
    else if (t == -2 && other) *target = RValue_MakeReal(other->id);
}

// Collision_PlaceCollision answers with a reference when something was met, so the kind alone
// decides.
bool Hits(const RValue& r) { return KindOf(r) == VALUE_REF; }

// ---- places -------------------------------------------------------------------------------------

void F_PlaceFree(BUILTIN_ARGS) {
    result = RValue_MakeReal(Collision_PlaceFree(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1)) ? 1 : 0);
}

void F_PlaceEmpty(BUILTIN_ARGS) {
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    // With a third argument the test is limited to that target; without one the general emptiness
    // test is used.
    if (argc >= 3) {
        result = RValue_MakeReal(Hits(Collision_PlaceCollision(self, x, y, &args[2])) ? 0 : 1);
        return;
    }
    result = RValue_MakeReal(Collision_PlaceEmpty(self, x, y) ? 1 : 0);
}

void F_PlaceMeeting(BUILTIN_ARGS) {
    // The target must be rewritten before the test below reads it. A scope that is not an instance
    // is passed as null, which leaves -1 or -2 unchanged.
    ResolveSelfOther(&args[2], IsInstance(self) ? self : nullptr, IsInstance(other) ? other : nullptr);
    const RValue r = Collision_PlaceCollision(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1), &args[2]);
    result = RValue_MakeReal(Hits(r) ? 1 : 0);
}

void F_PlaceSnapped(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    if (!IsInstance(self)) {
        Error_Raise("place_snapped() can only be called from an instance\n");
        return;
    }
    const float hsnap = ZBGetFloat(args, 0), vsnap = ZBGetFloat(args, 1);
    auto off = [](float v, float snap) {
        // An axis with a zero or negative snap counts as snapped, and the division below is
        // avoided.
        if (snap <= 0) return false;
        // Measures to the nearest multiple, so a value just under one passes too: 47.9995 with
        // snap 16 is 0.0005 from 48 and counts as snapped, while 50 is 2 away and does not.
        const double k = std::nearbyint(double(v) / snap);
        return std::fabs(double(v) - k * snap) >= 0.001;
    };
    result = RValue_MakeReal(off(self->x, hsnap) || off(self->y, vsnap) ? 0 : 1);
}

void F_MoveRandom(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("move_random() can only be called from an instance\n");
        return;
    }
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    const int32_t hsnap = ZBGetInt32(args, 0), vsnap = ZBGetInt32(args, 1);
    int32_t left = 0, top = 0, right = room->width, bottom = room->height;
    // Narrows the range of origins so that the box fits the room. In a room 640 wide, a box
    // reaching 16 to either side of the origin gives left 16 and right 624. Without a mask sprite
    // the origin may fall anywhere in the room.
    if (Collision_MaskSprite(self)) {
        RefreshBox(self);
        left = Nearest(self->x - self->bbox_left);
        right = Nearest(double(room->width) + self->x - self->bbox_right);
        top = Nearest(self->y - self->bbox_top);
        bottom = Nearest(double(room->height) + self->y - self->bbox_bottom);
    }
    // The absolute value keeps the span usable when the box is larger than the room and right
    // falls below left.
    const int64_t w = std::llabs(int64_t(right) - left), h = std::llabs(int64_t(bottom) - top);
    // An empty range (the box as wide or high as the room) keeps its start.
    auto pick = [](int64_t start, int64_t span, int32_t snap) {
        // Drawn before the span is looked at, so a pick uses one random number even when the range
        // is empty.
        const uint32_t r = Random_Next();
        double p = double(start + (span > 0 ? int64_t(r % uint64_t(span)) : 0));
        // Rounds down to a multiple of the snap: 100 with snap 32 becomes 96.
        if (snap > 0) p = double(snap) * std::trunc(std::floor(p / snap));
        return float(p);
    };
    // After 100 occupied places the instance stays where it is, so a crowded room cannot hang the
    // game.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const float px = pick(left, w, hsnap);
        const float py = pick(top, h, vsnap);
        if (Collision_PlaceFree(self, px, py)) {
            self->SetPosition(px, py);
            return;
        }
    }
}

void F_MoveSnap(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    Collision_MoveSnap(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1));
}

void F_MoveTowardsPoint(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) return;
    const float tx = ZBGetFloat(args, 0), ty = ZBGetFloat(args, 1), s = ZBGetFloat(args, 2);
    // The speed components serve to aim: they are set to the offset to the point so that the
    // direction follows from them, and the wanted speed then rescales them. An offset of (30, 40)
    // with speed 5 ends as (3, 4).
    if (tx - self->x != self->hspeed) {
        self->hspeed = tx - self->x;
        self->UpdateDirectionFromSpeeds();
    }
    if (ty - self->y != self->vspeed) {
        self->vspeed = ty - self->y;
        self->UpdateDirectionFromSpeeds();
    }
    if (s != self->speed) {
        self->speed = s;
        self->UpdateSpeedsFromDirection();
    }
}

void F_MoveBounceSolid(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    Collision_MoveBounce(self, ZBGetBool(args, 0), false);
}

void F_MoveBounceAll(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    Collision_MoveBounce(self, ZBGetBool(args, 0), true);
}

// Steps towards contact (contact) or out of every overlap (outside).
void StepMove(CInstance* self, const RValue* args, bool all, bool contact) {
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return;
    }
    const float direction = ZBGetFloat(args, 0), maxdist = ZBGetFloat(args, 1);
    // The distance is rounded to whole steps of length 1, so 0.4 gives no step at all. Zero or a
    // negative distance means up to 1000 steps.
    const int32_t steps = maxdist > 0 ? int32_t(std::min<double>(std::nearbyint(maxdist), kMaxMotionTests)) : 1000;
    const float a = direction * kDegToRad;
    // The sine is negated because y grows downwards in the room: direction 90 gives uy = -1, which
    // is up.
    const float ux = std::cos(a), uy = -std::sin(a);
    auto freeAt = [&](float px, float py) {
        // The all variants ask for a place with no instance, the solid ones for a place free of
        // solids.
        return all ? Collision_PlaceEmpty(self, px, py) : Collision_PlaceFree(self, px, py);
    };
    const bool freeHere = freeAt(self->x, self->y);
    if (contact) {
        // Already in contact, so there is nothing to approach.
        if (!freeHere) return;
        for (int32_t i = 0; i < steps; ++i) {
            const float nx = self->x + ux, ny = self->y + uy;
            // A step below the position's resolution goes nowhere.
            if ((nx == self->x && ny == self->y) || !freeAt(nx, ny)) return;
            self->SetPosition(nx, ny);
        }
        return;
    }
    if (freeHere) return;
    for (int32_t i = 0; i < steps; ++i) {
        const float nx = self->x + ux, ny = self->y + uy;
        if (nx == self->x && ny == self->y) return;
        // Moves first and tests afterwards, so the instance ends on the first free place. If the
        // steps run out it stays where the last one put it, possibly still overlapping.
        self->SetPosition(nx, ny);
        if (freeAt(self->x, self->y)) return;
    }
}

void F_MoveContactSolid(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    StepMove(self, args, false, true);
}
void F_MoveContactAll(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    StepMove(self, args, true, true);
}
void F_MoveOutsideSolid(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    StepMove(self, args, false, false);
}
void F_MoveOutsideAll(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    StepMove(self, args, true, false);
}

// ---- move_and_collide --------------------------------------------------------------------------

// The references met, each once, in the order met.
struct Met {
    std::vector<RValue> refs;
    void Add(const RValue& r) {
        // A linear search keeps the order of meeting, which a sorted set would lose.
        for (const RValue& m : refs)
            if (m.v64 == r.v64 && m.kind == r.kind) return;
        refs.push_back(r);
    }
};

void MakeArray(RValue& result, const std::vector<RValue>& values) {
    ValueArray* a = ValueArray_Create();
    // On failure result keeps the undefined value its caller stored.
    if (!a) return;
    if (!values.empty() && !ValueArray_Reserve(a, int64_t(values.size()))) return;
    for (size_t i = 0; i < values.size(); ++i) a->values[i] = values[i];
    // The length is set once the slots it covers are filled.
    a->length = int32_t(values.size());
    result.bits = 0;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    result.arr = a;
}

// Walks the distance in equal steps. A blocked step is retried at places leaning ever further
// sideways, and the walk ends when none of them is free. References met on the way are gathered in
// met, including those from steps that later found a way round.
void MoveAndCollide(CInstance* self, CInstance* other, int argc, RValue* args, Met& met) {
    const float dx = ZBGetFloat(args, 0), dy = ZBGetFloat(args, 1);
    RValue* target = &args[2];
    const int32_t iterations = Given(argc, args, 3) ? ZBGetInt32(args, 3) : 4;
    // A negative limit means that the axis is unlimited.
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 6) {
        if (Given(argc, args, 4)) xoff = ZBGetFloat(args, 4);
        if (Given(argc, args, 5)) yoff = ZBGetFloat(args, 5);
    }
    if (argc >= 8) {
        if (Given(argc, args, 6)) maxX = ZBGetFloat(args, 6);
        if (Given(argc, args, 7)) maxY = ZBGetFloat(args, 7);
    }
    const uint32_t kind = KindOf(*target);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) {
        const int32_t t = ZBGetInt32(target, 0);
        // A target of -4 ends the call before any test or movement.
        if (t == -4) return;
        ResolveSelfOther(target, self, IsInstance(other) ? other : nullptr);
    }
    const float x0 = self->x, y0 = self->y;
    const RValue start = Collision_PlaceCollision(self, x0, y0, target);
    // An instance that already overlaps the target does not move; that one reference is the whole
    // answer.
    if (Hits(start)) {
        met.Add(start);
        return;
    }
    const double eps = Collision_MathEpsilon();
    // Also guards the division by the length further down, which would fail for a zero movement.
    if (std::fabs(dx) < eps && std::fabs(dy) < eps) return;
    float px = 0, py = 0;
    const bool side = xoff != 0 || yoff != 0;
    if (side) {
        // Reduced to length 1, so the offset chooses the direction of the sideways tries but not
        // their size.
        const float l = std::sqrt(xoff * xoff + yoff * yoff);
        px = xoff / l, py = yoff / l;
    }
    float remaining = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / remaining, uy = dy / remaining;
    if (iterations <= 0) return;
    const int32_t steps = std::min(iterations, kMaxMotionSteps);
    // A distance of 8 with 4 iterations gives steps of 2.
    const float step = remaining / float(steps);
    auto clamp = [&](float v, float origin, float limit) {
        if (limit < 0) return v;
        // The limit is measured from the position at the start of the call, not from the last
        // step: origin 100 with limit 10 allows 90 to 110.
        const float lo = origin - limit, hi = origin + limit;
        return v < lo ? lo : std::min(v, hi);
    };
    // Tries one candidate: moves there when free, else notes what it met.
    int32_t tests = 0;
    auto tryAt = [&](float cx, float cy) {
        cx = clamp(cx, x0, maxX), cy = clamp(cy, y0, maxY);
        // Counted for free and blocked places alike, because the cap is there to bound the cost of
        // the collision queries.
        ++tests;
        const RValue r = Collision_PlaceCollision(self, cx, cy, target);
        if (!Hits(r)) {
            self->SetPosition(cx, cy);
            return true;
        }
        met.Add(r);
        return false;
    };
    constexpr float kHalfRoot2 = 0.70710677f;
    for (int32_t i = 0; i < steps && tests < kMaxMotionTests; ++i) {
        float s = step;
        // The last step is shortened to what is left. Sideways moves can take remaining below
        // zero, and then the walk ends here.
        if (s > remaining) {
            if (remaining <= 0) return;
            s = remaining;
        }
        // What remains is below the position's resolution: no step moves it.
        const float nx = clamp(self->x + s * ux, x0, maxX), ny = clamp(self->y + s * uy, y0, maxY);
        if (nx == self->x && ny == self->y) return;
        if (tryAt(self->x + s * ux, self->y + s * uy)) {
            remaining -= s;
            continue;
        }
        // Fewer sideways places are tried as the walk goes on: with 4 steps, the first step tries
        // j from 1 to 4 and the last tries j = 1 alone.
        const int32_t n = steps - i + 1;
        if (n <= 1) return;
        bool moved = false;
        for (int32_t j = 1; j < n && !moved && tests < kMaxMotionTests; ++j) {
            const float fj = float(j);
            // Scaled so that with a perpendicular side and j = 1 the 45-degree move has length s
            // again: forward and sideways parts of 0.707 s each. Larger j keeps the forward part
            // and adds to the sideways one.
            const float k = kHalfRoot2 * s;
            if (side) {
                // A given offset tries that one side; otherwise both perpendiculars are tried.
                moved = tryAt(self->x + k * (ux + fj * px), self->y + k * (uy + fj * py));
            } else {
                // For a move to the right, u = (1, 0), the first try leans up and the second down.
                // The second is not tested when the first succeeds.
                moved = tryAt(self->x + k * (ux + fj * uy), self->y + k * (uy - fj * ux)) ||
                        tryAt(self->x + k * (ux - fj * uy), self->y + k * (uy + fj * ux));
            }
            // Leaning further costs more of the distance: with s = 2, a move at j = 3 uses up 6.
            if (moved) remaining -= fj * s;
        }
        if (!moved) return;
    }
}

void F_MoveAndCollide(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("Error:: move_and_collide::current self is not an instance");
        return;
    }
    Met met;
    MoveAndCollide(self, other, argc, args, met);
    MakeArray(result, met.refs);
}

// ---- wrapping, motion vectors and distances -----------------------------------------------------

void F_MoveWrap(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    CRoom* room = g_CurrentRoom;
    if (!room || !IsInstance(self)) return;
    const bool hor = ZBGetBool(args, 0), vert = ZBGetBool(args, 1);
    const float margin = ZBGetFloat(args, 2);
    float x = self->x, y = self->y;
    if (hor) {
        const float w = float(room->width);
        // Shifts by the room width plus both margins, so the instance reappears just inside the
        // opposite margin: width 640, margin 16 and x = -20 give 652. There is one shift per call,
        // so x = -2000 becomes -1328 and is still outside.
        if (x < -margin) x = x + w + 2 * margin;
        // The shift above cannot trigger this one, since its result stays below w + margin.
        if (x > w + margin) x = x - w - 2 * margin;
    }
    if (vert) {
        const float h = float(room->height);
        if (y < -margin) y = y + h + 2 * margin;
        if (y > h + margin) y = y - h - 2 * margin;
    }
    self->SetPosition(x, y);
}

void F_MotionSet(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("motion_set() can only be called from an instance\n");
        return;
    }
    const float dir = ZBGetFloat(args, 0), spd = ZBGetFloat(args, 1);
    // The direction goes first because the components are then derived from it and the new speed.
    self->SetDirection(dir);
    if (spd != self->speed) {
        self->speed = spd;
        self->UpdateSpeedsFromDirection();
    }
}

void F_MotionAdd(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("motion_add() can only be called from an instance\n");
        return;
    }
    self->AddMotion(ZBGetFloat(args, 0), ZBGetFloat(args, 1));
}

void F_DistanceToPoint(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    if (!IsInstance(self)) {
        Error_Raise("distance_to_point() can only be called from an instance\n");
        return;
    }
    const double px = ZBGetReal(args, 0), py = ZBGetReal(args, 1);
    RefreshBox(self);
    // Zero while the point lies within the box's span on that axis, so a point inside the box has
    // distance 0. For a box from 10 to 20 on both axes, the point (23, 24) gives 3 and 4, hence 5.
    const double dx = px < self->bbox_left ? px - self->bbox_left : px > self->bbox_right ? px - self->bbox_right : 0;
    const double dy = py < self->bbox_top ? py - self->bbox_top : py > self->bbox_bottom ? py - self->bbox_bottom : 0;
    result = RValue_MakeReal(std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(BUILTIN_ARGS) {
    float best = kFar;
    if (IsInstance(self)) {
        InstanceIterator it;
        for (it.Begin(ZBGetInt32(args, 0), self, other); CInstance* i = it.Current(); it.Next()) {
            if (i->IsDestroyed() || i->IsDeactivated()) continue;
            // If the target includes self, that pair counts as far away rather than as 0, so it
            // does not hide the others. With no match the answer stays 1000000.
            best = std::min(best, Collision_BoxDistance(i, self));
        }
    }
    result = RValue_MakeReal(best);
}

// ---- paths ----------------------------------------------------------------------------------------

void F_PathStart(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    const int32_t path = ZBGetRef(args, 0, REFTAG_PATH, false);
    if (path < 0 || path >= Path_Count())
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", "path_start", 1, "path", path,
                    Path_Count());
    // The fourth script argument is passed negated, and ahead of the third.
    self->StartPath(path, ZBGetFloat(args, 1), 1, 0, !ZBGetBool(args, 3), ZBGetInt32(args, 2));
}

void F_PathEnd(BUILTIN_ARGS) {
    result = RValue_MakeUndefined();
    if (!IsInstance(self)) {
        Error_Raise("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    self->SetPathIndex(-1);
}

}  // namespace

float Collision_BoxDistance(CInstance* a, CInstance* b) {
    // Only a is checked for being destroyed or deactivated, so the order of the two arguments
    // matters.
    if (!a || !b || a == b || a->IsDestroyed() || a->IsDeactivated()) return kFar;
    RefreshBox(a);
    RefreshBox(b);
    // The gap between the boxes on this axis, or 0 when their spans overlap or touch. Gaps of 3
    // across and 4 down give a distance of 5.
    const float h = a->bbox_left > b->bbox_right   ? a->bbox_left - b->bbox_right
                    : b->bbox_left > a->bbox_right ? b->bbox_left - a->bbox_right
                                                   : 0.0f;
    const float v = a->bbox_top > b->bbox_bottom   ? a->bbox_top - b->bbox_bottom
                    : b->bbox_top > a->bbox_bottom ? b->bbox_top - a->bbox_bottom
                                                   : 0.0f;
    return std::sqrt(h * h + v * v);
}

// The counts are not the most a function reads: place_empty looks at a third argument and
// move_and_collide at up to eight, each guarded by argc.
void Motion_RegisterBuiltins() {
    Function_Add("move_random", F_MoveRandom, 2);
    Function_Add("place_free", F_PlaceFree, 2);
    Function_Add("place_empty", F_PlaceEmpty, 2);
    Function_Add("place_meeting", F_PlaceMeeting, 3);
    Function_Add("place_snapped", F_PlaceSnapped, 2);
    Function_Add("move_snap", F_MoveSnap, 2);
    Function_Add("move_towards_point", F_MoveTowardsPoint, 3);
    Function_Add("move_contact_solid", F_MoveContactSolid, 2);
    Function_Add("move_contact_all", F_MoveContactAll, 2);
    Function_Add("move_outside_solid", F_MoveOutsideSolid, 2);
    Function_Add("move_outside_all", F_MoveOutsideAll, 2);
    Function_Add("move_and_collide", F_MoveAndCollide, 5);
    Function_Add("move_bounce_solid", F_MoveBounceSolid, 1);
    Function_Add("move_bounce_all", F_MoveBounceAll, 1);
    Function_Add("move_wrap", F_MoveWrap, 3);
    Function_Add("motion_set", F_MotionSet, 2);
    Function_Add("motion_add", F_MotionAdd, 2);
    Function_Add("distance_to_point", F_DistanceToPoint, 2);
    Function_Add("distance_to_object", F_DistanceToObject, 1);
    Function_Add("sphere_is_visible", Sprite_SphereIsVisible, 4);  // the drawing code's
    Function_Add("path_start", F_PathStart, 4);
    Function_Add("path_end", F_PathEnd, 0);
}

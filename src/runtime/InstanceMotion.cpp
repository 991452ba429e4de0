// Instance motion (the two forms of the motion vector, moves, paths) and
// image state (sprite, frame, scale and angle).
#include <cmath>

#include "runtime/CollisionHooks.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/MotionHooks.h"
#include "runtime/SkeletonHooks.h"
#include "runtime/SpriteHooks.h"
#include "vm/Error.h"

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;

// A computed value within 0.0001 of a whole number becomes that number
// (halves to even), so that 90 degrees gives speeds of exactly 0.
float Snap(float v) {
    // NaN fails the comparison and is returned unchanged.
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

void MarkMoved(CInstance* self) {
    self->flags |= INSTFLAG_BBOX_DIRTY;
    g_CollisionHooks.markTreeDirty(self);
}

struct Point {
    // These defaults stand when the path hook writes nothing: the origin at speed 100, which
    // FollowPath's division by 100 turns into a factor of 1.
    float x = 0, y = 0, speed = 100;
};

Point PathPoint(int32_t path, float t) {
    Point p;
    g_MotionHooks.pathPosition(path, t, &p.x, &p.y, &p.speed);
    return p;
}

}  // namespace

// ---- motion ------------------------------------------------------------------------------------

void CInstance::SetPosition(float nx, float ny) {
    // With a skeleton, even an unchanged position goes on to mark the bounding box and the tree
    // dirty.
    if (!skeleton && nx == x && ny == y) return;
    // A position that is not a number moves on every motion pass.
    if (!(nx == nx && ny == ny)) MotionList_Add(this);
    flags |= INSTFLAG_BBOX_DIRTY;
    x = nx;
    y = ny;
    g_CollisionHooks.markTreeDirty(this);
}

// Directions run counter-clockwise while y grows downwards, hence the flipped sign. Speeds (3, -3)
// give atan2 -45 and direction 45; (3, 3) give 45 and direction 315. When both speeds are 0 the
// old direction stays, so a stopped instance keeps its heading.
void CInstance::UpdateDirectionFromSpeeds() {
    if (hspeed == 0.0f) {
        if (vspeed > 0) direction = 270;
        else if (vspeed < 0) direction = 90;
    } else {
        const float d = std::atan2(vspeed, hspeed) / kDegToRad;
        direction = d <= 0 ? -d : 360.0f - d;
    }
    // The remainder comes after the snap: 359.99999 snaps to 360, which then becomes 0, so
    // direction stays below 360.
    direction = std::fmod(Snap(direction), 360.0f);
    speed = Snap(std::sqrt(hspeed * hspeed + vspeed * vspeed));
    MotionList_Add(this);
    MarkMoved(this);
}

// The sine is negated because y grows downwards: direction 90 at speed 4 gives hspeed 0 and vspeed
// -4.
void CInstance::UpdateSpeedsFromDirection() {
    const float a = direction * kDegToRad;
    hspeed = Snap(std::cos(a) * speed);
    vspeed = Snap(-std::sin(a) * speed);
    MotionList_Add(this);
    MarkMoved(this);
}

void CInstance::SetDirection(float degrees) {
    // The remainder keeps the sign of its input, so negative angles need the extra turn: -90
    // becomes 270, and 450 becomes 90.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0) d += 360.0f;
    direction = d;
    UpdateSpeedsFromDirection();
}

// Adds the vector by components, then derives direction and speed from the sum. Adding 4 at 180
// degrees to a motion of 4 at 0 degrees leaves a speed of 0.
void CInstance::AddMotion(float degrees, float amount) {
    const float a = degrees * kDegToRad;
    hspeed += std::cos(a) * amount;
    vspeed -= std::sin(a) * amount;
    UpdateDirectionFromSpeeds();
}

void CInstance::StartPath(int32_t path, float pathSpeed, float scale, float orientation, bool relative,
                          int32_t endAction) {
    PathState* ps = SetPathIndex(path);
    if (path < 0) return;
    // The negated test also refuses a NaN length. An index of -1 is what makes FollowPath do
    // nothing.
    if (!(g_MotionHooks.pathLength(path) > 0)) {
        ps->path_index = -1;
        return;
    }
    ps->path_speed = pathSpeed;
    // A negative path speed travels backwards, so it starts from the far end at position 1.
    ps->path_position = pathSpeed >= 0 ? 0.0f : 1.0f;
    ps->path_positionprevious = ps->path_position;
    ps->path_scale = scale;
    if (scale < 0) {
        ps->path_index = -1;
        return;
    }
    ps->path_orientation = orientation;
    ps->path_endaction = endAction;
    if (relative) {
        ps->path_xstart = x;
        ps->path_ystart = y;
        return;
    }
    // The instance is placed at the end it sets out from, but the stored start is the point at
    // position 0, since FollowPath measures its offsets from there.
    const Point at = PathPoint(path, pathSpeed < 0 ? 1.0f : 0.0f);
    SetPosition(at.x, at.y);
    const Point start = PathPoint(path, 0);
    ps->path_xstart = start.x;
    ps->path_ystart = start.y;
}

// Advances the path position, applies the end action, then places the instance. The result is true
// when the position rests on an end and the path speed, read before the end action, is not 0.
bool CInstance::FollowPath() {
    PathState* ps = path_state;
    if (!ps || ps->path_index < 0) return false;
    const int32_t path = ps->path_index;
    const float length = g_MotionHooks.pathLength(path);
    if (!(length > 0)) return false;
    const float o = ps->path_orientation * kDegToRad;
    const float c = std::cos(o), s = std::sin(o);
    const float k = ps->path_scale;

    const Point here = PathPoint(path, ps->path_position);
    // A scale of 0 (which StartPath accepts) makes no progress rather than
    // an infinite or undefined step.
    float advance = k != 0 ? (here.speed / (k * 100)) * ps->path_speed / length : 0.0f;
    if (std::isnan(advance)) advance = 0;
    float p = ps->path_position + advance;
    if (std::isnan(p)) p = ps->path_position;
    p = p < 0 ? 0.0f : p > 1 ? 1.0f : p;

    bool ended = false;
    if (!(p > 0 && p < 1)) {
        ended = ps->path_speed != 0;
        // The speed must point towards the end that was reached, so in cases 0 to 3 a path with
        // speed 0 resting on an end takes no action.
        const bool atStart = p == 0 && ps->path_speed < 0;
        const bool atEnd = p == 1 && ps->path_speed > 0;
        switch (ps->path_endaction) {
        case 0:
            if (atStart || atEnd) ps->path_index = -1;
            break;
        case 1:
            if (atStart) p = 1;
            else if (atEnd) p = 0;
            break;
        // Moves the whole path by its scaled and rotated first-to-last vector, so the next lap
        // begins where this one ended. A path from (0, 0) to (100, 0) at scale 1 without rotation
        // moves path_xstart from 50 to 150.
        case 2:
            if (atStart || atEnd) {
                const Point a = PathPoint(path, 0), b = PathPoint(path, 1);
                const float dx = b.x - a.x, dy = b.y - a.y;
                const float mx = (s * dy + c * dx) * k, my = (c * dy - s * dx) * k;
                if (atStart) {
                    ps->path_xstart -= mx;
                    ps->path_ystart -= my;
                    p = 1;
                } else {
                    ps->path_xstart += mx;
                    ps->path_ystart += my;
                    p = 0;
                }
            }
            break;
        case 3:
            // The clamp has already put p on exactly 0 or 1, so mirroring leaves it at that end;
            // the turn comes from the sign of path_speed.
            if (atStart) {
                p = -p;
                ps->path_speed = std::fabs(ps->path_speed);
            } else if (atEnd) {
                ps->path_speed = -std::fabs(ps->path_speed);
                p = 2 - p;
            }
            break;
        // An unlisted end action stops the path and puts the instance at its last point, whichever
        // end was reached.
        default:
            p = 1;
            ps->path_index = -1;
            break;
        }
    }
    ps->path_position = p;

    const Point q = PathPoint(path, p), start = PathPoint(path, 0);
    const float dx = q.x - start.x, dy = q.y - start.y;
    // The offset from the first point is rotated, scaled and added to the start. With orientation
    // 90 and scale 1, an offset of (10, 0) becomes (0, -10), upwards on screen.
    const float nx = (dy * s + dx * c) * k + ps->path_xstart;
    const float ny = (dy * c - dx * s) * k + ps->path_ystart;
    // The speeds briefly hold the step about to be made, so that direction follows the path. This
    // has to happen before SetPosition, while x and y are still the old position.
    if (hspeed != nx - x) {
        hspeed = nx - x;
        UpdateDirectionFromSpeeds();
    }
    if (vspeed != ny - y) {
        vspeed = ny - y;
        UpdateDirectionFromSpeeds();
    }
    // Only the direction is meant to last: zeroing speed and deriving the components again clears
    // hspeed and vspeed, as the path itself moves the instance.
    if (speed != 0) {
        speed = 0;
        UpdateSpeedsFromDirection();
    }
    SetPosition(nx, ny);
    return ended;
}

// ---- image state ------------------------------------------------------------------------------

void CInstance::SetSpriteIndex(int32_t index) {
    if (index == sprite_index) return;
    frame_count_cache = -1;
    sprite_index = index;
    SpriteAnimationInfo info;
    // A negative index or a sprite the hook does not know counts as 0 frames, which sends any
    // image_index of 0 or more back to 0.
    const int32_t frames = index >= 0 && g_SpriteHooks.animation(index, &info) ? info.frameCount : 0;
    // Sequence-driven sprites would also rewind their sequence position here.
    if (std::trunc(image_index) >= float(frames)) image_index = 0;
    image_wrap_carry = 0;
    MarkMoved(this);
}

float CInstance::GetImageIndex() {
    // Skeleton sprites rescale image_index to their animation's frame count
    // here; bitmap sprites keep it as stored.
    return image_index;
}

float CInstance::GetImageNumber() const {
    SpriteAnimationInfo info;
    if (sprite_index < 0 || !g_SpriteHooks.animation(sprite_index, &info)) return 0;
    // A skeleton sprite counts the frames of the instance's own animation.
    if (info.frameCount == INT32_MAX) {
        const float frames = g_SkeletonHooks.imageNumber(const_cast<CInstance*>(this));
        if (frames >= 0) return frames;
    }
    return float(info.frameCount);
}

namespace {

void SetImageValue(CInstance* self, float* field, float value) {
    if (*field == value) return;
    *field = value;
    self->UpdatePlainDrawFlag();
    MarkMoved(self);
}

}  // namespace

void CInstance::SetImageXScale(float value) { SetImageValue(this, &image_xscale, value); }
void CInstance::SetImageYScale(float value) { SetImageValue(this, &image_yscale, value); }
void CInstance::SetImageAngle(float value) {
    if (image_angle == value) return;
    // NaN equals nothing, so it always gets past the comparison above and reaches this check.
    if (std::isnan(value)) Error_Raise("Attempting to set image angle to NaN");
    SetImageValue(this, &image_angle, value);
}

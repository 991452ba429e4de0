/*
 * Offers the path table to scripts as the path_* functions and draw_path. The functions share one
 * signature, read their inputs from args and answer through result. PathArg turns an argument into
 * a CPath, and a few templates hold the common shape of queries and of edits about the centre. For
 * an empty slot the numeric queries answer a fallback value and the setters and point edits do
 * nothing, while duplicating, deleting, appending and drawing raise an error. The register
 * functions at the end bind each one to its script name and argument count.
 */
#include "collision/planning/PathBuiltins.h"

#include <cmath>

#include "collision/planning/Path.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

// The common signature of the builtins. Bodies name result and args directly, so these parameter
// names must not change.
#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args
// Marks the parameters that the bodies leave alone as used, to keep the compiler quiet.
#define UNUSED_ARGS (void)self, (void)other, (void)argc

constexpr float kDegToRad = 3.1415927f / 180.0f;

// A validated path argument: raises the reference message for an index out
// of the table; an empty slot is not reported. `id` is the index read.
CPath* PathArg(const RValue* args, int index, int32_t* id = nullptr) {
    const int32_t ref = ZBGetRefInRange(args, index, REFTAG_PATH, Path_Count(), nullptr, false, false);
    // The id is handed out even when the slot is empty. That lets path_assign accept an empty
    // target, which the returned null alone could not tell from a bad index.
    if (id) *id = ref;
    return ref < 0 ? nullptr : Path_Get(ref);
}

void F_PathExists(BUILTIN_ARGS) {
    UNUSED_ARGS;
    // The answer starts as 0, so each early return below means "no such path". PathArg is avoided
    // here because it raises an error for an index out of range, and asking whether a path exists
    // should not.
    result = RValue_MakeReal(0);
    const uint32_t kind = args[0].kind & RVALUE_KIND_MASK;
    if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) return;
    if (kind == VALUE_REF && Ref_Tag(&args[0]) != REFTAG_PATH) return;
    // A path reference gives its index directly; other remaining kinds are read as a number.
    const int32_t id = kind == VALUE_REF ? Ref_Index(&args[0]) : ZBGetInt32(args, 0);
    result = RValue_MakeReal(Path_Exists(id) ? 1 : 0);
}

void F_PathGetName(BUILTIN_ARGS) {
    UNUSED_ARGS;
    // An index out of range or an empty slot gives "<undefined>" instead of an error from the
    // table.
    RValue_SetString(&result, Path_GetName(ZBGetRef(args, 0, REFTAG_PATH, false)));
}

// A query of a validated path: fn(path) for a filled slot, else `missing`.
template <typename F>
void Query(RValue& result, const RValue* args, double missing, F&& fn) {
    // Null stands for both a refused index and an empty slot, so both end in the `missing` value.
    CPath* p = PathArg(args, 0);
    result = RValue_MakeReal(p ? double(fn(*p)) : missing);
}

void F_PathGetLength(BUILTIN_ARGS) {
    UNUSED_ARGS;
    Query(result, args, -1, [](CPath& p) { return p.Length(); });
}
void F_PathGetKind(BUILTIN_ARGS) {
    UNUSED_ARGS;
    Query(result, args, -1, [](CPath& p) { return p.Kind(); });
}
void F_PathGetClosed(BUILTIN_ARGS) {
    UNUSED_ARGS;
    // The fallback is 0 here, so a missing path reads as open; the neighbouring queries use -1.
    Query(result, args, 0, [](CPath& p) { return p.Closed() ? 1 : 0; });
}
void F_PathGetPrecision(BUILTIN_ARGS) {
    UNUSED_ARGS;
    Query(result, args, -1, [](CPath& p) { return p.Precision(); });
}
void F_PathGetNumber(BUILTIN_ARGS) {
    UNUSED_ARGS;
    Query(result, args, -1, [](CPath& p) { return p.PointCount(); });
}

// A control point, or the default point (0, 0, speed 1) out of range.
PathPoint PointOr(const CPath& p, int32_t i) {
    // The speed of 1 below differs from the default of 100 in PathPoint, so it has to be spelled
    // out.
    if (i >= 0 && i < p.PointCount()) return p.Points()[i];
    return {0, 0, 1};
}

// Separates two failures: a missing path answers -1, while a bad point index on an existing path
// answers the default point's field, so x reads 0 and speed reads 1.
template <typename F>
void PointQuery(RValue& result, const RValue* args, F&& field) {
    CPath* p = PathArg(args, 0);
    if (!p) {
        result = RValue_MakeReal(-1);
        return;
    }
    result = RValue_MakeReal(double(field(PointOr(*p, ZBGetInt32(args, 1)))));
}
void F_PathGetPointX(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PointQuery(result, args, [](const PathPoint& q) { return q.x; });
}
void F_PathGetPointY(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PointQuery(result, args, [](const PathPoint& q) { return q.y; });
}
void F_PathGetPointSpeed(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PointQuery(result, args, [](const PathPoint& q) { return q.speed; });
}

// Reads a place at a fraction of the path's length, 0 being the start and 1 the end; values beyond
// are held at the ends. An existing path without points answers x 0, y 0 and speed 100, a missing
// one -1.
template <typename F>
void PositionQuery(RValue& result, const RValue* args, F&& field) {
    CPath* p = PathArg(args, 0);
    if (!p) {
        result = RValue_MakeReal(-1);
        return;
    }
    result = RValue_MakeReal(double(field(p->GetPosition(ZBGetFloat(args, 1)))));
}
void F_PathGetX(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PositionQuery(result, args, [](const PathPosition& q) { return q.x; });
}
void F_PathGetY(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PositionQuery(result, args, [](const PathPosition& q) { return q.y; });
}
void F_PathGetSpeed(BUILTIN_ARGS) {
    UNUSED_ARGS;
    PositionQuery(result, args, [](const PathPosition& q) { return q.speed; });
}

// ---- settings ---------------------------------------------------------------------------------

void F_PathSetKind(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) {
        const int32_t kind = ZBGetInt32(args, 1);
        // Any number other than the two known kinds falls back to straight, so a kind of 2 is
        // stored as 0.
        p->SetKind(kind == PATH_KIND_STRAIGHT || kind == PATH_KIND_SMOOTH ? kind : PATH_KIND_STRAIGHT);
    }
}
void F_PathSetClosed(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) p->SetClosed(ZBGetBool(args, 1));
}
void F_PathSetPrecision(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) {
        const int32_t v = ZBGetInt32(args, 1);
        // Limits the value to 0..8: -3 becomes 0 and 12 becomes 8. At 0 a smooth closed path has
        // no samples and length 0, while a smooth open one is a straight line from its first to
        // its last point.
        p->SetPrecision(v < 0 ? 0 : v > PATH_MAX_PRECISION ? PATH_MAX_PRECISION : v);
    }
}

// ---- creating, copying, joining and deleting -----------------------------------------------------

void F_PathAdd(BUILTIN_ARGS) {
    UNUSED_ARGS;
    (void)args;
    // The new path has no points and takes the CPath defaults: straight, closed, precision 4. The
    // result is a path reference, not a plain number.
    result = RValue_MakeRef(REFTAG_PATH, Path_Add());
}

void F_PathDuplicate(BUILTIN_ARGS) {
    UNUSED_ARGS;
    int32_t id = -1;
    // Called for the id alone. An empty slot still yields an id, and Path_Duplicate then answers
    // -1, so a bad index and an empty slot meet in the same error below.
    PathArg(args, 0, &id);
    const int32_t copy = id < 0 ? -1 : Path_Duplicate(id);
    if (copy < 0) {
        Error_Raise("Trying to duplicate non-existing path.");
        result = RValue_MakeReal(0);
        return;
    }
    // The new id goes back as a real, unlike the reference from path_add.
    result = RValue_MakeReal(copy);
}

void F_PathDelete(BUILTIN_ARGS) {
    UNUSED_ARGS;
    int32_t id = -1;
    PathArg(args, 0, &id);
    // Deleting the same path twice raises the error the second time, as the slot is already empty.
    if (id < 0 || !Path_Delete(id)) {
        Error_Raise("Trying to delete non-existing path.");
        result = RValue_MakeReal(0);
        return;
    }
    result = RValue_MakeReal(1);
}

void F_PathAssign(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    // The two sides have different demands: the source must hold a path, the target only has to be
    // a slot in the table.
    int32_t target = -1, source = -1;
    PathArg(args, 0, &target);
    PathArg(args, 1, &source);
    if (source < 0) {
        Error_Raise("Error assigning a path.");
        return;
    }
    if (!Path_Exists(source) || target < 0 || target >= Path_Count()) {
        Error_Raise("Error assigning a path.");
        return;
    }
    // Tested after the source is known to exist, so assigning an empty slot to itself gives only
    // the general error.
    if (target == source) {
        Error_Raise("ERROR: Can not assign a path to itself!");
        Error_Raise("Error assigning a path.");
        return;
    }
    // An empty target is given a fresh path first. It has no name, so path_get_name then answers
    // an empty string. The table does not change size here, and the source is left as it was.
    Path_Revive(target)->Assign(*Path_Get(source));
}

void F_PathAppend(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    // Both arguments are read before either is judged, and a missing target is reported ahead of a
    // missing source.
    CPath* target = PathArg(args, 0);
    CPath* source = PathArg(args, 1);
    if (!target) {
        Error_Raise("Appending to non-existing path.");
        return;
    }
    if (!source) {
        Error_Raise("Appending a non-existing path.");
        return;
    }
    // Only points are added; the target keeps its kind, closed flag and precision. Naming the same
    // path twice is allowed and doubles its points.
    target->AppendPoints(*source);
}

// ---- editing points and shapes -----------------------------------------------------------------

void F_PathAddPoint(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) p->AddPoint(ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3));
}
void F_PathInsertPoint(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    // An index equal to the point count appends. One outside 0..count is ignored without an error,
    // and the path stays as it was.
    if (CPath* p = PathArg(args, 0))
        p->InsertPoint(ZBGetInt32(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3), ZBGetFloat(args, 4));
}
void F_PathChangePoint(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    // ChangePoint answers false for a bad index, but the script is not told.
    if (CPath* p = PathArg(args, 0))
        p->ChangePoint(ZBGetInt32(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3), ZBGetFloat(args, 4));
}
void F_PathDeletePoint(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) p->DeletePoint(ZBGetInt32(args, 1));
}
void F_PathClearPoints(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    // The length goes with the points: a cleared path reads length 0.
    if (CPath* p = PathArg(args, 0)) p->ClearPoints();
}
void F_PathReverse(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) p->Reverse();
}

// Changes every point about the path's centre, then recomputes.
template <typename F>
void Transform(CPath* p, F&& change) {
    // Moves the centre of the points' bounding box to the origin, so `change` can work about (0,
    // 0), and then moves it back. Mirroring x values 0, 0, 10 goes through -5, -5, 5 and 5, 5, -5
    // to 10, 10, 0. Speeds are left to `change`. An empty path has centre (0, 0) and no points to
    // visit.
    float cx = 0, cy = 0;
    p->GetCentre(&cx, &cy);
    p->Shift(-cx, -cy);
    // ForEachPoint does not rebuild the samples, so they are out of date until the shift back.
    p->ForEachPoint(change);
    p->Shift(cx, cy);
    p->Compute();
}

void F_PathMirror(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) Transform(p, [](PathPoint& q) { q.x = -q.x; });
}
void F_PathFlip(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) Transform(p, [](PathPoint& q) { q.y = -q.y; });
}
void F_PathRotate(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    CPath* p = PathArg(args, 0);
    if (!p) return;
    // The angle comes in degrees. Where y grows downwards, a positive angle turns
    // counter-clockwise on screen: 90 takes (1, 0) to (0, -1).
    const float a = ZBGetFloat(args, 1) * kDegToRad;
    const float c = std::cos(a), s = std::sin(a);
    Transform(p, [&](PathPoint& q) {
        // Both old coordinates are kept, because the formula for y needs x from before it was
        // overwritten.
        const float x = q.x, y = q.y;
        q.x = c * x + s * y;
        q.y = c * y - s * x;
    });
}
void F_PathRescale(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    CPath* p = PathArg(args, 0);
    if (!p) return;
    // Factors apply about the centre: sx = 2 turns x values 0 and 10 into -5 and 15. A negative
    // factor also mirrors, and 0 flattens the path onto the centre.
    const float sx = ZBGetFloat(args, 1), sy = ZBGetFloat(args, 2);
    Transform(p, [&](PathPoint& q) {
        q.x *= sx;
        q.y *= sy;
    });
}
void F_PathShift(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    if (CPath* p = PathArg(args, 0)) p->Shift(ZBGetFloat(args, 1), ZBGetFloat(args, 2));
}

void F_DrawPath(BUILTIN_ARGS) {
    UNUSED_ARGS;
    result = RValue_MakeUndefined();
    const int32_t id = ZBGetRef(args, 0, REFTAG_PATH, false);
    CPath* p = Path_Get(id);
    if (!p) {
        Error_Raise("Trying to drawn non-existing path.");
        return;
    }
    // When the last argument is true, x and y are not read and the path appears at its own
    // coordinates; otherwise its start is placed on (x, y).
    if (ZBGetBool(args, 3)) p->Draw(0, 0, true);
    else p->Draw(ZBGetFloat(args, 1), ZBGetFloat(args, 2), false);
}

}  // namespace

// The bodies read args without looking at argc, so each count here must cover the highest index
// its function reads: path_insert_point reads args[4] and is registered with 5.
void Path_RegisterBuiltins() {
    Function_Add("path_exists", F_PathExists, 1);
    Function_Add("path_get_name", F_PathGetName, 1);
    Function_Add("path_get_length", F_PathGetLength, 1);
    Function_Add("path_get_kind", F_PathGetKind, 1);
    Function_Add("path_get_closed", F_PathGetClosed, 1);
    Function_Add("path_get_precision", F_PathGetPrecision, 1);
    Function_Add("path_get_number", F_PathGetNumber, 1);
    Function_Add("path_get_point_x", F_PathGetPointX, 2);
    Function_Add("path_get_point_y", F_PathGetPointY, 2);
    Function_Add("path_get_point_speed", F_PathGetPointSpeed, 2);
    Function_Add("path_get_x", F_PathGetX, 2);
    Function_Add("path_get_y", F_PathGetY, 2);
    Function_Add("path_get_speed", F_PathGetSpeed, 2);
    Function_Add("path_set_kind", F_PathSetKind, 2);
    Function_Add("path_set_closed", F_PathSetClosed, 2);
    Function_Add("path_set_precision", F_PathSetPrecision, 2);
    Function_Add("path_add", F_PathAdd, 0);
    Function_Add("path_duplicate", F_PathDuplicate, 1);
    Function_Add("path_assign", F_PathAssign, 2);
    Function_Add("path_append", F_PathAppend, 2);
    Function_Add("path_delete", F_PathDelete, 1);
    Function_Add("path_add_point", F_PathAddPoint, 4);
    Function_Add("path_insert_point", F_PathInsertPoint, 5);
    Function_Add("path_change_point", F_PathChangePoint, 5);
    Function_Add("path_delete_point", F_PathDeletePoint, 2);
    Function_Add("path_clear_points", F_PathClearPoints, 1);
    Function_Add("path_reverse", F_PathReverse, 1);
    Function_Add("path_mirror", F_PathMirror, 1);
    Function_Add("path_flip", F_PathFlip, 1);
    Function_Add("path_rotate", F_PathRotate, 2);
    Function_Add("path_rescale", F_PathRescale, 3);
    Function_Add("path_shift", F_PathShift, 3);
}

// Kept apart from the other registrations, so start-up code has to call both to offer the full
// set.
void Path_RegisterDrawBuiltins() { Function_Add("draw_path", F_DrawPath, 4); }

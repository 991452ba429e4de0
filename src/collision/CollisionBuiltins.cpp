/*
 * Implements the script functions that test points, shapes and placed instances against instances
 * and tilemaps, and those that find, count or pick instances. ReadTargets splits a call's target
 * argument into instance and tilemap targets, and ReadShape turns the coordinates of a shape form
 * into a ShapeCall that knows which query to run for either kind. Single forms stop at the first
 * target that hits, while list forms gather the hits of every target, append them to the caller's
 * ds list and return how many there were. Collision_RegisterBuiltins binds the script names to
 * these functions.
 */
#include "collision/CollisionBuiltins.h"

#include <cmath>
#include <vector>

#include "collision/InstanceCollision.h"
#include "collision/Queries.h"
#include "collision/TilemapCollision.h"
#include "collision/Trees.h"
#include "core/ScriptObject.h"
#include "core/Sort.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// The shared helpers take this list after their own parameters, so each wrapper can forward the
// same five names unchanged. It expands to declarations, so calls have to spell the names out.
#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

// A miss is a reference to no instance rather than a plain number; most functions here store it in
// result first, so each early return already holds the right answer.
RValue NoInstance() { return RValue_MakeRef(REFTAG_INSTANCE, REF_INDEX_NO_INSTANCE); }
RValue InstanceRef(const CInstance* i) { return RValue_MakeRef(REFTAG_INSTANCE, i->id); }
// The kind field can hold bits outside the mask, so kinds are compared through this and not by
// reading v.kind directly.
uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
bool IsSelfInstance(const CInstance* self) { return Event_IsInstanceObject(self); }

// The collision space of the rectangle, line and point forms.
int32_t SpaceOf(CInstance* self, CInstance* other) {
    // self decides when it is an instance, then other; with neither, for example when the caller
    // is a plain struct, the space is 0.
    if (IsSelfInstance(self)) return Collision_Space(self);
    if (IsSelfInstance(other)) return Collision_Space(other);
    return 0;
}

// One target of a target value: an instance target (object, instance id,
// all) or a tilemap (its element id).
enum class TargetKind { Instance, Tilemap };
struct Target {
    TargetKind kind;
    // Its meaning follows kind: an object index, instance id or special target for Instance, a
    // layer element id for Tilemap. The two number ranges are unrelated, so never read it without
    // checking kind.
    int32_t value;
};

// Splits a target argument into its targets; raises the bad-handle message
// for a reference of another kind and reads it on as a number.
std::vector<Target> ReadTargets(const RValue* args, int index, const char* badHandle) {
    std::vector<Target> out;
    const RValue& v = args[index];
    // value and base[at] are the same argument: the tag checks need a pointer to it, while
    // ZBGetInt32 wants the array and the index, which also lets it name the right argument
    // position.
    auto one = [&](const RValue* value, const RValue* base, int at) {
        if (KindOf(*value) == VALUE_REF) {
            const uint32_t tag = Ref_Tag(value);
            if (tag == REFTAG_TILEMAP) {
                out.push_back({TargetKind::Tilemap, Ref_Index(value)});
                return;
            }
            // The message is skipped when badHandle is null. Instance and object references both
            // pass, since their index serves as an instance target just as a plain number does.
            if (tag != REFTAG_INSTANCE && tag != REFTAG_OBJECT && badHandle)
                Error_Raise("%s being called with handle that isn't a tilemap, instance or object %d\n", badHandle,
                            int(tag));
        }
        out.push_back({TargetKind::Instance, ZBGetInt32(base, at)});
    };
    // Only one level of array is opened. Element order is kept, and that matters: the single forms
    // return the first target that hits. An empty array yields no targets, so single forms report
    // no instance and list forms report 0.
    if (KindOf(v) == VALUE_ARRAY && v.arr) {
        for (int32_t i = 0; i < v.arr->length; ++i) {
            const RValue* e = &v.arr->values[i];
            if (KindOf(*e) == VALUE_REF && Ref_Tag(e) == REFTAG_TILEMAP)
                out.push_back({TargetKind::Tilemap, Ref_Index(e)});
            else out.push_back({TargetKind::Instance, ZBGetInt32(v.arr->values, i)});
        }
        return out;
    }
    one(&v, args, index);
    return out;
}

// Returns null after raising when the id names no list; callers test for that and leave with the
// result they set beforehand.
DsList* UserList(const RValue* args, int index) {
    DsList* list = g_DsLists.Get(ZBGetInt32(args, index));
    if (!list) Error_Raise("Data structure with index does not exist.");
    return list;
}

// One thing a list form met: an instance, or a tilemap (instance null).
struct Hit {
    CInstance* instance;
    // Set to -1 for an instance hit. Code tells the two apart by whether instance is null, not by
    // this value.
    int32_t tilemap;
};
using Hits = std::vector<Hit>;

// Each target has its own collector and nothing removes repeats, so an instance matched by two
// targets, say its object and its own id, is listed and counted twice.
void AddInstances(Hits* hits, const QueryCollector& found) {
    for (CInstance* i : found) hits->push_back({i, -1});
}

RValue HitValue(const Hit& h) {
    return h.instance ? InstanceRef(h.instance) : RValue_MakeRef(REFTAG_TILEMAP, h.tilemap);
}

// Where a hit lies for the ordered lists: an instance's position, a
// tilemap's own x and y (0, 0 when it cannot be found).
void HitPosition(const Hit& h, float* x, float* y) {
    *x = *y = 0;
    if (h.instance) {
        *x = h.instance->x, *y = h.instance->y;
        return;
    }
    // The element is looked up in the room that layer functions currently act on, and its kind is
    // checked before its tilemap part is read. Any failure leaves the 0, 0 set above.
    CRoom* room = Room_GetLayerTarget();
    const CLayerElement* e = room ? Room_FindElement(room, h.tilemap, nullptr) : nullptr;
    if (e && e->Kind() == LAYER_ELEMENT_TILEMAP) *x = e->tilemap.x, *y = e->tilemap.y;
}

// Appends the hits to the user's list, nearest to (px, py) first when ordered.
void AppendHits(DsList* list, const Hits& hits, bool ordered, float px, float py) {
    // Held until the function returns, so it covers the plain and the ordered path alike.
    DsLockGuard lock;
    if (!ordered) {
        for (const Hit& h : hits) {
            const RValue r = HitValue(h);
            list->Add(&r);
        }
        return;
    }
    // Each distance is worked out once, before sorting, so the comparison need not look a tilemap
    // up again. It stays squared because that gives the same order without a root: from (0, 0), a
    // hit at (3, 4) gets 25 and sorts before one at (6, 8) with 100.
    struct Keyed {
        Hit hit;
        float distance;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(hits.size());
    for (const Hit& h : hits) {
        float x, y;
        HitPosition(h, &x, &y);
        const float dx = x - px, dy = y - py;
        keyed.push_back({h, dx * dx + dy * dy});
    }
    Sort_InPlace(keyed.data(), int64_t(keyed.size()),
                 [](const Keyed& a, const Keyed& b) { return a.distance < b.distance; });
    for (const Keyed& k : keyed) {
        const RValue r = HitValue(k.hit);
        list->Add(&r);
    }
}

// The shape of a collision_* builtin and how its instance query runs.
enum class Shape { Point, Rectangle, Circle, Ellipse, Line };

// A shape call with its arguments already read. A circle or ellipse is held as the corners of its
// bounding box, and a point has both corners equal.
struct ShapeCall {
    Shape shape;
    float x1, y1, x2, y2;
    bool prec, notme;
    int32_t space;
    CInstance* self;

    // With a null collector the returned instance is the answer; with a collector the hits are
    // taken from it and the return value is ignored. Circles can share the ellipse query because
    // ReadShape has already made them a box. Only the rectangle and line queries take the
    // collision space.
    CInstance* Run(int32_t target, QueryCollector* c) const {
        switch (shape) {
        case Shape::Point: return Query_CollisionPoint(self, x1, y1, target, prec, notme, c);
        case Shape::Rectangle: return Query_CollisionRectangle(self, x1, y1, x2, y2, space, target, prec, notme, c);
        case Shape::Circle:
        case Shape::Ellipse: return Query_CollisionEllipse(self, x1, y1, x2, y2, target, prec, notme, c);
        case Shape::Line: return Query_CollisionLine(self, x1, y1, x2, y2, space, target, prec, notme, c);
        }
        return nullptr;
    }
    // The tilemap counterpart of Run: it answers yes or no for one element id. The point test
    // takes no precision flag.
    bool HitsTilemap(int32_t id) const {
        switch (shape) {
        case Shape::Point: return Tilemap_PointPlace(x1, y1, id);
        case Shape::Rectangle: return Tilemap_CollisionRect(x1, y1, x2, y2, id, prec);
        case Shape::Circle:
        case Shape::Ellipse: return Tilemap_CollisionEllipse(x1, y1, x2, y2, id, prec);
        case Shape::Line: return Tilemap_CollisionLine(x1, y1, x2, y2, id, prec);
        }
        return false;
    }
};

// Reads the shape's coordinates; *next is the index of the target argument.
ShapeCall ReadShape(Shape shape, CInstance* self, CInstance* other, const RValue* args, int* next) {
    // A self that is not an instance becomes null here, so the queries never receive a struct as
    // the calling instance.
    ShapeCall s{shape, 0, 0, 0, 0, false, false, 0, IsSelfInstance(self) ? self : nullptr};
    int at = 0;
    if (shape == Shape::Point) {
        s.x1 = s.x2 = ZBGetFloat(args, 0), s.y1 = s.y2 = ZBGetFloat(args, 1);
        at = 2;
    } else if (shape == Shape::Circle) {
        // The radius becomes a box: centre (100, 50) with radius 10 gives corners (90, 40) and
        // (110, 60).
        const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1), r = ZBGetFloat(args, 2);
        s.x1 = x - r, s.y1 = y - r, s.x2 = x + r, s.y2 = y + r;
        at = 3;
    } else {
        s.x1 = ZBGetFloat(args, 0), s.y1 = ZBGetFloat(args, 1), s.x2 = ZBGetFloat(args, 2), s.y2 = ZBGetFloat(args, 3);
        at = 4;
    }
    // The arguments after the coordinates keep one order in every shape form: target, prec, notme,
    // then for list forms the list and the ordered flag. For a rectangle the target is at 4, so
    // prec is 5, notme 6, the list 7 and ordered 8.
    s.prec = ZBGetBool(args, at + 1);
    // Without a calling instance there is nothing to leave out, so the flag stays false and its
    // argument is not read.
    s.notme = s.self && ZBGetBool(args, at + 2);
    s.space = SpaceOf(self, other);
    *next = at;
    return s;
}

// Tries the targets in the order given and returns the first hit, so with [tilemap, object] a
// touching tilemap wins over any instance. That order, not distance, decides between several hits.
void Single(Shape shape, const char* badHandle, BUILTIN_ARGS) {
    result = NoInstance();
    int at;
    const ShapeCall s = ReadShape(shape, self, other, args, &at);
    for (const Target& t : ReadTargets(args, at, badHandle)) {
        if (t.kind == TargetKind::Tilemap) {
            if (!s.HitsTilemap(t.value)) continue;
            result = RValue_MakeRef(REFTAG_TILEMAP, t.value);
            return;
        }
        if (CInstance* hit = s.Run(t.value, nullptr)) {
            result = InstanceRef(hit);
            return;
        }
    }
}

// px and py are the point that ordered hits are measured from. Forms whose origin is not among
// their arguments pass centre as true and have it worked out from the box instead.
void List(Shape shape, const char* badHandle, float px, float py, bool centre, BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    int at;
    const ShapeCall s = ReadShape(shape, self, other, args, &at);
    // The list is resolved before any query runs, so a bad id ends the call with 0 and no
    // collision work.
    DsList* list = UserList(args, at + 3);
    if (!list) return;
    const bool ordered = ZBGetBool(args, at + 4);
    Hits hits;
    for (const Target& t : ReadTargets(args, at, badHandle)) {
        if (t.kind == TargetKind::Tilemap) {
            if (s.HitsTilemap(t.value)) hits.push_back({nullptr, t.value});
            continue;
        }
        QueryCollector found;
        s.Run(t.value, &found);
        AddInstances(&hits, found);
    }
    // Has to wait until ReadShape has filled in the corners: (10, 20) and (30, 60) give the origin
    // (20, 40).
    if (centre) px = (s.x1 + s.x2) / 2, py = (s.y1 + s.y2) / 2;
    if (!hits.empty()) AppendHits(list, hits, ordered, px, py);
    // Counts this call's hits, not the list's size: entries already in the list stay and are not
    // included.
    result = RValue_MakeReal(double(hits.size()));
}

// Used in the bad-handle message where no function name is given: the circle and ellipse forms and
// Collision_PlaceCollision.
constexpr const char* kGeneric = "Collision test";

void F_CollisionPoint(BUILTIN_ARGS) { Single(Shape::Point, "collision_point", result, self, other, argc, args); }
void F_CollisionPointList(BUILTIN_ARGS) {
    List(Shape::Point, "collision_point_list", ZBGetFloat(args, 0), ZBGetFloat(args, 1), false, result, self, other,
         argc, args);
}
void F_CollisionRectangle(BUILTIN_ARGS) {
    Single(Shape::Rectangle, "collision_rectangle", result, self, other, argc, args);
}
void F_CollisionRectangleList(BUILTIN_ARGS) {
    List(Shape::Rectangle, "collision_rectangle_list", 0, 0, true, result, self, other, argc, args);
}
void F_CollisionCircle(BUILTIN_ARGS) { Single(Shape::Circle, kGeneric, result, self, other, argc, args); }
// The centre comes straight from the arguments, as the box no longer holds it directly.
void F_CollisionCircleList(BUILTIN_ARGS) {
    List(Shape::Circle, kGeneric, ZBGetFloat(args, 0), ZBGetFloat(args, 1), false, result, self, other, argc, args);
}
void F_CollisionEllipse(BUILTIN_ARGS) { Single(Shape::Ellipse, kGeneric, result, self, other, argc, args); }
void F_CollisionEllipseList(BUILTIN_ARGS) {
    List(Shape::Ellipse, kGeneric, 0, 0, true, result, self, other, argc, args);
}
void F_CollisionLine(BUILTIN_ARGS) { Single(Shape::Line, "collision_line", result, self, other, argc, args); }
// Ordered hits are measured from the line's first end, not from its middle.
void F_CollisionLineList(BUILTIN_ARGS) {
    List(Shape::Line, "collision_line_list", ZBGetFloat(args, 0), ZBGetFloat(args, 1), false, result, self, other, argc,
         args);
}

// ---- instance queries ---------------------------------------------------------------------

bool Counts(const CInstance* i) { return i && !i->IsDestroyed() && !i->IsDeactivated(); }

// Stricter than Counts alone: the instance must also carry the created flag, so one that
// instance_find returns may still not exist by this test.
bool Collision_InstanceExists(CInstance* self, CInstance* other, int32_t target) {
    InstanceIterator it;
    for (it.Begin(target, self, other); CInstance* i = it.Current(); it.Next())
        if (Counts(i) && (i->flags & INSTFLAG_CREATED)) return true;
    return false;
}

void F_InstanceFind(BUILTIN_ARGS) {
    result = NoInstance();
    const int32_t n = ZBGetInt32(args, 1);
    // Starts at -1 so that the first counting instance is number 0; n = 2 gives the third. Skipped
    // instances use up no number, and a negative n or one past the end leaves no instance.
    int32_t counter = -1;
    InstanceIterator it;
    for (it.Begin(ZBGetInt32(args, 0), self, other); CInstance* i = it.Current(); it.Next()) {
        if (!Counts(i)) continue;
        if (++counter == n) {
            result = InstanceRef(i);
            return;
        }
    }
}

void F_InstanceExists(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    const RValue& v = args[0];
    int32_t target;
    // Unsuitable values answer 0 without raising an error: undefined, arrays, and references that
    // are neither instance nor object. Other kinds fall to the default and are read as a number.
    switch (KindOf(v)) {
    case VALUE_OBJECT:
        // The object kind must be checked before the cast below, since a script object need not be
        // a CInstance.
        if (!v.obj || v.obj->m_objectKind != OBJECT_KIND_INSTANCE) return;
        target = static_cast<CInstance*>(v.obj)->id;
        break;
    case VALUE_REF:
        if (Ref_Tag(&v) != REFTAG_INSTANCE && Ref_Tag(&v) != REFTAG_OBJECT) return;
        target = Ref_Index(&v);
        break;
    case VALUE_UNDEFINED:
    case VALUE_ARRAY: return;
    default: target = ZBGetInt32(args, 0);
    }
    result = RValue_MakeReal(Collision_InstanceExists(self, other, target) ? 1 : 0);
}

void F_InstanceNumber(BUILTIN_ARGS) {
    const int32_t target = ZBGetInt32(args, 0);
    int32_t n;
    // The targets -1 and -2 stand for self and other and depend on the caller, so they are settled
    // here with a count of 0 or 1; Query_CountTarget receives only the target number.
    if (target == -1) n = IsSelfInstance(self) && Counts(self) ? 1 : 0;
    else if (target == -2) n = IsSelfInstance(other) && Counts(other) ? 1 : 0;
    else n = Query_CountTarget(target);
    result = RValue_MakeReal(n);
}

// Serves both the single and the list form, which share the coordinates, the space and the target
// at argument 2. Unlike the shape forms there is no notme flag, and the caller is not handed to
// the query.
void PositionQuery(bool list, BUILTIN_ARGS) {
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    const int32_t space = SpaceOf(self, other);
    const char* bad = list ? "instance_position_list" : "instance_position";
    if (!list) {
        result = NoInstance();
        for (const Target& t : ReadTargets(args, 2, bad)) {
            if (t.kind == TargetKind::Tilemap) {
                if (!Tilemap_PointPlace(x, y, t.value)) continue;
                result = RValue_MakeRef(REFTAG_TILEMAP, t.value);
                return;
            }
            if (CInstance* hit = Query_InstancePosition(x, y, space, t.value, nullptr)) {
                result = InstanceRef(hit);
                return;
            }
        }
        return;
    }
    result = RValue_MakeReal(0);
    DsList* dl = UserList(args, 3);
    if (!dl) return;
    Hits hits;
    for (const Target& t : ReadTargets(args, 2, bad)) {
        if (t.kind == TargetKind::Tilemap) {
            if (Tilemap_PointPlace(x, y, t.value)) hits.push_back({nullptr, t.value});
            continue;
        }
        QueryCollector found;
        Query_InstancePosition(x, y, space, t.value, &found);
        AddInstances(&hits, found);
    }
    if (!hits.empty()) AppendHits(dl, hits, ZBGetBool(args, 4), x, y);
    result = RValue_MakeReal(double(hits.size()));
}
void F_InstancePosition(BUILTIN_ARGS) { PositionQuery(false, result, self, other, argc, args); }
void F_InstancePositionList(BUILTIN_ARGS) { PositionQuery(true, result, self, other, argc, args); }

void F_InstancePlace(BUILTIN_ARGS) {
    result = NoInstance();
    // The target is passed as a pointer to its argument, which the callee reads as index 0 of an
    // array.
    const RValue r = Collision_PlaceCollision(self, ZBGetFloat(args, 0), ZBGetFloat(args, 1), &args[2]);
    // A miss comes back as the real -1, so only a reference may replace the no-instance result.
    if (KindOf(r) == VALUE_REF) result = r;
}

void F_InstancePlaceList(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    DsList* dl = UserList(args, 3);
    if (!dl) return;
    // The tests below are run with self, so a struct or other non-instance caller has to be turned
    // away first.
    if (!IsSelfInstance(self)) {
        Error_Raise("current self is not an instance");
        return;
    }
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    Hits hits;
    for (const Target& t : ReadTargets(args, 2, "instance_place_list")) {
        if (t.kind == TargetKind::Tilemap) {
            if (Tilemap_InstancePlace(self, x, y, t.value)) hits.push_back({nullptr, t.value});
            continue;
        }
        QueryCollector found;
        Collision_InstancePlace(self, x, y, t.value, &found);
        AddInstances(&hits, found);
    }
    // Ordering measures from the tested place (x, y), not from where self stands now.
    if (!hits.empty()) AppendHits(dl, hits, ZBGetBool(args, 4), x, y);
    result = RValue_MakeReal(double(hits.size()));
}

// Serves nearest and furthest with one scan. The calling instance is not left out, so an instance
// asking for the nearest of its own object can get itself.
void Extreme(bool nearest, BUILTIN_ARGS) {
    result = NoInstance();
    if (!g_CurrentRoom) return;
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    const int32_t target = ZBGetInt32(args, 2);
    // Nearest starts from the largest float and furthest from below zero, so that the first
    // candidate normally replaces it. With 0 as the start, a lone instance exactly at (x, y) would
    // have d = 0 and never count as furthest.
    float best = nearest ? 3.4028235e38f : -1.0f;
    CInstance* found = nullptr;
    auto consider = [&](CInstance* i) {
        if (!Counts(i)) return;
        const float dx = i->x - x, dy = i->y - y, d = dx * dx + dy * dy;
        // Both comparisons are strict, so on a tie the instance met first in the list is kept.
        if (nearest ? d < best : d > best) best = d, found = i;
    };
    // "All" walks the room's active list and an object index walks that object's instance list.
    // Instance ids and the other negative targets match neither branch and end with no instance.
    if (target == QUERY_TARGET_ALL) {
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) consider(i);
    } else if (target >= 0 && target < QUERY_FIRST_INSTANCE_ID) {
        if (CObject* o = Object_Find(target))
            for (InstanceListNode* n = o->allInstances.first; n; n = n->next) consider(n->instance);
    }
    if (found) result = InstanceRef(found);
}
void F_InstanceNearest(BUILTIN_ARGS) { Extreme(true, result, self, other, argc, args); }
void F_InstanceFurthest(BUILTIN_ARGS) { Extreme(false, result, self, other, argc, args); }

}  // namespace

// Reads one target value, which may be an array, and returns the first hit as an instance or
// tilemap reference. A miss is the real -1, not the no-instance reference, so callers must check
// the kind as F_InstancePlace does.
RValue Collision_PlaceCollision(CInstance* self, float x, float y, const RValue* target) {
    const RValue none = RValue_MakeReal(-1);
    if (!IsSelfInstance(self)) {
        Error_Raise("current self is not an instance");
        return none;
    }
    for (const Target& t : ReadTargets(target, 0, kGeneric)) {
        if (t.kind == TargetKind::Tilemap) {
            if (Tilemap_InstancePlace(self, x, y, t.value)) return RValue_MakeRef(REFTAG_TILEMAP, t.value);
            continue;
        }
        if (CInstance* hit = Collision_InstancePlace(self, x, y, t.value, nullptr)) return InstanceRef(hit);
    }
    return none;
}

// For the shape forms the number equals the arguments read: coordinates plus target, prec and
// notme, and two more for a list. A circle has 3 + 3 = 6, and its list form 8. Changing the layout
// in ReadShape means changing these too.
void Collision_RegisterBuiltins() {
    Function_Add("collision_point", F_CollisionPoint, 5);
    Function_Add("collision_point_list", F_CollisionPointList, 7);
    Function_Add("collision_rectangle", F_CollisionRectangle, 7);
    Function_Add("collision_rectangle_list", F_CollisionRectangleList, 9);
    Function_Add("collision_circle", F_CollisionCircle, 6);
    Function_Add("collision_circle_list", F_CollisionCircleList, 8);
    Function_Add("collision_ellipse", F_CollisionEllipse, 7);
    Function_Add("collision_ellipse_list", F_CollisionEllipseList, 9);
    Function_Add("collision_line", F_CollisionLine, 7);
    Function_Add("collision_line_list", F_CollisionLineList, 9);
    Function_Add("instance_find", F_InstanceFind, 2);
    Function_Add("instance_exists", F_InstanceExists, 1);
    Function_Add("instance_number", F_InstanceNumber, 1);
    Function_Add("instance_position", F_InstancePosition, 3);
    Function_Add("instance_position_list", F_InstancePositionList, 4);
    Function_Add("instance_nearest", F_InstanceNearest, 3);
    Function_Add("instance_furthest", F_InstanceFurthest, 3);
    Function_Add("instance_place", F_InstancePlace, 3);
    Function_Add("instance_place_list", F_InstancePlaceList, 5);
}

/*
 * Finds the live instances of a target that meet a point, rectangle, ellipse or line, and answers
 * whether the calling instance would meet something at another place. A query fills a QueryState,
 * and either a tree search or a direct walk then feeds candidates to Filter, which does the exact
 * test. CollisionTree_PrepareTarget chooses between the two ways and puts the target's instances
 * into the trees, so it has to run before a tree is searched for that target. The placement
 * queries move self to the trial place, search, and put it back; the bounce code is built on them.
 */
#include "collision/Queries.h"

#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "collision/RTree.h"
#include "collision/Trees.h"
#include "gamedata/Objects.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

// Query state of the running tree search (queries never nest).
struct QueryState {
    CInstance* self = nullptr;
    int32_t target = 0;
    bool notme = false;
    // With a collector every hit is appended and the search runs on; result then stays null, so
    // callers read the collector instead.
    QueryCollector* collector = nullptr;
    CInstance* result = nullptr;
    bool (*test)(CInstance* candidate, QueryState* q) = nullptr;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool prec = false;
};

bool Counts(const CInstance* i) { return !i->IsDestroyed() && !i->IsDeactivated(); }

// Serves both the tree searches and the direct walks. True means go on and false means stop, which
// happens only at the first hit without a collector. The cheap checks come before the shape test.
bool Filter(CInstance* o, void* context) {
    QueryState* q = static_cast<QueryState*>(context);
    if (!Counts(o) || !Query_Matches(o, q->target)) return true;
    if (q->notme && o == q->self) return true;
    if (!q->test(o, q)) return true;
    if (q->collector) {
        q->collector->push_back(o);
        return true;
    }
    q->result = o;
    return false;
}

// The flag guards against storing an instance twice. It is set only when the tree accepts the
// rect: a NaN or infinite side is refused, and the instance stays unflagged.
void InsertTracked(CInstance* inst, bool needSprite) {
    if (!Counts(inst) || (inst->flags & INSTFLAG_IN_TREE)) return;
    if (needSprite && !Collision_MaskSprite(inst)) return;
    if (inst->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(inst, false);
    CRTree* tree = SpatialTree_Get(Collision_Space(inst));
    // The sides are put in order because the tree's overlap test and areas expect min <= max.
    const RTreeRect r{std::min(inst->bbox_left, inst->bbox_right), std::min(inst->bbox_top, inst->bbox_bottom),
                      std::max(inst->bbox_left, inst->bbox_right), std::max(inst->bbox_top, inst->bbox_bottom)};
    if (tree->Insert({r, nullptr, inst}, 0)) inst->flags |= INSTFLAG_IN_TREE;
}

// Visits the candidates of a direct walk in order; stops when visit says so.
template <typename F>
void WalkTarget(int32_t target, F&& visit) {
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    if (target == QUERY_TARGET_ALL) {
        for (CInstance* i = room->active.head; i; i = i->room_list_next)
            if (!visit(i)) return;
    } else if (target >= QUERY_FIRST_INSTANCE_ID) {
        // An id names one instance at most, so what visit returns does not matter here.
        if (CInstance* i = Instance_Find(target)) visit(i);
    } else if (CObject* o = target >= 0 ? Object_Find(target) : nullptr) {
        // The next link is read after visit returns, so a visit must not unlink the node it is
        // given.
        for (InstanceListNode* n = o->allInstances.first; n; n = n->next)
            if (!visit(n->instance)) return;
    }
}

// The direct walk with the filter of the tree searches (space < 0: any space).
CInstance* Walk(QueryState& q, int32_t space) {
    // An instance of another space returns true, which skips it without ending the walk.
    WalkTarget(q.target, [&](CInstance* i) {
        if (space >= 0 && Collision_Space(i) != space) return true;
        return Filter(i, &q);
    });
    return q.collector ? nullptr : q.result;
}

// The flush comes first because the search reads the rects stored in the tree, not the boxes held
// by the instances. The corners may come in either order.
CInstance* TreeRect(QueryState& q, int32_t space, float x1, float y1, float x2, float y2) {
    SpatialTree_FlushDirty();
    const float lo[2] = {std::min(x1, x2), std::min(y1, y2)}, hi[2] = {std::max(x1, x2), std::max(y1, y2)};
    SpatialTree_Get(space)->Search(lo, hi, Filter, &q);
    return q.collector ? nullptr : q.result;
}

bool TestPoint(CInstance* c, QueryState* q) { return Collision_Point(c, q->x1, q->y1, q->prec); }
bool TestRect(CInstance* c, QueryState* q) { return Collision_Rectangle(c, q->x1, q->y1, q->x2, q->y2, q->prec); }
bool TestEllipse(CInstance* c, QueryState* q) { return Collision_Ellipse(c, q->x1, q->y1, q->x2, q->y2, q->prec); }
bool TestLine(CInstance* c, QueryState* q) { return Collision_Line(c, q->x1, q->y1, q->x2, q->y2, q->prec); }
bool TestPlace(CInstance* c, QueryState* q) { return Collision_Instances(c, q->self, false); }
// For the direct walk of Collision_InstancePlace, which moves self without computing its box; the
// tree path computes the box itself and uses TestPlace.
bool TestPlaceRefresh(CInstance* c, QueryState* q) { return Collision_Instances(c, q->self, true); }

bool IsInstance(const CInstance* self) { return Event_IsInstanceObject(self); }

void MoveTo(CInstance* self, float x, float y) { self->SetPosition(x, y); }

}  // namespace

// Targets from 0 to 99999 are object indices and match descendants too; from 100000 on they are
// instance ids. QUERY_TARGET_ALL is -3, so it must be tested before the other negative values are
// turned down.
bool Query_Matches(const CInstance* i, int32_t target) {
    if (target == QUERY_TARGET_ALL) return true;
    if (target >= QUERY_FIRST_INSTANCE_ID) return i->id == target;
    if (target < 0) return false;
    return i->object && Object_IsOrDescendsFrom(i->object, target);
}

// When object is given it receives the object found, even if the answer is then -1 for having no
// instances or 2 for a direct walk; for the other kinds of target it is null.
int32_t CollisionTree_PrepareTarget(int32_t target, CObject** object) {
    if (object) *object = nullptr;
    if (target >= QUERY_FIRST_INSTANCE_ID) return 2;
    if (target == QUERY_TARGET_ALL) {
        if (g_AllTracked) return 1;
        g_AllTracked = true;
        if (ObjectTable_Exists())
            ObjectTable_ForEach([](CObject* o) {
                // Objects with either flag are passed over. Each remaining one adds only its own
                // instances, since the loop reaches its descendants as objects of their own.
                if (o->flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) return;
                o->flags |= OBJTYPEFLAG_IN_TREES;
                for (InstanceListNode* n = o->ownInstances.first; n; n = n->next) InsertTracked(n->instance, true);
            });
        return 1;
    }
    CObject* o = target >= 0 ? Object_Find(target) : nullptr;
    if (!o) return -1;
    if (object) *object = o;
    const int32_t count = o->allInstances.count;
    if (count == 0) return -1;
    // Fewer instances than the root's level in either tree makes a walk cheaper than a descent: 2
    // instances against a root at level 3 are walked. With both roots still leaves (level 0) this
    // does not apply.
    if (count < SpatialTree_Get(0)->Root()->level || count < SpatialTree_Get(1)->Root()->level) return 2;
    if ((o->flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) || g_AllTracked) return 1;
    o->MarkWithChildren();
    // Unlike the pass for all objects, this one also enters instances without a mask sprite. Those
    // already in a tree are skipped by InsertTracked.
    for (InstanceListNode* n = o->allInstances.first; n; n = n->next) InsertTracked(n->instance, false);
    return 1;
}

// Walks directly in any space and uses no tree, so no target has to be prepared; the ellipse query
// does the same.
CInstance* Query_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool prec, bool notme,
                                QueryCollector* collector) {
    QueryState q{self, target, notme, collector, nullptr, TestPoint, x, y, x, y, prec};
    return Walk(q, -1);
}

CInstance* Query_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool prec,
                                  bool notme, QueryCollector* collector) {
    QueryState q{self, target, notme, collector, nullptr, TestEllipse, x1, y1, x2, y2, prec};
    return Walk(q, -1);
}

CInstance* Query_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t space,
                                    int32_t target, bool prec, bool notme, QueryCollector* collector) {
    if (!g_CurrentRoom) return nullptr;
    const int32_t how = CollisionTree_PrepareTarget(target, nullptr);
    if (how < 0) return nullptr;
    QueryState q{self, target, notme, collector, nullptr, TestRect, x1, y1, x2, y2, prec};
    if (how == 1) return TreeRect(q, space, x1, y1, x2, y2);
    // Self is the only instance that could match and notme rules it out. An id target gets 2 from
    // the preparation, so the check is needed only on this path.
    if (notme && self && target == self->id) return nullptr;
    return Walk(q, space);
}

CInstance* Query_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target,
                               bool prec, bool notme, QueryCollector* collector) {
    if (!g_CurrentRoom) return nullptr;
    const int32_t how = CollisionTree_PrepareTarget(target, nullptr);
    if (how < 0) return nullptr;
    QueryState q{self, target, notme, collector, nullptr, TestLine, x1, y1, x2, y2, prec};
    if (how == 2) {
        if (notme && self && target == self->id) return nullptr;
        return Walk(q, space);
    }
    SpatialTree_FlushDirty();
    // The tree wants the left end first, with a width of 0 or more: (10, 0) to (4, 6) becomes
    // start (4, 6) with dx 6 and dy -6. The exact test still gets the ends as given.
    const RTreeLine line = x2 > x1 ? RTreeLine{x1, y1, x2 - x1, y2 - y1} : RTreeLine{x2, y2, x1 - x2, y1 - y2};
    SpatialTree_Get(space)->SearchLine(line, Filter, &q);
    return collector ? nullptr : q.result;
}

CInstance* Query_InstancePosition(float x, float y, int32_t space, int32_t target, QueryCollector* collector) {
    QueryState q{nullptr, target, false, collector, nullptr, TestPoint, x, y, x, y, true};
    return Walk(q, space);
}

int32_t Query_CountTarget(int32_t target) {
    int32_t n = 0;
    if (!g_CurrentRoom) return 0;
    WalkTarget(target, [&](CInstance* i) {
        // An instance flagged INSTFLAG_OBJECT_CHANGE is left out of the count.
        if (Counts(i) && !(i->flags & INSTFLAG_OBJECT_CHANGE)) ++n;
        return true;
    });
    return n;
}

CInstance* Collision_InstancePlace(CInstance* self, float x, float y, int32_t target, QueryCollector* collector) {
    if (!g_CurrentRoom) return nullptr;
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return nullptr;
    }
    const int32_t how = CollisionTree_PrepareTarget(target, nullptr);
    if (how < 0) return nullptr;
    const int32_t space = Collision_Space(self);
    const float kx = self->x, ky = self->y;
    // notme is set because self may itself belong to the target and would otherwise be met.
    QueryState q{self, target, true, collector, nullptr, TestPlace, 0, 0, 0, 0, false};
    CInstance* found;
    if (how == 1) {
        SpatialTree_FlushDirty();
        // Self's box is brought up to date before the move, so that the four sides kept below
        // belong to its real place.
        if (self->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(self, true);
        const float kept[4] = {self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom};
        MoveTo(self, x, y);
        if (self->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(self, false);
        found = TreeRect(q, space, self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom);
        MoveTo(self, kx, ky);
        // MoveTo takes only a position, so the saved sides are written back separately.
        self->bbox_left = kept[0], self->bbox_top = kept[1], self->bbox_right = kept[2], self->bbox_bottom = kept[3];
    } else {
        MoveTo(self, x, y);
        q.test = TestPlaceRefresh;
        found = Walk(q, space);
        MoveTo(self, kx, ky);
    }
    return found;
}

namespace {

// True when nothing is met at (x, y). The flush is done before the move, while self still stands
// at its real place.
bool PlaceTest(CInstance* self, float x, float y, bool solidOnly) {
    const float kx = self->x, ky = self->y;
    SpatialTree_FlushDirty();
    MoveTo(self, x, y);
    if (self->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(self, true);
    // The search takes a plain function pointer, so the lambda cannot capture and its state
    // travels through the context pointer.
    struct Ctx {
        CInstance* self;
        bool solidOnly;
        bool met;
    } ctx{self, solidOnly, false};
    const float lo[2] = {std::min(self->bbox_left, self->bbox_right), std::min(self->bbox_top, self->bbox_bottom)};
    const float hi[2] = {std::max(self->bbox_left, self->bbox_right), std::max(self->bbox_top, self->bbox_bottom)};
    SpatialTree_Get(Collision_Space(self))
        ->Search(
            lo, hi,
            [](CInstance* o, void* c) {
                Ctx* k = static_cast<Ctx*>(c);
                if (!Counts(o) || o->id == k->self->id) return true;
                if (k->solidOnly && !(o->flags & INSTFLAG_SOLID)) return true;
                if (!Collision_Instances(o, k->self, false)) return true;
                k->met = true;
                return false;
            },
            &ctx);
    MoveTo(self, kx, ky);
    return !ctx.met;
}

}  // namespace

bool Collision_PlaceEmpty(CInstance* self, float x, float y) {
    if (!g_CurrentRoom) return true;
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return true;
    }
    // Enters the instances of the objects not tracked yet, since any instance can block here, not
    // only a solid one.
    CollisionTree_PrepareTarget(QUERY_TARGET_ALL, nullptr);
    return PlaceTest(self, x, y, false);
}

// Prepares no target, so the answer comes from what the trees already hold.
bool Collision_PlaceFree(CInstance* self, float x, float y) {
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return true;
    }
    return PlaceTest(self, x, y, true);
}

void Collision_MoveSnap(CInstance* self, float hsnap, float vsnap) {
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return;
    }
    // With the default rounding mode a half goes to the even multiple: for a snap of 16, x = 24
    // (1.5 steps) and x = 40 (2.5 steps) both give 32.
    const float x = hsnap > 0 ? float(std::nearbyint(self->x / hsnap)) * hsnap : self->x;
    const float y = vsnap > 0 ? float(std::nearbyint(self->y / vsnap)) * vsnap : self->y;
    self->SetPosition(x, y);
}

namespace {

// Negates a speed that is not 0, then direction and speed follow.
void Reverse(CInstance* self, float* speed) {
    if (*speed == 0) return;
    *speed = -*speed;
    self->UpdateDirectionFromSpeeds();
}

}  // namespace

void Collision_MoveBounce(CInstance* self, bool advanced, bool all) {
    if (!IsInstance(self)) {
        Error_Raise("current self is not an instance");
        return;
    }
    auto freeAt = [&](float px, float py) {
        return all ? Collision_PlaceEmpty(self, px, py) : Collision_PlaceFree(self, px, py);
    };
    bool failed = false;
    // When self already meets something it goes back to its previous place, and the probes below
    // start from there.
    if (!freeAt(self->x, self->y)) {
        self->SetPosition(self->xprevious, self->yprevious);
        failed = true;
    }
    const float x0 = self->x, y0 = self->y;
    if (advanced) {
        constexpr float kDegToRad = 3.1415927f / 180.0f;
        // The direction is rounded to a multiple of 10 (47 becomes 50); one loop then turns down
        // from it and the other up, in steps of 10 degrees, until a step of length speed is free.
        const float d = float(std::nearbyint(self->direction / 10)) * 10;
        auto freeToward = [&](float angle) {
            const float a = angle * kDegToRad;
            // y grows downwards, so the sine is subtracted.
            return freeAt(x0 + std::cos(a) * self->speed, y0 - std::sin(a) * self->speed);
        };
        float a = d - 350;
        for (int k = 1; k <= 35; ++k) {
            if (freeToward(d - 10.0f * float(k))) {
                a = d - 10.0f * float(k);
                break;
            }
            failed = true;
        }
        float b = d + 350;
        for (int k = 1; k <= 35; ++k) {
            if (freeToward(d + 10.0f * float(k))) {
                // The first probe on each side was free and self was not blocked at the start:
                // there is nothing to bounce off.
                if (!failed) return;
                b = d + 10.0f * float(k);
                break;
            }
            failed = true;
        }
        // Mirrors the direction about the surface between the two free angles. Moving at d = 40
        // into a wall on the right gives a = -90 and b = 90, so 90 - 90 + 180 - 40 = 140. fmod
        // keeps the sign, hence the correction below.
        float direction = std::fmod(b + a + 180 - d, 360.0f);
        if (direction < 0) direction += 360;
        self->direction = direction;
        self->UpdateSpeedsFromDirection();
        return;
    }
    const bool h = freeAt(x0 + self->hspeed, y0);
    const bool v = freeAt(x0, y0 + self->vspeed);
    if (h && v) {
        // Each axis is free alone but the diagonal step is not, as at an outer corner, so both
        // speeds turn round.
        if (freeAt(x0 + self->hspeed, y0 + self->vspeed)) return;
        Reverse(self, &self->hspeed);
        Reverse(self, &self->vspeed);
    } else if (h) {
        Reverse(self, &self->vspeed);
    } else if (v) {
        Reverse(self, &self->hspeed);
    } else {
        Reverse(self, &self->hspeed);
        Reverse(self, &self->vspeed);
    }
}

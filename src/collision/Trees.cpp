#include "collision/Trees.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "collision/RTree.h"
#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"

struct CollisionInstanceList {
    CollisionListLink head;
    CollisionListLink CInstance::*member;

    explicit CollisionInstanceList(CollisionListLink CInstance::*m) : member(m) { head.next = head.prev = &head; }

    CollisionListLink& LinkOf(CInstance* inst) { return inst->*member; }
    bool Contains(const CInstance* inst) const { return (inst->*member).list == this; }
    // Unlinks from whichever list of this link the instance is on.
    void Unlink(CInstance* inst) {
        CollisionListLink& l = LinkOf(inst);
        if (!l.list) return;
        l.prev->next = l.next;
        l.next->prev = l.prev;
        l.next = l.prev = nullptr;
        l.list = nullptr;
    }
    void PushFront(CInstance* inst) {
        Unlink(inst);
        CollisionListLink& l = LinkOf(inst);
        l.instance = inst;
        l.list = this;
        l.prev = &head;
        l.next = head.next;
        head.next->prev = &l;
        head.next = &l;
    }
    CInstance* First() const { return head.next == &head ? nullptr : head.next->instance; }
    void Clear() {
        while (CInstance* i = First()) Unlink(i);
    }
};

CollisionInstanceList g_DirtyList(&CInstance::tree_dirty_link);
CollisionInstanceList g_CandidateList(&CInstance::collision_candidate_link);
bool g_AllTracked = false;
int32_t g_CollisionPassCounter = 0;

namespace {

// Candidates kept for the next pass (precise, animated masks).
CollisionInstanceList g_KeepList(&CInstance::collision_candidate_link);

struct PairArray {
    CollisionPair* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    void Push(const CollisionPair& p) {
        if (count == capacity) {
            const int32_t grown = capacity == 0 ? 64 : capacity * 2;
            auto* bigger = static_cast<CollisionPair*>(std::realloc(items, sizeof(CollisionPair) * size_t(grown)));
            if (!bigger) std::abort();
            items = bigger;
            capacity = grown;
        }
        items[count++] = p;
    }
};
PairArray g_Pairs;

// The hits of a batch of candidates of the pass (kept between frames).
constexpr int32_t kPassBatch = 32;
std::vector<CInstance*> g_BatchHits[kPassBatch];
// How far ahead the dispatch fetches the instances of a pair.
constexpr int32_t kPairsAhead = 4;

uint32_t ObjectFlags(const CInstance* inst) { return inst->object ? inst->object->flags : 0; }

RTreeRect RectOf(const CollisionBox& b) {
    return {std::min(b.left, b.right), std::min(b.top, b.bottom), std::max(b.left, b.right), std::max(b.top, b.bottom)};
}
RTreeRect RectOf(const CInstance* i) {
    return RectOf(CollisionBox{i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom});
}

void RemoveStored(CInstance* inst, const RTreeRect& rect) {
    CRTree* tree = SpatialTree_Get(Collision_Space(inst));
    if (tree->Remove(rect, inst)) tree->Remove(CRTree::Cover(tree->Root()), inst);
}

void MoveTo(CInstance* inst, float x, float y) {
    if (inst->x == x && inst->y == y) return;
    inst->x = x;
    inst->y = y;
    inst->flags |= INSTFLAG_BBOX_DIRTY;
    Collision_MarkTreeDirty(inst);
}

void MoveBack(CInstance* inst) {
    MoveTo(inst, inst->xprevious, inst->yprevious);
    if (inst->path_state) inst->path_state->path_position = inst->path_state->path_positionprevious;
}

bool HasCollisionEvent(const CInstance* with, const CInstance* other) {
    ObjectEventInfo info;
    return with->object && Object_EventInfo(with->object, EV_COLLISION, other->object_index, &info);
}

// Whether a pair of objects has a collision event either way; the event
// maps cannot change while the trees are searched, and most hits repeat the
// pair of objects just looked up.
struct EventPairMemo {
    const CObject* with = nullptr;
    const CObject* other = nullptr;
    int32_t withIndex = -1, otherIndex = -1;
    bool result = false;

    bool Has(const CInstance* c, const CInstance* o) {
        if (c->object != with || o->object != other || c->object_index != withIndex || o->object_index != otherIndex) {
            with = c->object, other = o->object, withIndex = c->object_index, otherIndex = o->object_index;
            result = HasCollisionEvent(c, o) || HasCollisionEvent(o, c);
        }
        return result;
    }
};

struct PassSearch {
    CInstance* candidate;
    EventPairMemo* events;
};

void PerformPair(const CollisionPair& pair, EventDispatchSeries& events);

bool VisitPairCandidate(CInstance* other, void* context) {
    auto* search = static_cast<PassSearch*>(context);
    CInstance* c = search->candidate;
    if (other == c || other->collision_stamp == g_CollisionPassCounter) return true;
    if (other->IsDestroyed() || other->IsDeactivated()) return true;
    if (!search->events->Has(c, other)) return true;
    g_Pairs.Push({c, other});
    return true;
}

}  // namespace

int32_t Collision_Space(const CInstance* inst) {
    if (inst->flags & INSTFLAG_SPACE2) return 2;
    return (inst->flags & INSTFLAG_UI_LAYER) ? 1 : 0;
}

bool Collision_BelongsInTree(const CInstance* inst) {
    if (!Collision_MaskSprite(inst)) return false;
    return g_AllTracked || (ObjectFlags(inst) & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) ||
           (inst->flags & INSTFLAG_SOLID);
}

bool Collision_IsDirty(const CInstance* inst) { return g_DirtyList.Contains(inst); }
bool Collision_IsCandidate(const CInstance* inst) { return g_CandidateList.Contains(inst); }

void Collision_MarkTreeDirty(CInstance* inst) {
    if (!inst->object) return;
    if (!(ObjectFlags(inst) & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) && !(inst->flags & INSTFLAG_SOLID))
        return;
    g_DirtyList.PushFront(inst);
    Collision_MarkCandidate(inst);
}

void Collision_MarkCandidate(CInstance* inst) {
    if (!(ObjectFlags(inst) & OBJTYPEFLAG_COLLISION)) return;
    g_KeepList.Unlink(inst);
    g_CandidateList.PushFront(inst);
}

void Collision_UpdateTreeBox(CInstance* inst, const CollisionBox& previous) {
    if (!inst->object) return;
    if ((inst->IsDestroyed() || inst->IsDeactivated()) && !(inst->flags & INSTFLAG_IN_TREE)) return;
    CRTree* tree = SpatialTree_Get(Collision_Space(inst));
    if (tree->searching) return;
    if (!Collision_BelongsInTree(inst)) return;
    if (inst->flags & INSTFLAG_IN_TREE) {
        RemoveStored(inst, RectOf(previous));
        inst->flags &= ~INSTFLAG_IN_TREE;
    }
    if (tree->Insert({RectOf(inst), nullptr, inst}, 0)) inst->flags |= INSTFLAG_IN_TREE;
}

void Collision_RemoveFromTree(CInstance* inst) {
    if (inst->flags & INSTFLAG_IN_TREE) {
        RemoveStored(inst, RectOf(inst));
        inst->flags &= ~INSTFLAG_IN_TREE;
    }
    g_DirtyList.Unlink(inst);
    g_CandidateList.Unlink(inst);
    g_KeepList.Unlink(inst);
}

void SpatialTree_FlushDirty() {
    while (CInstance* inst = g_DirtyList.First()) {
        // The instances lie all over memory, and so do their leaves: the one
        // after next is fetched with its slot in the leaf index, and the
        // next one's leaf is fetched (what the visits do does not depend on
        // it).
        if (CollisionListLink* next = inst->tree_dirty_link.next; next != &g_DirtyList.head) {
            CInstance* following = next->instance;
            const CRTree* tree = SpatialTree_Get(Collision_Space(following));
            tree->FetchLeaf(following);
            if (CollisionListLink* after = next->next; after != &g_DirtyList.head) {
                __builtin_prefetch(after->instance);
                tree->FetchIndexSlot(after->instance);
            }
        }
        g_DirtyList.Unlink(inst);
        if (!inst->IsDestroyed() && !inst->IsDeactivated()) Collision_ComputeBoundingBox(inst, true);
    }
}

void SpatialTree_Reset(bool forgetTracked) {
    SpatialTree_Recreate();
    if (forgetTracked && ObjectTable_Exists())
        ObjectTable_ForEach([](CObject* object) { object->flags &= ~OBJTYPEFLAG_IN_TREES; });
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    for (CInstance* inst = room->active.head; inst; inst = inst->room_list_next) {
        inst->flags &= ~INSTFLAG_IN_TREE;
        inst->flags |= INSTFLAG_BBOX_DIRTY;
        Collision_MarkTreeDirty(inst);
        if (!inst->IsDestroyed() && !inst->IsDeactivated()) Collision_ComputeBoundingBox(inst, true);
    }
    for (CInstance* inst = room->inactive.head; inst; inst = inst->room_list_next) inst->flags &= ~INSTFLAG_IN_TREE;
}

void SpatialTree_ClearAll() {
    SpatialTree_Recreate();
    g_DirtyList.Clear();
    g_CandidateList.Clear();
    g_KeepList.Clear();
}

void Collision_ProcessEvents() {
    g_Pairs.count = 0;
    SpatialTree_FlushDirty();
    EventPairMemo memo;
    // The candidates go in batches of one tree, searched together; their
    // hits are then visited in list order as if each had been searched
    // alone (nothing the visits do changes the tree or the flags read).
    CInstance* batch[kPassBatch];
    RTreeRect boxes[kPassBatch];
    for (;;) {
        CRTree* tree = nullptr;
        int32_t n = 0;
        while (n < kPassBatch) {
            CInstance* c = g_CandidateList.First();
            if (!c) break;
            // Candidates lie all over memory: the one after next is fetched
            // while this one is read.
            if (CollisionListLink* next = c->collision_candidate_link.next; next != &g_CandidateList.head)
                __builtin_prefetch(next->next);
            if (c->IsDestroyed() || c->IsDeactivated()) {
                g_CandidateList.Unlink(c);
                continue;
            }
            CRTree* own = SpatialTree_Get(Collision_Space(c));
            if (n > 0 && own != tree) break;
            g_CandidateList.Unlink(c);
            tree = own;
            batch[n] = c;
            boxes[n++] = RectOf(c);
        }
        if (n == 0) break;
        tree->SearchEach(boxes, n, g_BatchHits);
        // A visit reads each hit's flags, object and stamp: the next
        // candidate's hits are fetched while this one's are visited.
        auto fetchHits = [](const std::vector<CInstance*>& hits) {
            for (CInstance* other : hits) {
                __builtin_prefetch(&other->flags);
                __builtin_prefetch(&other->object);
                __builtin_prefetch(&other->collision_stamp);
            }
        };
        fetchHits(g_BatchHits[0]);
        for (int32_t k = 0; k < n; ++k) {
            if (k + 1 < n) fetchHits(g_BatchHits[k + 1]);
            CInstance* c = batch[k];
            PassSearch search{c, &memo};
            for (CInstance* other : g_BatchHits[k]) VisitPairCandidate(other, &search);
            if (c->flags & INSTFLAG_PRECISE) {
                const CSprite* sp = Collision_MaskSprite(c);
                if (sp && sp->m_numFrames > 1) g_KeepList.PushFront(c);
            }
            c->collision_stamp = g_CollisionPassCounter;
        }
    }
    ++g_CollisionPassCounter;
    g_CandidateList.Clear();
    while (CInstance* k = g_KeepList.First()) g_CandidateList.PushFront(k);
    // The events go out as one series of dispatches (left around anything
    // else that may dispatch).
    EventDispatchSeries events;
    for (int32_t i = 0; i < g_Pairs.count; ++i) {
        // What the pair's test reads of both instances, a few pairs ahead.
        if (i + kPairsAhead < g_Pairs.count) {
            const CollisionPair& ahead = g_Pairs.items[i + kPairsAhead];
            for (const CInstance* inst : {ahead.candidate, ahead.other}) {
                __builtin_prefetch(&inst->flags);
                __builtin_prefetch(&inst->bbox_left);
                __builtin_prefetch(&inst->mask_index);
            }
        }
        PerformPair(g_Pairs.items[i], events);
    }
}

void Collision_PerformPair(const CollisionPair& pair) {
    EventDispatchSeries events;
    PerformPair(pair, events);
}

namespace {

void PerformPair(const CollisionPair& pair, EventDispatchSeries& events) {
    CInstance* a = pair.candidate;
    CInstance* b = pair.other;
    if (!Collision_Instances(a, b, false) || a->IsDeactivated() || b->IsDeactivated()) return;
    Collision_MarkCandidate(b);
    if ((a->flags & INSTFLAG_SOLID) || (b->flags & INSTFLAG_SOLID)) {
        MoveBack(a);
        MoveBack(b);
    }
    events.Perform(a, b, EV_COLLISION, b->object_index);
    events.Perform(b, a, EV_COLLISION, a->object_index);
    if (!g_IntegerCollisionBoxes || !((a->flags & INSTFLAG_SOLID) || (b->flags & INSTFLAG_SOLID))) return;
    // Following a path may dispatch its end event.
    events.Leave();
    if (a->path_state) a->FollowPath();
    if (b->path_state) b->FollowPath();
    MoveTo(a, a->x + a->hspeed, a->y + a->vspeed);
    MoveTo(b, b->x + b->hspeed, b->y + b->vspeed);
    // The boxes as they stand: the re-advance does not recompute them.
    if (Collision_Instances(a, b, false)) {
        MoveBack(a);
        MoveBack(b);
    }
}

}  // namespace

int32_t Collision_PairCount() { return g_Pairs.count; }
const CollisionPair* Collision_Pairs() { return g_Pairs.items; }

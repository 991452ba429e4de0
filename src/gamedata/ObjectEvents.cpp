// Parent links, event inheritance, collision-event spreading, the
// per-event object lists and the collision pairs.
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "platform/Timing.h"
#include "vm/VMServices.h"

// The number of valid indices in the list of the same type and subtype; the list itself holds only
// the array and its capacity.
int32_t g_ObjectEventCount[EVENT_KIND_COUNT][OBJECT_EVENT_SUBTYPES];
ObjectEventList g_ObjectEventLists[EVENT_KIND_COUNT][OBJECT_EVENT_SUBTYPES];
// Unordered pairs of object indices, the higher one in the upper 32 bits (see CreateColPairs).
std::unordered_set<uint64_t> g_CollisionPairSet;

namespace {

// A parent index counts only when it lies below the instance ids and names a loaded type.
bool LinkableParent(int32_t p) { return p >= 0 && p < INSTANCE_ID_BASE && Object_Find(p) != nullptr; }

// Finds parent cycles and removes the link that closes each one, so that
// every walk up a parent chain ends.
void BreakParentCycles() {
    // 0 unvisited, 1 on the current path, 2 done.
    std::unordered_map<int32_t, int> state;
    std::vector<CObject*> path;
    ObjectTable_ForEach([&](CObject* start) {
        if (state[start->index] != 0) return;
        path.clear();
        CObject* o = start;
        while (o) {
            state[o->index] = 1;
            path.push_back(o);
            const int32_t p = o->parentIndex;
            if (!LinkableParent(p)) break;
            CObject* parent = Object_Find(p);
            const int s = state[p];
            // The rest of this chain was walked from an earlier start and is known to end.
            if (s == 2) break;
            if (s == 1) {
                GameData_Log(LogChannel::Output,
                             "Object %s (%d) closes a parent cycle through %s (%d); its parent link is removed\n",
                             o->name ? o->name : "<unnamed>", o->index, parent->name ? parent->name : "<unnamed>",
                             parent->index);
                // With 3 -> 5 -> 3 and a start at 3, type 5 finds its parent 3 on the current path
                // and loses its link, while 3 stays a child of 5. A type that is its own parent is
                // caught the same way on its first step.
                o->parentIndex = -1;
                break;
            }
            o = parent;
        }
        for (CObject* visited : path) state[visited->index] = 2;
    });
}

void GrowAndAppend(int32_t t, int32_t s, int32_t objectIndex) {
    ObjectEventList& list = g_ObjectEventLists[t][s];
    int32_t& count = g_ObjectEventCount[t][s];
    if (count >= list.capacity) {
        // Grows in steps of five, so the sixth index moves the array from 5 to 10. If realloc
        // fails, the old array stays valid and the list keeps its earlier indices.
        const int32_t capacity = list.capacity + 5;
        int32_t* grown = static_cast<int32_t*>(std::realloc(list.objects, size_t(count + 5) * sizeof(int32_t)));
        if (!grown) return;
        list.objects = grown;
        list.capacity = capacity;
    }
    list.objects[count++] = objectIndex;
}

// Only the counts go to zero; arrays and capacities stay for the next build to fill.
void ResetCounts(int32_t t) {
    for (int32_t s = 0; s < OBJECT_EVENT_SUBTYPES; ++s) g_ObjectEventCount[t][s] = 0;
}

bool IsCollisionWithType(int64_t key) {
    return EventKey_Type(key) == EV_COLLISION && Object_Find(EventKey_Subtype(key)) != nullptr;
}

}  // namespace

// Copies the events this type lacks from its ancestors, nearest first, so a type's own event wins
// over a parent's and a parent's over a grandparent's. It climbs the whole chain itself, so the
// order in which types are handled does not matter. Only the pointer is copied: both types then
// share one event record.
void CObject::InheritEvents() {
    if (parentIndex < 0) return;
    CObject* ancestor = Object_Find(parentIndex);
    for (int64_t steps = 0; ancestor && steps <= g_ObjectCount; ++steps) {
        for (const auto& slot : ancestor->events) {
            if (!events.Contains(slot.key)) events.Insert(slot.key, slot.value);
        }
        if (ancestor->parentIndex < 0) break;
        ancestor = Object_Find(ancestor->parentIndex);
    }
}

// Enters the record for the descendants of the other type as well. If this type handles 4, and 7
// is a child of 4 and 9 a child of 7, keys for 7 and 9 are added; if 7 already has its own key,
// neither 7 nor 9 is touched here.
void CObject::SpreadCollisionEvent(CEvent* record, CObject* other) {
    // Depth-first over the other type's descendants, stopping below a child
    // that already has a collision event of this type.
    struct Frame {
        CObject* type;
        int32_t slot;
    };
    std::vector<Frame> stack{{other, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        ObjectChildMap& kids = f.type->children;
        if (f.slot >= kids.Capacity()) {
            stack.pop_back();
            continue;
        }
        // The slot is advanced before the push below, which may move the stack's storage and leave
        // f dangling.
        const auto& slot = kids.SlotAt(f.slot++);
        if (slot.hash == 0 || !slot.value) continue;
        CObject* child = slot.value;
        const int64_t key = EventKey_Make(EV_COLLISION, child->index);
        if (events.Contains(key)) continue;
        events.Insert(key, record);
        if (stack.size() <= static_cast<size_t>(g_ObjectCount)) stack.push_back({child, 0});
    }
}

void CObject::ExpandCollisionEvents() {
    // Every type is done after all its ancestors: collect the undone chain
    // and work down from its top.
    std::vector<CObject*> chain;
    // A set flag means that the ancestors above are done too, since the flag is given from the top
    // down.
    for (CObject* o = this;
         o && !(o->flags & OBJTYPEFLAG_COLLISIONS_SPREAD) && chain.size() <= static_cast<size_t>(g_ObjectCount);
         o = o->parent)
        chain.push_back(o);
    for (size_t k = chain.size(); k-- > 0;) {
        CObject* type = chain[k];
        // Collected first because SpreadCollisionEvent inserts into the same event map this loop
        // walks.
        std::vector<std::pair<CEvent*, CObject*>> pairs;
        for (const auto& slot : type->events) {
            if (!IsCollisionWithType(slot.key)) continue;
            CObject* otherType = Object_Find(EventKey_Subtype(slot.key));
            if (otherType->children.Count() > 0) pairs.emplace_back(slot.value, otherType);
        }
        for (const auto& [record, otherType] : pairs) type->SpreadCollisionEvent(record, otherType);
        // InheritEvents ran before the parent's events were spread, so the keys added since are
        // fetched here. This comes after the type's own spreading so that its own choice wins: if
        // the parent handles 2, this type handles 4, and 2 -> 4 -> 7 descend from each other, then
        // 7 gets this type's record.
        if (type->parent) {
            for (const auto& slot : type->parent->events) {
                if (!IsCollisionWithType(slot.key)) continue;
                if (!type->events.Contains(slot.key)) type->events.Insert(slot.key, slot.value);
            }
        }
        type->flags |= OBJTYPEFLAG_COLLISIONS_SPREAD;
    }
}

void CObject::MarkWithChildren() {
    std::vector<CObject*> stack{this};
    while (!stack.empty()) {
        CObject* o = stack.back();
        stack.pop_back();
        // A type with either flag is skipped together with everything below it.
        if (o->flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) continue;
        o->flags |= OBJTYPEFLAG_IN_TREES;
        std::vector<CObject*> kids;
        for (const auto& slot : o->children) kids.push_back(slot.value);
        // Pushed in reverse so that children are visited in slot order.
        for (size_t k = kids.size(); k-- > 0;) stack.push_back(kids[k]);
    }
}

// The order matters: cycles go first so that the walks end, then all parent and child links are
// made, then events are inherited, and only then are collision events spread, which needs complete
// child maps and inherited events.
void Object_ResolveInheritance() {
    BreakParentCycles();
    ObjectTable_ForEach([](CObject* o) {
        if (!LinkableParent(o->parentIndex)) return;
        CObject* parent = Object_Find(o->parentIndex);
        o->parent = parent;
        parent->children.Insert(o->index, o);
    });
    const int64_t start = Timing_GetTime();
    ObjectTable_ForEach([](CObject* o) { o->InheritEvents(); });
    ObjectTable_ForEach([](CObject* o) { o->ExpandCollisionEvents(); });
    GameData_Log(LogChannel::Output, "Collision Event time(microsecs)=%ld\n",
                 static_cast<long>(Timing_GetTime() - start));
}

// Rebuilds the lists for subtypes 0 up to and including highestSubtype, which must stay below
// OBJECT_EVENT_SUBTYPES. Indices come out in ascending order, and inherited events count like own
// ones.
void Object_BuildEventListsForType(int32_t type, int32_t highestSubtype) {
    ResetCounts(type);
    for (int32_t s = 0; s <= highestSubtype; ++s) {
        for (int32_t j = 0; j < g_ObjectCount; ++j) {
            const CObject* o = Object_Find(j);
            const CEvent* e = Object_FindEvent(o, EventKey_Make(type, s));
            if (!e) continue;
            // An alarm event is listed even without code; other events need a code block.
            if (type == EV_ALARM || e->code) GrowAndAppend(type, s, j);
        }
    }
}

void Object_BuildEventLists() {
    Object_BuildPerEventLists();
    CreateColPairs();
}

void Object_BuildPerEventLists() {
    Object_BuildEventListsForType(EV_CREATE, 0);
    Object_BuildEventListsForType(EV_DESTROY, 0);
    Object_BuildEventListsForType(EV_ALARM, 12);
    Object_BuildEventListsForType(EV_STEP, 16);
    // Collision subtypes are object indices, so no lists are built for them; CreateColPairs covers
    // them with flags and pairs.
    ResetCounts(EV_COLLISION);
    for (int32_t t : {EV_KEYBOARD, EV_MOUSE, EV_OTHER}) Object_BuildEventListsForType(t, 128);
    Object_BuildEventListsForType(EV_DRAW, 77);
    for (int32_t t : {EV_KEYPRESS, EV_KEYRELEASE, EV_GESTURE}) Object_BuildEventListsForType(t, 128);
    Object_BuildEventListsForType(EV_PRECREATE, 0);
}

// Clears the capacities along with the arrays, so a later append allocates from nothing.
void Object_FreeEventLists() {
    for (int32_t t = 0; t < EVENT_KIND_COUNT; ++t) {
        for (int32_t s = 0; s < OBJECT_EVENT_SUBTYPES; ++s) {
            std::free(g_ObjectEventLists[t][s].objects);
            g_ObjectEventLists[t][s] = ObjectEventList{};
            g_ObjectEventCount[t][s] = 0;
        }
    }
}

void Object_ClearEventListCounts() {
    for (int32_t t = 0; t < EVENT_KIND_COUNT; ++t) ResetCounts(t);
}

// Flags both sides of every collision event. The pairs themselves are recorded only when bit 57 of
// the feature mask is set or some type uses physics. It needs the inherited and spread events in
// place, since it looks at no parent links.
void CreateColPairs() {
    const int64_t start = Timing_GetTime();
    bool full = ((g_GameHeader.featureMask >> 57) & 1u) != 0;
    ObjectTable_ForEach([&full](CObject* o) {
        if (o->usesPhysics) full = true;
    });
    int32_t withCollision = 0;
    for (int32_t i = 0; i < g_ObjectCount; ++i) {
        CObject* o = Object_Find(i);
        if (!o) continue;
        bool any = false;
        for (const auto& slot : o->events) {
            if (EventKey_Type(slot.key) != EV_COLLISION) continue;
            any = true;
            o->flags |= OBJTYPEFLAG_COLLISION;
            const int32_t otherIndex = EventKey_Subtype(slot.key);
            CObject* other = Object_Find(otherIndex);
            if (!other) continue;
            other->flags |= OBJTYPEFLAG_COLLISION;
            if (full) {
                // Ordering the indices makes 3 against 8 and 8 against 3 the same key, 8 << 32 |
                // 3.
                const uint32_t hi = static_cast<uint32_t>(i > otherIndex ? i : otherIndex);
                const uint32_t lo = static_cast<uint32_t>(i > otherIndex ? otherIndex : i);
                g_CollisionPairSet.insert(uint64_t{hi} << 32 | lo);
            }
        }
        if (full && any) ++withCollision;
    }
    const int64_t elapsed = Timing_GetTime() - start;
    // The seconds are cut to whole milliseconds by the integer division: 2500 microseconds print
    // as 0.002.
    GameData_Log(LogChannel::Output,
                 "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d "
                 "final size %d\n",
                 static_cast<double>(elapsed / 1000) / 1000.0, static_cast<long long>(elapsed), g_ObjectCount, 0,
                 withCollision, 0, static_cast<int32_t>(g_CollisionPairSet.size()));
}

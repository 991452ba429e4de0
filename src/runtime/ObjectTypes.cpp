/*
 * Gives room and instance code read access to object-type records and to the per-event object
 * lists, and lets it set two collision bits. Object_Info flattens a record into a plain struct,
 * and both ancestry queries climb the parent chain through it, one Object_Find per step. The list
 * queries check their indices before they touch the global arrays.
 */
#include "runtime/ObjectTypes.h"

#include "gamedata/Objects.h"

namespace {

// Parent chains are walked at most this far (a broken file may hold a cycle).
constexpr int kMaxAncestry = 1024;

bool InListRange(int32_t type, int32_t subtype) {
    return type >= 0 && type < EVENT_KIND_COUNT && subtype >= 0 && subtype < OBJECT_EVENT_SUBTYPES;
}

}  // namespace

bool Object_Info(const CObject* object, ObjectTypeInfo* out) {
    if (!object) return false;
    out->index = object->index;
    out->parent = object->parentIndex;
    out->sprite = object->sprite;
    out->mask = object->mask;
    out->depth = object->depth;
    out->solid = (object->flags & OBJTYPEFLAG_SOLID) != 0;
    out->visible = (object->flags & OBJTYPEFLAG_VISIBLE) != 0;
    out->persistent = (object->flags & OBJTYPEFLAG_PERSISTENT) != 0;
    out->usesPhysics = object->usesPhysics != 0;
    out->flags = object->flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES);
    // The physics bit is derived here from usesPhysics and was masked out of the record's own
    // flags above, so the two cannot disagree.
    if (out->usesPhysics) out->flags |= OBJTYPEFLAG_PHYSICS;
    return true;
}

bool Object_EventInfo(const CObject* object, int32_t type, int32_t subtype, ObjectEventInfo* out) {
    const CEvent* event = Object_FindEvent(object, EventKey_Make(type, subtype));
    // On false, out keeps whatever the caller had in it.
    if (!event) return false;
    out->code = event->code;
    out->owner = event->owner;
    return true;
}

int32_t Object_EventObjectCount(int32_t type, int32_t subtype) {
    if (!InListRange(type, subtype) || !g_ObjectEventLists[type][subtype].objects) return 0;
    return g_ObjectEventCount[type][subtype];
}

int32_t Object_EventObjectAt(int32_t type, int32_t subtype, int32_t position) {
    // The count is 0 for an event outside the table or without a list, so this one test also
    // covers those cases before the arrays are indexed.
    if (position < 0 || position >= Object_EventObjectCount(type, subtype)) return -1;
    return g_ObjectEventLists[type][subtype].objects[position];
}

void Object_AddFlags(CObject* object, uint32_t flags) {
    // Other bits, the physics one included, are silently dropped; bits already set stay set.
    if (object) object->flags |= flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES);
}

// Starts with the record itself. With type 7 whose parent is 3, target 3 matches on the second
// step; if 3 has no parent, target 5 ends there with false. A null record, a parent that is not
// found or a cycle also ends in false.
bool Object_IsOrDescendsFrom(const CObject* object, int32_t target) {
    ObjectTypeInfo info;
    for (int depth = 0; object && depth < kMaxAncestry; ++depth) {
        if (!Object_Info(object, &info)) return false;
        if (info.index == target) return true;
        if (info.parent < 0) return false;
        object = Object_Find(info.parent);
    }
    return false;
}

bool Object_AnyAncestorHasFlags(const CObject* object, uint32_t flags) {
    ObjectTypeInfo info;
    for (int depth = 0; object && depth < kMaxAncestry; ++depth) {
        if (!Object_Info(object, &info)) return false;
        // One shared bit is enough, and since the flags come from Object_Info, OBJTYPEFLAG_PHYSICS
        // can be asked for as well.
        if (info.flags & flags) return true;
        if (info.parent < 0) return false;
        object = Object_Find(info.parent);
    }
    return false;
}

// What the room and instance code reads of the game's object types: the
// object-type table lives with the game data (its records, event maps,
// instance lists and per-event object lists, gamedata/Objects.h); these are
// the runtime's views of a record and of the per-event lists.
#pragma once

#include <cstdint>

#include "gamedata/Objects.h"

class CObject;  // an object type record of the game data
class CCodeBlock;

// Reported in ObjectTypeInfo::flags beside the record's collision bits
// (OBJTYPEFLAG_*, gamedata/Objects.h) when the type uses physics; never
// stored in a record.
constexpr uint32_t OBJTYPEFLAG_PHYSICS = 0x80;

struct ObjectTypeInfo {
    int32_t index = -1;
    int32_t parent = -1;  // object index of the parent, -1 none
    int32_t sprite = -1;
    int32_t mask = -1;
    int32_t depth = 0;
    bool solid = false;
    bool visible = true;
    bool persistent = false;
    bool usesPhysics = false;
    uint32_t flags = 0;  // OBJTYPEFLAG_COLLISION, OBJTYPEFLAG_IN_TREES, OBJTYPEFLAG_PHYSICS
};

// One event record: its code block (null when the event has no code) and the
// object type that defines it (an inherited event keeps its defining type).
struct ObjectEventInfo {
    CCodeBlock* code = nullptr;
    int32_t owner = -1;
};

// Describes a record; false for null.
bool Object_Info(const CObject* object, ObjectTypeInfo* out);
// The event (type, subtype) of the record's event map; false when absent.
bool Object_EventInfo(const CObject* object, int32_t type, int32_t subtype, ObjectEventInfo* out);
// Per-event object lists: the object indices that have event (type,
// subtype), in dispatch order (built by Object_BuildEventLists).
int32_t Object_EventObjectCount(int32_t type, int32_t subtype);
int32_t Object_EventObjectAt(int32_t type, int32_t subtype, int32_t position);
// Sets OBJTYPEFLAG_COLLISION / OBJTYPEFLAG_IN_TREES bits on a record.
void Object_AddFlags(CObject* object, uint32_t flags);
// True when the record or one of its ancestors has object index `target`.
bool Object_IsOrDescendsFrom(const CObject* object, int32_t target);
// True when the record or an ancestor has any of the flags.
bool Object_AnyAncestorHasFlags(const CObject* object, uint32_t flags);

// What the room and instance code needs of the game's object types: the
// object-type table lives with the game data (its records, event maps,
// instance lists and per-event object lists). The instance lists are walked
// and changed directly (gamedata/Objects.h: ownInstances, allInstances,
// Object_AddInstance); the lookups below are a seam whose defaults go to the
// game data's object table and that tests may replace.
#pragma once

#include <cstdint>

#include "gamedata/Objects.h"

class CObject;  // an object type record of the game data
class CCodeBlock;

// Object type flags used by the room code.
constexpr uint32_t OBJTYPE_HAS_COLLISION_EVENTS = 0x8;
constexpr uint32_t OBJTYPE_COLLISION = 0x20;
constexpr uint32_t OBJTYPE_PHYSICS = 0x40;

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
    uint32_t flags = 0;  // OBJTYPE_* bits
};

// One event record: its code block (null when the event has no code) and the
// object type that defines it (an inherited event keeps its defining type).
struct ObjectEventInfo {
    CCodeBlock* code = nullptr;
    int32_t owner = -1;
};

struct ObjectTypeHooks {
    // The record of an object index, or null.
    CObject* (*find)(int32_t index);
    // Describes a record; false when it cannot.
    bool (*info)(const CObject* object, ObjectTypeInfo* out);
    // The event (type, subtype) of the record's event map; false when absent.
    bool (*findEvent)(const CObject* object, int32_t type, int32_t subtype, ObjectEventInfo* out);
    // Per-event object lists: the object indices that have event (type,
    // subtype), in dispatch order.
    int32_t (*eventObjectCount)(int32_t type, int32_t subtype);
    int32_t (*eventObjectAt)(int32_t type, int32_t subtype, int32_t position);
    // Rebuilds the per-event object lists (game start).
    void (*buildEventLists)();
    // Object index of the internal placeholder type (room-copy clones and the
    // internal instance); -1 when the game has none.
    int32_t (*internalObjectIndex)();
    // Sets flags on a record (OBJTYPE_* bits).
    void (*addFlags)(CObject* object, uint32_t flags);
    // Name of an object index, or null.
    const char* (*name)(int32_t index);
};

extern ObjectTypeHooks g_ObjectTypes;
void ObjectTypes_Reset();

// The record of an object index, or null.
CObject* ObjectType_Find(int32_t index);
bool Object_Info(const CObject* object, ObjectTypeInfo* out);
// True when the record or one of its ancestors has object index `target`.
bool Object_IsOrDescendsFrom(const CObject* object, int32_t target);
// True when the record or an ancestor has any of the flags.
bool Object_AnyAncestorHasFlags(const CObject* object, uint32_t flags);

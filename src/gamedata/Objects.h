// Object types: the OBJT chunk, the object table, each type's event map and
// instance lists; and (ObjectEvents.cpp) parent links, event inheritance,
// collision-event spreading, the per-event object lists and the collision
// pairs.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/HashMap.h"
#include "gamedata/EventKinds.h"
#include "gamedata/GameDataImage.h"

class CCodeBlock;
class CInstance;

// An event record: its code object (null without code) and the index of the
// object type whose entry defined it. Records are shared by the types that
// inherit them and are owned by the loader.
struct CEvent {
    CCodeBlock* code = nullptr;
    int32_t owner = -1;
};

struct EventKeyTraits {
    static uint32_t Hash(int64_t k) {
        return static_cast<uint32_t>((static_cast<uint64_t>(k) * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
    }
    static bool Equal(int64_t a, int64_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};
using EventMap = CHashMap<int64_t, CEvent*, EventKeyTraits>;

class CObject;
using ObjectChildMap = CHashMap<int32_t, CObject*, IntKeyTraits>;

struct InstanceListNode {
    InstanceListNode* next;
    InstanceListNode* prev;
    CInstance* instance;
};

// Dense copies of an instance list's nodes and their instances, in list
// order, for the passes that dispatch an event to every member.
struct InstanceListDense {
    std::vector<InstanceListNode*> nodes;
    std::vector<CInstance*> instances;
    uint32_t changes = ~0u;  // the list's change count they were made at
};

struct InstanceList {
    InstanceListNode* first = nullptr;
    InstanceListNode* last = nullptr;
    int32_t count = 0;
    // Bumped by every change of the membership or order.
    uint32_t changes = 0;

    void Append(CInstance* instance);
    // Unlinks and frees the first node that holds the instance.
    bool Remove(CInstance* instance);
    // Frees every node (the instances are not touched).
    void Clear();
    // The nodes and instances as they stand now (remade after a change).
    const InstanceListDense& Dense();

private:
    InstanceListDense m_dense;
};

// Object type record flags (CObject::flags); script objects have their own
// OBJFLAG_* family (core/ScriptObject.h).
constexpr uint32_t OBJTYPEFLAG_SOLID = 0x01;
constexpr uint32_t OBJTYPEFLAG_VISIBLE = 0x02;
constexpr uint32_t OBJTYPEFLAG_PERSISTENT = 0x04;
constexpr uint32_t OBJTYPEFLAG_COLLISION = 0x08;
constexpr uint32_t OBJTYPEFLAG_COLLIDABLE = 0x10;
constexpr uint32_t OBJTYPEFLAG_IN_TREES = 0x20;
constexpr uint32_t OBJTYPEFLAG_COLLISIONS_SPREAD = 0x40;

class CObject {
public:
    explicit CObject(int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Fills the type from an OBJT entry; false when the entry was refused.
    bool LoadFromEntry(const ChunkReader& r, uint32_t entry);
    void SetName(const char* text);
    void InheritEvents();
    void ExpandCollisionEvents();
    void SpreadCollisionEvent(CEvent* record, CObject* other);
    void MarkWithChildren();

    char* name = nullptr;
    CObject* parent = nullptr;
    ObjectChildMap children{4};
    EventMap events{8};
    float* shapePoints = nullptr;  // pointCount pairs (x, y)
    uint8_t usesPhysics = 0;
    uint8_t sensor = 0;
    uint8_t awake = 0;
    uint8_t kinematic = 0;
    int32_t shape = 0;
    int32_t collisionGroup = 0;
    float density = 0;
    float restitution = 0;
    float linearDamping = 0;
    float angularDamping = 0;
    float friction = 0;
    int32_t pointCount = 0;
    InstanceList ownInstances;
    InstanceList allInstances;
    uint32_t flags = OBJTYPEFLAG_VISIBLE | OBJTYPEFLAG_COLLIDABLE;
    int32_t sprite = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t mask = -1;
    int32_t index = 0;

private:
    void ResetForLoad();
};

// ---- object table ----------------------------------------------------------------

// Makes a new empty table of 512 buckets (freeing the old one).
void ObjectTable_Create();
// Frees every object type and the table (no table afterwards).
void Object_FreeAll();
bool ObjectTable_Exists();
// Appends (index, object) at the end of its bucket's chain.
void ObjectTable_Add(int32_t index, CObject* object);
// Visits every object type in table order: buckets 0 to 511, each chain in
// insertion order.
template <typename F>
void ObjectTable_ForEach(F&& visit);

extern int32_t g_ObjectCount;          // object indices, the internal type included
extern int32_t g_InternalObjectIndex;  // index of the internal object type

bool OBJT_Load(const GameChunk& chunk);
CObject* Object_Find(int32_t index);  // the record of an object index, or null
bool Object_Exists(int32_t index);
const char* Object_GetName(int32_t index);
bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype);
bool Object_HasAncestor(const CObject* object, int32_t ancestorIndex);
void Object_AddInstance(CObject* object, CInstance* instance);
void Object_RemoveInstance(CObject* object, CInstance* instance);
// The event record of a key in a type's map, or null.
CEvent* Object_FindEvent(const CObject* object, int64_t key);

// Event records made by the loader (freed by the reset step).
CEvent* ObjectEvent_New(int32_t owner);
void ObjectEvent_FreeAll();
// Frees the code block of every event record (the records stay, without code).
void ObjectEvent_FreeCode();

// ---- inheritance, event lists and collision pairs --------------------------------

// Breaks parent cycles (reporting each), links parents and children, inherits
// events and spreads collision events.
void Object_ResolveInheritance();

constexpr int32_t OBJECT_EVENT_SUBTYPES = 256;
struct ObjectEventList {
    int32_t capacity = 0;
    int32_t* objects = nullptr;
};
extern int32_t g_ObjectEventCount[EVENT_KIND_COUNT][OBJECT_EVENT_SUBTYPES];
extern ObjectEventList g_ObjectEventLists[EVENT_KIND_COUNT][OBJECT_EVENT_SUBTYPES];

// Every per-event list, then the collision pairs (game start).
void Object_BuildEventLists();
// Every per-event list alone.
void Object_BuildPerEventLists();
void Object_BuildEventListsForType(int32_t type, int32_t highestSubtype);
// Frees the list arrays (shutdown).
void Object_FreeEventLists();
// Sets every list's count to 0, keeping the arrays (reset step).
void Object_ClearEventListCounts();

// Pairs of object indices of collision events (larger << 32 | smaller).
extern std::unordered_set<uint64_t> g_CollisionPairSet;
void CreateColPairs();

// ---- template body ----------------------------------------------------------------

struct ObjectTableNode {
    ObjectTableNode* prev;
    ObjectTableNode* next;
    int32_t key;
    CObject* object;
};
struct ObjectTableBucket {
    ObjectTableNode* first;
    ObjectTableNode* last;
};
struct ObjectTable {
    ObjectTableBucket* buckets = nullptr;
    int32_t mask = 0;
    int32_t count = 0;
};
extern ObjectTable* g_ObjectTable;

template <typename F>
void ObjectTable_ForEach(F&& visit) {
    if (!g_ObjectTable) return;
    for (int32_t b = 0; b <= g_ObjectTable->mask; ++b)
        for (ObjectTableNode* n = g_ObjectTable->buckets[b].first; n; n = n->next)
            if (n->object) visit(n->object);
}

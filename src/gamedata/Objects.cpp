/*
 * Builds the object types from their chunk, keeps them in a hash table by index and tracks their
 * instances. OBJT_Load reads and names each type, adds it to the table, resolves inheritance once
 * all are there, and appends one internal type at the end. Event records live in a list of their
 * own because inheritance lets several types point at the same record; freeing the types therefore
 * leaves the records, which ObjectEvent_FreeAll releases. Instances are listed under their own
 * type and again under it and its ancestors.
 */
#include "gamedata/Objects.h"

#include <cstdio>
#include <vector>

#include "core/MemoryManager.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameHeader.h"
#include "gamedata/InterpreterSetup.h"

ObjectTable* g_ObjectTable = nullptr;
// The number of index slots, not of types: gaps in the chunk count, and so does the internal type
// after a load. Parent walks use it as their step limit.
int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;

namespace {

// Must be a power of two, because the bucket is picked with index & (kBuckets - 1); indices 3 and
// 515 share bucket 3.
constexpr int32_t kBuckets = 512;

// Heap-held so that the records stay reachable until the process ends.
std::vector<CEvent*>& g_eventRecords = *new std::vector<CEvent*>();

// Deletes the types along with their nodes, since the table owns both. The event records they
// point to are left alone.
void FreeTableNodes(ObjectTable* t) {
    for (int32_t b = t->mask; b >= 0; --b) {
        ObjectTableNode* n = t->buckets[b].first;
        // The bucket is emptied before its nodes go, so a lookup made during the deletes cannot
        // reach a freed node.
        t->buckets[b].first = t->buckets[b].last = nullptr;
        while (n) {
            ObjectTableNode* next = n->next;
            delete n->object;
            delete n;
            --t->count;
            n = next;
        }
    }
}

}  // namespace

// ---- instance lists ----------------------------------------------------------------

void InstanceList::Append(CInstance* instance) {
    // New nodes go to the end, so the list keeps the order of addition.
    InstanceListNode* n = new InstanceListNode{nullptr, last, instance};
    if (last) {
        last->next = n;
    } else {
        first = n;
    }
    last = n;
    ++count;
    // Whoever alters the list must change this counter, as Dense() rebuilds its copy only when the
    // counter differs.
    ++changes;
}

// Unlinks the first node that holds the instance, searching from the front; false when there is
// none.
bool InstanceList::Remove(CInstance* instance) {
    for (InstanceListNode* n = first; n; n = n->next) {
        if (n->instance != instance) continue;
        (n->prev ? n->prev->next : first) = n->next;
        (n->next ? n->next->prev : last) = n->prev;
        delete n;
        --count;
        ++changes;
        return true;
    }
    return false;
}

void InstanceList::Clear() {
    for (InstanceListNode* n = first; n;) {
        InstanceListNode* next = n->next;
        delete n;
        n = next;
    }
    first = last = nullptr;
    count = 0;
    ++changes;
}

// Returns the list as two arrays in which equal positions belong to the same node. The copy is
// refilled in place, so a reference kept across a change of the list shows old nodes, possibly
// freed, until the next call, and that call may move the arrays.
const InstanceListDense& InstanceList::Dense() {
    if (m_dense.changes == changes) return m_dense;
    m_dense.nodes.clear();
    m_dense.instances.clear();
    for (InstanceListNode* n = first; n; n = n->next) {
        m_dense.nodes.push_back(n);
        m_dense.instances.push_back(n->instance);
    }
    m_dense.changes = changes;
    return m_dense;
}

// ---- event records ------------------------------------------------------------------

CEvent* ObjectEvent_New(int32_t owner) {
    CEvent* e = new CEvent();
    e->owner = owner;
    g_eventRecords.push_back(e);
    return e;
}

// Frees the records and their code blocks. Types that are still loaded keep pointers to them, so
// their events must not be used afterwards.
void ObjectEvent_FreeAll() {
    for (CEvent* e : g_eventRecords) {
        if (e->code) GameCode_FreeBlock(e->code);
        delete e;
    }
    std::vector<CEvent*>().swap(g_eventRecords);
}

void ObjectEvent_FreeCode() {
    for (CEvent* e : g_eventRecords) {
        if (e->code) GameCode_FreeBlock(e->code);
        // The record stays, so event lookups still find it. The null keeps a later
        // ObjectEvent_FreeAll from freeing the block twice.
        e->code = nullptr;
    }
}

// ---- CObject ---------------------------------------------------------------------------

CObject::CObject(int32_t objectIndex) : index(objectIndex) {}

CObject::~CObject() {
    ResetForLoad();
    // ResetForLoad releases the name and the instance lists but not the shape points.
    MEM_FREE(shapePoints);
}

// Keeps a copy; null and empty text both become a null name. The old name is released first, so
// the text must not point to it.
void CObject::SetName(const char* text) {
    MEM_FREE(name);
    name = (text && *text) ? MemoryManager_Strdup(text) : nullptr;
}

void CObject::ResetForLoad() {
    sprite = -1;
    depth = 0;
    parent = nullptr;
    // Replaces the whole flag word, so the marks left by the collision passes go as well.
    flags = OBJTYPEFLAG_VISIBLE | OBJTYPEFLAG_COLLIDABLE;
    parentIndex = -1;
    mask = -1;
    MEM_FREE(name);
    name = nullptr;
    ownInstances.Clear();
    allInstances.Clear();
    events.AllocBuckets(events.Capacity() > 0 ? events.Capacity() : 8);
}

// Fills the type from its entry in the image, checking each range before reading it. On false the
// type is only partly filled and the caller discards it; event records made up to then stay in
// g_eventRecords.
bool CObject::LoadFromEntry(const ChunkReader& r, uint32_t entry) {
    ResetForLoad();
    const uint8_t version = g_GameHeader.formatVersion;
    if (!r.InImage(entry, 32, "object entry")) return false;
    uint32_t spriteWord = GameImage_U32(entry + 4);
    // Bit 31 is dropped only when bits 28 to 30 are clear: 0x80000005 becomes sprite 5, while
    // 0xFFFFFFFF stays -1.
    if ((spriteWord & 0x70000000u) == 0) spriteWord &= 0x7FFFFFFFu;
    sprite = static_cast<int32_t>(spriteWord);
    auto setFlag = [this](uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
    setFlag(OBJTYPEFLAG_SOLID, GameImage_U32(entry + 12) != 0);
    setFlag(OBJTYPEFLAG_VISIBLE, GameImage_U32(entry + 8) != 0);
    setFlag(OBJTYPEFLAG_PERSISTENT, GameImage_U32(entry + 20) != 0);
    depth = GameImage_I32(entry + 16);
    parentIndex = GameImage_I32(entry + 24);
    mask = GameImage_I32(entry + 28);

    usesPhysics = 0;
    MEM_FREE(shapePoints);
    shapePoints = nullptr;
    pointCount = 0;
    // Where the event table starts; for versions below 6 it follows the 32 fixed bytes directly.
    uint64_t next = uint64_t{entry} + 32;
    if (version >= 6) {
        // Version 9 adds three words after the point count. With 4 points its points start at
        // entry + 80 and take 32 bytes, so the event table starts at entry + 112.
        const uint64_t fixed = version >= 9 ? 80 : 68;
        if (!r.InImage(entry, fixed, "object physics block")) return false;
        usesPhysics = GameImage_U32(entry + 32) != 0;
        sensor = GameImage_U32(entry + 36) != 0;
        shape = GameImage_I32(entry + 40);
        density = GameImage_F32(entry + 44);
        restitution = GameImage_F32(entry + 48);
        collisionGroup = GameImage_I32(entry + 52);
        linearDamping = GameImage_F32(entry + 56);
        angularDamping = GameImage_F32(entry + 60);
        const int32_t points = GameImage_I32(entry + 64);
        if (version >= 9) {
            friction = GameImage_F32(entry + 68);
            awake = GameImage_U32(entry + 72) != 0;
            kinematic = GameImage_U32(entry + 76) != 0;
        } else {
            friction = 0.2f;
            awake = 1;
            kinematic = 0;
        }
        // Has to come before the size is computed, as a negative count would turn into a huge
        // unsigned one.
        if (points < 0) return r.Fail(entry + 64, "object %d has a negative point count %d", index, points);
        const uint64_t pointsAt = uint64_t{entry} + fixed;
        if (!r.InImage(pointsAt, uint64_t(points) * 8, "object shape points")) return false;
        if (points > 0) {
            shapePoints = static_cast<float*>(MEM_ALLOC(uint64_t(points) * 8));
            if (!shapePoints) return r.Fail(pointsAt, "no memory for %d shape points", points);
            std::memcpy(shapePoints, g_GameImage.start + pointsAt, size_t(points) * 8);
        }
        pointCount = points;
        next = pointsAt + uint64_t(points) * 8;
    }

    // Event table: T lists, list t holding the events of event type t.
    uint32_t typeCount = 0;
    if (!r.InImage(next, 4, "event table")) return false;
    typeCount = GameImage_U32(next);
    const uint64_t typeArray = next + 4;
    if (!r.InImage(typeArray, uint64_t{typeCount} * 4, "event type offsets")) return false;
    for (uint32_t t = 0; t < typeCount; ++t) {
        const uint32_t list = GameImage_U32(typeArray + uint64_t{t} * 4);
        if (!r.InImage(list, 4, "event list")) return false;
        const uint32_t eventCount = GameImage_U32(list);
        if (!r.InImage(uint64_t{list} + 4, uint64_t{eventCount} * 4, "event offsets")) return false;
        for (uint32_t k = 0; k < eventCount; ++k) {
            const uint32_t record = GameImage_U32(uint64_t{list} + 4 + uint64_t{k} * 4);
            if (!r.InImage(record, 8, "event record")) return false;
            const int32_t subtype = GameImage_I32(record);
            const uint32_t actions = GameImage_U32(record + 4);
            // A record is made even when there are no actions. Its key then keeps InheritEvents
            // from copying the parent's event, so an empty event overrides an inherited one.
            CEvent* event = ObjectEvent_New(index);
            // An event without actions is an event without code.
            if (actions > 0) {
                // Only the first action is read; its code index is the word at byte 32.
                if (!r.InImage(uint64_t{record} + 8, 4, "event action offset")) return false;
                const uint32_t action = GameImage_U32(uint64_t{record} + 8);
                if (!r.InImage(action, 36, "event action")) return false;
                const int32_t code = GameImage_I32(uint64_t{action} + 32);
                // -1 stands for no code. Without bytecode the index is neither checked nor used.
                if (code != -1 && g_GameCode.hasBytecode) {
                    if (code < 0 || static_cast<uint32_t>(code) >= g_GameCode.codeCount)
                        return r.Fail(uint64_t{action} + 32, "event code index %d is not in the code table (%u entries)",
                                      code, g_GameCode.codeCount);
                    event->code = GameCode_CreateBlock(code);
                }
            }
            events.Insert(EventKey_Make(static_cast<int32_t>(t), subtype), event);
        }
    }
    return true;
}

// ---- table ---------------------------------------------------------------------------

void ObjectTable_Create() {
    // Drops any earlier table with its types, so creating twice starts afresh.
    Object_FreeAll();
    g_ObjectTable = new ObjectTable();
    g_ObjectTable->buckets = new ObjectTableBucket[kBuckets]();
    g_ObjectTable->mask = kBuckets - 1;
    g_ObjectTable->count = 0;
    g_ObjectCount = 0;
    g_InternalObjectIndex = 0;
}

void Object_FreeAll() {
    if (!g_ObjectTable) return;
    FreeTableNodes(g_ObjectTable);
    delete[] g_ObjectTable->buckets;
    delete g_ObjectTable;
    g_ObjectTable = nullptr;
    g_ObjectCount = 0;
    g_InternalObjectIndex = 0;
}

bool ObjectTable_Exists() { return g_ObjectTable != nullptr; }

// Takes ownership of the object. Duplicate indices are not checked for; Object_Find would return
// the one added first.
void ObjectTable_Add(int32_t index, CObject* object) {
    if (!g_ObjectTable) ObjectTable_Create();
    ObjectTableBucket& b = g_ObjectTable->buckets[index & g_ObjectTable->mask];
    ObjectTableNode* n = new ObjectTableNode{b.last, nullptr, index, object};
    if (b.last) {
        b.last->next = n;
    } else {
        b.first = n;
    }
    b.last = n;
    ++g_ObjectTable->count;
}

// Any index may be asked for: -1 lands in bucket 511, where no key matches unless such an index
// was added.
CObject* Object_Find(int32_t index) {
    if (!g_ObjectTable) return nullptr;
    for (ObjectTableNode* n = g_ObjectTable->buckets[index & g_ObjectTable->mask].first; n; n = n->next)
        if (n->key == index) return n->object;
    return nullptr;
}

bool Object_Exists(int32_t index) { return Object_Find(index) != nullptr; }

// Null for a type without a name, "<undefined>" for an index without a type.
const char* Object_GetName(int32_t index) {
    const CObject* o = Object_Find(index);
    return o ? o->name : "<undefined>";
}

CEvent* Object_FindEvent(const CObject* object, int64_t key) {
    if (!object) return nullptr;
    CEvent* const* e = object->events.Find(key);
    return e ? *e : nullptr;
}

bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype) {
    return object && object->events.Contains(EventKey_Make(type, subtype));
}

// Tests strict ancestors through the parent indices, not the parent pointers. The index is
// compared before the lookup, so a direct parent index matches even if no such type is loaded.
bool Object_HasAncestor(const CObject* object, int32_t ancestorIndex) {
    if (!object || object->parentIndex < 0) return false;
    const CObject* current = object;
    // A parent chain visits each type at most once.
    for (int64_t steps = 0; steps <= int64_t{g_ObjectCount} && current->parentIndex >= 0; ++steps) {
        const int32_t p = current->parentIndex;
        if (p == ancestorIndex) return true;
        current = Object_Find(p);
        if (!current) return false;
    }
    return false;
}

// An instance of type 9 with parent 4 goes into the own list of 9 and the full lists of 9 and 4.
void Object_AddInstance(CObject* object, CInstance* instance) {
    if (!object) return;
    object->ownInstances.Append(instance);
    int64_t steps = 0;
    for (CObject* o = object; o && steps <= g_ObjectCount; o = o->parent, ++steps) o->allInstances.Append(instance);
}

// Follows the same parent pointers as Object_AddInstance, so these must not change while the
// instance is listed.
void Object_RemoveInstance(CObject* object, CInstance* instance) {
    if (!object) return;
    object->ownInstances.Remove(instance);
    int64_t steps = 0;
    for (CObject* o = object; o && steps <= g_ObjectCount; o = o->parent, ++steps) o->allInstances.Remove(instance);
}

bool OBJT_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "object list")) return false;
    // Leaves room for the internal type: the largest n accepted, plus 1, still fits an int32_t.
    if (n > 0x7FFFFFFEu) return r.Fail(chunk.body, "object count %u is too large", n);
    if (!g_ObjectTable) ObjectTable_Create();
    g_ObjectCount = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 32, &entry, "object entry")) return false;
        // A zero offset is a gap: the index stays taken, but Object_Find returns null for it.
        if (entry == 0) continue;
        const char* name = nullptr;
        if (!r.StringAt(entry, &name, "object name")) return false;
        CObject* object = new CObject(static_cast<int32_t>(i));
        if (!object->LoadFromEntry(r, entry)) {
            // The table has not taken the object yet, so it is freed here.
            delete object;
            return false;
        }
        // Comes after LoadFromEntry, which clears the name through ResetForLoad.
        object->SetName(name);
        ObjectTable_Add(static_cast<int32_t>(i), object);
    }
    // Waits for the last entry because a parent may have a higher index than its child.
    Object_ResolveInheritance();

    // With 20 entries this type gets index 20 and the count becomes 21. It is added after
    // inheritance is resolved and takes no part in it.
    CObject* internal = new CObject(static_cast<int32_t>(n));
    char internalName[48];
    std::snprintf(internalName, sizeof internalName, "__ZBInternalObject__%u", n);
    internal->SetName(internalName);
    ObjectTable_Add(static_cast<int32_t>(n), internal);
    g_InternalObjectIndex = static_cast<int32_t>(n);
    g_ObjectCount = static_cast<int32_t>(n) + 1;
    return true;
}

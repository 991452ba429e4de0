/*
 * Holds the life of an instance record, from pooled allocation and object binding through copying
 * to teardown, and the registries that find and walk such records. The registries keep their
 * position or entry inside the instance, so the destructor can take it out of each without a
 * search. The constructor enters the instance in the motion list and, when asked, in the object
 * lists; the id map and the roots are filled by separate calls. Activation changes are only queued
 * here, so the walks over an object's instances look at the object lists first and then at the two
 * change collections.
 */
#include "runtime/Instance.h"

#include <algorithm>
#include <cmath>

#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/MethodCall.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Deferred.h"
#include "runtime/ObjectTypes.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/SkeletonHooks.h"
#include "vm/VMServices.h"
#include "vm/VariableClone.h"

// New instances take its value as event_stamp, which lets a running walk leave out those created
// after it began.
int64_t g_EventPassCounter = 0;
ActivationChangeSet g_ActivationChangeSet;
PtrList g_ObjectChangeList;
PtrList g_DepthDirtyList;

namespace {

// Made on first use by Instance_Prototype and shared by the instances; stays null when
// Method_Create fails, so the next call tries again.
CScriptMethod* g_instancePrototype = nullptr;

// A NaN fails both comparisons and is returned unchanged.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

CScriptObject* Instance_Prototype() {
    if (!g_instancePrototype) {
        g_instancePrototype = Method_Create();
        if (g_instancePrototype) g_instancePrototype->m_className = "[[Instance]]";
    }
    return g_instancePrototype;
}

// ---- Construction and teardown ----------------------------------------------------

static_assert(sizeof(CInstance) <= 512, "an instance record fits the largest pooled block");

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so callers must check for null.
void* CInstance::operator new(size_t size) noexcept {
    constexpr uintptr_t kCacheLine = 64;
    // A pooled block starts on a multiple of its size (the record fills a
    // 512-byte one); any other block is made again aligned.
    void* p = MemoryManager_Alloc(size, __FILE__, __LINE__, true);
    // A block at 0x1040 has its low six bits clear and is kept; one at 0x1050 leaves 0x10, so it
    // is given back and replaced by an explicitly aligned block.
    if (!p || (reinterpret_cast<uintptr_t>(p) & (kCacheLine - 1)) == 0) return p;
    MemoryManager_Free(p);
    p = MemoryManager_AllocAligned(size, kCacheLine, true);
    if (!p) MemoryManager_ReportFailure(size);
    return p;
}

void CInstance::operator delete(void* p) noexcept { MemoryManager_Free(p); }

// Builds the record in an order that matters: flags get their start value before SetObjectIndex,
// which sets and clears single bits in them, and the image fields are written after it, so they
// hold the defaults whatever the object's sprite set up.
CInstance::CInstance(float px, float py, int32_t pid, int32_t objectIndex, bool addToObjectLists) {
    m_members = nullptr;
    m_defaultMemberKind = VALUE_UNSET;
    m_objectKind = OBJECT_KIND_INSTANCE;
    TakeGCSlot();

    event_stamp = g_EventPassCounter;
    flags = INSTFLAG_DRAWN_BY_SEQUENCE;

    SetObjectIndex(objectIndex, addToObjectLists);

    x = px;
    y = py;
    id = pid;
    image_index = 0;
    image_wrap_carry = 0;
    image_speed = 1;
    image_xscale = image_yscale = 1;
    image_angle = 0;
    image_alpha = 1;
    image_blend = 0xFFFFFF;
    xstart = xprevious = px;
    ystart = yprevious = py;
    direction = speed = friction = gravity = hspeed = vspeed = 0;
    gravity_direction = 270;
    // -1 is the value of an alarm that is not set; 0 would be a different state.
    for (int32_t& a : alarm) a = -1;
    bbox_left = bbox_top = bbox_right = bbox_bottom = 0;
    creation_code = pre_creation_code = nullptr;
    previous_object = nullptr;
    mouse_over_state = 2;
    layer = -1;
    frame_count_cache = -1;
    collision_stamp = -1;

    m_prototype = Instance_Prototype();
    // Listed until a motion pass finds it still.
    MotionList_Add(this);
}

// Runs twice for an instance that is detached first and deleted later, as in
// InstanceRoots_FreeReleased. The body, object and skeleton pointers are cleared once released, so
// the second run does not release them again.
void CInstance::ReleaseLinks() {
    Deferred_RemoveInstance(this, false);
    if (physics_body) g_PhysicsHooks.destroyBody(this);
    physics_body = nullptr;
    g_CollisionHooks.removeFromTree(this);
    // Must come before object is cleared, the order SetObjectIndex and CopyFrom keep too:
    // ListedObject() has to name the object whose lists hold this instance.
    LeaveObjectLists();
    object = nullptr;
    if (skeleton || mask_skeleton) g_SkeletonHooks.releaseInstance(this);
    skeleton = nullptr;
    mask_skeleton = nullptr;
}

CInstance::~CInstance() {
    ReleaseLinks();
    // Nothing may find a deleted instance.
    InstanceIdMap_Remove(this);
    // Also covers an instance that still sits in the roots or the released list; otherwise those
    // vectors would keep a dangling pointer.
    InstanceRoots_Forget(this);
    MotionList_Remove(this);
    if (path_state) {
        delete path_state;
        path_state = nullptr;
    }
    // Only the pointer is dropped; the sequence instance is not deleted here, as Mark hands it to
    // the collector.
    sequence_instance = nullptr;
    GiveBackGCSlot();
}

// When the base class returns false the mark ends there, and sequence_instance is not handed on a
// second time.
bool CInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (sequence_instance) GC_Remember(sequence_instance, false);
    return true;
}

// Ends with the object deleting itself, so the caller must not touch the pointer afterwards.
void CInstance::Free(bool keepMap) {
    CScriptObject::Free(keepMap);
    delete this;
}

void CInstance::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// Gives up the outside links while the record itself stays allocated; the id map, root and motion
// entries remain until the destructor.
void CInstance::DetachWeakRefs() {
    ReleaseLinks();
    CScriptObject::DetachWeakRefs();
}

// ---- Object binding ----------------------------------------------------------------

void CInstance::JoinObjectLists() {
    CObject* listed = ListedObject();
    // object_list_link guards against a second entry: joining twice has the effect of joining
    // once.
    if (!listed || object_list_link) return;
    Object_AddInstance(listed, this);
    object_list_link = true;
}

void CInstance::LeaveObjectLists() {
    CObject* listed = ListedObject();
    if (!listed || !object_list_link) return;
    Object_RemoveInstance(listed, this);
    object_list_link = false;
}

// Binds the instance to an object type and takes over its mask, depth, sprite and flags. With no
// record for the index, the old binding is gone, object stays null and the other fields keep their
// values.
void CInstance::SetObjectIndex(int32_t index, bool addToObjectLists) {
    object_index = index;
    if (object) {
        LeaveObjectLists();
        object = nullptr;
    }
    // Only the stored index becomes 0; the lookup below still uses the argument. For -1 the
    // instance therefore reads object_index 0 but is not bound to object 0 unless Object_Find(-1)
    // gives a record.
    if (index == -1) object_index = 0;
    CObject* record = Object_Find(index);
    ObjectTypeInfo info;
    if (!record || !Object_Info(record, &info)) return;
    object = record;
    if (addToObjectLists) JoinObjectLists();
    mask_index = info.mask;
    depth = static_cast<float>(info.depth);
    // Either flag is reason enough to keep a non-solid instance in the collision tree; with
    // neither, it is taken out below.
    const bool collisionFlags = (info.flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) != 0;
    if (info.solid) {
        flags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        g_CollisionHooks.markTreeDirty(this);
        if (info.flags & OBJTYPEFLAG_COLLISION) g_CollisionHooks.markCandidate(this);
    } else {
        flags &= ~INSTFLAG_SOLID;
        if (!collisionFlags) g_CollisionHooks.removeFromTree(this);
    }
    flags = info.visible ? (flags | INSTFLAG_VISIBLE) : (flags & ~INSTFLAG_VISIBLE);
    flags = info.persistent ? (flags | INSTFLAG_PERSISTENT) : (flags & ~INSTFLAG_PERSISTENT);
    SetSpriteIndex(info.sprite);
    flags |= INSTFLAG_BBOX_DIRTY;
    // Repeated after SetSpriteIndex because the sprite has changed since the marks above, and to
    // reach non-solid instances with a collision flag, which the solid branch passed over.
    if (collisionFlags || (flags & INSTFLAG_SOLID)) {
        g_CollisionHooks.markTreeDirty(this);
        if (info.flags & OBJTYPEFLAG_COLLISION) g_CollisionHooks.markCandidate(this);
    }
}

// ---- Activation -------------------------------------------------------------------------

void CInstance::Deactivate() {
    // An instance already in the inactive list needs no move, so it is not queued. The list change
    // itself is left to whoever works through the set.
    if (!(flags & INSTFLAG_IN_INACTIVE_LIST)) g_ActivationChangeSet.Insert(this);
    const uint32_t before = flags;
    flags |= INSTFLAG_DEACTIVATED;
    // The collision side is told only of a real change, so deactivating twice notifies it once.
    if (flags != before) g_CollisionHooks.instanceListsChanged(true, true);
}

void CInstance::Activate() {
    // Does not take back an entry that Deactivate queued. After Deactivate and then Activate the
    // instance is still in the set with INSTFLAG_DEACTIVATED clear, so a queued entry must be
    // judged by its flags.
    if (flags & INSTFLAG_IN_INACTIVE_LIST) g_ActivationChangeSet.Insert(this);
    const uint32_t before = flags;
    // Tests the flags from before the change; after the next line the bit would be gone.
    if (before & INSTFLAG_DEACTIVATED) g_CollisionHooks.markTreeDirty(this);
    flags &= ~INSTFLAG_DEACTIVATED;
    if (flags != before) g_CollisionHooks.instanceListsChanged(true, true);
}

// ---- Copy -----------------------------------------------------------------------------------

void CInstance::CopyFrom(const CInstance* src, bool addToObjectLists) {
    // Copying from itself must stop here: the steps below leave the object lists and free the
    // member map before they read from the source.
    if (!src || src == this) return;
    if (object) {
        LeaveObjectLists();
        object = nullptr;
    }
    frame_count_cache = -1;

    // The id map is not updated: its entry keeps the id it was inserted with, and Instance_Find
    // goes on using that one until the entry is removed and inserted anew.
    id = src->id;
    sprite_index = src->sprite_index;
    sprite_sequence_pos = src->sprite_sequence_pos;
    sprite_sequence_prev_pos = src->sprite_sequence_prev_pos;
    image_index = src->image_index;
    image_wrap_carry = src->image_wrap_carry;
    image_speed = src->image_speed;
    image_xscale = src->image_xscale;
    image_yscale = src->image_yscale;
    image_angle = src->image_angle;
    image_alpha = src->image_alpha;
    image_blend = src->image_blend;
    mask_index = src->mask_index;
    depth = src->depth;
    x = src->x;
    y = src->y;
    xstart = src->xstart;
    ystart = src->ystart;
    xprevious = src->xprevious;
    yprevious = src->yprevious;
    direction = src->direction;
    speed = src->speed;
    friction = src->friction;
    gravity_direction = src->gravity_direction;
    gravity = src->gravity;
    hspeed = src->hspeed;
    vspeed = src->vspeed;
    bbox_left = src->bbox_left;
    bbox_top = src->bbox_top;
    bbox_right = src->bbox_right;
    bbox_bottom = src->bbox_bottom;
    object_index = src->object_index;

    object = src->object;
    if (addToObjectLists && object) JoinObjectLists();

    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) alarm[i] = src->alarm[i];

    // A source without variables leaves this instance's own member map as it is.
    if (src->m_members) {
        // A new member map: variables the instance had before are dropped.
        if (m_members) {
            // Held across FreeMembers and put back, so that the link to the prototype survives the
            // release of the old variables.
            CScriptObject* const prototype = m_prototype;
            FreeMembers(false, nullptr);
            m_prototype = prototype;
        }
        // The variables are deep-cloned as variable_clone does at depth 1:
        // arrays and structs held by the source get copies of their own, and
        // methods bound to the source are bound to this instance.
        CreateMemberMap();
        Variable_Clone(this, const_cast<CInstance*>(src));
    }

    // The whole word is taken over, INSTFLAG_DEACTIVATED and INSTFLAG_IN_INACTIVE_LIST included,
    // without going through Activate or Deactivate.
    flags = src->flags;

    // The values go into a PathState of this instance's own, as each destructor deletes the one it
    // points to. When the source has none, an existing state here is kept.
    if (const PathState* p = src->path_state) {
        SetPathIndex(p->path_index);
        SetPathPosition(p->path_position);
        SetPathSpeed(p->path_speed);
        SetPathScale(p->path_scale);
        SetPathOrientation(p->path_orientation);
        SetPathEndAction(p->path_endaction);
        EnsurePathState()->path_positionprevious = p->path_positionprevious;  // unclamped
        SetTimelineIndex(p->timeline_index);
        SetTimelinePositionPrevious(p->timeline_positionprevious);
        SetTimelinePosition(p->timeline_position);
        SetTimelineSpeed(p->timeline_speed);
    }

    creation_code = src->creation_code;
    pre_creation_code = src->pre_creation_code;
    layer = src->layer;
    // The copied speeds, gravity or path may set a still instance in motion, so it is listed again
    // for the motion pass to decide.
    MotionList_Add(this);
    // The skeleton's state goes along, not a fresh skeleton of the sprite.
    if (src->skeleton || src->mask_skeleton) g_SkeletonHooks.copyInstance(this, src);
}

void CInstance::UpdatePlainDrawFlag() {
    // The comparisons are exact: an image_angle of 360 looks the same as 0 but does not count as
    // plain. The flag is not kept up to date by itself, so this must run after one of these fields
    // changes.
    const bool plain = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
                       image_blend == 0xFFFFFFu && image_alpha == 1.0f;
    flags = plain ? (flags | INSTFLAG_PLAIN_DRAW) : (flags & ~INSTFLAG_PLAIN_DRAW);
}

// ---- Path state ----------------------------------------------------------------------------

PathState* CInstance::EnsurePathState() {
    // Most of the state exists only on demand: the record holds a pointer, the first setter
    // allocates, and the destructor deletes.
    if (!path_state) path_state = new PathState();
    return path_state;
}

// Generates setters that create the state when it is missing, even for a default value, and return
// it.
#define VORREL_PATH_SETTER(Name, Type, field, expr) \
    PathState* CInstance::Name(Type v) {            \
        PathState* p = EnsurePathState();           \
        p->field = (expr);                          \
        return p;                                   \
    }

// Written out because it must also list the instance as moving: a path index of 0 or more makes
// Instance_IsStill false, and an unlisted instance would not be looked at by a walk of the motion
// list.
PathState* CInstance::SetPathIndex(int32_t v) {
    PathState* p = EnsurePathState();
    p->path_index = v;
    MotionList_Add(this);
    return p;
}
// Both path positions are held in 0 to 1: 1.25 is stored as 1 and -0.5 as 0. The timeline
// positions further down are stored as given.
VORREL_PATH_SETTER(SetPathPosition, float, path_position, Clamp01(v))
VORREL_PATH_SETTER(SetPathPositionPrevious, float, path_positionprevious, Clamp01(v))
VORREL_PATH_SETTER(SetPathXStart, float, path_xstart, v)
VORREL_PATH_SETTER(SetPathYStart, float, path_ystart, v)
VORREL_PATH_SETTER(SetPathSpeed, float, path_speed, v)
VORREL_PATH_SETTER(SetPathScale, float, path_scale, v)
VORREL_PATH_SETTER(SetPathOrientation, float, path_orientation, v)
VORREL_PATH_SETTER(SetPathEndAction, int32_t, path_endaction, v)
VORREL_PATH_SETTER(SetTimelineIndex, int32_t, timeline_index, v)
VORREL_PATH_SETTER(SetTimelinePosition, float, timeline_position, v)
VORREL_PATH_SETTER(SetTimelinePositionPrevious, float, timeline_positionprevious, v)
VORREL_PATH_SETTER(SetTimelineSpeed, float, timeline_speed, v)

#undef VORREL_PATH_SETTER

// ---- Instance id map ------------------------------------------------------------------------

struct IdMapEntry {
    IdMapEntry* prev;
    IdMapEntry* next;
    // A copy taken at insertion. It decides the bucket, so it must not change while the entry is
    // linked.
    int32_t id;
    CInstance* instance;
};

namespace {

struct IdMapBucket {
    IdMapEntry* head;
    IdMapEntry* tail;
};

// The table starts with 512 buckets and doubles once there are more than
// two entries a bucket, so that a find stays short in a room of 100,000
// instances. A bucket keeps its entries in insertion order, and all entries
// of one id share a bucket at any size, so the oldest entry of an id is
// found first whatever the size.
constexpr int32_t kIdMapFirstBuckets = 512;
IdMapBucket g_idMapFirst[kIdMapFirstBuckets];
IdMapBucket* g_idMap = g_idMapFirst;
// Bucket count minus one. It works as a mask only while the count is a power of two, which
// starting at 512 and doubling ensures.
uint32_t g_idMapMask = kIdMapFirstBuckets - 1;
int32_t g_idMapCount = 0;

// Id 100001 & 511 gives bucket 161. The cast to unsigned keeps a negative id inside the table as
// well: -1 lands in bucket 511.
IdMapBucket& BucketOf(int32_t id) { return g_idMap[static_cast<uint32_t>(id) & g_idMapMask]; }

void AppendToBucket(IdMapBucket& b, IdMapEntry* e) {
    e->prev = b.tail;
    e->next = nullptr;
    if (b.tail) b.tail->next = e;
    else b.head = e;
    b.tail = e;
}

// Doubles the table. Entries are moved bucket by bucket in their order, so
// each new bucket (fed from exactly one old bucket) keeps insertion order.
void GrowIdMap() {
    // Each old bucket splits in two: at 1024 buckets, the entries of old bucket 161 go to 161 or
    // 673 (161 + 512), and id 100001 goes to 673.
    const uint32_t oldCount = g_idMapMask + 1;
    const uint32_t newCount = oldCount * 2;
    auto* grown = static_cast<IdMapBucket*>(MEM_ALLOC(sizeof(IdMapBucket) * newCount));
    if (!grown) return;  // stays correct at the old size, only slower
    for (uint32_t i = 0; i < newCount; ++i) grown[i] = {nullptr, nullptr};
    for (uint32_t i = 0; i < oldCount; ++i) {
        for (IdMapEntry* e = g_idMap[i].head; e;) {
            // Read first, because AppendToBucket overwrites e->next.
            IdMapEntry* next = e->next;
            AppendToBucket(grown[static_cast<uint32_t>(e->id) & (newCount - 1)], e);
            e = next;
        }
    }
    // The first table is static storage and must not be freed. It is emptied instead, so that
    // InstanceIdMap_Clear can return to it without stale pointers.
    if (g_idMap != g_idMapFirst) MEM_FREE(g_idMap);
    else
        for (IdMapBucket& b : g_idMapFirst) b = {nullptr, nullptr};
    g_idMap = grown;
    g_idMapMask = newCount - 1;
}

}  // namespace

void InstanceIdMap_Insert(CInstance* instance) {
    // An instance has at most one entry. Inserting it again changes nothing, even if its id
    // differs by now.
    if (!instance || instance->id_map_entry) return;
    auto* e = static_cast<IdMapEntry*>(MEM_ALLOC(sizeof(IdMapEntry)));
    if (!e) return;
    // With 512 buckets the table grows just before entry 1025 goes in. This has to happen before
    // BucketOf below, since growing replaces the buckets.
    if (static_cast<uint32_t>(g_idMapCount) >= 2 * (g_idMapMask + 1)) GrowIdMap();
    e->id = instance->id;
    e->instance = instance;
    AppendToBucket(BucketOf(instance->id), e);
    instance->id_map_entry = e;
    ++g_idMapCount;
}

void InstanceIdMap_Remove(CInstance* instance) {
    if (!instance || !instance->id_map_entry) return;
    IdMapEntry* e = instance->id_map_entry;
    // The entry's own id names its bucket (the instance's id may have been
    // overwritten by a copy since).
    IdMapBucket& b = BucketOf(e->id);
    // A missing neighbour means the entry was at that end of the bucket, so head or tail moves
    // instead.
    if (e->prev) e->prev->next = e->next; else b.head = e->next;
    if (e->next) e->next->prev = e->prev; else b.tail = e->prev;
    instance->id_map_entry = nullptr;
    MEM_FREE(e);
    --g_idMapCount;
}

int32_t InstanceIdMap_Count() { return g_idMapCount; }

// Frees the entries but not the instances. Their back pointers are cleared, so a later
// InstanceIdMap_Remove from a destructor finds nothing to do.
void InstanceIdMap_Clear() {
    for (uint32_t i = 0; i <= g_idMapMask; ++i) {
        IdMapBucket& b = g_idMap[i];
        for (IdMapEntry* e = b.head; e;) {
            IdMapEntry* next = e->next;
            e->instance->id_map_entry = nullptr;
            MEM_FREE(e);
            e = next;
        }
        b.head = b.tail = nullptr;
    }
    if (g_idMap != g_idMapFirst) MEM_FREE(g_idMap);
    g_idMap = g_idMapFirst;
    g_idMapMask = kIdMapFirstBuckets - 1;
    g_idMapCount = 0;
}

// Returns null for a negative or unknown id. When several instances carry one id, the one inserted
// first wins.
CInstance* Instance_Find(int32_t id) {
    if (id < 0) return nullptr;
    for (IdMapEntry* e = BucketOf(id).head; e; e = e->next)
        if (e->id == id) return e->instance;
    return nullptr;
}

// ---- Deferred-change collections --------------------------------------------------------------

std::pair<int32_t, bool> ActivationChangeSet::Insert(CInstance* instance) {
    // The position offered is the size before the push, which is where the new item lands. A
    // duplicate is not added and gets its existing position with false.
    const auto [it, inserted] = m_positions.try_emplace(instance, static_cast<int32_t>(m_items.size()));
    if (inserted) m_items.push_back(instance);
    return {it->second, inserted};
}

// Constant time, at the price of order: removing A from A, B, C leaves C, B. Positions remembered
// from before a removal may no longer hold.
bool ActivationChangeSet::Remove(CInstance* instance) {
    auto it = m_positions.find(instance);
    if (it == m_positions.end()) return false;
    const int32_t at = it->second;
    m_positions.erase(it);
    CInstance* last = m_items.back();
    m_items.pop_back();
    // When the removed item was itself the last, there is nothing to move, and writing
    // m_positions[last] would bring back the key just erased.
    if (last != instance) {
        m_items[static_cast<size_t>(at)] = last;
        m_positions[last] = at;
    }
    return true;
}

bool ActivationChangeSet::Contains(const CInstance* instance) const { return m_positions.count(instance) != 0; }

// Searches the whole list, so each pointer is held once; a repeated add returns the index it
// already has.
int32_t PtrList::Add(void* p) {
    auto it = std::find(m_items.begin(), m_items.end(), p);
    if (it != m_items.end()) return static_cast<int32_t>(it - m_items.begin());
    m_items.push_back(p);
    return static_cast<int32_t>(m_items.size() - 1);
}

// Unlike ActivationChangeSet::Remove, this keeps the order of the remaining items.
bool PtrList::Remove(void* p) {
    const size_t before = m_items.size();
    m_items.erase(std::remove(m_items.begin(), m_items.end(), p), m_items.end());
    return m_items.size() != before;
}

std::pair<int32_t, bool> ActivationChangeSet_Insert(CInstance* instance) { return g_ActivationChangeSet.Insert(instance); }
bool ActivationChangeSet_Remove(CInstance* instance) { return g_ActivationChangeSet.Remove(instance); }
int32_t DepthDirtyList_Add(void* pointer) { return g_DepthDirtyList.Add(pointer); }

// ---- Instance roots --------------------------------------------------------------------------------
// Two arrays with the position of each member kept in the instance: adding,
// removing and membership tests are constant time (removal moves the last
// member into the freed position).

namespace {

std::vector<CInstance*> g_roots;
std::vector<CInstance*> g_released;

void SlotInsert(std::vector<CInstance*>& list, CInstance* instance, int32_t CInstance::*slot) {
    instance->*slot = static_cast<int32_t>(list.size());
    list.push_back(instance);
}

// Fills the gap with the last member and updates that member's slot. A negative slot means not in
// the list, which makes the call harmless for a non-member.
void SlotErase(std::vector<CInstance*>& list, CInstance* instance, int32_t CInstance::*slot) {
    const int32_t at = instance->*slot;
    if (at < 0) return;
    CInstance* last = list.back();
    list[static_cast<size_t>(at)] = last;
    last->*slot = at;
    list.pop_back();
    // Must stay the last step: when the instance is itself the last member, the swap above has
    // just written its old position back into the slot.
    instance->*slot = -1;
}

}  // namespace

// Comparing x and y with themselves is false for NaN, so an instance with such a position counts
// as moving. One with a skeleton is never still, whatever its speeds.
bool Instance_IsStill(const CInstance* i) {
    return i->friction == 0 && i->gravity == 0 && i->hspeed == 0 && i->vspeed == 0 && !i->skeleton &&
           !(i->path_state && i->path_state->path_index >= 0) && i->x == i->x && i->y == i->y;
}

namespace {
std::vector<CInstance*> g_moving;
// Counts real additions and is never lowered, so comparing two readings shows whether something
// joined in between, even if the list's size is the same.
uint64_t g_movingAdditions = 0;
}  // namespace

void MotionList_Add(CInstance* instance) {
    if (instance->motion_slot >= 0) return;
    SlotInsert(g_moving, instance, &CInstance::motion_slot);
    ++g_movingAdditions;
}

void MotionList_Remove(CInstance* instance) { SlotErase(g_moving, instance, &CInstance::motion_slot); }
bool MotionList_Contains(const CInstance* instance) { return instance && instance->motion_slot >= 0; }
int32_t MotionList_Count() { return static_cast<int32_t>(g_moving.size()); }
// The index is not checked and must be below MotionList_Count(). Removing the member at i puts the
// last one there, so a forward walk that removes has to look at i again.
CInstance* MotionList_At(int32_t i) { return g_moving[static_cast<size_t>(i)]; }
uint64_t MotionList_Additions() { return g_movingAdditions; }

// Leaves the released list first, so an instance that is rooted again is not deleted by
// InstanceRoots_FreeReleased.
void InstanceRoots_Add(CInstance* instance) {
    if (!instance) return;
    SlotErase(g_released, instance, &CInstance::released_slot);
    if (instance->root_slot < 0) SlotInsert(g_roots, instance, &CInstance::root_slot);
}

// Only a rooted instance moves to the released list; one that was never added, or is released
// already, is left alone.
void InstanceRoots_Remove(CInstance* instance) {
    if (!instance || instance->root_slot < 0) return;
    SlotErase(g_roots, instance, &CInstance::root_slot);
    if (instance->released_slot < 0) SlotInsert(g_released, instance, &CInstance::released_slot);
}

// The visitor must not add or remove roots, as that would invalidate the iteration over the
// vector.
void InstanceRoots_ForEach(void (*visit)(CInstance* instance)) {
    for (CInstance* instance : g_roots) visit(instance);
}

// Unlike Instance_Prototype this does not create the prototype, so it can return null.
CScriptObject* Instance_PrototypeIfMade() { return g_instancePrototype; }

bool InstanceRoots_IsReleased(const CInstance* instance) { return instance && instance->released_slot >= 0; }

bool InstanceRoots_Contains(const CInstance* instance) { return instance && instance->root_slot >= 0; }
int32_t InstanceRoots_Count() { return static_cast<int32_t>(g_roots.size()); }
int32_t InstanceRoots_ReleasedCount() { return static_cast<int32_t>(g_released.size()); }

void InstanceRoots_Forget(CInstance* instance) {
    SlotErase(g_roots, instance, &CInstance::root_slot);
    SlotErase(g_released, instance, &CInstance::released_slot);
}

// Cuts the pointers to object records without touching the object lists. With object_list_link
// false, a later LeaveObjectLists has nothing to unlink, and INSTFLAG_DESTROYED keeps walks that
// test IsActive from visiting these instances.
void InstanceRoots_ForgetObjectTypes() {
    auto forget = [](CInstance* instance) {
        instance->object = nullptr;
        instance->previous_object = nullptr;
        instance->object_list_link = false;
        instance->flags |= INSTFLAG_DESTROYED;
    };
    for (CInstance* instance : g_roots) forget(instance);
    for (CInstance* instance : g_released) forget(instance);
}

void InstanceRoots_FreeReleased() {
    std::vector<CInstance*> list;
    list.swap(g_released);
    // The slots index the vector just swapped away. They are all reset before the first delete, or
    // the destructor's InstanceRoots_Forget would use them on the now empty g_released.
    for (CInstance* instance : list) instance->released_slot = -1;
    for (CInstance* instance : list) {
        instance->DetachWeakRefs();
        delete instance;
    }
}

// ---- Instance iteration ------------------------------------------------------------------------------

namespace {

bool MatchesTarget(const CInstance* instance, int32_t target) {
    return instance && Object_IsOrDescendsFrom(instance->object, target);
}

}  // namespace

// Picks the source of the walk through m_state: -2 is the room's active list, -1 a single
// instance, 0 the object's all-instances list, 1 the object change list, 2 the activation change
// set and 3 the end. An object target passes through 0, 1, 2 and 3 in turn.
void InstanceIterator::Begin(int32_t target, CInstance* self, CInstance* other) {
    m_target = target;
    m_node = nullptr;
    m_roomCursor = nullptr;
    m_object = nullptr;
    m_single = nullptr;
    m_index = 0;
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        m_state = -1;
        m_single = target == TARGET_SELF ? self : other;
        return;
    }
    if (target == TARGET_ALL) {
        m_state = -2;
        m_roomCursor = g_CurrentRoom ? g_CurrentRoom->active.head : nullptr;
        return;
    }
    if (target == TARGET_GLOBAL) {
        m_state = -1;
        // The global struct (null before the game data is loaded).
        m_single = reinterpret_cast<CInstance*>(g_VMGameDataHooks.globalStruct());
        return;
    }
    if (target >= INSTANCE_ID_BASE) {
        m_state = -1;
        m_single = Instance_Find(target);
        return;
    }
    m_state = 0;
    m_object = Object_Find(target);
    // An unknown object ends the walk at once; the change collections are not searched for it.
    if (!m_object) {
        m_state = 3;
        return;
    }
    m_node = m_object->allInstances.first;
    // An object with no listed instances still goes on to state 1, since matching ones may be
    // waiting in the change collections.
    if (!m_node || !m_node->instance) {
        m_state = 1;
        m_index = 0;
    }
}

// Not a plain read: in states 1 and 2 it moves m_index past entries that do not match and may
// change the state. Calling it again without Next returns the same instance as long as the
// collections stay unchanged.
CInstance* InstanceIterator::Current() {
    switch (m_state) {
        case -2: return m_roomCursor;
        case -1: return m_single;
        case 0: return m_node ? m_node->instance : nullptr;
        case 1:
            while (m_index < g_ObjectChangeList.Count()) {
                auto* instance = static_cast<CInstance*>(g_ObjectChangeList.At(m_index));
                if (MatchesTarget(instance, m_target)) return instance;
                ++m_index;
            }
            m_state = 2;
            m_index = 0;
            [[fallthrough]];
        case 2:
            while (m_index < g_ActivationChangeSet.Size()) {
                CInstance* instance = g_ActivationChangeSet.At(m_index);
                // The set also holds instances queued by Deactivate while outside the inactive
                // list; those are passed over here.
                if ((instance->flags & INSTFLAG_IN_INACTIVE_LIST) && MatchesTarget(instance, m_target)) return instance;
                ++m_index;
            }
            m_state = 3;
            return nullptr;
        default: return nullptr;
    }
}

// Follows the links of the current instance or node, so in states -2 and 0 that one must still be
// valid when this is called.
void InstanceIterator::Next() {
    switch (m_state) {
        case -2:
            if (m_roomCursor) m_roomCursor = m_roomCursor->room_list_next;
            break;
        case -1: m_single = nullptr; break;
        case 0:
            m_node = m_node ? m_node->next : nullptr;
            // The end of the object's list is not the end of the walk; the object change list
            // comes next.
            if (!m_node || !m_node->instance) {
                m_state = 1;
                m_index = 0;
            }
            break;
        case 1:
            if (m_index < g_ObjectChangeList.Count()) ++m_index;
            else { m_state = 2; m_index = 0; }
            break;
        case 2:
            if (m_index < g_ActivationChangeSet.Size()) ++m_index;
            else m_state = 3;
            break;
        default: break;
    }
}

// ---- Variable targets --------------------------------------------------------------------------------

namespace {

bool IsActive(const CInstance* instance) {
    return instance && !(instance->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED));
}

// True when the walk over `target` meets the instance in an object list
// (the all-instances list of the target holds the instances listed under
// the target or a descendant).
bool ListedUnder(const CInstance* instance, int32_t target) {
    return instance->object_list_link && Object_IsOrDescendsFrom(instance->ListedObject(), target);
}

}  // namespace

// Calls visit for the instances a target stands for until it returns false. An object target is
// walked twice, first its own list and then the iterator's wider range, and the second pass skips
// what the first has met.
void Instance_ForEachTarget(int32_t target, bool (*visit)(CInstance* instance, void* data), void* data) {
    if (!visit) return;
    if (target >= INSTANCE_ID_BASE) {
        CInstance* instance = Instance_Find(target);
        // An id names one instance, so the result of visit does not matter, and the age test of
        // the other walks is not applied.
        if (instance && !instance->IsDeactivated()) visit(instance, data);
        return;
    }
    // Apart from TARGET_ALL, negative targets such as self and other visit nothing, as there is no
    // calling instance here to resolve them.
    if (target != TARGET_ALL && target < 0) return;
    // A visit may run code that creates instances; those are left out.
    const int64_t stamp = EventPass_TakeStamp();
    auto visible = [stamp](const CInstance* instance) {
        return IsActive(instance) && !Instance_IsNewerThan(instance, stamp);
    };
    if (target == TARGET_ALL) {
        for (CInstance* instance = g_CurrentRoom ? g_CurrentRoom->active.head : nullptr; instance;) {
            // Read before the visit, which may take the instance out of the room's list and change
            // its link.
            CInstance* next = instance->room_list_next;
            if (visible(instance) && !visit(instance, data)) return;
            instance = next;
        }
        return;
    }
    CObject* object = Object_Find(target);
    if (!object) return;
    // The object's own instances come first.
    for (InstanceListNode* node = object->ownInstances.first; node;) {
        CInstance* instance = node->instance;
        InstanceListNode* next = node->next;
        if (visible(instance) && !visit(instance, data)) return;
        node = next;
    }
    InstanceIterator it;
    it.Begin(target, nullptr, nullptr);
    for (CInstance* instance; (instance = it.Current()) != nullptr; it.Next()) {
        if (!visible(instance)) continue;
        // State() is asked after Current(), which may itself have moved the walk on to the change
        // collections. For a parent with one child type, state 0 meets both: the parent's own
        // instances are skipped and the child's are visited.
        if (it.State() == 0) {
            // Listed under the object itself: met in its own list above.
            if (instance->object_list_link && instance->ListedObject() == object) continue;
        } else if (ListedUnder(instance, target)) {
            continue;  // met in the object lists
        }
        if (!visit(instance, data)) return;
    }
}

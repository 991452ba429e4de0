// Running instances of object types: the instance record and its flag word,
// construction and teardown, the object binding, activation, copying, the
// instance id map, the deferred-change collections that the frame's
// sub-tick applies, the instance root registry and the walk over the
// instances that a script target names.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/ScriptObject.h"
#include "vm/VMServices.h"

class CObject;
struct InstanceListNode;
class CCodeBlock;
class CRoom;

// Flag word of an instance.
enum InstanceFlags : uint32_t {
    INSTFLAG_DESTROYED = 0x1,
    INSTFLAG_DEACTIVATED = 0x2,
    INSTFLAG_CREATED = 0x4,
    INSTFLAG_BBOX_DIRTY = 0x8,
    INSTFLAG_VISIBLE = 0x10,
    INSTFLAG_SOLID = 0x20,
    INSTFLAG_PERSISTENT = 0x40,
    INSTFLAG_DESTROY_STARTED = 0x80,
    INSTFLAG_CARRIED_OVER = 0x100,
    INSTFLAG_PRECISE = 0x200,
    INSTFLAG_ON_LAYER = 0x400,
    INSTFLAG_TIMELINE_RUNNING = 0x800,
    INSTFLAG_TIMELINE_LOOP = 0x1000,
    INSTFLAG_WAS_OUTSIDE = 0x2000,
    INSTFLAG_PLAIN_DRAW = 0x4000,
    INSTFLAG_IN_TREE = 0x8000,
    INSTFLAG_SEQUENCE_CREATED = 0x10000,
    INSTFLAG_IN_SEQUENCE = 0x20000,
    INSTFLAG_OBJECT_CHANGE = 0x40000,
    INSTFLAG_IN_INACTIVE_LIST = 0x80000,
    INSTFLAG_SEQUENCE_TRACK = 0x800000,
    INSTFLAG_DRAWN_BY_SEQUENCE = 0x1000000,
    // Collision space 1: the instance sits on a UI layer.
    INSTFLAG_UI_LAYER = 0x2000000,
    INSTFLAG_SPACE2 = 0x4000000,
};

constexpr int INSTANCE_ALARM_COUNT = 12;

// Path and timeline state, made by the first setter that needs it.
struct PathState {
    int32_t path_index = -1;
    float path_position = 0;
    float path_positionprevious = 0;
    float path_speed = 0;
    float path_scale = 0;
    float path_orientation = 0;
    int32_t path_endaction = 0;
    float path_xstart = 0;
    float path_ystart = 0;
    int32_t timeline_index = -1;
    float timeline_positionprevious = 0;
    float timeline_position = 0;
    float timeline_speed = 1;
};

// A link of the collision code's intrusive instance lists (dirty boxes,
// collision candidates); `list` is null while unlinked.
struct CollisionListLink {
    CollisionListLink* next = nullptr;
    CollisionListLink* prev = nullptr;
    void* list = nullptr;
    CInstance* instance = nullptr;
};

class CInstance : public CScriptObject {
public:
    // Zero-filled and starting on a cache line (see the field order); null
    // when memory runs out.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
    ~CInstance() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    void DetachWeakRefs() override;

    void SetObjectIndex(int32_t index, bool addToObjectLists);
    void Activate();
    void Deactivate();
    void CopyFrom(const CInstance* source, bool addToObjectLists);
    void UpdatePlainDrawFlag();

    // Runs the instance's Destroy and Clean Up events once, then sets the
    // destroyed mark (see InstanceLife.cpp).
    void Destroy();
    void ChangeObject(int32_t objectIndex);

    // Event dispatch with the instance rules (Events.cpp).
    bool PerformEvent(CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype, bool force);

    // Path and timeline setters; each makes the record when missing.
    PathState* EnsurePathState();
    PathState* SetPathIndex(int32_t v);
    PathState* SetPathPosition(float v);          // clamped to [0, 1]
    PathState* SetPathPositionPrevious(float v);  // clamped to [0, 1]
    PathState* SetPathXStart(float v);
    PathState* SetPathYStart(float v);
    PathState* SetPathSpeed(float v);
    PathState* SetPathScale(float v);
    PathState* SetPathOrientation(float v);
    PathState* SetPathEndAction(int32_t v);
    PathState* SetTimelineIndex(int32_t v);
    PathState* SetTimelinePosition(float v);
    PathState* SetTimelinePositionPrevious(float v);
    PathState* SetTimelineSpeed(float v);

    // Motion (InstanceMotion.cpp). Every change of place or motion marks
    // the box stale and tells the spatial tree.
    void SetPosition(float x, float y);
    void SetDirection(float degrees);
    void UpdateDirectionFromSpeeds();
    void UpdateSpeedsFromDirection();
    void AddMotion(float degrees, float speed);
    // Starts a path (a negative id, an unknown or empty path or a negative
    // scale leaves the instance without one); relative keeps the instance
    // where it is, else it moves to the path's start (its end for a
    // negative speed).
    void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
    // One step along the path; true when an end was reached while the path
    // speed is not zero.
    bool FollowPath();

    // Image state (InstanceMotion.cpp).
    void SetSpriteIndex(int32_t index);
    float GetImageIndex();
    float GetImageNumber() const;
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    void SetImageAngle(float value);

    // Object-list membership (own and ancestors' lists of the listed type).
    CObject* ListedObject() const { return previous_object ? previous_object : object; }
    void JoinObjectLists();
    void LeaveObjectLists();

    bool IsDestroyed() const { return (flags & INSTFLAG_DESTROYED) != 0; }
    bool IsDeactivated() const { return (flags & INSTFLAG_DEACTIVATED) != 0; }
    bool IsOnUILayer() const { return (flags & INSTFLAG_UI_LAYER) != 0; }
    bool IsPersistent() const { return (flags & INSTFLAG_PERSISTENT) != 0; }

    // The fields the per-instance passes read come first, laid out for a
    // record that starts on a cache line (operator new): the base takes the
    // first 120 bytes (its member map in line 0); friction and gravity end
    // line 1; line 2 (offsets 128 to 191) holds all that the Step pass reads
    // besides the member map, all that the previous-positions pass reads and
    // the speeds, so that these passes touch one line of the record each
    // (the Step pass two with the map pointer).
    float friction = 0;
    float gravity = 0;
    int64_t event_stamp = 0;
    uint32_t flags = 0;
    int32_t object_index = 0;
    PathState* path_state = nullptr;
    float x = 0, y = 0;
    float xprevious = 0, yprevious = 0;
    int32_t sprite_index = -1;
    float image_index = 0;
    float image_speed = 1;
    float hspeed = 0, vspeed = 0;
    float gravity_direction = 270;
    void* skeleton = nullptr;
    CInstance* room_list_next = nullptr;
    CInstance* room_list_prev = nullptr;
    CObject* object = nullptr;
    int32_t id = 0;
    float sprite_sequence_pos = 0;
    float sprite_sequence_prev_pos = 0;
    float image_wrap_carry = 0;
    float image_xscale = 1, image_yscale = 1;
    float image_angle = 0;
    float image_alpha = 1;
    uint32_t image_blend = 0xFFFFFF;
    float xstart = 0, ystart = 0;
    float direction = 0;
    float speed = 0;
    float bbox_left = 0, bbox_top = 0, bbox_right = 0, bbox_bottom = 0;
    int32_t alarm[INSTANCE_ALARM_COUNT] = {};
    int32_t layer = -1;
    void* physics_body = nullptr;
    void* mask_skeleton = nullptr;
    CScriptObject* sequence_instance = nullptr;
    CCodeBlock* creation_code = nullptr;
    CCodeBlock* pre_creation_code = nullptr;
    CObject* previous_object = nullptr;
    int32_t mask_index = -1;
    float depth = 0;
    CollisionListLink collision_candidate_link;
    CollisionListLink tree_dirty_link;
    // The room list (active or inactive of some room) holding the instance,
    // and the instance's place in its order (increasing from head to tail).
    struct RoomInstanceList* room_list = nullptr;
    // Bookkeeping of the registries that must drop the instance in constant
    // time: its entry in the instance id map (null when it has none) and its
    // positions in the root registry, the released list and the moving list
    // (-1 when absent).
    struct IdMapEntry* id_map_entry = nullptr;
    int64_t room_order = 0;
    float frame_count_cache = -1;
    int32_t collision_stamp = -1;
    int32_t root_slot = -1;
    int32_t released_slot = -1;
    int32_t motion_slot = -1;
    uint16_t mouse_over_state = 2;
    // The instance is in the lists of its listed object type (and its
    // ancestors); the listed type is previous_object while an object change
    // is pending, else object.
    bool object_list_link = false;
    // (The fields above fill 512 bytes, the largest pooled block: keep it so.)

private:
    void ReleaseLinks();
};

// The shared prototype of instances (class "[[Instance]]"), made on first use.
CScriptObject* Instance_Prototype();

// ---- Dispatch stamp ------------------------------------------------------------

// The global event-pass counter. A pass takes its value as its stamp and
// increments it; an instance whose event_stamp is greater than a pass's
// stamp was created during the pass and is skipped by it.
extern int64_t g_EventPassCounter;
inline int64_t EventPass_TakeStamp() { return g_EventPassCounter++; }
inline bool Instance_IsNewerThan(const CInstance* instance, int64_t stamp) { return instance->event_stamp > stamp; }

// ---- Instance id map ----------------------------------------------------------------
// Chained buckets keyed by the id's low bits (512 at first, doubled as the
// map fills), each entry {previous, next, id, instance}. An instance has at most one entry and remembers it, so that
// removal takes exactly its own entry in constant time.

// Appends an entry for the instance at the tail of its bucket (nothing when
// the instance has an entry already).
void InstanceIdMap_Insert(CInstance* instance);
// Removes the instance's own entry (nothing when it has none). With two
// instances of one id, the other one stays findable.
void InstanceIdMap_Remove(CInstance* instance);
int32_t InstanceIdMap_Count();
void InstanceIdMap_Clear();
// The instance with that id (the oldest entry), or null; null for id < 0.
CInstance* Instance_Find(int32_t id);

// ---- Deferred-change collections -------------------------------------------------------

// Set of instance pointers in no particular order: an array for walks by
// position and a hash map from member to position (removal moves the last
// member into the freed position).
class ActivationChangeSet {
public:
    // Returns (position, inserted).
    std::pair<int32_t, bool> Insert(CInstance* instance);
    bool Remove(CInstance* instance);
    bool Contains(const CInstance* instance) const;
    int32_t Size() const { return static_cast<int32_t>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }
    CInstance* At(int32_t i) const { return m_items[static_cast<size_t>(i)]; }
    void Clear() {
        m_items.clear();
        m_positions.clear();
    }

private:
    std::vector<CInstance*> m_items;
    std::unordered_map<const CInstance*, int32_t> m_positions;
};

// List of distinct pointers (adding a present pointer does nothing).
class PtrList {
public:
    // Position of the pointer, appended when absent.
    int32_t Add(void* p);
    // Drops every occurrence, keeping the order of the rest.
    bool Remove(void* p);
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    void* At(int32_t i) const { return m_items[static_cast<size_t>(i)]; }
    void Clear() { m_items.clear(); }

private:
    std::vector<void*> m_items;
};

extern ActivationChangeSet g_ActivationChangeSet;
extern PtrList g_ObjectChangeList;
extern PtrList g_DepthDirtyList;

std::pair<int32_t, bool> ActivationChangeSet_Insert(CInstance* instance);
bool ActivationChangeSet_Remove(CInstance* instance);
int32_t DepthDirtyList_Add(void* pointer);

// ---- Instance roots ---------------------------------------------------------------------------
// Instances in a room are roots of the collector. Unrooting hands the
// instance to the collector, which frees it once nothing refers to it;
// until the collector takes over that job, unrooted instances wait in a
// list that InstanceRoots_FreeReleased empties. They cannot be freed any
// earlier: script values may still point at a removed instance (a method
// bound to it, stored in a global, a struct or another instance, runs with
// it as self), and only the collector can tell that none does.

void InstanceRoots_Add(CInstance* instance);
void InstanceRoots_Remove(CInstance* instance);
bool InstanceRoots_Contains(const CInstance* instance);
int32_t InstanceRoots_Count();
int32_t InstanceRoots_ReleasedCount();
// Takes an instance out of both the roots and the released list (it is
// being deleted).
void InstanceRoots_Forget(CInstance* instance);
// Deletes every unrooted instance (only safe when no script value can still
// refer to one: game end, tests).
void InstanceRoots_FreeReleased();
// Calls visit for every live (not released) instance.
void InstanceRoots_ForEach(void (*visit)(CInstance* instance));
// The shared prototype of instances when it has been made, else null.
CScriptObject* Instance_PrototypeIfMade();
// True for an instance that is released and waits for the collector.
bool InstanceRoots_IsReleased(const CInstance* instance);
// The object types are gone (a new game data load freed them): every rooted
// and released instance forgets its type and list membership and is marked
// destroyed, so that nothing runs or touches the old records any more.
void InstanceRoots_ForgetObjectTypes();

// ---- Moving instances --------------------------------------------------------------------------
// The motion pass leaves an instance as it is when it has no friction,
// gravity, path, skeleton or speed and a position that is a number: it is
// still. The moving list holds every instance that may not be still; every
// write that can end stillness adds the instance (adding a listed one does
// nothing), and the motion pass takes the still ones off.

bool Instance_IsStill(const CInstance* instance);
void MotionList_Add(CInstance* instance);
void MotionList_Remove(CInstance* instance);
bool MotionList_Contains(const CInstance* instance);
int32_t MotionList_Count();
CInstance* MotionList_At(int32_t i);
// Counts every addition (to tell that the list grew while a pass ran).
uint64_t MotionList_Additions();

// ---- Instance iteration ------------------------------------------------------------------------

// Special targets.
constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;

class InstanceIterator {
public:
    void Begin(int32_t target, CInstance* self, CInstance* other);
    CInstance* Current();
    void Next();

    int32_t State() const { return m_state; }

private:
    InstanceListNode* m_node = nullptr;  // object list cursor
    CInstance* m_roomCursor = nullptr;
    CObject* m_object = nullptr;
    CInstance* m_single = nullptr;
    int32_t m_target = 0;
    int32_t m_state = 3;              // -2 room, -1 single, 0 object list, 1 change list, 2 activation set, 3 done
    int32_t m_index = 0;
};

// The active instances (neither destroyed nor deactivated) that a variable
// target names, handed to visit in search order until it returns false:
//   -3        the current room's active list;
//   0..99999  the object's own instances, then those of the objects that
//             descend from it, then instances changed into it or activated
//             this step (each instance once);
//   100000+   the instance with that id unless it is deactivated.
// Other targets name nothing. Instances created while the walk runs (by
// code that a visit runs) are not visited.
void Instance_ForEachTarget(int32_t target, bool (*visit)(CInstance* instance, void* data), void* data);

// ---- Creation, destruction and change with their events -----------------------------------

// A new instance at a depth in the current room with its Pre-Create and
// Create events; null without a current room or for an unknown object.
CInstance* Instance_CreateDepth(int32_t objectIndex, float x, float y, int32_t depth, CScriptObject* owner,
                                CScriptObject* vars);
// A new instance on a layer of the current room; null for an unknown object
// or layer.
CInstance* Instance_CreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, CScriptObject* owner,
                                CScriptObject* vars);
// Destroys an instance (its Destroy and Clean Up, then the destroyed mark);
// raises "not an instance" for any other object.
void Instance_Destroy(CInstance* instance);
// Writes the members of a struct into the instance.
void Instance_ApplyVarStruct(CInstance* instance, CScriptObject* vars);
// Turns the instance into another object type, with or without its events.
void Instance_Change(CInstance* instance, int32_t objectIndex, bool performEvents);

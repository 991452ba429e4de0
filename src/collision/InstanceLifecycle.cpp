/*
 * Backs the script builtins that make, copy, change, destroy and switch instances on or off, and
 * those that ask what lies at a point. Bulk activation calls go through Room_CollectActive or
 * Room_CollectDeactivated, which filter the current room's lists and either fill a cached vector
 * or hand each match to an action. Region calls must store their rectangle in g_region before such
 * a walk, because the action receives just the instance. The cached vectors are shared and rebuilt
 * in place, so callers that change activation while looping work on a copy. Walks whose step may
 * alter the lists fetch the successor before acting.
 */
#include "collision/InstanceLifecycle.h"

#include <strings.h>

#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "collision/TilemapCollision.h"
#include "collision/Trees.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/interpreter/Interpreter.h"

namespace {

#define BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

// As a requested space this matches instances of whatever space in InSpace; the other values must
// equal the instance's own space.
constexpr int32_t kEverySpace = 3;

// A cached instance list: rebuilt when stale or asked for another space.
struct InstanceCache {
    std::vector<CInstance*> items;
    bool stale = true;
    // No space cached yet; stale is also true at the start, so the first request rebuilds in
    // either case.
    int32_t space = -1;

    // Clears the stale mark before the list is filled, so the caller must go on to fill it. The
    // vector keeps its capacity between rebuilds, and the reserve of 32 applies just while it is
    // smaller than that.
    void Restart(int32_t forSpace) {
        items.clear();
        if (items.capacity() < 32) items.reserve(32);
        stale = false;
        space = forSpace;
    }
};

// One cache for each activation state, each remembering a single space. Asking for space 0, then
// 1, then 0 again rebuilds every time.
InstanceCache g_active;
InstanceCache g_deactivated;

// The rectangle of the region walks and whether they act inside it.
struct ActivationRegion {
    // Edges rather than a size: SetRegion adds the width and height to the left and top.
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = true;
};
// Shared state for the two region actions, since an InstanceAction has no parameter for a
// rectangle. It keeps the values of the last region call until the next one overwrites them.
ActivationRegion g_region;

// Masks off the bits outside the kind field, so a value that carries extra bits there still
// compares equal to the plain kind constants.
uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
// Accepts null and answers false. Alive and InSpace read through the pointer unchecked, so where
// self, other or a lookup result may be null this test has to come first.
bool IsInstance(const CInstance* i) { return i && Event_IsInstanceObject(i); }
bool Alive(const CInstance* i) { return !i->IsDestroyed() && !i->IsDeactivated(); }
bool InSpace(const CInstance* i, int32_t space) { return space == kEverySpace || Collision_Space(i) == space; }
// While the change set holds entries, an instance's flags may disagree with the room list it sits
// in, so the collectors then walk both lists.
bool ChangesPending() { return !g_ActivationChangeSet.Empty(); }
void Activate(CInstance* i) { i->Activate(); }
void Deactivate(CInstance* i) { i->Deactivate(); }

RValue InstanceRefOf(int32_t id) { return RValue_MakeRef(REFTAG_INSTANCE, id); }

// The collision space of a call: the explicit argument, else self's, else
// the running code's self's, else 0.
int32_t CallSpace(CInstance* self, int argc, RValue* args, int spaceArg) {
    // The space argument counts as given when argc exceeds its index. With spaceArg 1, a call with
    // two arguments reads args[1], while a call with one argument falls through to self's space.
    if (argc > spaceArg) return ZBGetInt32(args, spaceArg);
    if (IsInstance(self)) return Collision_Space(self);
    // Reached when self is no instance, for example a struct; the place of the running code may
    // still name an instance.
    VMContextPlace place{};
    if (VM_ContextPlace(VM_CurrentContext(), &place) && IsInstance(place.self)) return Collision_Space(place.self);
    return 0;
}

// ---- region tests ---------------------------------------------------------------------

bool BoxOutside(CInstance* i) {
    // A moved or resized instance has an outdated box until it is refreshed, so this must happen
    // before the edges are compared.
    if (i->flags & INSTFLAG_BBOX_DIRTY) Collision_RefreshBox(i);
    const ActivationRegion& r = g_region;
    // The comparisons are strict, so touching counts as overlap: with a region right edge of 110,
    // a box whose left is 110 is not outside, and one whose left is 111 is.
    return i->bbox_top > r.bottom || r.top > i->bbox_bottom || i->bbox_left > r.right || r.left > i->bbox_right;
}

void DeactivateIfInRegion(CInstance* i) {
    if (!Alive(i)) return;
    // Acts when outside and inside differ. With inside true that means boxes touching the region,
    // and with inside false it means boxes wholly clear of it.
    if (BoxOutside(i) != g_region.inside) Deactivate(i);
}

bool SpriteExists(int32_t index) { return index >= 0 && index < Sprite_Count() && Sprite_Get(index); }
// A sprite or a mask is enough to give the instance a box; an index must be in range and have a
// loaded sprite behind it.
bool HasShape(const CInstance* i) { return SpriteExists(i->sprite_index) || SpriteExists(i->mask_index); }

void ActivateIfInRegion(CInstance* i) {
    bool outside;
    if (HasShape(i)) {
        outside = BoxOutside(i);
    } else {
        const ActivationRegion& r = g_region;
        // Without a sprite or mask there is no box to compare, so the instance's position is
        // tested as a point, with the edges again counting as within the region.
        outside = i->y > r.bottom || r.top > i->y || i->x > r.right || i->x < r.left;
    }
    if (outside != g_region.inside && i->IsDeactivated() && !i->IsDestroyed()) Activate(i);
}

// Arguments 0 to 3 are left, top, width and height: 10, 20, 100, 50 gives right 110 and bottom 70.
void SetRegion(const RValue* args, bool inside) {
    g_region.left = ZBGetFloat(args, 0);
    g_region.top = ZBGetFloat(args, 1);
    g_region.right = g_region.left + ZBGetFloat(args, 2);
    g_region.bottom = g_region.top + ZBGetFloat(args, 3);
    g_region.inside = inside;
}

// Self back to active after a walk that may have deactivated it.
void KeepSelf(CInstance* self, bool notme) {
    // With notme, self is deactivated along with the rest and then brought back, which spares the
    // walks a special case. A destroyed self stays as it is.
    if (IsInstance(self) && notme && !self->IsDestroyed() && self->IsDeactivated()) Activate(self);
}

// ---- creation ---------------------------------------------------------------------------

// The optional fifth argument: a struct of initial variables.
CScriptObject* VarStruct(int argc, RValue* args) {
    if (argc < 5) return nullptr;
    const uint32_t kind = KindOf(args[4]);
    // An explicit undefined counts the same as leaving the argument out, so no error is raised for
    // it.
    if (kind == VALUE_UNDEFINED) return nullptr;
    // A method value is also of the object kind, so it has to be excluded by its object kind; it
    // ends in the error below like a number or string would.
    if (kind == VALUE_OBJECT && args[4].obj && args[4].obj->m_objectKind != OBJECT_KIND_METHOD) return args[4].obj;
    Error_Raise("argument 5 needs to be a struct");
    return nullptr;
}

void F_InstanceCreateDepth(BUILTIN_ARGS) {
    // Set before the checks, so that an error or a failed creation still leaves a reference with
    // index -1 as the result.
    result = InstanceRefOf(-1);
    if (argc < 4) {
        Error_Raise("Insufficient arguments for instance_create_depth");
        return;
    }
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    const int32_t depth = ZBGetInt32(args, 2), object = ZBGetInt32(args, 3);
    CScriptObject* vars = VarStruct(argc, args);
    CInstance* made = Instance_CreateDepth(object, x, y, depth, nullptr, vars);
    if (made) result = InstanceRefOf(made->id);
}

// Names compare without regard to case, and the first match in the room's layer order wins. A room
// without layers and a null name both give null.
CLayer* LayerByName(const char* name) {
    const RoomLayers* layers = Room_LayersIfAny(g_CurrentRoom);
    if (!layers || !name) return nullptr;
    for (CLayer* l = layers->layers.first; l; l = l->next)
        if (l->name && strcasecmp(l->name, name) == 0) return l;
    return nullptr;
}

void F_InstanceCreateLayer(BUILTIN_ARGS) {
    result = InstanceRefOf(-1);
    if (argc < 4) {
        Error_Raise("Insufficient arguments for instance_create_layer");
        return;
    }
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    const int32_t object = ZBGetInt32(args, 3);
    CScriptObject* vars = VarStruct(argc, args);
    // Argument 2 is either a layer name or a layer id. Anything but a string is read as an id and
    // passed straight to the creation call, without a lookup here.
    if (KindOf(args[2]) != VALUE_STRING) {
        CInstance* made = Instance_CreateLayer(object, x, y, ZBGetInt32(args, 2), nullptr, vars);
        result = InstanceRefOf(made ? made->id : REF_INDEX_NO_INSTANCE);
        return;
    }
    result = InstanceRefOf(REF_INDEX_NO_INSTANCE);
    // The object is checked before the layer name, so when both are wrong the error names the
    // object.
    if (!Object_Find(object)) {
        Error_Raise("Creating instance for non-existing object: %d", object);
        return;
    }
    const char* name = ZBGetString(args, 2);
    CLayer* layer = LayerByName(name);
    if (!layer) {
        Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist", name);
        return;
    }
    CInstance* made = Instance_CreateLayer(object, x, y, layer->id, nullptr, vars);
    if (made) result = InstanceRefOf(made->id);
}

void F_InstanceCopy(BUILTIN_ARGS) {
    if (!g_CurrentRoom) {
        // Without a room the result is the plain number -1 and not an instance reference.
        result = RValue_MakeReal(-1);
        return;
    }
    const bool performEvent = ZBGetBool(args, 0);
    if (!IsInstance(self)) {
        Error_Raise("instance_copy : source is not an instance");
        return;
    }
    // The counter is raised first and then read: if the last id was 100005, the copy gets 100005 +
    // 1 = 100006.
    const int32_t id = ++g_LastInstanceId;
    auto* copy = new CInstance(self->x, self->y, id, self->object_index, true);
    copy->CopyFrom(self, true);
    // Assigned again after CopyFrom, so the copy ends up with its own id whatever CopyFrom wrote
    // there.
    copy->id = id;
    // Placed on its layer afresh; the list and tree marks belong to the
    // source's memberships, not to the copy's.
    copy->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_IN_TREE | INSTFLAG_IN_INACTIVE_LIST);
    // Forces the box to be computed anew for the copy at the next test that looks at the flag.
    copy->flags |= INSTFLAG_BBOX_DIRTY;
    Room_AddInstance(copy);
    if (performEvent) {
        Instance_PerformEvent(copy, copy, EV_PRECREATE, 0);
        // The created mark is set between the two events, so Pre-Create code runs before it and
        // Create code sees it set.
        copy->flags |= INSTFLAG_CREATED;
        Instance_PerformEvent(copy, copy, EV_CREATE, 0);
    }
    result = InstanceRefOf(copy->id);
}

// ---- change and destruction --------------------------------------------------------------

bool ChangeAllowed(const char* name) {
    // Both change builtins ask this before they read their arguments, so a refused call changes
    // nothing.
    if (g_GameOptions.instanceChangeAllowed) return true;
    Error_Raise("Calling %s when it is marked as deprecated", name);
    return false;
}

void F_InstanceChange(BUILTIN_ARGS) {
    if (!ChangeAllowed("instance_change")) return;
    if (!IsInstance(self)) {
        Error_Raise("instance_change() can only be called from an instance\n");
        return;
    }
    Instance_Change(self, ZBGetInt32(args, 0), ZBGetBool(args, 1));
}

void F_PositionChange(BUILTIN_ARGS) {
    if (!ChangeAllowed("position_change")) return;
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    const int32_t object = ZBGetInt32(args, 2);
    const bool events = ZBGetBool(args, 3);
    if (!Object_Find(object)) {
        Error_Raise("Asking to change into non-existing object: %d", object);
        return;
    }
    if (!g_CurrentRoom) return;
    for (CInstance* i = g_CurrentRoom->active.head; i;) {
        // Taken before the change, because Instance_Change may run events or move the instance to
        // other lists.
        CInstance* next = i->room_list_next;
        if (Collision_Point(i, x, y, true)) Instance_Change(i, object, events);
        i = next;
    }
}

void F_InstanceDestroy(BUILTIN_ARGS) {
    if (argc == 0) {
        Collision_DestroyMatching(self, other, TARGET_SELF, true);
        return;
    }
    // The events run unless a second argument turns them off; with one argument that second value
    // is not read at all.
    const bool runEvents = argc == 1 || ZBGetBool(args, 1);
    // An instance reference supplies its index directly as the target; other values, object
    // references included, go through the integer reader.
    const int32_t target = KindOf(args[0]) == VALUE_REF && Ref_Tag(&args[0]) == REFTAG_INSTANCE ? Ref_Index(&args[0])
                                                                                                : ZBGetInt32(args, 0);
    Collision_DestroyMatching(self, other, target, runEvents);
}

void F_PositionDestroy(BUILTIN_ARGS) {
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    if (!g_CurrentRoom) return;
    for (CInstance* i = g_CurrentRoom->active.head; i;) {
        CInstance* next = i->room_list_next;
        if (Collision_Point(i, x, y, true)) i->Destroy();
        i = next;
    }
}

// ---- point queries --------------------------------------------------------------------------

void F_PositionEmpty(BUILTIN_ARGS) {
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    // Passes an argc of 0 on purpose: the builtin has no space argument, and with the real count
    // CallSpace would read x as the space.
    const int32_t space = CallSpace(self, 0, args, 0);
    bool hit = false;
    if (g_CurrentRoom)
        for (CInstance* i = g_CurrentRoom->active.head; i && !hit; i = i->room_list_next)
            hit = Alive(i) && InSpace(i, space) && Collision_Point(i, x, y, true);
    result = RValue_MakeReal(hit ? 0 : 1);
}

bool PointHits(CInstance* i, float x, float y) { return i && Alive(i) && Collision_Point(i, x, y, true); }

// One target of position_meeting (no collision-space filter).
bool MeetsTarget(const RValue* base, int index, CInstance* self, CInstance* other, float x, float y) {
    const RValue& v = base[index];
    if (KindOf(v) == VALUE_REF) {
        const uint32_t tag = Ref_Tag(&v);
        // A tilemap is tested directly and never reaches the instance targets below.
        if (tag == REFTAG_TILEMAP) return Tilemap_PointPlace(x, y, Ref_Index(&v));
        if (tag != REFTAG_INSTANCE && tag != REFTAG_OBJECT)
            Error_Raise("position_meeting being called with handle that isn't a tilemap, instance or object %d\n",
                        int(tag));
    }
    int32_t target = ZBGetInt32(base, index);
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CInstance* one = target == TARGET_SELF ? self : other;
        if (!IsInstance(one)) return false;
        // Self and other are turned into an id, so they take the same path below as an id given by
        // the script.
        target = one->id;
    }
    // The target for all is itself negative, so it has to be handled before negative targets are
    // rejected further down.
    if (target == TARGET_ALL) {
        if (!g_CurrentRoom) return false;
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next)
            if (PointHits(i, x, y)) return true;
        return false;
    }
    // Ids start at INSTANCE_ID_BASE and smaller non-negative numbers are object indices. A lookup
    // that finds nothing yields null, which PointHits turns into false.
    if (target >= INSTANCE_ID_BASE) return PointHits(Instance_Find(target), x, y);
    if (target < 0) return false;
    InstanceIterator it;
    for (it.Begin(target, self, other); CInstance* i = it.Current(); it.Next())
        if (PointHits(i, x, y)) return true;
    return false;
}

void F_PositionMeeting(BUILTIN_ARGS) {
    const float x = ZBGetFloat(args, 0), y = ZBGetFloat(args, 1);
    bool hit = false;
    if (KindOf(args[2]) == VALUE_ARRAY && args[2].arr) {
        ValueArray* a = args[2].arr;
        // Stops at the first element that hits; an empty array leaves the result at 0.
        for (int32_t k = 0; k < a->length && !hit; ++k) hit = MeetsTarget(a->values, k, self, other, x, y);
    } else {
        hit = MeetsTarget(args, 2, self, other, x, y);
    }
    result = RValue_MakeReal(hit ? 1 : 0);
}

void F_InstanceIdGet(BUILTIN_ARGS) { Instance_GetNthActive(self, ZBGetInt32(args, 0), &result); }

// ---- activation ----------------------------------------------------------------------------

void F_InstanceDeactivateAll(BUILTIN_ARGS) {
    const bool notme = ZBGetBool(args, 0);
    const int32_t space = CallSpace(self, argc, args, 1);
    // A copy: deactivating marks the cache stale and a later call rebuilds it.
    const std::vector<CInstance*> list = *Room_CollectActive(space, nullptr);
    for (CInstance* i : list) Deactivate(i);
    KeepSelf(self, notme);
}

void F_InstanceDeactivateObject(BUILTIN_ARGS) {
    const int32_t target = ZBGetInt32(args, 0);
    const int32_t space = CallSpace(self, argc, args, 1);
    InstanceIterator it;
    for (it.Begin(target, self, other); CInstance* i = it.Current();) {
        // Moves on before deactivating, so the iterator no longer stands on the instance whose
        // state is about to change.
        it.Next();
        if (IsInstance(i) && Alive(i) && InSpace(i, space)) Deactivate(i);
    }
}

void F_InstanceDeactivateRegion(BUILTIN_ARGS) {
    SetRegion(args, ZBGetBool(args, 4));
    const bool notme = ZBGetBool(args, 5);
    // The optional space is argument 6. As an action is passed, the cache is bypassed and the
    // returned null is ignored.
    Room_CollectActive(CallSpace(self, argc, args, 6), DeactivateIfInRegion);
    KeepSelf(self, notme);
}

void F_InstanceActivateAll(BUILTIN_ARGS) {
    const std::vector<CInstance*> list = *Room_CollectDeactivated(CallSpace(self, argc, args, 0), nullptr);
    for (CInstance* i : list) {
        // The list is a snapshot, so each entry's flags are tested again right before it is
        // activated.
        if (!i->IsDeactivated() || i->IsDestroyed()) continue;
        ActivationChangeSet_Insert(i);
        Activate(i);
    }
}

void Collision_ActivateObject(CInstance* self, CInstance* other, int32_t target, int32_t space) {
    auto activate = [](CInstance* i) {
        if (IsInstance(i) && !i->IsDestroyed() && i->IsDeactivated()) Activate(i);
    };
    // Self, other and single ids are activated whatever their space; the space argument narrows
    // just object and all targets.
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        activate(target == TARGET_SELF ? self : other);
        return;
    }
    if (target >= INSTANCE_ID_BASE) {
        activate(Instance_Find(target));
        return;
    }
    if (target != TARGET_ALL && target < 0) return;
    const std::vector<CInstance*> list = *Room_CollectDeactivated(space, nullptr);
    for (CInstance* i : list) {
        // An object target also takes in its descendants: an instance matches when its own object
        // is the target or has it as an ancestor.
        if (target != TARGET_ALL && !(i->object_index == target || Object_HasAncestor(i->object, target))) continue;
        activate(i);
    }
}

void F_InstanceActivateObject(BUILTIN_ARGS) {
    Collision_ActivateObject(self, other, ZBGetInt32(args, 0), CallSpace(self, argc, args, 1));
}

void F_InstanceActivateRegion(BUILTIN_ARGS) {
    SetRegion(args, ZBGetBool(args, 4));
    Room_CollectDeactivated(CallSpace(self, argc, args, 5), ActivateIfInRegion);
}

}  // namespace

// ---- caches ---------------------------------------------------------------------------------

const std::vector<CInstance*>* Room_CollectActive(int32_t space, InstanceAction action) {
    InstanceCache& cache = g_active;
    // A walk with an action runs every time, because a cached list would skip the action's work.
    // Without one, a fresh cache of the same space is returned as it stands.
    const bool rebuild = cache.stale || cache.space != space || action;
    if (!rebuild) return &cache.items;
    // Emptied before the room check, so a caller without an action gets an empty list, and never
    // null, when there is no room.
    if (!action) cache.Restart(space);
    CRoom* room = g_CurrentRoom;
    if (!room) {
        if (action) cache.Restart(space);
        return action ? nullptr : &cache.items;
    }
    auto visit = [&](CInstance* i) {
        if (!Alive(i) || !InSpace(i, space)) return;
        if (action) action(i);
        else cache.items.push_back(i);
    };
    for (CInstance* i = room->active.head; i;) {
        CInstance* next = i->room_list_next;
        visit(i);
        i = next;
    }
    // Asked after the active walk, so changes made by the action are taken into account. The Alive
    // test keeps instances that really are deactivated out of the result.
    if (ChangesPending())
        for (CInstance* i = room->inactive.head; i;) {
            CInstance* next = i->room_list_next;
            visit(i);
            i = next;
        }
    if (action) {
        // The walk may have changed activations: the cache is stale.
        cache.stale = true;
        return nullptr;
    }
    return &cache.items;
}

const std::vector<CInstance*>* Room_CollectDeactivated(int32_t space, InstanceAction action) {
    InstanceCache& cache = g_deactivated;
    const bool rebuild = cache.stale || cache.space != space || action;
    if (!rebuild) return &cache.items;
    // Unlike the active collector, this one restarts and fills its list with an action too, and so
    // has no null result.
    cache.Restart(space);
    CRoom* room = g_CurrentRoom;
    if (!room) return &cache.items;
    auto visit = [&](CInstance* i) {
        if (i->IsDestroyed() || !i->IsDeactivated() || !InSpace(i, space)) return;
        if (action) action(i);
        // Recorded after the action ran, so with an action the list holds the instances visited,
        // even those that are active by now. The stale mark below keeps later calls from reusing
        // it.
        cache.items.push_back(i);
    };
    if (ChangesPending())
        for (CInstance* i = room->active.head; i;) {
            CInstance* next = i->room_list_next;
            visit(i);
            i = next;
        }
    for (CInstance* i = room->inactive.head; i;) {
        CInstance* next = i->room_list_next;
        visit(i);
        i = next;
    }
    if (action) cache.stale = true;
    return &cache.items;
}

// Just the lists whose argument is true are marked. Their items stay in place until the next
// collect, which refills the same vector, so a pointer returned earlier then shows the new
// contents.
void InstanceCaches_MarkStale(bool active, bool deactivated) {
    if (active) g_active.stale = true;
    if (deactivated) g_deactivated.stale = true;
}

void InstanceCaches_Reset() {
    g_active = InstanceCache{};
    g_deactivated = InstanceCache{};
}

void Collision_DestroyMatching(CInstance* self, CInstance* other, int32_t target, bool runEvents) {
    InstanceIterator it;
    for (it.Begin(target, self, other); CInstance* i = it.Current();) {
        it.Next();
        // Tested for each instance at its turn, as the events of an earlier one may have destroyed
        // or deactivated it.
        if (!IsInstance(i) || !Alive(i)) continue;
        if (runEvents) {
            i->Destroy();
            continue;
        }
        // Once: Clean Up code that destroys its own instance again does not
        // count it twice.
        if (i->flags & INSTFLAG_DESTROY_STARTED) continue;
        i->flags |= INSTFLAG_DESTROY_STARTED;
        Instance_PerformEvent(i, i, EV_CLEANUP, 0);
        // Set after the event, so the Clean Up code still sees its instance as not destroyed; the
        // started mark alone guards against re-entry meanwhile.
        i->flags |= INSTFLAG_DESTROYED;
        ++g_DestroyedInstanceCount;
        g_CollisionHooks.instanceListsChanged(true, false);
    }
}

void Lifecycle_RegisterBuiltins() {
    // The entries with -1 look at argc themselves: the two creation calls need at least four
    // arguments and accept a fifth, and instance_destroy takes none, one or two.
    Function_Add("instance_create_depth", F_InstanceCreateDepth, -1);
    Function_Add("instance_create_layer", F_InstanceCreateLayer, -1);
    Function_Add("instance_copy", F_InstanceCopy, 1);
    Function_Add("instance_change", F_InstanceChange, 2);
    Function_Add("instance_destroy", F_InstanceDestroy, -1);
    Function_Add("position_empty", F_PositionEmpty, 2);
    Function_Add("position_meeting", F_PositionMeeting, 3);
    Function_Add("position_destroy", F_PositionDestroy, 2);
    Function_Add("position_change", F_PositionChange, 4);
    Function_Add("instance_id_get", F_InstanceIdGet, 1);
    Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1);
    Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1);
    Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
    Function_Add("instance_activate_all", F_InstanceActivateAll, 0);
    Function_Add("instance_activate_object", F_InstanceActivateObject, 1);
    Function_Add("instance_activate_region", F_InstanceActivateRegion, 5);
}

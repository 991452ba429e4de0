// Instance creation with its events, destruction and object change.
#include <vector>

#include "core/GCBarrier.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/ObjectTypes.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

constexpr uint32_t kOwnedBySequence = INSTFLAG_SEQUENCE_CREATED | INSTFLAG_IN_SEQUENCE | INSTFLAG_SEQUENCE_TRACK;

// A null owner leaves the flags and sequence_instance as they are. Both creation functions call
// this before the pre-create event, so event code can already see the owner.
void BindOwner(CInstance* instance, CScriptObject* owner) {
    if (!owner) return;
    instance->flags |= kOwnedBySequence;
    instance->sequence_instance = owner;
    // The owner is stored in a plain pointer field, so the collector has to be told about the new
    // reference separately.
    GC_WriteBarrier(instance, owner);
}

// A method value whose receiver is `receiver`, or null.
CScriptMethod* MethodBoundTo(const RValue* value, const CScriptObject* receiver) {
    // The checks run from cheap to specific: the kind must say object before obj is read, and the
    // object must be a method before the cast. Receivers are compared by identity, so a method
    // bound to another struct with equal contents gives null.
    if (!value || RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return nullptr;
    if (value->obj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
    auto* method = static_cast<CScriptMethod*>(value->obj);
    const RValue& bound = method->m_boundSelf;
    if (RValue_GetKind(&bound) != VALUE_OBJECT || bound.obj != receiver) return nullptr;
    return method;
}

// Changes the method object in place, so each holder of that same object sees the new receiver.
void BindSelf(CScriptMethod* method, CInstance* instance) {
    RValue self;
    self.obj = instance;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    GCOwnerScope scope(method);
    RValue_Copy(&method->m_boundSelf, &self);
    GC_WriteBarrier(method, instance);
}

}  // namespace

// Returns null without an error when no room is current, but raises one for an unknown object. The
// create event runs whatever the pre-create event returned, unlike in Instance_CreateLayer.
CInstance* Instance_CreateDepth(int32_t objectIndex, float x, float y, int32_t depth, CScriptObject* owner,
                                CScriptObject* vars) {
    if (!g_CurrentRoom) return nullptr;
    if (!Object_Find(objectIndex)) {
        Error_Raise("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    CInstance* instance = Room_CreateInstanceAtDepth(x, y, depth, objectIndex);
    if (!instance) return nullptr;
    BindOwner(instance, owner);
    Instance_PerformEvent(instance, instance, EV_PRECREATE, 0);
    // Written between the two events: struct values replace what pre-create set, and the create
    // event can already read them.
    Instance_ApplyVarStruct(instance, vars);
    instance->flags |= INSTFLAG_CREATED;
    Instance_PerformEvent(instance, instance, EV_CREATE, 0);
    return instance;
}

CInstance* Instance_CreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, CScriptObject* owner,
                                CScriptObject* vars) {
    if (!Object_Find(objectIndex)) {
        Error_Raise("Creating instance for non-existing object: %d", objectIndex);
        return nullptr;
    }
    // The room is tested first because the hook is handed it; having no current room is reported
    // as a missing layer.
    if (!g_CurrentRoom || !g_LayerHooks.exists(g_CurrentRoom, layerId)) {
        Error_Raise("instance_create_layer :: specified layer (%d) does not exist", layerId);
        return nullptr;
    }
    CInstance* instance = Room_CreateInstance(x, y, layerId, objectIndex);
    if (!instance) return nullptr;
    BindOwner(instance, owner);
    // When pre-create returns false, the struct is not applied, INSTFLAG_CREATED stays clear and
    // the create event is skipped, yet the instance is still returned to the caller.
    if (Instance_PerformEvent(instance, instance, EV_PRECREATE, 0)) {
        Instance_ApplyVarStruct(instance, vars);
        instance->flags |= INSTFLAG_CREATED;
        Instance_PerformEvent(instance, instance, EV_CREATE, 0);
    }
    return instance;
}

void Instance_ApplyVarStruct(CInstance* instance, CScriptObject* vars) {
    if (!instance || !vars || !vars->m_members || vars->m_members->Count() == 0) return;
    // Keys first: writing may run setters that touch the struct.
    std::vector<std::pair<int32_t, RValue*>> members;
    for (auto& e : *vars->m_members)
        if (e.value) members.emplace_back(e.key, e.value);
    for (const auto& [id, value] : members) {
        // A refused write skips only this member; the remaining ones are still applied.
        if (!Variable_Instance_Set(instance, id, ARRAY_INDEX_WHOLE_VALUE, value)) continue;
        // The value is looked up again in the instance because the rebinding below edits the
        // instance's own slot, not the struct's. A variable that is not found among the members
        // leaves own null, which MethodBoundTo turns into a skip.
        RValue* own = nullptr;
        if (instance->m_members) {
            RValue** found = instance->m_members->Find(id);
            if (found) own = *found;
        }
        // Only methods bound to the struct itself are rebound. One bound to some other object
        // keeps its receiver.
        CScriptMethod* method = MethodBoundTo(own, vars);
        if (!method) continue;
        // The instance gets its own clone, so its slot does not share a method object with the
        // struct.
        CScriptMethod* copy = method->Clone();
        BindSelf(copy, instance);
        RValue replaced;
        replaced.obj = copy;
        replaced.flags = own->flags;
        replaced.kind = VALUE_OBJECT;
        {
            GCOwnerScope scope(instance);
            RValue_Copy(own, &replaced);
        }
        GC_WriteBarrier(instance, copy);
        BindSelf(method, instance);
    }
}

void Instance_Destroy(CInstance* instance) {
    if (!Event_IsInstanceObject(instance)) {
        Error_Raise("not an instance");
        return;
    }
    instance->Destroy();
}

void CInstance::Destroy() {
    if (flags & INSTFLAG_DESTROY_STARTED) return;
    // Set before the events run: a destroy event that destroys its own instance returns at the
    // check above, so neither event is started twice from here.
    flags |= INSTFLAG_DESTROY_STARTED;
    Instance_PerformEvent(this, this, EV_DESTROY, 0);
    Instance_PerformEvent(this, this, EV_CLEANUP, 0);
    // Set only after both events, so their code sees an instance whose destruction has started but
    // is not finished.
    flags |= INSTFLAG_DESTROYED;
    ++g_DestroyedInstanceCount;
    // A deactivated instance reports its change through the second argument, any other instance
    // through the first.
    if (flags & INSTFLAG_DEACTIVATED) g_CollisionHooks.instanceListsChanged(false, true);
    else g_CollisionHooks.instanceListsChanged(true, false);
}

void Instance_Change(CInstance* instance, int32_t objectIndex, bool performEvents) {
    if (!Object_Find(objectIndex)) {
        Error_Raise("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    // Checked before any instance field is read.
    if (!Event_IsInstanceObject(instance)) {
        Error_Raise("not an instance");
        return;
    }
    // Changing to the current object does nothing, even with performEvents set: no events run and
    // no state is reset.
    if (objectIndex == instance->object_index) return;
    if (!performEvents) {
        instance->ChangeObject(objectIndex);
        return;
    }
    // An instance already being destroyed has had its destroy event started, so the old object's
    // events are not run again. The change and the new object's events still follow.
    if (!(instance->flags & INSTFLAG_DESTROY_STARTED)) {
        Instance_PerformEvent(instance, instance, EV_DESTROY, 0);
        Instance_PerformEvent(instance, instance, EV_CLEANUP, 0);
    }
    // The order matters: the events above run while the instance still has its old object, those
    // below with the new one.
    instance->ChangeObject(objectIndex);
    Instance_PerformEvent(instance, instance, EV_PRECREATE, 0);
    Instance_PerformEvent(instance, instance, EV_CREATE, 0);
}

void CInstance::ChangeObject(int32_t index) {
    g_ObjectChangeList.Add(this);
    flags |= INSTFLAG_OBJECT_CHANGE;
    // Only the first object is kept while previous_object is set: changing from A to B and then to
    // C leaves A here.
    if (!previous_object) previous_object = object;
    object_index = index;
    CObject* record = Object_Find(index);
    ObjectTypeInfo info;
    if (!record || !Object_Info(record, &info)) {
        // Without a usable record, object_index already holds the new index but object is null,
        // and the mask, sprite, flags and physics body keep their old values.
        object = nullptr;
        return;
    }
    object = record;
    mask_index = info.mask;
    if (info.solid) {
        flags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        g_CollisionHooks.markTreeDirty(this);
    } else {
        flags &= ~INSTFLAG_SOLID;
        // A non-solid instance leaves the tree only if its new type has neither of these two
        // flags.
        if (!(info.flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES))) g_CollisionHooks.removeFromTree(this);
    }
    flags = info.visible ? (flags | INSTFLAG_VISIBLE) : (flags & ~INSTFLAG_VISIBLE);
    flags = info.persistent ? (flags | INSTFLAG_PERSISTENT) : (flags & ~INSTFLAG_PERSISTENT);
    SetSpriteIndex(info.sprite);
    // The old body goes first, even when the new object uses physics too, so a body is rebuilt for
    // the new object and never carried over.
    if (physics_body) {
        g_PhysicsHooks.destroyBody(this);
        physics_body = nullptr;
    }
    if (info.usesPhysics) g_PhysicsHooks.createBody(this, g_CurrentRoom);
    flags |= INSTFLAG_BBOX_DIRTY;
    g_CollisionHooks.markTreeDirty(this);
}

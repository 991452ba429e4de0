/*
 * Implements the script functions that reach variables by run-time name or numeric id. Calls
 * resolve a target argument to an object and a name to an id, then read through ReadVariable or
 * store through Variable_Instance_Set. Reads and exists checks use LookupId, which leaves the name
 * tables alone, while struct setters use StoreId, which may add the name. A value of kind unset
 * counts as no variable: exists checks answer false and getters turn it into undefined. A missing
 * target is not an error.
 */
#include "vm/VariableBuiltins.h"

#include <cstring>

#include "core/GCBarrier.h"
#include "core/HashMap.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/VariableTargets.h"
#include "vm/Variables.h"
#include "vm/interpreter/MethodCall.h"

namespace {

// Must stay equal to the text Variable_GetName returns for a user id past the end of its table,
// because IsListedName recognises such ids by comparing with it.
constexpr const char kUnknownVariable[] = "<unknown variable>";

CScriptObject* Global() { return g_VMGameDataHooks.globalStruct(); }
CInstance* AsInstance(CScriptObject* o) { return reinterpret_cast<CInstance*>(o); }

// The variable id of an existing name (builtin variables first), or -1.
int32_t LookupId(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    const int32_t* user = Variable_LookupName(name);
    return user ? *user : VARIABLE_ID_UNKNOWN;
}

// The id a setter stores under: the builtin variable's, else the name's
// (made for a new name).
int32_t StoreId(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Variable_FindOrAddId(name);
}

// The object the target argument names, or null.
CScriptObject* TargetOf(const RValue* args, int index, CInstance* self, CInstance* other) {
    const RValue* v = &args[index];
    // An object value is used directly, even if its pointer is null; anything else is read as a
    // target number. When that number names several instances, the caller gets just the first one.
    if (RValue_GetKind(v) == VALUE_OBJECT) return v->obj;
    return VariableTarget_First(ZBGetInt32(args, index), self, other);
}

bool NotUnset(const RValue* v) { return RValue_GetKind(v) != VALUE_UNSET; }

// Reads a variable of the object; true when it is there and not unset.
bool ReadVariable(CScriptObject* obj, int32_t id, RValue* out) {
    *out = RValue_MakeUnset();
    // *out is overwritten without being released, so callers pass a fresh value or free it first.
    // With a null object or a negative id it stays unset and the result is false.
    if (!obj || id < 0) return false;
    Variable_Instance_Get(obj, id, ARRAY_INDEX_WHOLE_VALUE, out, false);
    return NotUnset(out);
}

void UnsetToUndefined(RValue& result) {
    if (RValue_GetKind(&result) == VALUE_UNSET) result = RValue_MakeUndefined();
}

// Removes an own member by id: released, made undefined, its slot recycled.
bool RemoveOwnMember(CScriptObject* obj, int32_t id) {
    if (!obj || !obj->m_members || id < 0) return false;
    RValue* slot = nullptr;
    if (!obj->m_members->Remove(id, &slot)) return false;
    if (slot) {
        // The value is released and overwritten before the slot returns to the pool, so the next
        // user of the slot does not find a stale reference.
        RValue_Free(slot);
        *slot = RValue_MakeUndefined();
        g_RValuePool.PushRecycled(slot);
    }
    return true;
}

// The name checks of the setters; the store still happens when the report
// returns.
void CheckSetterName(const char* name, const char* emptyMessage) {
    if (name[0] == '@' && name[1] == '@') Error_Raise("illegal to use internal names (names that start with @@)");
    else if (name[0] == '\0') Error_Raise("%s", emptyMessage);
}

struct ExistsQuery {
    const char* name;
    int32_t id;
};

bool ExistsIn(CScriptObject* obj, void* data) {
    const auto* q = static_cast<const ExistsQuery*>(data);
    return q->name ? Variable_Instance_Exists(obj, q->name) : Variable_Instance_ExistsById(obj, q->id);
}

// exists over a target: an object directly, else each instance it names.
bool TargetExists(const RValue* args, CInstance* self, CInstance* other, ExistsQuery query) {
    if (RValue_GetKind(&args[0]) == VALUE_OBJECT) return args[0].obj && ExistsIn(args[0].obj, &query);
    // Unlike the getters, which look at the first match, this goes on through the named instances
    // until one has the variable.
    return VariableTarget_Any(ZBGetInt32(args, 0), self, other, ExistsIn, &query);
}

// False for a null name or the unknown-variable text. The text Variable_GetName gives for an
// unknown builtin id is a different one, so it passes as listed.
bool IsListedName(int32_t id, const char** name) {
    *name = Variable_GetName(id);
    return *name && std::strcmp(*name, kUnknownVariable) != 0;
}

// The store of set_pre and set_post: an own member of a struct or instance
// (not a builtin variable), or the general path. The value before the store
// lands in *previous.
void StoreKeepingPrevious(CScriptObject* target, int32_t id, const RValue* value, RValue* previous) {
    if (target != Global() && id > g_BuiltinVariableInstanceMark) {
        GCOwnerScope owner(target);
        RValue* member = target->GetOrCreateMember(id);
        if (!member) return;
        RValue_Copy(previous, member);
        RValue_AssignIndexed(member, value, AsInstance(target), ARRAY_INDEX_WHOLE_VALUE);
        return;
    }
    // The value is freed because the next line overwrites it raw. The read then has to come before
    // the store, or it would hand back the new value.
    RValue_Free(previous);
    *previous = RValue_MakeUnset();
    Variable_Instance_Get(target, id, ARRAY_INDEX_WHOLE_VALUE, previous, false);
    Variable_Instance_Set(target, id, ARRAY_INDEX_WHOLE_VALUE, value);
}

}  // namespace

bool Variable_Instance_ExistsById(CScriptObject* obj, int32_t id) {
    if (!obj || id < 0) return false;
    if (obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        RValue v;
        const bool found = ReadVariable(obj, id, &v);
        RValue_Free(&v);
        return found;
    }
    PrototypeChainWalk walk(obj);
    for (CScriptObject* o = walk.Next(); o; o = walk.Next()) {
        if (!o->m_members) continue;
        // The nearest object holding the id decides. An own member that is unset therefore hides a
        // prototype's value and gives false, instead of letting the walk go on.
        if (RValue** slot = o->m_members->Find(id)) return *slot && NotUnset(*slot);
    }
    return false;
}

bool Variable_Instance_Exists(CScriptObject* obj, const char* name) {
    return Variable_Instance_ExistsById(obj, LookupId(name));
}

// ---- globals ----------------------------------------------------------------

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue v;
    const bool found = ReadVariable(Global(), LookupId(ZBGetString(args, 0)), &v);
    RValue_Free(&v);
    result = RValue_MakeBool(found);
}

// Builtin ids below the instance mark return early and leave result as it was. With a mark of 40,
// builtin id 12 is turned away while id 45 is read from the global struct. Other names use their
// user id, and an unknown one gives undefined.
void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    // A per-instance builtin variable is not a global.
    if (builtin >= 0 && builtin < g_BuiltinVariableInstanceMark) return;
    int32_t id = builtin;
    if (id < 0) {
        const int32_t* user = Variable_LookupName(name);
        id = user ? *user : VARIABLE_ID_UNKNOWN;
    }
    RValue_Free(&result);
    ReadVariable(Global(), id, &result);
    UnsetToUndefined(result);
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) {
        // Builtins from the mark upward are stored through the global struct. A per-instance
        // builtin is dropped silently rather than becoming a user global of the same name.
        if (builtin >= g_BuiltinVariableInstanceMark && Global())
            Variable_Instance_Set(Global(), builtin, ARRAY_INDEX_WHOLE_VALUE, &args[1]);
        return;
    }
    Variable_Global_Set(Variable_FindOrAddId(name), ARRAY_INDEX_WHOLE_VALUE, &args[1]);
}

// ---- members by name -----------------------------------------------------------

void F_VariableStructExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    result = RValue_MakeBool(TargetExists(args, self, other, {ZBGetString(args, 1), VARIABLE_ID_UNKNOWN}));
}

void F_VariableStructGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    const int32_t id = LookupId(ZBGetString(args, 1));
    RValue_Free(&result);
    ReadVariable(target, id, &result);
    UnsetToUndefined(result);
}

void F_VariableStructSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ZBGetString(args, 1);
    CheckSetterName(name, "variable_struct_set: illegal to use empty names");
    CScriptObject* target = TargetOf(args, 0, self, other);
    // Returning before StoreId keeps a store to a missing target from adding its name to the name
    // table.
    if (!target) return;
    Variable_Instance_Set(target, StoreId(name), ARRAY_INDEX_WHOLE_VALUE, &args[2]);
}

// Gives back the value from before the store: with a member at 5 and an argument of 6, result
// becomes 5 and the member 6. A missing target leaves result untouched.
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ZBGetString(args, 1);
    CheckSetterName(name, "variable_struct_set: illegal to use empty names");
    CScriptObject* target = TargetOf(args, 0, self, other);
    if (!target) return;
    // The value before the store, unset for a member that did not exist.
    StoreKeepingPrevious(target, StoreId(name), &args[2], &result);
}

// Does the same store as F_VariableStructSetPost but gives back the argument: with a member at 5
// and an argument of 6, result becomes 6. The old value lands in a local that is then released.
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ZBGetString(args, 1);
    CheckSetterName(name, "illegal to use empty names");
    CScriptObject* target = TargetOf(args, 0, self, other);
    if (!target) return;
    RValue previous = RValue_MakeUndefined();
    StoreKeepingPrevious(target, StoreId(name), &args[2], &previous);
    RValue_Free(&previous);
    RValue_Copy(&result, &args[2]);
}

void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    const char* name = ZBGetString(args, 1);
    // LookupId prefers the builtin id, Variable_FindId the user id. When a name has both, removal
    // is tried under the first and then the second. A negative id here means that neither table
    // knows the name.
    const int32_t id = LookupId(name);
    if (!target || id < 0 || !target->m_members) return;
    // Own members only: a prototype's member stays.
    if (!RemoveOwnMember(target, id)) RemoveOwnMember(target, Variable_FindId(name));
}

void F_VariableStructNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    if (!target) {
        // -1 marks a missing target, to tell it from an object without members, which gives 0.
        result = RValue_MakeReal(-1);
        return;
    }
    int32_t count = 0;
    if (MemberMap* map = target->m_members) {
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const auto& e = map->SlotAt(i);
            const char* name = nullptr;
            // The statics marker is counted (it has a builtin variable's
            // unknown name) though it is never listed.
            if (e.hash > 0 && e.value && NotUnset(e.value) && IsListedName(e.key, &name)) ++count;
        }
    }
    result = RValue_MakeReal(count);
}

void F_VariableStructGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    RValue_Free(&result);
    // The result gets the array before it is filled, so a target without members or a failed
    // resize still gives an array instead of the old value.
    result.arr = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    a->ownerToken = g_CurrentArrayOwner;
    MemberMap* map = target ? target->m_members : nullptr;
    // Sized for the map's count plus one spare, then trimmed to the names really stored. With 4
    // members, of which one is unset and one is the statics marker, the array grows to 5, takes 2
    // names and is cut to 2.
    if (!map || !a->Resize(int64_t(map->Count()) + 1)) return;
    int32_t stored = 0;
    for (int32_t i = 0; i < map->Capacity() && stored < a->length; ++i) {
        const auto& e = map->SlotAt(i);
        const char* name = nullptr;
        if (e.hash <= 0 || !e.value || !NotUnset(e.value) || e.key == MEMBER_ID_STATICS) continue;
        if (!IsListedName(e.key, &name)) continue;
        RValue_SetString(&a->values[stored++], name);
    }
    a->Resize(stored);
}

// ---- members by id ----------------------------------------------------------------

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ZBGetString(args, 0);
    // An unknown name is added, so a hash can be taken before any object has the member. The one
    // special name gives -1, an id that the FromHash functions treat as no variable.
    result = RValue_MakeReal(std::strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_FindOrAddId(name));
}

void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    result = RValue_MakeBool(TargetExists(args, self, other, {nullptr, ZBGetInt32(args, 1)}));
}

void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    const int32_t id = ZBGetInt32(args, 1);
    RValue_Free(&result);
    ReadVariable(target, id, &result);
    UnsetToUndefined(result);
}

void F_StructSetFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    CScriptObject* target = TargetOf(args, 0, self, other);
    const int32_t id = ZBGetInt32(args, 1);
    if (target && id >= 0) Variable_Instance_Set(target, id, ARRAY_INDEX_WHOLE_VALUE, &args[2]);
}

void F_StructRemoveFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    RemoveOwnMember(TargetOf(args, 0, self, other), ZBGetInt32(args, 1));
}

// ---- iteration -----------------------------------------------------------------------

void F_StructForeach(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    if (RValue_GetKind(&args[0]) != VALUE_OBJECT) {
        Error_Raise("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    CScriptObject* s = args[0].obj;
    RValue* f = ZBGetCallable(args, 1, self, other);
    if (!s || !f) return;
    // The map is read again at every step: the callback may add or remove
    // members. Each callback gets a counted copy of the member's value, so a
    // member it removes stays alive until the call returns.
    for (int32_t i = 0; s->m_members && i < s->m_members->Capacity(); ++i) {
        // This reference points into the map and may go stale once the callback changes it, so
        // name and value are copied out before the call and it is not used afterwards.
        const auto& e = s->m_members->SlotAt(i);
        if (e.hash <= 0 || !e.value) continue;
        // Held: a callback that throws unwinds past this frame.
        HeldValue callArgs[2];
        RValue_InitString(&callArgs[0].v, Variable_GetName(e.key));
        RValue_InitCopy(&callArgs[1].v, e.value);
        // These are borrowed views of the two values; callArgs keeps the counted references and
        // drops them at the end of the step.
        RValue passed[2] = {callArgs[0].v, callArgs[1].v};
        Method_CallValue(f, self, other, 2, passed, nullptr);
    }
}

// ---- statics -----------------------------------------------------------------------------

void F_StaticGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CScriptObject* statics = nullptr;
    const RValue* x = &args[0];
    // A method answers with its m_constructPrototype, other non-instance objects with their
    // m_prototype. Instances, null objects and plain values are read as a number and looked up as
    // a script.
    if (RValue_GetKind(x) == VALUE_OBJECT && x->obj && x->obj->m_objectKind != OBJECT_KIND_INSTANCE) {
        CScriptObject* o = x->obj;
        statics = o->m_objectKind == OBJECT_KIND_METHOD ? static_cast<CScriptMethod*>(o)->m_constructPrototype
                                                        : o->m_prototype;
    } else {
        statics = Script_GetStatics(ZBGetInt32(args, 0));
    }
    if (!statics) return;
    RValue_Free(&result);
    result.obj = statics;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CScriptObject* s = ZBGetStruct(args, 0);
    CScriptObject* t = ZBGetStruct(args, 1);
    if (!s) return;
    PrototypeChainWalk walk(t);
    for (CScriptObject* p = walk.Next(); p; p = walk.Next()) {
        // Rejects a link that would close a loop. If the prototype of a is b, static_set(b, a)
        // walks a, then b, meets s and raises; accepting it would leave a prototype chain without
        // an end.
        if (p == s) {
            Error_Raise("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    s->m_prototype = t;
    // The collector has to learn of the new reference; a null t just clears the prototype and
    // needs no barrier.
    if (t) GC_WriteBarrier(s, t);
}

// Reading and writing variables of instances, structs and the global struct.
#include "core/GCBarrier.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

bool IsInstanceBuiltin(const CScriptObject* self, int32_t id) {
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE && id >= 0 && id < VARIABLE_ID_BUILTIN_LIMIT &&
           id < g_BuiltinVariableInstanceMark && id < g_BuiltinVariableCount;
}

RValue* FindOwn(CScriptObject* obj, int32_t id) {
    if (!obj || !obj->m_members) return nullptr;
    RValue** slot = obj->m_members->Find(id);
    return slot ? *slot : nullptr;
}

// Makes the slot a new empty array.
bool MakeEmptyArray(RValue* slot, CScriptObject* container) {
    ValueArray* fresh = ValueArray_Create();
    if (!fresh) return false;
    RValue arrayValue;
    arrayValue.arr = fresh;
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    GCOwnerScope owner(container);
    RValue_Copy(slot, &arrayValue);
    RValue_Free(&arrayValue);
    return true;
}

}  // namespace

bool Variable_ReadSlot(RValue* out, RValue* slot, int32_t arrayIndex) {
    if (arrayIndex == ARRAY_INDEX_WHOLE_VALUE) {
        RValue_Copy(out, slot);
        return true;
    }
    if (RValue_GetKind(slot) != VALUE_ARRAY || !slot->arr) {
        Error_Raise("trying to index a variable which is not an array");
        RValue_Copy(out, slot);
        return true;
    }
    const ValueArray* a = slot->arr;
    if (arrayIndex >= 0 && arrayIndex < a->length) {
        RValue_Copy(out, &a->values[arrayIndex]);
        return true;
    }
    RValue_Free(out);
    *out = RValue_MakeReal(0);
    return false;
}

bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex) {
    GCOwnerScope owner(container);
    if (arrayIndex == ARRAY_INDEX_WHOLE_VALUE) {
        RValue_Copy(slot, value);
        return true;
    }
    if (arrayIndex < 0) {
        Error_Raise("Negative array index");
        return false;
    }
    if ((RValue_GetKind(slot) != VALUE_ARRAY || !slot->arr) && !MakeEmptyArray(slot, container)) return false;
    ValueArray* a = ValueArray_PrepareWrite(slot, container);
    if (!a) return false;
    if (a->flags & VALUEARRAY_IMMUTABLE) {
        Error_Raise("Unable to write to immutable array");
        return false;
    }
    if (arrayIndex >= a->length) {
        if (arrayIndex >= a->capacity && !ValueArray_Reserve(a, int64_t{arrayIndex} + 1)) return false;
        a->length = arrayIndex + 1;
    }
    GCOwnerScope elementOwner(a->wrapper);
    RValue_Copy(&a->values[arrayIndex], value);
    return true;
}

bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create) {
    if (IsInstanceBuiltin(self, id)) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[id];
        return e.getter ? e.getter(reinterpret_cast<CInstance*>(self), arrayIndex, out) : false;
    }
    for (CScriptObject* holder = self; holder; holder = holder->m_prototype) {
        if (RValue* slot = FindOwn(holder, id)) return Variable_ReadSlot(out, slot, arrayIndex);
    }
    if (create && self) {
        RValue* slot = self->GetOrCreateMember(id);
        if (slot && MakeEmptyArray(slot, self)) return Variable_ReadSlot(out, slot, arrayIndex);
    }
    RValue_Free(out);
    *out = RValue_MakeUnset();
    return false;
}

bool Variable_Instance_Set(CScriptObject* self, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (!self) return false;
    if (IsInstanceBuiltin(self, id)) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[id];
        if (!e.canSet || !e.setter) {
            Error_Raise("unable to set built in variable %s\n", e.name ? e.name : "");
            return false;
        }
        RValue copy = *value;
        return e.setter(reinterpret_cast<CInstance*>(self), arrayIndex, &copy);
    }
    RValue* slot = FindOwn(self, id);
    if (!slot) {
        for (CScriptObject* p = self->m_prototype; p && !slot; p = p->m_prototype) {
            RValue* inherited = FindOwn(p, id);
            if (inherited && RValue_GetKind(inherited) == VALUE_OBJECT && inherited->obj &&
                inherited->obj->m_objectKind == OBJECT_KIND_PROPERTY) {
                slot = inherited;
            }
        }
    }
    if (!slot) slot = self->GetOrCreateMember(id);
    if (!slot) return false;
    Variable_WriteSlot(slot, value, self, arrayIndex);
    return true;
}

bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool create) {
    CScriptObject* global = g_VMServices.globalStruct();
    if (!global || global->m_sizeHint == 0) return false;
    RValue* slot = global->GetOrCreateMember(id);
    if (!slot) return false;
    if (create && RValue_GetKind(slot) != VALUE_ARRAY) MakeEmptyArray(slot, global);
    return Variable_ReadSlot(out, slot, arrayIndex);
}

bool Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value) {
    CScriptObject* global = g_VMServices.globalStruct();
    if (!global || global->m_sizeHint == 0) return false;
    RValue* slot = global->GetOrCreateMember(id);
    if (!slot) return false;
    const uint32_t keep = RValue_GetKind(slot) == VALUE_UNSET ? RVALUE_FLAGS_DEFAULT : slot->flags;
    const bool ok = Variable_WriteSlot(slot, value, global, arrayIndex);
    slot->flags = keep;
    return ok;
}

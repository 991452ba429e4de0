// Reading and writing variables of instances, structs and the global struct.
#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ValueAccess.h"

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
    RValue_Free(out);
    return RValue_ArrayElement(out, slot, nullptr, arrayIndex, false, false);
}

bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex) {
    GCOwnerScope owner(container);
    g_VMBadIndex.flag = false;
    RValue_AssignIndexed(slot, value, nullptr, arrayIndex);
    return !g_VMBadIndex.flag;
}

bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create) {
    if (IsInstanceBuiltin(self, id)) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[id];
        return e.getter ? e.getter(reinterpret_cast<CInstance*>(self), arrayIndex, out) : false;
    }
    for (CScriptObject* holder = self; holder; holder = holder->m_prototype) {
        if (RValue* slot = FindOwn(holder, id)) {
            // A native accessor member is read through its getter.
            if (RValue_GetKind(slot) == VALUE_OBJECT && slot->obj && slot->obj->m_objectKind == OBJECT_KIND_PROPERTY &&
                g_CoreServices.readPropertyAccessor) {
                if (RValue* read = g_CoreServices.readPropertyAccessor(self, slot)) slot = read;
            }
            return Variable_ReadSlot(out, slot, arrayIndex);
        }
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

namespace {
struct TargetRead {
    int32_t id;
    int32_t arrayIndex;
    RValue* out;
    bool found;
    bool ok;
};
struct TargetWrite {
    int32_t id;
    int32_t arrayIndex;
    const RValue* value;
    bool found;
    bool ok;
};
}  // namespace

bool Variable_GetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out) {
    TargetRead r{id, arrayIndex, out, false, false};
    if (target >= 0 || target == -3) {
        g_VMServices.forEachTargetInstance(
            target,
            [](CInstance* instance, void* data) {
                auto* t = static_cast<TargetRead*>(data);
                t->found = true;
                t->ok = Variable_Instance_Get(reinterpret_cast<CScriptObject*>(instance), t->id, t->arrayIndex, t->out, false);
                return false;
            },
            &r);
    }
    if (!r.found) g_CurrentEvent.variableNotFound = true;
    return r.found && r.ok;
}

bool Variable_SetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (target < 0 && target != -3) return false;
    TargetWrite w{id, arrayIndex, value, false, true};
    g_VMServices.forEachTargetInstance(
        target,
        [](CInstance* instance, void* data) {
            auto* t = static_cast<TargetWrite*>(data);
            t->found = true;
            if (!Variable_Instance_Set(reinterpret_cast<CScriptObject*>(instance), t->id, t->arrayIndex, t->value)) t->ok = false;
            return true;
        },
        &w);
    if (w.found) return w.ok;
    if (target >= 0 && target < VARIABLE_ID_USER_BASE) {
        const char* name = g_VMServices.objectName(target);
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target, name ? name : "(null)");
    } else {
        Error_Raise("Unable to find any instance for object index '%d'", target);
    }
    return false;
}

// Reading and writing variables of instances, structs and the global struct.
#include <cstring>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"

#include "vm/ObjectModelBuiltins.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Ids below the instance mark are the builtins with per-instance getters and setters. The callers
// index g_BuiltinVariables with the id right after this test, so the bounds checks here protect
// that access. Structs fail the kind test, so the same id on a struct is an ordinary member.
bool IsInstanceBuiltin(const CScriptObject* self, int32_t id) {
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE && id >= 0 && id < VARIABLE_ID_BUILTIN_LIMIT &&
           id < g_BuiltinVariableInstanceMark && id < g_BuiltinVariableCount;
}

// Looks only at the object itself, not at its prototypes. The result points to the live slot, so
// writing through it changes the member.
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
    // Names the container as owner while the new array is stored into its slot; the local value is
    // released once the slot has its copy.
    GCOwnerScope owner(container);
    RValue_Copy(slot, &arrayValue);
    RValue_Free(&arrayValue);
    return true;
}

// The first object of the prototype chain from `first` on that holds the
// member, and the member; null when none does. A chain that loops ends
// where it starts again.
RValue* FindInChain(CScriptObject* first, int32_t id, CScriptObject** holder) {
    PrototypeChainWalk chain(first);
    for (CScriptObject* o = chain.Next(); o; o = chain.Next()) {
        if (RValue* slot = FindOwn(o, id)) {
            if (holder) *holder = o;
            // The nearest holder wins, so an object's own member hides one of the same id further
            // up the chain.
            return slot;
        }
    }
    return nullptr;
}

// The static struct of the running code block, null when none.
CScriptObject* RunningStatics() {
    const CCodeBlock* block = VM_RunningCodeBlock();
    return block ? block->m_statics : nullptr;
}

// Reads a slot of `holder` for `self` (holder is the container being
// written by a create read).
bool ReadSlotAs(RValue* out, RValue* slot, CScriptObject* self, CScriptObject* holder, int32_t arrayIndex, bool create,
                bool grow) {
    // Released before the slot is read, so out must not be the slot itself or lie inside the value
    // it holds.
    RValue_Free(out);
    auto* as = reinterpret_cast<CInstance*>(self);
    // A plain read changes nothing in the container, so it needs no owner scope and drops the grow
    // request.
    if (!create) return RValue_ArrayElement(out, slot, as, arrayIndex, false, false);
    // An element made by a create read is stored in the holder, which may be a prototype, while
    // accessors still run on self.
    GCOwnerScope owner(holder);
    return RValue_ArrayElement(out, slot, as, arrayIndex, create, grow);
}

}  // namespace

void RValue_SetNewMethod(RValue* value) {
    value->obj = new CScriptMethod();
    value->kind = VALUE_OBJECT;
}

bool Function_IndexExists(int32_t index) {
    // Each kind of function has its own index range. An index in none of them, or an extension
    // index without the hook installed, does not exist.
    if (FunctionIndex_IsBuiltin(index)) return Function_GetEntry(index) != nullptr;
    if (FunctionIndex_IsScript(index)) return Script_GetEntry(int64_t{index} - FUNCTION_INDEX_SCRIPT_BASE) != nullptr;
    if (FunctionIndex_IsExtension(index))
        return g_VMHooks.extensionExists && g_VMHooks.extensionExists(index - FUNCTION_INDEX_EXTENSION_BASE);
    return false;
}

bool Method_ForFunctionIndex(int32_t index, RValue* out) {
    // Checked before out is released, so an unknown index leaves the caller's value untouched.
    if (!Function_IndexExists(index)) return false;
    RValue_Free(out);
    RValue_SetNewMethod(out);
    auto* method = static_cast<CScriptMethod*>(out->obj);
    if (!method) {
        *out = RValue_MakeUnset();
        return false;
    }
    if (const BuiltinFunctionEntry* entry = Function_GetEntry(index)) {
        method->m_builtin = entry->function;
        method->m_builtinArgumentCount = entry->argumentCount;
        method->m_name = entry->name;
    } else if (FunctionIndex_IsScript(index)) {
        method->m_scriptEntry = Script_GetEntry(int64_t{index} - FUNCTION_INDEX_SCRIPT_BASE);
        Method_SetUpForScript(method, method->m_scriptEntry);
    } else {
        // The existence check above leaves only extension indexes for this branch.
        method->m_extensionIndex = index - FUNCTION_INDEX_EXTENSION_BASE;
    }
    return true;
}

void Method_FromArguments(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const uint32_t kind = RValue_GetKind(&args[1]);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return;
    const double d = kind == VALUE_INT32 ? args[1].v32 : kind == VALUE_INT64 ? double(args[1].v64) : args[1].real;
    // Written as a negated range test so that NaN is refused too, as every comparison with NaN is
    // false. The range also keeps the cast below defined; a fraction is cut off, so 2.9 means
    // index 2.
    if (!(d >= 0 && d <= double(INT32_MAX))) return;
    if (!Method_ForFunctionIndex(static_cast<int32_t>(d), &result)) return;
    if (RValue_GetKind(&args[0]) == VALUE_OBJECT && args[0].obj) {
        auto* method = static_cast<CScriptMethod*>(result.obj);
        // The bound scope is stored inside the method object, so the method is the owner for this
        // copy.
        GCOwnerScope owner(method);
        RValue_Copy(&method->m_boundSelf, &args[0]);
    }
}

bool Variable_FunctionObject(int32_t id, RValue* out) {
    // Ids below the user base are left out, so a builtin variable does not turn into a function
    // object through its name.
    if (id < VARIABLE_ID_USER_BASE) return false;
    int32_t index = FUNCTION_INDEX_NONE;
    if (!Function_Find(Variable_GetName(id), &index)) return false;
    return Method_ForFunctionIndex(index, out);
}

bool Variable_ReadSlot(RValue* out, RValue* slot, int32_t arrayIndex) {
    RValue_Free(out);
    return RValue_ArrayElement(out, slot, nullptr, arrayIndex, false, false);
}

bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex) {
    GCOwnerScope owner(container);
    // Clears any earlier report so that the test after the assignment speaks for this write alone.
    VM_ClearBadIndex();
    RValue_AssignIndexed(slot, value, reinterpret_cast<CInstance*>(container), arrayIndex);
    return !VM_BadIndexNoted();
}

bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create, bool grow) {
    // Tested before the members, so on an instance a per-instance builtin id goes to its getter
    // and skips the prototype chain.
    if (IsInstanceBuiltin(self, id)) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[id];
        return e.getter ? e.getter(reinterpret_cast<CInstance*>(self), arrayIndex, out) : false;
    }
    CScriptObject* holder = nullptr;
    RValue* slot = FindInChain(self, id, &holder);
    // An object without prototype continues with the statics of the running
    // code.
    if (!slot && self && !self->m_prototype) slot = FindInChain(RunningStatics(), id, &holder);
    // A native accessor member is read through its getter, on self.
    if (slot) return ReadSlotAs(out, slot, self, holder, arrayIndex, create, grow);
    // The new array goes into self, not into a prototype, so other objects sharing that prototype
    // do not see it.
    if (create && self) {
        RValue* own = self->GetOrCreateMember(id);
        if (own && MakeEmptyArray(own, self)) return ReadSlotAs(out, own, self, self, arrayIndex, create, grow);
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
        // The setter takes a non-const pointer, so it is given a local copy instead of the
        // caller's const value.
        RValue copy = *value;
        return e.setter(reinterpret_cast<CInstance*>(self), arrayIndex, &copy);
    }
    RValue* slot = FindOwn(self, id);
    if (!slot) {
        // A member that a prototype holds as a native accessor is written
        // through that accessor; anything else becomes the object's own.
        RValue* inherited = FindInChain(self->m_prototype, id, nullptr);
        // With a plain x of 1 on the prototype, writing 2 gives self its own x and the prototype
        // keeps 1. Only an accessor object is reused as the slot, so that its setter runs.
        if (inherited && RValue_GetKind(inherited) == VALUE_OBJECT && inherited->obj &&
            inherited->obj->m_objectKind == OBJECT_KIND_PROPERTY) {
            slot = inherited;
        }
    }
    if (!slot) slot = self->GetOrCreateMember(id);
    if (!slot) return false;
    // The container is self even when the slot was found on a prototype, so an inherited setter
    // acts on the object being written.
    Variable_WriteSlot(slot, value, self, arrayIndex);
    return true;
}

bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool create, bool grow) {
    CScriptObject* global = g_VMGameDataHooks.globalStruct();
    if (!global || global->m_sizeHint == 0) return false;
    // Even a plain read goes through GetOrCreateMember, so reading a missing global adds it to the
    // struct.
    RValue* slot = global->GetOrCreateMember(id);
    if (!slot) return false;
    // Unlike the instance version, this replaces any value that is not an array: a global holding
    // 5 becomes an empty array.
    if (create && RValue_GetKind(slot) != VALUE_ARRAY) MakeEmptyArray(slot, global);
    const bool ok = ReadSlotAs(out, slot, global, global, arrayIndex, create, grow);
    // The function object goes into out only and the global stays unset, so each such read makes a
    // new object.
    if (RValue_GetKind(out) == VALUE_UNSET && Variable_FunctionObject(id, out)) return true;
    return ok;
}

bool Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value) {
    CScriptObject* global = g_VMGameDataHooks.globalStruct();
    if (!global || global->m_sizeHint == 0) return false;
    RValue* slot = global->GetOrCreateMember(id);
    if (!slot) return false;
    // An existing global keeps its flags across the assignment, and one that was unset starts with
    // the defaults. They are put back after the write, since storing the value may change them.
    const uint32_t keep = RValue_GetKind(slot) == VALUE_UNSET ? RVALUE_FLAGS_DEFAULT : slot->flags;
    const bool ok = Variable_WriteSlot(slot, value, global, arrayIndex);
    slot->flags = keep;
    return ok;
}

namespace {
// Carries the arguments and results through the hook's void pointer, as the callbacks capture
// nothing. found tells that the target named an instance, ok that the access on it worked.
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
        g_VMInstanceHooks.forEachTargetInstance(
            target,
            [](CInstance* instance, void* data) {
                auto* t = static_cast<TargetRead*>(data);
                t->found = true;
                t->ok = Variable_Instance_Get(reinterpret_cast<CScriptObject*>(instance), t->id, t->arrayIndex, t->out, false);
                // Returning false ends the walk after the first instance; the write callback
                // returns true to reach them all.
                return false;
            },
            &r);
    }
    // Set only when no instance was found. A variable missing on an existing instance gives false
    // without the flag.
    if (!r.found) g_CurrentEvent.variableNotFound = true;
    return r.found && r.ok;
}

bool Variable_SetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (target < 0 && target != -3) return false;
    // ok starts true and one failing instance turns it false for good, but the remaining instances
    // are still written.
    TargetWrite w{id, arrayIndex, value, false, true};
    g_VMInstanceHooks.forEachTargetInstance(
        target,
        [](CInstance* instance, void* data) {
            auto* t = static_cast<TargetWrite*>(data);
            t->found = true;
            if (!Variable_Instance_Set(reinterpret_cast<CScriptObject*>(instance), t->id, t->arrayIndex, t->value)) t->ok = false;
            return true;
        },
        &w);
    if (w.found) return w.ok;
    // Below the user id base the target is an object index, which has a name to report. Instance
    // ids and -3 get the message without one.
    if (target >= 0 && target < VARIABLE_ID_USER_BASE) {
        const char* name = g_VMGameDataHooks.objectName(target);
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target, name ? name : "(null)");
    } else {
        Error_Raise("Unable to find any instance for object index '%d'", target);
    }
    return false;
}

namespace {
// The first instance a target names, through the target service.
CInstance* FirstOfTarget(int32_t target) {
    CInstance* first = nullptr;
    g_VMInstanceHooks.forEachTargetInstance(
        target,
        [](CInstance* instance, void* data) {
            *static_cast<CInstance**>(data) = instance;
            return false;
        },
        &first);
    return first;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

const char* UnknownTarget() {
    g_CurrentEvent.variableNotFound = true;
    return "<unknown_object>";
}
}  // namespace

CInstance* Object_FindFirstInstance(int32_t objectIndex) {
    // A negative index skips the lookup but still raises the error below.
    CInstance* first = objectIndex >= 0 ? FirstOfTarget(objectIndex) : nullptr;
    if (!first) {
        const char* name = g_VMGameDataHooks.objectName(objectIndex);
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", objectIndex, name ? name : "(null)");
    }
    return first;
}

const char* Variable_TargetName(CInstance* self, CInstance* other, int32_t target, int32_t id) {
    if (target == -8 || target == -6) {
        // The builtins from the instance mark upwards, the part that IsInstanceBuiltin leaves out.
        // With target -8, a declared global resolves to -5 and other user variables to -1.
        const bool globalBuiltin = id >= g_BuiltinVariableInstanceMark && id < g_BuiltinVariableCount &&
                                   id < VARIABLE_ID_BUILTIN_LIMIT;
        target = (Variable_IsDeclaredGlobal(id) || globalBuiltin) ? -5 : -1;
    }
    CScriptObject* object = nullptr;
    switch (target) {
    case -1: object = reinterpret_cast<CScriptObject*>(self); break;
    case -2: object = reinterpret_cast<CScriptObject*>(other); break;
    case -5: object = g_VMGameDataHooks.globalStruct(); break;
    default:
        if (target >= 0 || target == -3) object = reinterpret_cast<CScriptObject*>(FirstOfTarget(target));
        break;
    }
    if (!object) return UnknownTarget();
    switch (object->m_objectKind) {
    case OBJECT_KIND_INSTANCE: {
        // An instance is named after its object, so the class name further down serves only the
        // remaining kinds.
        const char* name = g_VMGameDataHooks.objectName(g_VMInstanceHooks.instanceObjectIndex(object));
        return name ? name : UnknownTarget();
    }
    case OBJECT_KIND_SCRIPT_ACCESSOR: return "accessor";
    case OBJECT_KIND_METHOD: return "function";
    default: break;
    }
    const char* className = object->m_className;
    if (!className) return UnknownTarget();
    if (StartsWith(className, "___struct___")) return "struct";
    // Returns a pointer into the class name, not a copy: "lkl_Script_Foo" gives "Foo", valid only
    // as long as the class name itself.
    if (StartsWith(className, "lkl_Script_")) return className + std::strlen("lkl_Script_");
    return className;
}

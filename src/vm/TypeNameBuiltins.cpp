/*
 * Gives scripts the names of value and object types, tests an object against a named type, and
 * makes and tests weak references. The naming builtins switch on the object's kind, and a struct
 * is named through its prototype when it has one. For is_instanceof the second argument, a method
 * object or a function index, is first turned into a name through the builtin and script tables,
 * and the answer is then a string comparison. A weak reference is registered with its target, and
 * a null target reads as dead. Several builtins leave result untouched when the input does not
 * fit.
 */
#include "vm/TypeNameBuiltins.h"

#include <algorithm>
#include <cstring>

#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/VMServices.h"
#include "vm/VariableTargets.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

constexpr const char kScriptPrefix[] = "lkl_Script_";
// sizeof counts the closing zero, so 12 bytes less 1 gives the 11 characters to skip.
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;
constexpr const char kAnonymousPrefix[] = "___struct___";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Null stands both for a value that is no object and for an object value with a null pointer;
// F_WeakRefCreate has to check the kind again to tell them apart.
CScriptObject* ObjectOf(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT ? v->obj : nullptr; }

void SetObjectResult(RValue& result, CScriptObject* obj) {
    RValue_Free(&result);
    result.obj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

CWeakRef* WeakRefOf(const RValue* v) {
    CScriptObject* o = ObjectOf(v);
    return o && o->m_objectKind == OBJECT_KIND_WEAKREF ? static_cast<CWeakRef*>(o) : nullptr;
}

// The script entry whose native function is `native`, or null.
const CScriptEntry* ScriptByNative(NativeScriptFunction native) {
    // Without this test a null would match a table entry whose native function is null.
    if (!native) return nullptr;
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        const CScriptEntry* e = Script_GetEntry(i);
        if (e && e->native && e->native->function == reinterpret_cast<void*>(native)) return e;
    }
    return nullptr;
}

// The script entry whose code block has the given code index, or null.
const CScriptEntry* ScriptByCodeIndex(int32_t codeIndex) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        const CScriptEntry* e = Script_GetEntry(i);
        if (e && e->codeBlock && e->codeBlock->m_codeIndex == codeIndex) return e;
    }
    return nullptr;
}

// The type name that is_instanceof's second argument names, or null.
const char* TypeNameOf(const RValue* t) {
    // A method object is named by its script entry, or by the table entry that shares its native
    // function. A method with neither has no name here, and is_instanceof then answers false.
    if (RValue_GetKind(t) == VALUE_OBJECT) {
        CScriptObject* o = t->obj;
        if (!o || o->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
        auto* m = static_cast<CScriptMethod*>(o);
        const CScriptEntry* e = m->m_scriptEntry ? m->m_scriptEntry : ScriptByNative(m->m_native);
        return e ? e->name : nullptr;
    }
    const int32_t i = ZBGetInt32(t, 0);
    // Tested before the mask, which would turn -1 into 0xFFFFFF and make it look like a large
    // index.
    if (i == -1) return nullptr;
    // The low 24 bits hold the index: 0x1000005 gives 5. Bit 24 is looked at only after the
    // builtin range, so that value still names builtin 5 when more than five builtins exist.
    const int32_t b = i & 0xFFFFFF;
    if (b < g_BuiltinFunctionCount) {
        BuiltinFunctionEntry* entry = Function_GetEntry(b);
        return entry ? entry->name : nullptr;
    }
    if (i & 0x1000000) return nullptr;
    const CScriptEntry* e = nullptr;
    // Between the builtins and FUNCTION_INDEX_SCRIPT_BASE the number is a code index and needs a
    // search; from the base on it is a table position, so base + 3 is entry 3.
    if (b < FUNCTION_INDEX_SCRIPT_BASE) e = ScriptByCodeIndex(b);
    else if (b - FUNCTION_INDEX_SCRIPT_BASE < g_ScriptCount) e = Script_GetEntry(b - FUNCTION_INDEX_SCRIPT_BASE);
    return e ? e->name : nullptr;
}

}  // namespace

void F_TypeOfValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_GetKind(&args[0]) == VALUE_UNSET) {
        Error_Raise("typeof : argument is unset");
        return;
    }
    RValue_SetString(&result, RValue_KindName(&args[0]));
}

void F_InstanceOfName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Error_Raise("too many arguments to instanceof");
        return;
    }
    CScriptObject* o = ObjectOf(&args[0]);
    if (!o) return;
    const char* text = nullptr;
    switch (o->m_objectKind) {
    case OBJECT_KIND_STRUCT: {
        // A struct with a prototype never falls back on its own class name: when the prototype has
        // none, the name is null and the last branch applies.
        const char* name = o->m_prototype ? o->m_prototype->m_className : o->m_className;
        if (name) {
            // The prefix has to go first, because the anonymous test looks at the start of what
            // remains: "lkl_Script____struct___7" becomes "___struct___7" and is reported as
            // "struct".
            if (StartsWith(name, kScriptPrefix)) name += kScriptPrefixLength;
            text = StartsWith(name, kAnonymousPrefix) ? "struct" : name;
        } else {
            text = o == g_VMGameDataHooks.globalStruct() ? "global" : "<unknown>";
        }
        break;
    }
    case OBJECT_KIND_INSTANCE: text = "instance"; break;
    case OBJECT_KIND_SCRIPT_ACCESSOR: text = "accessor"; break;
    case OBJECT_KIND_METHOD: text = "function"; break;
    case OBJECT_KIND_WEAKREF: text = "weakref"; break;
    default: return;
    }
    RValue_SetString(&result, text);
}

void F_IsInstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // False is stored up front, so every early return below is already a complete answer.
    RValue_Free(&result);
    result = RValue_MakeBool(false);
    if (argc < 2) return;
    const char* q = TypeNameOf(&args[1]);
    if (!q) return;
    CScriptObject* o = ObjectOf(&args[0]);
    if (!o) return;
    bool match = false;
    switch (o->m_objectKind) {
    case OBJECT_KIND_STRUCT: {
        // The prototypes' class names only, never the struct's own.
        PrototypeChainWalk walk(o->m_prototype);
        for (CScriptObject* p = walk.Next(); p && !match; p = walk.Next())
            match = p->m_className && std::strcmp(p->m_className, q) == 0;
        break;
    }
    case OBJECT_KIND_INSTANCE: {
        // An instance is tested by the name of its object, although F_InstanceOfName calls every
        // instance "instance".
        const char* name = g_VMGameDataHooks.objectName(g_VMInstanceHooks.instanceObjectIndex(o));
        match = name && std::strcmp(name, q) == 0;
        break;
    }
    case OBJECT_KIND_SCRIPT_ACCESSOR: match = std::strcmp(q, "accessor") == 0; break;
    case OBJECT_KIND_METHOD: match = std::strcmp(q, "function") == 0; break;
    case OBJECT_KIND_WEAKREF: match = std::strcmp(q, "weakref") == 0; break;
    default: break;
    }
    result = RValue_MakeBool(match);
}

void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_create");
        return;
    }
    CScriptObject* target = ObjectOf(&args[0]);
    // A value that is not an object is read as a target number and resolved to its first match. An
    // object value with a null pointer skips this and ends in the error below.
    if (!target && RValue_GetKind(&args[0]) != VALUE_OBJECT)
        target = VariableTarget_First(ZBGetInt32(args, 0), self, other);
    if (!target) {
        Error_Raise("invalid argument passed to weak_ref_create");
        return;
    }
    auto* w = new CWeakRef();
    if (!w) return;
    if (!WeakRef_Register(w, target)) {
        // Not listed by its target: nothing would ever clear it.
        w->SetTarget(nullptr);
    }
    SetObjectResult(result, w);
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (CWeakRef* w = WeakRefOf(&args[0])) result = RValue_MakeBool(WeakRef_Target(w) != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        Error_Raise("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
        Error_Raise("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const ValueArray* a = args[0].arr;
    if (!a || !a->values) {
        Error_Raise("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // The range in 64 bits: offsets and counts near the int32 limits must
    // not wrap into a range inside the array.
    const int64_t length = a->length;
    const int64_t offset = argc > 1 ? ZBGetInt32(args, 1) : 0;
    const int64_t n = argc > 2 ? ZBGetInt32(args, 2) : length;
    const int64_t start = std::max<int64_t>(offset, 0);
    if (start >= length) return;
    // Positions before the array use up part of the count: offset -2 with a count of 5 starts at 0
    // and covers 3 elements.
    const int64_t wanted = offset < 0 ? n + offset : n;
    // Cuts the range at the end of the array: length 10, start 8 and 5 wanted leave 2.
    const int64_t count = start + wanted < length ? wanted : length - start;
    // Reached with a negative count too, for example offset -3 with a count of 2, which gives -1.
    if (count <= 0) return;
    bool anyAlive = false, allWeak = true;
    // The loop does not stop at the first live target, since a later element that is no weak
    // reference still withholds the answer.
    for (int64_t i = start; i < start + count; ++i) {
        CWeakRef* w = WeakRefOf(&a->values[i]);
        if (!w) allWeak = false;
        else if (WeakRef_Target(w)) anyAlive = true;
    }
    if (allWeak) result = RValue_MakeBool(anyAlive);
}

void TypeName_RegisterBuiltins() {
    Function_Add("typeof", F_TypeOfValue, 1);
    Function_Add("instanceof", F_InstanceOfName, 1);
    Function_Add("is_instanceof", F_IsInstanceOf, 2);
}

void WeakRef_RegisterBuiltins() {
    Function_Add("weak_ref_create", F_WeakRefCreate, 1);
    Function_Add("weak_ref_alive", F_WeakRefAlive, 1);
    // Registered with -1 because the offset and count are optional; the builtin checks for one to
    // three arguments itself.
    Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1);
}

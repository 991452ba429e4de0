// The type tests (is_real ... is_infinity) and the method builtins that take
// a method apart or call it over part of an array.
#include "vm/TypeTestBuiltins.h"

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <vector>

#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/MethodCall.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

// Kind comparisons use the whole kind word (container marks in the upper
// bits make the whole-word tests fail) except where noted.
uint32_t KindWord(const RValue* v) { return v->kind; }
// Drops the top eight bits, so a number that carries container marks still passes is_numeric while
// is_real, which compares the whole word, refuses it.
uint32_t LowKind(const RValue* v) { return v->kind & 0xFFFFFF; }

// Writes over result without freeing it, so result must not hold anything that needs releasing.
void SetBool(RValue& result, bool b) { result = RValue_MakeBool(b); }

bool IsMethodObject(const RValue* v) {
    return KindWord(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
}

// Reads v as a real with errors suppressed (the suppression state is put
// back afterwards); a kind the reader refuses reads as 0.
double QuietReal(RValue* v) {
    // Saved before the scope opens and written back after it closes, so neither the read nor the
    // scope's own end can leave the flag changed for an outer reader.
    const bool whileSuppressed = g_ErrorState.errorWhileSuppressed;
    double d;
    {
        ErrorSuppressScope quiet;
        d = ZBGetReal(v, 0);
    }
    g_ErrorState.errorWhileSuppressed = whileSuppressed;
    return d;
}

// TEST is pasted in as text and refers to the local v, which is set only once an argument is known
// to exist; with no argument the answer is false.
#define TYPE_TEST(NAME, TEST)                                                       \
    void NAME(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {     \
        if (argc < 1) {                                                             \
            SetBool(result, false);                                                 \
            return;                                                                 \
        }                                                                           \
        const RValue* v = &args[0];                                                 \
        SetBool(result, TEST);                                                      \
    }

// The tests overlap in places: a reference passes both F_IsNumeric and F_IsHandle, and F_IsStruct
// excludes only instances, so method objects and weak references pass it as well.
TYPE_TEST(F_IsReal, KindWord(v) == VALUE_REAL)
TYPE_TEST(F_IsNumeric, LowKind(v) == VALUE_REAL || LowKind(v) == VALUE_INT32 || LowKind(v) == VALUE_INT64 ||
                           LowKind(v) == VALUE_BOOL || LowKind(v) == VALUE_REF)
TYPE_TEST(F_IsBool, KindWord(v) == VALUE_BOOL)
TYPE_TEST(F_IsArray, KindWord(v) == VALUE_ARRAY)
TYPE_TEST(F_IsString, KindWord(v) == VALUE_STRING)
TYPE_TEST(F_IsPtr, KindWord(v) == VALUE_PTR)
TYPE_TEST(F_IsUndefined, KindWord(v) == VALUE_UNDEFINED)
TYPE_TEST(F_IsInt32, KindWord(v) == VALUE_INT32)
TYPE_TEST(F_IsInt64, KindWord(v) == VALUE_INT64)
TYPE_TEST(F_IsStruct, KindWord(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind != OBJECT_KIND_INSTANCE)
TYPE_TEST(F_IsMethod, IsMethodObject(v))
TYPE_TEST(F_IsCallable, Method_IsCallable(v))
TYPE_TEST(F_IsHandle, LowKind(v) == VALUE_REF)
#undef TYPE_TEST

void F_IsNan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        SetBool(result, false);
        return;
    }
    RValue* v = &args[0];
    switch (KindWord(v)) {
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(v);
        double d;
        // Only whether the text parses counts, and the parsed number in d is not looked at: "abc"
        // is reported as not a number.
        SetBool(result, !text || !String_ToReal(text, &d));
        return;
    }
    // Decided by kind alone, without asking the real reader, which would yield 0 for a kind it
    // refuses and so turn the answer into false.
    case VALUE_ARRAY: case VALUE_UNDEFINED: case VALUE_OBJECT: SetBool(result, true); return;
    default: SetBool(result, std::isnan(QuietReal(v))); return;
    }
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, argc >= 1 && std::isinf(QuietReal(&args[0])));
}

// Raises the callable test's report for the kinds it cannot test.
bool CallableKindReported(const RValue* v) {
    // Returns true once the error is raised, so the caller stops even when the report returns.
    // Numbers, strings and undefined are not reported; they fail the caller's method object test
    // next and leave result untouched.
    switch (LowKind(v)) {
    case VALUE_ARRAY: case VALUE_PTR: case VALUE_VEC3: case VALUE_VEC4: case VALUE_VEC44: case VALUE_ACCESSOR:
    case VALUE_ITERATOR:
        Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(LowKind(v)));
        return true;
    default: return false;
    }
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || CallableKindReported(&args[0]) || !IsMethodObject(&args[0])) return;
    const auto* m = static_cast<const CScriptMethod*>(args[0].obj);
    // An unbound method leaves result as it came in.
    if (RValue_GetKind(&m->m_boundSelf) != VALUE_OBJECT || !m->m_boundSelf.obj) return;
    CScriptObject* self = m->m_boundSelf.obj;
    // A bound instance is handed out as a reference holding its id, under the tag REFTAG_INSTANCE,
    // and not as an object pointer. Other objects are returned directly.
    if (self->m_objectKind == OBJECT_KIND_INSTANCE) {
        result = RValue_MakeRef(0x4000001u, g_VMInstanceHooks.instanceId(self));
        return;
    }
    result.obj = self;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("method_call : wrong number of arguments");
        return;
    }
    int64_t len = 0;
    const ValueArray* a = nullptr;
    if (argc >= 2) {
        if (KindWord(&args[1]) != VALUE_ARRAY) {
            // When the report returns the method runs with no arguments.
            Error_Raise("method_call : argument 1 must be an array");
        } else {
            a = args[1].arr;
            len = a ? a->length : 0;
        }
    }
    // Held in 64 bits like the length, so adding the length to an offset or negating the lowest
    // int32 count cannot overflow.
    const int64_t offset = argc >= 3 ? ZBGetInt32(args, 2) : 0;
    const int64_t count = argc >= 4 ? ZBGetInt32(args, 3) : len;
    std::vector<RValue> passed;
    if (a && len > 0) {
        // The start is clamped into the array whichever way the count runs,
        // and no element outside it is ever passed.
        int64_t start = offset >= 0 ? offset : offset + len;
        // With 5 elements, offset -2 starts at 3, and offset -9 gives -4 and is raised to 0.
        // Offset 9 is lowered to 5, one past the end, where a forward count finds nothing to pass.
        start = std::clamp<int64_t>(start, 0, len);
        if (count >= 0) {
            // Limits a forward count to what is left: 5 elements from start 3 with a count of 10
            // pass 2.
            const int64_t n = std::min(count, len - start);
            for (int64_t i = 0; i < n; ++i) passed.push_back(a->values[start + i]);
        } else {
            // A negative count walks towards the front, so a start one past the end has to move
            // back onto the last element. With 5 elements, offset 9 and count -3 pass elements 4,
            // 3 and 2; from start 1 a count of -10 passes only two.
            start = std::min(start, len - 1);
            const int64_t n = std::min(-count, start + 1);
            for (int64_t i = 0; i < n; ++i) passed.push_back(a->values[start - i]);
        }
    }
    Method_CallValue(&args[0], self, other, static_cast<int>(passed.size()), passed.data(), &result);
}

// ---- method and method_get_index ----------------------------------------------------

// Unbound methods made from a function index, one per index, pinned in the
// root set.
std::unordered_map<int32_t, CScriptObject*> g_methodCache;

// Frees nothing in result first. F_Method passes result.flags to keep the caller's flags for
// script methods, and 1 for builtin and extension methods.
void SetObjectResult(RValue& result, CScriptObject* obj, uint32_t flags) {
    result.obj = obj;
    result.flags = flags;
    result.kind = VALUE_OBJECT;
}

// The barrier follows the store so that the collector learns of the new link from the method to
// its context.
void Bind(CScriptMethod* m, CScriptObject* context) {
    m->m_boundSelf.obj = context;
    m->m_boundSelf.flags = 0;
    m->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(m, context);
}

// For unbound methods only: a bound one kept under its index would hand one caller's context to
// the next. The root is what keeps the method alive, as the map is plain memory to the collector.
void Cache(int32_t index, CScriptObject* m) {
    g_methodCache[index] = m;
    GC_AddRoot(m);
}

// A new method for a script entry (bound to the context when there is one).
CScriptMethod* MethodForEntry(CScriptEntry* e, CScriptObject* context) {
    // The holder is not freed on return; its new object passes to the caller, which must root it
    // or store it in a result.
    RValue made = RValue_MakeUnset();
    RValue_SetNewMethod(&made);
    auto* m = static_cast<CScriptMethod*>(made.obj);
    m->m_className = "method";
    // Code takes precedence over a native function. EntryByNative skips entries with a code block
    // for the same reason, so both agree on which entries count as native.
    if (e->codeBlock) m->m_scriptEntry = e;
    else if (e->native) m->m_native = reinterpret_cast<NativeScriptFunction>(e->native->function);
    Method_SetUpForScript(m, e);
    m->m_name = e->name;
    if (context) Bind(m, context);
    return m;
}

CScriptEntry* EntryByNative(NativeScriptFunction fn) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScriptEntry* e = g_ScriptTable[i];
        if (e && !e->codeBlock && e->native && reinterpret_cast<NativeScriptFunction>(e->native->function) == fn) return e;
    }
    return nullptr;
}

CScriptEntry* EntryByCodeIndex(int32_t codeIndex) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScriptEntry* e = g_ScriptTable[i];
        if (e && e->codeBlock && e->codeBlock->m_codeIndex == codeIndex) return e;
    }
    return nullptr;
}

struct FirstInstance {
    CInstance* found = nullptr;
};

// True when the cached method m is still what function index i names (the
// entry is compared, never followed).
bool StillNames(int32_t i, const CScriptMethod* m) {
    // Splits the index into the same ranges as F_Method: builtins, then code indices, then script
    // table positions, then extension functions. A builtin has to match by function address, so a
    // slot that was given another function makes the cached method stale.
    const int32_t b = i & 0xFFFFFF;
    if (b < g_BuiltinFunctionCount) {
        const BuiltinFunctionEntry* entry = Function_GetEntry(b);
        return entry && !m->m_scriptEntry && m->m_builtin == entry->function;
    }
    if (b >= FUNCTION_INDEX_SCRIPT_BASE && b < FUNCTION_INDEX_EXTENSION_BASE)
        return m->m_scriptEntry && m->m_scriptEntry == Script_GetEntry(b - FUNCTION_INDEX_SCRIPT_BASE);
    if (b < FUNCTION_INDEX_SCRIPT_BASE) return m->m_scriptEntry && m->m_scriptEntry == EntryByCodeIndex(b);
    return m->m_extensionIndex == b - FUNCTION_INDEX_EXTENSION_BASE;
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The context: none, an object, or the first instance of a target.
    CScriptObject* context = nullptr;
    if (argc >= 1 && RValue_GetKind(&args[0]) != VALUE_UNDEFINED) {
        // An object of any kind is taken as the context without a search. A null object pointer
        // leaves the context null, which makes the method unbound.
        if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
            context = args[0].obj;
        } else {
            const int32_t target = ZBGetInt32(args, 0);
            // Targets -1 and -2 mean self and other and never reach the instance search, so a null
            // self or other ends in the error below.
            CInstance* found = target == -1 ? self : target == -2 ? other : nullptr;
            if (!found && target != -1 && target != -2) {
                g_VMInstanceHooks.forEachTargetInstance(
                    target,
                    [](CInstance* instance, void* data) {
                        *static_cast<CInstance**>(data) = instance;
                        // Ends the walk, so found keeps the first instance.
                        return false;
                    },
                    &found);
            }
            if (!found) {
                // Target -16 returns quietly; any other target without an instance is reported.
                // Either way result stays as it came in.
                if (target != -16) Error_Raise("Unable to find instance for id %d", target);
                return;
            }
            context = reinterpret_cast<CScriptObject*>(found);
        }
    }
    if (argc < 2) return;
    RValue* f = &args[1];
    if (RValue_GetKind(f) == VALUE_OBJECT) {
        if (!f->obj || f->obj->m_objectKind != OBJECT_KIND_METHOD) return;
        auto* m = static_cast<CScriptMethod*>(f->obj);
        // Binding an existing method makes a new one from its script entry and leaves the
        // original's context alone. Without an entry, as for a builtin, the same method object is
        // returned with the binding it already had.
        CScriptEntry* e = m->m_scriptEntry ? m->m_scriptEntry : m->m_native ? EntryByNative(m->m_native) : nullptr;
        if (e) {
            SetObjectResult(result, MethodForEntry(e, context), result.flags);
        } else {
            SetObjectResult(result, m, 1);  // nothing to bind it through
        }
        return;
    }
    const int32_t i = ZBGetInt32(args, 1);
    // The cache serves unbound requests only; a request with a context makes a new method each
    // time.
    if (!context) {
        if (auto it = g_methodCache.find(i); it != g_methodCache.end()) {
            // A new root set (game load) lets go of the old methods, and a
            // changed table of functions makes another method of the index.
            auto* cached = static_cast<CScriptMethod*>(it->second);
            // GC_IsRoot goes first because StillNames reads the method's fields, and a method that
            // is no longer a root may already have been collected.
            if (GC_IsRoot(cached) && StillNames(i, cached)) {
                // The flags the method was first given with: a builtin's or an
                // extension function's carry bit 0.
                SetObjectResult(result, cached, cached->m_scriptEntry || cached->m_native ? result.flags : 1);
                return;
            }
            g_methodCache.erase(it);
        }
    }
    // Masked, -1 would become 0xFFFFFF and be taken for a large index.
    if (i == -1) return;
    const int32_t b = i & 0xFFFFFF;
    if (b < g_BuiltinFunctionCount) {
        const BuiltinFunctionEntry* entry = Function_GetEntry(b);
        // An empty slot in the builtin range still yields a method, with a null function and no
        // arguments.
        CScriptMethod* m = Method_CreateBuiltin(entry ? entry->function : nullptr, entry ? entry->argumentCount : 0);
        if (!m) return;
        if (entry) m->m_name = entry->name;
        if (context) Bind(m, context);
        else Cache(i, m);
        SetObjectResult(result, m, 1);
        return;
    }
    // Bit 24 matters only past the builtin range: 0x1000005 has already been served as builtin 5
    // when that many builtins exist.
    if (i & 0x1000000) return;
    CScriptEntry* e = nullptr;
    if (b >= FUNCTION_INDEX_SCRIPT_BASE && b < FUNCTION_INDEX_SCRIPT_BASE + g_ScriptCount) e = Script_GetEntry(b - FUNCTION_INDEX_SCRIPT_BASE);
    else if (b < FUNCTION_INDEX_SCRIPT_BASE) e = EntryByCodeIndex(b);
    if (e) {
        CScriptMethod* m = MethodForEntry(e, context);
        if (!context) Cache(i, m);
        SetObjectResult(result, m, result.flags);
        return;
    }
    // Extension indices count from 1: base + 2 becomes extension index 2, while the base itself
    // falls through to the null object below.
    if (b >= FUNCTION_INDEX_EXTENSION_BASE + 1) {
        CScriptMethod* m = Method_CreateBuiltin(nullptr, 0);
        if (!m) return;
        m->m_extensionIndex = b - FUNCTION_INDEX_EXTENSION_BASE;
        if (context) Bind(m, context);
        else Cache(i, m);
        SetObjectResult(result, m, 1);
        return;
    }
    // Reached by an index that fits a range but names nothing, such as a code index no script
    // entry has. The result is an object value with a null pointer, which callers must test for.
    SetObjectResult(result, nullptr, 1);
}

// The function index a method was made from, or -1.
int32_t FunctionIndexOf(const CScriptMethod* m) {
    // Searches from the end, so when several slots share a function the highest index is returned.
    // A method with neither a native function nor a script entry is looked up among the builtins.
    if (!m->m_native && !m->m_scriptEntry) {
        for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
            if (g_BuiltinFunctions[i].function == m->m_builtin) return i;
        return -1;
    }
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
        const CScriptEntry* e = g_ScriptTable[i];
        if (!e) continue;
        // An entry with code is matched by its own address, a native one by its function. Table
        // position 3 is returned as FUNCTION_INDEX_SCRIPT_BASE + 3.
        if (e->codeBlock ? e == m->m_scriptEntry
                         : e->native && reinterpret_cast<NativeScriptFunction>(e->native->function) == m->m_native)
            return i + FUNCTION_INDEX_SCRIPT_BASE;
    }
    return -1;
}

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || CallableKindReported(&args[0]) || !IsMethodObject(&args[0])) return;
    // The tag is REFTAG_SCRIPT for builtins too, and a method found in neither table gives a
    // reference with index -1.
    result = RValue_MakeRef(0x1000005u, FunctionIndexOf(static_cast<const CScriptMethod*>(args[0].obj)));
}

}  // namespace

// Goes through F_Method with an undefined context, so the method comes from the cache or is put
// there. The returned pointer is borrowed: the cache's root keeps it alive until
// Method_ForgetIndexCache or a new root set lets it go. Index -1 and indices that name nothing
// give null.
CScriptMethod* Method_UnboundForIndex(int32_t index) {
    RValue made = RValue_MakeUndefined();
    RValue args[2] = {RValue_MakeUndefined(), RValue_MakeReal(double(index))};
    F_Method(made, nullptr, nullptr, 2, args);
    if (RValue_GetKind(&made) != VALUE_OBJECT || !made.obj || made.obj->m_objectKind != OBJECT_KIND_METHOD) {
        RValue_Free(&made);
        return nullptr;
    }
    return static_cast<CScriptMethod*>(made.obj);
}

void Method_ForgetIndexCache() {
    // The roots are removed while the map still holds the pointers. Afterwards a method lives on
    // only if something else refers to it, and the next request for its index makes a different
    // object.
    for (auto& [index, method] : g_methodCache) GC_RemoveRoot(method);
    g_methodCache.clear();
}

void TypeTest_RegisterBuiltins() {
    // The language group's first family, in its order.
    Function_Add("is_bool", F_IsBool, 1);
    Function_Add("is_real", F_IsReal, 1);
    Function_Add("is_numeric", F_IsNumeric, 1);
    Function_Add("is_string", F_IsString, 1);
    Function_Add("is_array", F_IsArray, 1);
    Function_Add("is_undefined", F_IsUndefined, 1);
    Function_Add("is_int32", F_IsInt32, 1);
    Function_Add("is_int64", F_IsInt64, 1);
    Function_Add("is_ptr", F_IsPtr, 1);
    Function_Add("is_struct", F_IsStruct, 1);
    Function_Add("is_callable", F_IsCallable, 1);
    Function_Add("is_handle", F_IsHandle, 1);
    // (A stand-in registered before is replaced.)
    if (Function_IsRegistered("method")) Function_Replace("method", F_Method);
    else Function_Add("method", F_Method, 2);
    Function_Add("method_get_index", F_MethodGetIndex, 1);
    Function_Add("method_get_self", F_MethodGetSelf, 1);
    // Registered with -1 because the array, offset and count are optional; F_MethodCall checks for
    // the method argument itself.
    Function_Add("method_call", F_MethodCall, -1);
    Function_Add("is_method", F_IsMethod, 1);
    Function_Add("is_nan", F_IsNan, 1);
    Function_Add("is_infinity", F_IsInfinity, 1);
}

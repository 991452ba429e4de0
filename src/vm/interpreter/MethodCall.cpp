/*
 * Decides whether a script value can be called, and calls it. A value is either a method object or
 * a number naming a builtin, script or extension function. Both entry points resolve it first, so
 * the test and the call accept the same values. The call then turns a number into an unbound
 * method, leaving one invocation path for both forms.
 */
#include "vm/interpreter/MethodCall.h"

#include <cmath>
#include <cstdint>

#include "core/MethodCall.h"
#include "core/ScriptObject.h"
#include "vm/Function.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

// Entry and builtin can both stay null after a successful resolve, as with native or extension
// methods. The index stays -1 for method objects.
struct Target {
    CScriptEntry* entry = nullptr;
    BuiltinFunction builtin = nullptr;
    CScriptObject* boundSelf = nullptr;
    int64_t index = -1;  // the function index a number names
};

bool Resolve(const RValue* v, Target* out) {
    const uint32_t kind = RValue_GetKind(v);
    if (kind == VALUE_OBJECT) {
        if (!v->obj || v->obj->m_objectKind != OBJECT_KIND_METHOD) return false;
        auto* m = static_cast<CScriptMethod*>(v->obj);
        out->entry = m->m_scriptEntry;
        out->builtin = m->m_builtin;
        // Without a bound object this stays null, and the call keeps the caller's self.
        if (RValue_GetKind(&m->m_boundSelf) == VALUE_OBJECT) out->boundSelf = m->m_boundSelf.obj;
        return (out->entry && out->entry->codeBlock) || out->builtin || m->m_native || m->m_extensionIndex >= 0;
    }
    int64_t index;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // NaN and infinities have no integer value, so they are refused before the cast. The cast
        // drops the fraction: 2.9 names function 2.
        if (!std::isfinite(v->real)) return false;
        index = static_cast<int64_t>(v->real);
        break;
    case VALUE_INT32: index = v->v32; break;
    case VALUE_INT64: index = v->v64; break;
    default: return false;
    }
    out->index = index;
    if (index >= 0 && index < g_BuiltinFunctionCount) {
        BuiltinFunctionEntry* e = Function_GetEntry(static_cast<int32_t>(index));
        out->builtin = e ? e->function : nullptr;
    } else if (FunctionIndex_IsScript(static_cast<int32_t>(index)) && index < FUNCTION_INDEX_EXTENSION_BASE) {
        out->entry = Script_GetEntry(index - FUNCTION_INDEX_SCRIPT_BASE);
    } else if (index > FUNCTION_INDEX_EXTENSION_BASE && index <= INT32_MAX) {
        // An extension function that exists is called through its method.
        return Function_IndexExists(static_cast<int32_t>(index));
    }
    return (out->entry && out->entry->codeBlock) || out->builtin;
}

}  // namespace

bool Method_IsCallable(const RValue* callable) {
    Target t;
    return callable && Resolve(callable, &t);
}

// Returns false with the result untouched when nothing could be called.
bool Method_CallValue(const RValue* callable, CInstance* self, CInstance* other, int argc, RValue* args,
                      RValue* result) {
    Target t;
    if (!callable || !Resolve(callable, &t)) return false;
    // A function index runs as the unbound method the method builtin makes
    // of it, so that every callable goes through the one call of methods.
    CScriptMethod* m = nullptr;
    if (RValue_GetKind(callable) == VALUE_OBJECT) {
        m = static_cast<CScriptMethod*>(callable->obj);
    } else {
        // The index is 64-bit, so the range is checked before narrowing could turn it into another
        // function's index.
        if (t.index < 0 || t.index > INT32_MAX) return false;
        m = Method_UnboundForIndex(static_cast<int32_t>(t.index));
        if (!m) return false;
    }
    // A bound self replaces the caller's self, while other passes through unchanged.
    if (t.boundSelf) self = reinterpret_cast<CInstance*>(t.boundSelf);
    RValue value = RValue_MakeUndefined();
    auto* selfObject = reinterpret_cast<CScriptObject*>(self);
    auto* otherObject = reinterpret_cast<CScriptObject*>(other);
    if (m->m_scriptEntry) {
        Method_Invoke(selfObject, otherObject, &value, m, argc, args);
    } else {
        // A builtin called here is not the one that called it.
        CurrentBuiltinScope scope(nullptr);
        Method_Invoke(selfObject, otherObject, &value, m, argc, args);
    }
    if (result) {
        // The old result is freed only after the call, so it stays readable while the callee runs.
        // The new value is then handed over without a second free.
        RValue_Free(result);
        *result = value;
    } else {
        RValue_Free(&value);
    }
    return true;
}

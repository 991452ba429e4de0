#include "vm/interpreter/MethodCall.h"

#include <cmath>

#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/Function.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

struct Target {
    CScriptEntry* entry = nullptr;
    BuiltinFunction builtin = nullptr;
    CScriptObject* boundSelf = nullptr;
};

bool Resolve(const RValue* v, Target* out) {
    const uint32_t kind = RValue_GetKind(v);
    if (kind == VALUE_OBJECT) {
        if (!v->obj || v->obj->m_objectKind != OBJECT_KIND_METHOD) return false;
        auto* m = static_cast<CScriptMethod*>(v->obj);
        out->entry = m->m_scriptEntry;
        out->builtin = m->m_builtin;
        if (RValue_GetKind(&m->m_boundSelf) == VALUE_OBJECT) out->boundSelf = m->m_boundSelf.obj;
        return (out->entry && out->entry->codeBlock) || out->builtin;
    }
    int64_t index;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (!std::isfinite(v->real)) return false;
        index = static_cast<int64_t>(v->real);
        break;
    case VALUE_INT32: index = v->v32; break;
    case VALUE_INT64: index = v->v64; break;
    default: return false;
    }
    if (index >= 0 && index < g_BuiltinFunctionCount) {
        BuiltinFunctionEntry* e = Function_GetEntry(static_cast<int32_t>(index));
        out->builtin = e ? e->function : nullptr;
    } else if (FunctionIndex_IsScript(static_cast<int32_t>(index)) && index < FUNCTION_INDEX_EXTENSION_BASE) {
        out->entry = Script_GetEntry(index - FUNCTION_INDEX_SCRIPT_BASE);
    }
    return (out->entry && out->entry->codeBlock) || out->builtin;
}

}  // namespace

bool Method_IsCallable(const RValue* callable) {
    Target t;
    return callable && Resolve(callable, &t);
}

bool Method_CallValue(const RValue* callable, CInstance* self, CInstance* other, int argc, RValue* args,
                      RValue* result) {
    Target t;
    if (!callable || !Resolve(callable, &t)) return false;
    if (t.boundSelf) self = reinterpret_cast<CInstance*>(t.boundSelf);
    RValue value = RValue_MakeUndefined();
    bool ok = true;
    if (t.entry) {
        ok = VM_Exec(t.entry->codeBlock, self, other, &value, nullptr, argc, args);
    } else {
        CurrentBuiltinScope scope(nullptr);
        GCOwnerScope owner(nullptr);
        t.builtin(value, self, other, argc, args);
    }
    if (result) {
        RValue_Free(result);
        *result = value;
    } else {
        RValue_Free(&value);
    }
    return ok;
}

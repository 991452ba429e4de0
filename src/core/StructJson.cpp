#include "core/StructJson.h"

#include <json.h>

#include <cstdio>
#include <vector>

#include "core/CoreServices.h"
#include "core/ObjectModelHooks.h"
#include "core/ScriptObject.h"

namespace {

std::vector<const void*>& OpenContainers() {
    static std::vector<const void*> open;
    return open;
}

bool g_NestingExceeded = false;

}  // namespace

bool Json_ContainerOpen(const void* p) {
    if (OpenContainers().size() >= JSON_MAX_NESTING) {
        g_NestingExceeded = true;
        return true;
    }
    for (const void* q : OpenContainers())
        if (q == p) return true;
    return false;
}

void Json_ContainerEnter(const void* p) { OpenContainers().push_back(p); }
void Json_ContainerLeave() {
    if (!OpenContainers().empty()) OpenContainers().pop_back();
}
bool Json_NestingExceeded() { return g_NestingExceeded; }
void Json_ResetNestingExceeded() { g_NestingExceeded = false; }

namespace {

// Reads a member as a whole value with self = the struct (native accessors
// give their computed value).
const RValue* WholeValue(CScriptObject* self, RValue* slot) {
    if (RValue_GetKind(slot) == VALUE_OBJECT && slot->obj && slot->obj->m_objectKind == OBJECT_KIND_PROPERTY)
        return g_CoreServices.readPropertyAccessor(self, slot);
    return slot;
}

void AddMembers(json_object* out, CScriptObject* self, CScriptObject* q) {
    if (!q->m_members) return;
    for (int32_t i = 0; i < q->m_members->Capacity(); ++i) {
        auto& e = q->m_members->SlotAt(i);
        if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET || e.key == MEMBER_ID_STATICS) continue;
        const char* name = g_ObjectModelHooks.variableName(e.key);
        if (!name || json_object_object_get_ex(out, name, nullptr)) continue;
        json_object_object_add(out, name, g_ObjectModelHooks.jsonFromValue(name, WholeValue(self, e.value)));
    }
}

}  // namespace

json_object* Json_FromStruct(CScriptObject* obj) {
    json_object* out = json_object_new_object();
    if (!obj || !out) return out;
    Json_ContainerEnter(obj);
    AddMembers(out, obj, obj);
    const int32_t kind = obj->m_objectKind;
    if (kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind >= OBJECT_KIND_PROPERTY) {
        PrototypeChainWalk chain(obj->m_prototype);
        for (CScriptObject* q = chain.Next(); q; q = chain.Next()) AddMembers(out, obj, q);
    }
    Json_ContainerLeave();
    return out;
}

json_object* Json_FromValueBasic(const char*, const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL: return json_object_new_double(v->real);
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: return json_object_new_int64(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->real != 0.0);
    case VALUE_STRING: return json_object_new_string(RValue_GetStringText(v));
    case VALUE_ARRAY: {
        const ValueArray* a = v->arr;
        if (!a || Json_ContainerOpen(a)) return nullptr;
        json_object* out = json_object_new_array();
        Json_ContainerEnter(a);
        for (int32_t i = 0; i < a->length; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%d", i);
            json_object_array_add(out, Json_FromValueBasic(key, &a->values[i]));
        }
        Json_ContainerLeave();
        return out;
    }
    case VALUE_OBJECT:
        if (!v->obj || Json_ContainerOpen(v->obj) || v->obj->m_objectKind == OBJECT_KIND_METHOD) return nullptr;
        return Json_FromStruct(v->obj);
    default: return nullptr;
    }
}

/*
 * Builds json-c trees from structs, arrays and plain values. Json_FromStruct lets
 * Json_ForEachStructMember walk the members and stores what the installed jsonFromValue hook makes
 * of each; Json_FromValueBasic is one such conversion and calls Json_FromStruct for nested
 * structs. The open containers form one stack shared by nested conversions, and a converter has to
 * ask Json_ContainerOpen before it enters a container, since entering does not check.
 */
#include "core/StructJson.h"

#include <json.h>

#include <cstdio>
#include <cstring>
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
    // With 256 containers open the next one is refused, so 256 levels convert and the 257th does
    // not.
    if (OpenContainers().size() >= JSON_MAX_NESTING) {
        g_NestingExceeded = true;
        return true;
    }
    // Only ancestors are on the stack: a struct held by two sibling members is converted twice,
    // while one that contains itself is stopped.
    for (const void* q : OpenContainers())
        if (q == p) return true;
    return false;
}

JsonTreeHold::~JsonTreeHold() {
    if (m_tree) json_object_put(m_tree);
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

// The members of one table not yet given by an earlier one (a prototype's
// member of a name the object has is left out).
void VisitMembers(CScriptObject* self, CScriptObject* q, std::vector<const char*>* seen, JsonMemberVisit visit,
                  void* user) {
    if (!q->m_members) return;
    for (int32_t i = 0; i < q->m_members->Capacity(); ++i) {
        auto& e = q->m_members->SlotAt(i);
        if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET || e.key == MEMBER_ID_STATICS) continue;
        const char* name = g_ObjectModelHooks.variableName(e.key);
        if (!name) continue;
        // The list keeps name pointers, not copies; a null list skips the linear comparison for
        // objects whose prototypes are not walked.
        if (seen) {
            bool again = false;
            for (const char* n : *seen) again = again || std::strcmp(n, name) == 0;
            if (again) continue;
            seen->push_back(name);
        }
        // self stays the object being converted even when q is a prototype, so an inherited
        // accessor computes its value for that object.
        visit(user, name, WholeValue(self, e.value));
    }
}

}  // namespace

void Json_ForEachStructMember(CScriptObject* obj, JsonMemberVisit visit, void* user) {
    if (!obj) return;
    const int32_t kind = obj->m_objectKind;
    const bool chain = kind == OBJECT_KIND_SCRIPT_ACCESSOR || kind >= OBJECT_KIND_PROPERTY;
    // Names of one table are distinct: only a walk through prototypes needs
    // to remember them.
    std::vector<const char*> seen;
    JsonContainerScope open(obj);
    VisitMembers(obj, obj, chain ? &seen : nullptr, visit, user);
    if (chain) {
        // The object's own table went first, so its names are already in seen and hide those of
        // its prototypes.
        PrototypeChainWalk walk(obj->m_prototype);
        for (CScriptObject* q = walk.Next(); q; q = walk.Next()) VisitMembers(obj, q, &seen, visit, user);
    }
}

json_object* Json_FromStruct(CScriptObject* obj) {
    JsonTreeHold out(json_object_new_object());
    // A null obj gives an empty JSON object; a failed allocation gives null.
    if (!obj || !out.Get()) return out.Release();
    Json_ForEachStructMember(
        obj,
        [](void* user, const char* name, const RValue* value) {
            // The tree takes over the reference to the added value; a null pointer is stored as
            // JSON null.
            json_object_object_add(static_cast<json_object*>(user), name,
                                   g_ObjectModelHooks.jsonFromValue(name, value));
        },
        out.Get());
    return out.Release();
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
        JsonTreeHold out(json_object_new_array());
        JsonContainerScope open(a);
        for (int32_t i = 0; i < a->length; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%d", i);
            // Elements recurse here directly, not through the hook; a struct among them uses the
            // hook again for its members.
            json_object_array_add(out.Get(), Json_FromValueBasic(key, &a->values[i]));
        }
        return out.Release();
    }
    case VALUE_OBJECT:
        // Tested before Json_FromStruct, which does no check of its own and opens the struct only
        // for the member walk.
        if (!v->obj || Json_ContainerOpen(v->obj) || v->obj->m_objectKind == OBJECT_KIND_METHOD) return nullptr;
        return Json_FromStruct(v->obj);
    default: return nullptr;
    }
}

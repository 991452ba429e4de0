/*
 * Turns a target number into the objects it names and passes them to a callback.
 * VariableTarget_Any does the matching, and VariableTarget_First reuses it with a callback that
 * keeps the first object and stops. A null self, other or global struct gets no visit.
 */
#include "vm/VariableTargets.h"

#include "core/ScriptObject.h"
#include "vm/VMServices.h"

namespace {

CScriptObject* AsObject(CInstance* i) { return reinterpret_cast<CScriptObject*>(i); }

struct AnyVisit {
    bool (*visit)(CScriptObject* o, void* data);
    void* data;
    bool found;
};

}  // namespace

bool VariableTarget_Any(int32_t target, CInstance* self, CInstance* other, bool (*visit)(CScriptObject* o, void* data),
                        void* data) {
    CScriptObject* single = nullptr;
    switch (target) {
    case -1: single = AsObject(self); break;
    case -2: single = AsObject(other); break;
    case -5: single = g_VMGameDataHooks.globalStruct(); break;
    default: {
        // -3, instance ids and object indexes go on to the hook; -4 and numbers below -5 name
        // nothing.
        if (target < -3) return false;
        AnyVisit any{visit, data, false};
        g_VMInstanceHooks.forEachTargetInstance(
            target,
            [](CInstance* instance, void* d) {
                auto* a = static_cast<AnyVisit*>(d);
                a->found = instance && a->visit(AsObject(instance), a->data);
                // Returning false ends the iteration at the first hit, so a later instance cannot
                // overwrite found.
                return !a->found;
            },
            &any);
        return any.found;
    }
    }
    return single && visit(single, data);
}

CScriptObject* VariableTarget_First(int32_t target, CInstance* self, CInstance* other) {
    CScriptObject* first = nullptr;
    VariableTarget_Any(
        target, self, other,
        [](CScriptObject* o, void* d) {
            *static_cast<CScriptObject**>(d) = o;
            return true;
        },
        &first);
    return first;
}

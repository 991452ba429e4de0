// The three script value slots of a layer (begin script, end script,
// effect), their store rule and the two script tests.
#include <unordered_map>

#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/ScriptObject.h"
#include "core/RValue.h"
#include "layers/LayerSlots.h"
#include "layers/Layers.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

// Numbers, script references and methods can name a layer script.
bool CheckScriptValue(const RValue* v, const char* name) {
    const uint32_t kind = RValue_GetKind(v);
    const bool ok = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                    kind == VALUE_REF ||
                    (kind == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD);
    if (!ok) Error_Raise("%s :: invalid script reference", name);
    return ok;
}

// Objects held in layer slots, with the number of slots holding each: the
// collector's roots for layers, which are no script objects.
std::unordered_map<CScriptObject*, int32_t>& HeldObjects() {
    static std::unordered_map<CScriptObject*, int32_t> held;
    return held;
}

CScriptObject* HeldObject(const RValue* v) {
    switch (RValue_GetKind(v)) {
        case VALUE_ARRAY: return v->arr ? v->arr->wrapper : nullptr;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR: return v->obj;
        default: return nullptr;
    }
}

void Hold(const RValue* v, int32_t delta) {
    CScriptObject* o = HeldObject(v);
    if (!o) return;
    auto& held = HeldObjects();
    const int32_t n = (held[o] += delta);
    if (n <= 0) held.erase(o);
}

void Store(RValue* slot, const RValue* value) {
    // Layers are no script objects: stored objects have no owner; the
    // collector reaches them through the held-object table.
    GCOwnerScope owner(nullptr);
    Hold(slot, -1);
    RValue_Assign(slot, value);
    Hold(slot, +1);
}

bool HasScript(const RValue* v) {
    if (RValue_GetKind(v) == VALUE_OBJECT) return v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
    return RValue_ToInt32(v) >= 0;
}

}  // namespace

void Layer_SetScriptBegin(CLayer* layer, const RValue* value) {
    if (layer && value && CheckScriptValue(value, "layer_script_begin")) Store(&layer->scriptBegin, value);
}
void Layer_SetScriptEnd(CLayer* layer, const RValue* value) {
    if (layer && value && CheckScriptValue(value, "layer_script_end")) Store(&layer->scriptEnd, value);
}
void Layer_SetEffect(CLayer* layer, const RValue* value) {
    if (layer && value) Store(&layer->fx, value);
}
bool Layer_HasBeginScript(const CLayer* layer) { return layer && HasScript(&layer->scriptBegin); }
bool Layer_HasEndScript(const CLayer* layer) { return layer && HasScript(&layer->scriptEnd); }

void LayerSlots_MarkHeld() {
    for (const auto& e : HeldObjects()) GC_MarkRoot(e.first);
}

void LayerSlots_Release(CLayer* layer) {
    if (!layer) return;
    Hold(&layer->scriptBegin, -1);
    Hold(&layer->scriptEnd, -1);
    Hold(&layer->fx, -1);
    RValue_Free(&layer->scriptBegin);
    RValue_Free(&layer->scriptEnd);
    RValue_Free(&layer->fx);
}

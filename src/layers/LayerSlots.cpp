// The three script value slots of a layer (begin script, end script,
// effect), their store rule and the two script tests.
#include "core/GCBarrier.h"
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

void Store(RValue* slot, const RValue* value) {
    // Layers are no script objects: stored objects have no owner until the
    // collector's proxy for layers exists.
    GCOwnerScope owner(nullptr);
    RValue_Assign(slot, value);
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

void LayerSlots_Release(CLayer* layer) {
    if (!layer) return;
    RValue_Free(&layer->scriptBegin);
    RValue_Free(&layer->scriptEnd);
    RValue_Free(&layer->fx);
}

// Layer builtins that choose the target room, list layers and elements, read
// and change a layer's depth, move elements between layers and force one
// draw depth for every layer.
#include <algorithm>
#include <vector>

#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

// A new array holding the given values (taken over); false when it cannot be made.
bool MakeArray(RValue& result, const std::vector<RValue>& values) {
    // Array_CreateFromReals fills an array from doubles, so a block of zeros first fixes the
    // length; the loop below then overwrites each slot with its real value, such as a layer
    // reference.
    RValue array = RValue_MakeUndefined();
    const std::vector<double> zeros(values.size(), 0.0);
    // On failure result is left untouched. The builtins here put -1 in it beforehand, so that is
    // what remains.
    if (!Array_CreateFromReals(&array, static_cast<int64_t>(values.size()), zeros.data())) {
        Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n",
                    static_cast<unsigned long long>(values.size() * sizeof(RValue)));
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) array.arr->values[i] = values[i];
    LayerBuiltin_Set(result, array);
    return true;
}

// Stores the index as given, without checking that such a room exists. A call without arguments
// leaves the earlier choice in place.
void F_SetTargetRoom(RValue&, CInstance*, CInstance*, int argc, Args args) {
    if (argc < 1) return;
    g_LayerSystem.targetRoomIndex = ZBGetInt32(args, 0);
}
void F_GetTargetRoom(RValue& result, CInstance*, CInstance*, int, Args) {
    LayerBuiltin_SetReal(result, g_LayerSystem.targetRoomIndex);
}
// After this, F_GetTargetRoom reports -1.
void F_ResetTargetRoom(RValue&, CInstance*, CInstance*, int, Args) { g_LayerSystem.targetRoomIndex = -1; }

void F_GetAll(RValue& result, CInstance*, CInstance*, int argc, Args) {
    // The result is set to -1 before the first check, so each early return leaves a defined value.
    // Most builtins below open in the same way.
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    std::vector<RValue> refs;
    // A room without layer data gives an empty array, while a missing room gives -1. Layers marked
    // dynamic are left out of the list.
    if (const RoomLayers* rl = Room_LayersIfAny(room))
        for (const CLayer* l = rl->layers.first; l; l = l->next)
            if (!l->dynamic) refs.push_back(RValue_MakeRef(REFTAG_LAYER, l->id));
    MakeArray(result, refs);
}

void F_GetAllElements(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Warn("layer_get_all_elements() - can't find specified layer\n");
    std::vector<RValue> ids;
    int32_t walked = 0;
    // The walk stops at the end of the chain or after elements.count nodes, whichever comes first.
    for (CLayerElement* e = layer->elements.first; e && walked < layer->elements.count; e = e->next, ++walked) {
        // An instance element can still be linked after its instance was destroyed; such an
        // element is skipped. One that has no instance attached is still listed.
        if (e->type == LAYER_ELEMENT_INSTANCE && e->instance && e->instance->IsDestroyed()) continue;
        // Listing has a side effect on tilemaps: Tilemap_EnsureUnpacked runs on each one before
        // its id is handed out.
        if (e->type == LAYER_ELEMENT_TILEMAP) Tilemap_EnsureUnpacked(&e->tilemap);
        ids.push_back(RValue_MakeReal(e->id));
    }
    MakeArray(result, ids);
}

void F_GetName(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Warn("layer_get_name() - can't find specified layer\n");
    RValue text = RValue_MakeUndefined();
    // A layer without a name yields an empty string, so a script can tell it from a missing layer,
    // which yields -1.
    RValue_InitString(&text, layer->name ? layer->name : "");
    LayerBuiltin_Set(result, text);
}

void F_Depth(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Warn("layer_depth() - can't find specified layer\n");
    const int32_t depth = ZBGetInt32(args, 1);
    // A UI layer is refused with a raised error rather than a warning, and before anything has
    // changed.
    if (layer->IsUI()) return Error_Raise("Can't set depth on a UI layer");
    // With an equal depth nothing is touched, so the instances on the layer keep whatever depth
    // they hold themselves.
    if (depth == layer->depth) return;
    Layer_SetDepth(room, layer, depth, false);
    // Instances carry a depth of their own and have to follow the layer. When a layer goes from
    // 100 to 50, each attached instance gets 50.0f and is put on the dirty list; other element
    // types have no depth to update here.
    for (CLayerElement* e = layer->elements.first; e; e = e->next) {
        if (e->type != LAYER_ELEMENT_INSTANCE || !e->instance) continue;
        e->instance->depth = static_cast<float>(depth);
        DepthDirtyList_Add(e->instance);
    }
}

// Returns the layer's kind as a number. A layer that is not found leaves -1 without a warning, and
// arguments after the first are ignored.
void F_GetType(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (argc < 1) return;
    if (CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0))
        LayerBuiltin_SetReal(result, layer->kind);
}

// The element of argument 0 of any kind (a pending one too), with the
// builtin's own warnings.
CLayerElement* AnyElement(CRoom** roomOut, const RValue* args, const char* builtin) {
    // The room is handed back before the lookup, because F_ElementMove needs the same room again
    // to resolve its target layer.
    CRoom* room = LayerBuiltin_TargetRoom();
    *roomOut = room;
    if (!room) {
        Error_Warn("%s() - room is invalid\n", builtin);
        return nullptr;
    }
    CLayerElement* e = Room_FindElement(room, ZBGetInt32(args, 0), nullptr);
    if (!e) Error_Warn("%s() - can't find specified element\n", builtin);
    return e;
}

void F_GetElementLayer(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room = nullptr;
    CLayerElement* e = AnyElement(&room, args, "layer_get_element_layer");
    if (!e) return;
    // An element can be found while it belongs to no layer; the script then gets the warning and
    // -1.
    if (!e->layer) return Error_Warn("layer_get_element_layer() - element is not on a valid layer\n");
    LayerBuiltin_SetReal(result, e->layer->id);
}

void F_GetElementType(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room = nullptr;
    if (CLayerElement* e = AnyElement(&room, args, "layer_get_element_type"))
        LayerBuiltin_SetReal(result, static_cast<int32_t>(e->type));
}

void F_ElementMove(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = nullptr;
    CLayerElement* e = AnyElement(&room, args, "layer_element_move");
    if (!e) return;
    CLayer* target = LayerBuiltin_LayerArg(room, args, 1);
    if (!target) return Error_Warn("layer_element_move() - can't find target layer\n");
    // Moving an element to the layer it is already on ends here, so it keeps its place in that
    // layer's list.
    if (e->layer == target) return;
    // The links are part of the element itself, so it can stand in one list at a time and must
    // leave the old one before it is linked again. An element without a layer skips this.
    if (e->layer) e->layer->elements.Unlink(e);
    // Null for other element types and for an instance element with no instance attached; these
    // move without the flag updates and the reinsertion.
    CInstance* inst = e->type == LAYER_ELEMENT_INSTANCE ? e->instance : nullptr;
    if (inst) {
        // The instance's flags follow the kind of the target: LAYER_KIND_ROOM clears both
        // INSTFLAG_UI_LAYER and INSTFLAG_SPACE2, LAYER_KIND_UI_GUI sets both, and another kind
        // sets the first and clears the second.
        inst->layer = target->id;
        inst->flags |= INSTFLAG_ON_LAYER;
        if (target->kind == LAYER_KIND_ROOM) inst->flags &= ~INSTFLAG_UI_LAYER;
        else inst->flags |= INSTFLAG_UI_LAYER;
        if (target->kind == LAYER_KIND_UI_GUI) inst->flags |= INSTFLAG_SPACE2;
        else inst->flags &= ~INSTFLAG_SPACE2;
    }
    Layer_LinkElement(room, target, e, false);
    // This call is given no layer, so the instance's layer id and flags are brought up to date
    // before it.
    if (inst) Layer_ReinsertInstance(room, inst);
}

// The fallback is an instance reference to -4, not the -1 used by the other builtins. It stays for
// a missing room, an unknown element and an element of another type.
void F_InstanceGetInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_INSTANCE, -4));
    if (argc != 1) return Error_Raise("layer_instance_get_instance() - wrong number of arguments");
    CRoom* room = LayerBuiltin_TargetRoom();
    const int32_t id = ZBGetInt32(args, 0);
    if (!room) return;
    const CLayerElement* e = Room_FindElement(room, id, nullptr);
    // The id stored in the element is used, not its instance pointer, so an element whose instance
    // is not attached still answers.
    if (e && e->type == LAYER_ELEMENT_INSTANCE)
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_INSTANCE, e->instanceId));
}

void F_ForceDrawDepth(RValue&, CInstance*, CInstance*, int argc, Args args) {
    if (!LayerBuiltin_CountIs(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    g_LayerSystem.forcedDrawDepthEnabled = ZBGetBool(args, 0);
    // The depth is stored even when argument 0 turns forcing off, and F_GetForcedDepth returns it
    // either way. Values are limited to 16000 on both sides: 20000 becomes 16000 and -20000
    // becomes -16000.
    const float depth = static_cast<float>(ZBGetInt32(args, 1));
    g_LayerSystem.forcedDrawDepth = std::clamp(depth, -16000.0f, 16000.0f);
}
void F_IsDrawDepthForced(RValue& result, CInstance*, CInstance*, int, Args) {
    LayerBuiltin_SetReal(result, g_LayerSystem.forcedDrawDepthEnabled ? 1.0 : 0.0);
}
void F_GetForcedDepth(RValue& result, CInstance*, CInstance*, int, Args) {
    LayerBuiltin_SetReal(result, g_LayerSystem.forcedDrawDepth);
}

}  // namespace

// The number in each entry is the argument count the function expects, so it has to change
// together with the check inside that function.
void Layer_RegisterQueryBuiltins() {
    Function_Add("layer_set_target_room", F_SetTargetRoom, 1);
    Function_Add("layer_get_target_room", F_GetTargetRoom, 0);
    Function_Add("layer_reset_target_room", F_ResetTargetRoom, 0);
    Function_Add("layer_get_all", F_GetAll, 0);
    Function_Add("layer_get_all_elements", F_GetAllElements, 1);
    Function_Add("layer_get_name", F_GetName, 1);
    Function_Add("layer_depth", F_Depth, 2);
    Function_Add("layer_get_element_layer", F_GetElementLayer, 1);
    Function_Add("layer_get_element_type", F_GetElementType, 1);
    Function_Add("layer_element_move", F_ElementMove, 2);
    Function_Add("layer_force_draw_depth", F_ForceDrawDepth, 2);
    Function_Add("layer_is_draw_depth_forced", F_IsDrawDepthForced, 0);
    Function_Add("layer_get_forced_depth", F_GetForcedDepth, 0);
    Function_Add("layer_get_type", F_GetType, 1);
}

// Kept apart from the other registrations, so the caller decides separately whether and when this
// builtin is added.
void Layer_RegisterInstanceElementBuiltin() { Function_Add("layer_instance_get_instance", F_InstanceGetInstance, 1); }

// The layer builtins' shared ways (target room, layer and element arguments)
// and the builtins that act on a whole layer.
#include "layers/LayerBuiltins.h"
#include "layers/LayerTextBuiltins.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/AsciiCase.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"
#include "runtime/UIHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

// The offsets of a UI layer made from the game file belong to its UI layer
// record (the next layout pass moves its elements); other UI layers keep
// their defaults.
bool UILayer_HasRecord(const CLayer* layer) { return g_UIHooks.layerHasRecord(layer); }

// Names compare without regard to ASCII case and unnamed layers are skipped. When two layers share
// a name, the one nearer the head of the room's list is returned.
CLayer* FindByName(CRoom* room, const char* name) {
    const RoomLayers* rl = Room_LayersIfAny(room);
    if (!rl || !name) return nullptr;
    for (CLayer* l = rl->layers.first; l; l = l->next)
        if (l->name && Ascii_EqualNoCase(l->name, name)) return l;
    return nullptr;
}

// Setters and getters of one float field of a layer (silent when missing).
template <float CLayer::*Field, bool OffsetField>
void F_SetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // The default goes in before any check, so each early return leaves -1 behind. A successful
    // write returns -1 as well, so a script can't tell the two apart from the result.
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    // The value is converted before the layer is tested, so both arguments are read even when the
    // layer is missing.
    const float v = ZBGetFloat(args, 1);
    if (!layer) return;
    // Only the offset fields take this path: on a UI layer without a record the write is dropped
    // silently. The getter below has the same test and answers 0 there, so both must change
    // together.
    if (OffsetField && layer->IsUI() && !UILayer_HasRecord(layer)) return;
    layer->*Field = v;
}
// Reads the field that the matching setter writes. A missing layer and a UI layer without a record
// both give 0, which is also a valid field value.
template <float CLayer::*Field, bool OffsetField>
void F_GetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    if (OffsetField && layer->IsUI() && !UILayer_HasRecord(layer)) return;
    LayerBuiltin_SetReal(result, static_cast<double>(layer->*Field));
}

void F_LayerGetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // The failure value is a layer reference holding -1, not a plain number, so the result has the
    // same type whether or not a layer is found.
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_LAYER, -1));
    CRoom* room = LayerBuiltin_TargetRoom();
    // The room is tested before the argument count, so without a target room the call ends with
    // the -1 reference and raises no count error.
    if (!room) return;
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_id() - takes a single argument")) return;
    if (CLayer* l = FindByName(room, ZBGetString(args, 0)))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_LAYER, l->id));
}

// Collects the ids first and builds the array afterwards, because the array is created at its
// final size. The ids come out in the order of the room's layer list.
void F_LayerGetIdAtDepth(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (!LayerBuiltin_CountIs(argc, 1, "layer_get_id_at_depth() - takes a single argument")) return;
    const int32_t depth = ZBGetInt32(args, 0);
    std::vector<int32_t> ids;
    // Dynamic layers are passed over even when their depth matches, and depth must be exactly
    // equal.
    if (const RoomLayers* rl = Room_LayersIfAny(LayerBuiltin_TargetRoom()))
        for (const CLayer* l = rl->layers.first; l; l = l->next)
            if (!l->dynamic && l->depth == depth) ids.push_back(l->id);
    // The array is never empty: when nothing matches it holds one layer reference of -1, so a
    // script can read index 0 without checking the length.
    if (ids.empty()) ids.push_back(-1);
    RValue array = RValue_MakeUndefined();
    // The array is made from placeholder reals and each slot is then overwritten with a reference.
    // With ids 3 and 7 at the asked depth it starts as 0, 0 and ends as references to 3 and 7.
    // Plain assignment is enough because a real owns nothing that needs freeing.
    std::vector<double> zeros(ids.size(), 0.0);
    if (!Array_CreateFromReals(&array, static_cast<int64_t>(ids.size()), zeros.data())) return;
    for (size_t i = 0; i < ids.size(); ++i) array.arr->values[i] = RValue_MakeRef(REFTAG_LAYER, ids[i]);
    // The array value is handed over to the result, so the local must not be freed here.
    LayerBuiltin_Set(result, array);
}

void F_LayerGetDepth(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return Error_Warn("layer_get_depth() - layer not found in current room\n");
    LayerBuiltin_SetReal(result, layer->depth);
}

void F_LayerCreate(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_LAYER, -1));
    // Only a lower bound is checked, since the name is optional. The branches below depend on
    // whether a name was passed, not on what it says.
    if (argc < 1) return Error_Raise("layer_create() - must have at least 1 argument");
    const int32_t depth = ZBGetInt32(args, 0);
    const char* name = argc >= 2 ? ZBGetString(args, 1) : nullptr;
    // Without a room the new layer would belong nowhere.
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? Layer_CreateNamed(room, depth, name, LAYER_KIND_ROOM) : nullptr;
    if (!layer) return Error_Raise("layer_create() - can't create layer");
    // The longer marker has to be tested first, because "gui_gui_layer" itself contains
    // "gui_layer". In the other order each GUI layer would be taken for a view layer. The match is
    // case-sensitive and may sit anywhere in the name.
    if (name) {
        // The layer keeps the list place it took as a room layer.
        if (std::strstr(name, "gui_gui_layer")) layer->kind = LAYER_KIND_UI_GUI;
        else if (std::strstr(name, "gui_layer")) layer->kind = LAYER_KIND_UI_VIEW;
    } else {
        // Sixteen bytes is an exact fit for the longest name: 6 for "_layer", 1 for the
        // underscore, up to 8 hex digits and the terminator. Id 31 gives "_layer_1f". A longer
        // prefix needs a larger buffer, or snprintf will cut the id short.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
        // The buffer dies with this block, so the layer gets its own copy of the text.
        layer->name = String_Duplicate(buffer);
    }
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_LAYER, layer->id));
}

void F_LayerDestroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Warn("layer_destroy() - layer not found in current room\n");
    // The result stays -1 after a successful destroy too; only the warning above marks a missing
    // layer.
    Room_DestroyLayer(room, layer->id);
}

void F_LayerDestroyInstances(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_CountIs(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Warn("layer_destroy_instances() - can't find specified layer\n");
    // Ids first: a Destroy event may remove elements or the layer itself.
    const int32_t layerId = layer->id;
    std::vector<int32_t> ids;
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->type == LAYER_ELEMENT_INSTANCE) ids.push_back(e->id);
    for (int32_t id : ids) {
        CLayer* owner = nullptr;
        // The layer is looked up again by id on each pass, because the pointer taken earlier may
        // be stale once an event has run. If the layer is gone there is nothing left to clear, so
        // the loop ends.
        if (!Room_FindLayer(room, layerId)) break;
        CLayerElement* e = Room_FindElement(room, id, &owner);
        // An element on the saved list may since have been removed or have moved to another layer.
        // It is destroyed only if it still exists, is still an instance element and still sits on
        // this layer.
        if (!e || e->type != LAYER_ELEMENT_INSTANCE || !owner || owner->id != layerId) continue;
        Room_RemoveElement(room, id, false, true);
    }
}

void F_LayerAddInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    const int32_t instanceId = ZBGetInt32(args, 1);
    if (!layer) return Error_Raise("layer_add_instance() - could not find specified layer in current room");
    // The current room works with live instances, found by id and moved at once. For another
    // target room only the instance id is recorded in an element, and the code below never looks
    // for a live instance.
    if (room == g_CurrentRoom) {
        CInstance* inst = Instance_Find(instanceId);
        if (!inst) return Error_Raise("layer_add_instance() - could not find specified instance");
        // The instance leaves its old layer before it joins the new one, so the removal can't hit
        // the element that is about to be made.
        Room_RemoveInstanceFromLayer(room, inst);
        Layer_AddInstance(room, layer, inst, 0);
        return;
    }
    RoomLayers* rl = Room_Layers(room);
    // An id of -1 is not looked up in the map, so it never displaces an existing element.
    if (instanceId != -1) {
        if (CLayerElement** found = rl->instanceMap.Find(instanceId)) {
            CLayerElement* e = *found;
            CLayer* holder = e->layer;
            // The holder is looked up again by its id to confirm that the room still lists that
            // very layer. If the pointers agree, the old element is removed. If the id leads to a
            // different layer, a warning is given, and if it leads to none, the old element is
            // left alone. In all three cases the new element is still made.
            CLayer* byId = holder && holder->id != -1 ? Room_FindLayer(room, holder->id) : nullptr;
            if (byId == holder && holder) {
                // The instance leaves the layer it is on, so that it has one
                // element in the room. The layer it goes to stays even when
                // dynamic and left empty: the new element goes into it below.
                Room_RemoveElementFromLayer(room, holder, e, false, false);
                // A dynamic layer that has just lost its last element is destroyed, unless it is
                // the destination. The holder pointer must not be used after this.
                if (holder != layer && holder->dynamic && holder->elements.count == 0)
                    Room_DestroyLayer(room, holder->id);
            } else if (byId) {
                Error_Warn("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, holder->id);
            }
        }
    }
    // Both ids are filled in before the element is linked, so the linking code sees a finished
    // element. The instance pointer is not set here.
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_INSTANCE);
    e->instanceId = instanceId;
    e->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, e, true);
}

// The second argument has two meanings, told apart by its size: from 100000 up it is looked up as
// an instance id, and below that it is compared as an object index.
void F_LayerHasInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeBool(false));
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return Error_Warn("layer_has_instance() - could not find specified layer in current room\n");
    const int32_t id = ZBGetInt32(args, 1);
    if (id >= 100000) {
        CInstance* inst = Instance_Find(id);
        if (!inst) return Error_Warn("layer_has_instance() - could not find specified instance\n");
        // No list walk is needed for a single instance, since it records its own layer. The flag
        // is tested as well, so the layer number counts only while the instance is marked as being
        // on a layer.
        LayerBuiltin_Set(result, RValue_MakeBool((inst->flags & INSTFLAG_ON_LAYER) && inst->layer == layer->id));
        return;
    }
    for (const CLayerElement* e = layer->elements.first; e; e = e->next) {
        // Elements with no live instance attached are skipped, because the object test below reads
        // through that pointer.
        if (e->type != LAYER_ELEMENT_INSTANCE || !e->instance) continue;
        // Instances of descendant objects count too, so asking for a parent object is true when
        // only a child of it is on the layer. The first hit ends the search.
        if (Object_IsOrDescendsFrom(e->instance->object, id)) return LayerBuiltin_Set(result, RValue_MakeBool(true));
    }
}

void F_LayerSetVisible(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    const bool visible = ZBGetBool(args, 1);
    if (!layer) return Error_Warn("layer_set_visible() - could not find specified layer in current room\n");
    // Setting the state the layer already has does nothing at all. On a UI layer that means a
    // repeated call does not activate or deactivate its instances again.
    if (static_cast<bool>(layer->visible) == visible) return;
    layer->visible = visible ? 1 : 0;
    // On an ordinary layer only the flag changes and its instances stay as they are. On a UI
    // layer, visibility also switches the instances on and off.
    if (!layer->IsUI()) return;
    // The re-layout of the UI layer's record belongs to the UI layer records.
    for (CLayerElement* e = layer->elements.first; e; e = e->next) {
        if (e->type != LAYER_ELEMENT_INSTANCE || !e->instance) continue;
        if (visible) e->instance->Activate();
        else e->instance->Deactivate();
    }
}

void F_LayerGetVisible(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return Error_Warn("layer_get_visible() - could not find specified layer in current room\n");
    LayerBuiltin_SetReal(result, layer->visible ? 1.0 : 0.0);
}

// Accepts a name or an id like the other layer builtins, but a missing layer is a normal answer
// here, so no warning is given.
void F_LayerExists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0)) LayerBuiltin_SetReal(result, 1.0);
}

// The argument is read as a string and passed straight to the UI hook, without the usual layer
// lookup. On a wrong count the result is left untouched.
void F_LayerGetFlexpanelNode(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (!LayerBuiltin_Count(argc, 1)) return;
    LayerBuiltin_Set(result, g_UIHooks.layerFlexpanelNode(ZBGetString(args, 0)));
}

// One instance is shared by the whole layer system. It is made when first needed and kept, so
// repeated calls cost only the test.
void EnsureScriptInstance() {
    if (g_LayerSystem.scriptInstance) return;
    g_LayerSystem.scriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
}

// One body serves both builtins; the template flag picks the error text, the setter and the check
// afterwards. The script value is passed on by address, so its kind is left to the setter.
template <bool Begin>
void F_LayerScript(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (argc != 2)
        return Error_Raise(Begin ? "layer_script_begin() - wrong number of arguments"
                                 : "layer_script_end() - wrong number of arguments");
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    if (Begin) Layer_SetScriptBegin(layer, &args[1]);
    else Layer_SetScriptEnd(layer, &args[1]);
    // The check reads the layer back after the set, so a call that leaves the layer without a
    // script doesn't create the shared instance.
    if ((Begin ? Layer_HasBeginScript(layer) : Layer_HasEndScript(layer))) EnsureScriptInstance();
}

template <bool Begin>
void F_LayerGetScript(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SCRIPT, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    // The result already holds the -1 reference, so it is released before the copy initialises it
    // afresh. The copy leaves the layer's own script value in place.
    RValue_Free(&result);
    RValue_InitCopy(&result, Begin ? &layer->scriptBegin : &layer->scriptEnd);
}

// The shader index is stored as given, and a missing layer is ignored without a warning.
void F_LayerShader(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    const int32_t shader = ZBGetInt32(args, 1);
    if (layer) layer->shader = shader;
}

void F_LayerGetShader(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SHADER, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SHADER, layer->shader));
}

void F_InstanceActivateLayer(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    // Walks from the tail of the list towards the head, the opposite way to the deactivating
    // builtin below.
    for (CLayerElement* e = layer->elements.last; e; e = e->prev) {
        if (e->type != LAYER_ELEMENT_INSTANCE || !e->instance) continue;
        // The first instance found active ends the walk. With A off, B on and C off in list order,
        // C is activated, B stops the loop and A is not reached.
        if (!e->instance->IsDeactivated()) break;
        e->instance->Activate();
    }
}

void F_InstanceDeactivateLayer(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    for (CLayerElement* e = layer->elements.first; e; e = e->next) {
        if (e->type != LAYER_ELEMENT_INSTANCE || !e->instance) continue;
        // The mirror of the activating walk: going from the head, the first instance already
        // deactivated ends the loop, and those after it are not visited.
        if (e->instance->IsDeactivated()) break;
        e->instance->Deactivate();
    }
}

}  // namespace

CRoom* LayerBuiltin_TargetRoom() { return Room_GetLayerTarget(); }

// A string argument is matched by name, and any other kind is read as a layer reference or id.
// Callers must check the argument count first, since the slot is read without a bounds test. A
// null return is silent, which leaves each caller to warn, raise or ignore it.
CLayer* LayerBuiltin_LayerArg(CRoom* room, const RValue* args, int index) {
    if (RValue_GetKind(&args[index]) == VALUE_STRING) return FindByName(room, ZBGetString(args, index));
    const int32_t id = ZBGetRef(args, index, REFTAG_LAYER, false);
    return room ? Room_FindLayer(room, id) : nullptr;
}

// The kind must match as well as the id, so an element of another kind gives null just like an
// unknown id. Callers can then use the fields of that kind without a further test.
CLayerElement* LayerBuiltin_ElementArg(CRoom* room, const RValue* args, int index, uint32_t kind) {
    const int32_t id = ZBGetInt32(args, index);
    if (!room) return nullptr;
    CLayerElement* e = Room_FindElement(room, id, nullptr);
    return e && e->type == kind ? e : nullptr;
}

// Returns the first element with that name, whatever its kind. Callers that need one kind must
// test it themselves.
CLayerElement* LayerBuiltin_ElementByName(CLayer* layer, const char* name) {
    if (!layer || !name) return nullptr;
    for (CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->name && Ascii_EqualNoCase(e->name, name)) return e;
    return nullptr;
}

void LayerBuiltin_DestroyElement(CRoom* room, int32_t id) {
    if (!room) return;
    // Outside the current room the element is removed at once. In the current room it is only
    // queued, so it can still be found for a while after this call.
    if (room != g_CurrentRoom) return Room_RemoveElement(room, id, true, false);
    if (CLayerElement* e = Room_FindElement(room, id, nullptr)) LayerElement_QueueDestroy(room, e);
}

// The last argument is true only when the layer belongs to the current room, so callers don't have
// to work that out themselves.
int32_t LayerBuiltin_AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    return Layer_AddElement(room, layer, element, room == g_CurrentRoom);
}

// Searches this layer alone, so an element that exists on another layer of the room gives false.
// The layer must not be null.
bool LayerBuiltin_LayerElementIs(const CLayer* layer, int32_t id, uint32_t kind) {
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->id == id) return e->type == kind;
    return false;
}

void LayerBuiltin_ExistsOfKind(RValue& result, int argc, RValue* args, uint32_t kind) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    if (LayerBuiltin_LayerElementIs(layer, ZBGetInt32(args, 1), kind)) LayerBuiltin_SetReal(result, 1.0);
}

void LayerBuiltin_GetIdOfKind(RValue& result, int argc, RValue* args, uint32_t kind) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    // The name is resolved first and the kind tested on that one element. If the first element
    // with the name is of another kind, the result stays -1.
    const CLayerElement* e = LayerBuiltin_ElementByName(layer, ZBGetString(args, 1));
    if (e && e->type == kind) LayerBuiltin_SetReal(result, e->id);
}

// Shared body for builtins that destroy one element by id. The result is -1 whether or not the
// element existed.
void LayerBuiltin_DestroyRow(RValue& result, int argc, RValue* args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t id = ZBGetInt32(args, 0);
    LayerBuiltin_DestroyElement(LayerBuiltin_TargetRoom(), id);
}

// Binds script names to their handlers. For the handlers in this file the last number is the
// argument count they insist on, except layer_create, which accepts a single argument.
void Layer_RegisterBuiltins() {
    Function_Add("layer_get_id", F_LayerGetId, 1);
    Function_Add("layer_get_id_at_depth", F_LayerGetIdAtDepth, 1);
    Function_Add("layer_get_depth", F_LayerGetDepth, 1);
    Function_Add("layer_create", F_LayerCreate, 2);
    Function_Add("layer_destroy", F_LayerDestroy, 1);
    Function_Add("layer_destroy_instances", F_LayerDestroyInstances, 1);
    Function_Add("layer_add_instance", F_LayerAddInstance, 2);
    Function_Add("layer_has_instance", F_LayerHasInstance, 2);
    Function_Add("layer_set_visible", F_LayerSetVisible, 2);
    Function_Add("layer_get_visible", F_LayerGetVisible, 1);
    Function_Add("layer_exists", F_LayerExists, 1);
    // The offsets pass true so that the UI layer test applies. The speeds below pass false and are
    // read and written on any layer.
    Function_Add("layer_x", F_SetFloat<&CLayer::x, true>, 2);
    Function_Add("layer_y", F_SetFloat<&CLayer::y, true>, 2);
    Function_Add("layer_get_x", F_GetFloat<&CLayer::x, true>, 1);
    Function_Add("layer_get_y", F_GetFloat<&CLayer::y, true>, 1);
    Function_Add("layer_hspeed", F_SetFloat<&CLayer::hspeed, false>, 2);
    Function_Add("layer_vspeed", F_SetFloat<&CLayer::vspeed, false>, 2);
    Function_Add("layer_get_hspeed", F_GetFloat<&CLayer::hspeed, false>, 1);
    Function_Add("layer_get_vspeed", F_GetFloat<&CLayer::vspeed, false>, 1);
    Function_Add("layer_get_flexpanel_node", F_LayerGetFlexpanelNode, 1);
    Function_Add("layer_script_begin", F_LayerScript<true>, 2);
    Function_Add("layer_script_end", F_LayerScript<false>, 2);
    Function_Add("layer_shader", F_LayerShader, 2);
    Function_Add("layer_get_script_begin", F_LayerGetScript<true>, 1);
    Function_Add("layer_get_script_end", F_LayerGetScript<false>, 1);
    Function_Add("layer_get_shader", F_LayerGetShader, 1);
    Layer_RegisterQueryBuiltins();       // 14 rows
    Layer_RegisterBackgroundBuiltins();  // 27 rows
    Layer_RegisterSpriteBuiltins();      // 24 rows
    Function_Add("instance_activate_layer", F_InstanceActivateLayer, 1);
    Function_Add("instance_deactivate_layer", F_InstanceDeactivateLayer, 1);
    // The tilemap element rows (11), the tileset query rows (4, asset code)
    // and the tilemap and tile word rows (31).
    Layer_RegisterTilemapBuiltins();
    Layer_RegisterTileBuiltins();            // 21 rows
    Layer_RegisterInstanceElementBuiltin();  // 1 row
    // (The sequence, particle-system and tileset rows are their owners'.)
    Layer_RegisterTextBuiltins();  // 46 rows
}

// Releases the old value and then takes over the new one without a further copy. The value must
// not share its contents with the result, or it would be freed before it is stored.
void LayerBuiltin_Set(RValue& result, RValue value) {
    RValue_Free(&result);
    result = value;
}

void LayerBuiltin_SetReal(RValue& result, double value) { LayerBuiltin_Set(result, RValue_MakeReal(value)); }

// The message is passed through "%s", so a percent sign in it is printed and not read as a format.
// Callers must return when this gives false.
bool LayerBuiltin_CountIs(int argc, int expected, const char* message) {
    if (argc == expected) return true;
    Error_Raise("%s", message);
    return false;
}

// The name comes from the builtin being run, so shared bodies such as LayerBuiltin_DestroyRow
// report the name the script called.
bool LayerBuiltin_Count(int argc, int expected) {
    if (argc == expected) return true;
    Error_Raise("%s() - wrong number of arguments", Function_CurrentName());
    return false;
}

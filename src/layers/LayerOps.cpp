// Creating, ordering, finding and destroying layers; linking elements into
// layers and taking them out; starting and stopping elements; instance
// membership.
#include <cmath>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "layers/Layers.h"
#include "runtime/Instance.h"
#include "runtime/ParticleHooks.h"
#include "runtime/Room.h"
#include "runtime/SequenceHooks.h"
#include "vm/Error.h"

namespace {

// Kind flags of an instance for the layer it joins.
void SetKindFlags(CInstance* instance, const CLayer* layer) {
    instance->flags |= INSTFLAG_ON_LAYER;
    // Each test writes its flag in both directions, so an instance arriving from a layer of
    // another kind keeps no stale bit. On a LAYER_KIND_UI_GUI layer it ends with both UI_LAYER and
    // SPACE2 set, on a room layer with neither.
    if (layer->kind == LAYER_KIND_ROOM) instance->flags &= ~INSTFLAG_UI_LAYER;
    else instance->flags |= INSTFLAG_UI_LAYER;
    if (layer->kind == LAYER_KIND_UI_GUI) instance->flags |= INSTFLAG_SPACE2;
    else instance->flags &= ~INSTFLAG_SPACE2;
}

// Layer_AddInstance ignores an instance whose ON_LAYER flag is still set, so an instance leaving a
// layer has to come through here before it can join another by that route.
void ClearLayerFlags(CInstance* instance) {
    instance->layer = -1;
    instance->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_UI_LAYER | INSTFLAG_SPACE2);
}

// An element not yet bound to its instance counts as active; only a bound instance in the inactive
// list makes it inactive. The whole type word is compared, so an element marked for removal does
// not match.
bool IsActiveInstanceElement(const CLayerElement* e) {
    return e->type == LAYER_ELEMENT_INSTANCE && (!e->instance || !(e->instance->flags & INSTFLAG_IN_INACTIVE_LIST));
}

// Has to run before the element is freed, or Room_FindElement could answer from lastFound with a
// recycled record. The instance map is left to the caller.
void ForgetElement(RoomLayers* rl, CLayerElement* e) {
    rl->elementMap.Remove(e->id);
    if (rl->lastFound == e) rl->lastFound = nullptr;
}

}  // namespace

CRoom* Room_GetLayerTarget() {
    const int32_t index = g_LayerSystem.targetRoomIndex;
    if (index == -1) return g_CurrentRoom;
    // A persistent room's kept state is preferred to its resource. An index that matches neither
    // falls back to the current room.
    if (CRoom* kept = g_RoomStates.At(index); kept && kept->persistent) return kept;
    if (CRoom* resource = g_RoomResources.At(index)) return resource;
    return g_CurrentRoom;
}

CLayer* Room_FindLayer(CRoom* room, int32_t id) {
    // The test of room->layers comes first because Room_Layers would create the missing record; a
    // lookup leaves such a room as it was.
    if (!room || !room->layers) return nullptr;
    CLayer** found = Room_Layers(room)->layerMap.Find(id);
    return found ? *found : nullptr;
}

CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    if (!room || !room->layers) return nullptr;
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
        if (l->depth > depth) return nullptr;
        // With dynamicOnly, a named layer at this depth is passed over and the search goes on to
        // the next layer of the same depth.
        if (l->depth == depth && (!dynamicOnly || l->dynamic)) return l;
    }
    return nullptr;
}

// Keeps the list in two runs, the layers of other kinds first and the room layers after them, each
// by ascending depth. The depth test is strict, so a new layer goes behind its equals: among room
// layers at 0, 100 and 200, a new one at 100 stops at 200 and lands after the old 100.
void Room_InsertLayer(CRoom* room, CLayer* n) {
    RoomLayers* rl = Room_Layers(room);
    if (!rl || !n) return;
    CLayer* q = rl->layers.first;
    for (; q; q = q->next) {
        const bool classOk = n->kind != LAYER_KIND_ROOM || q->kind == LAYER_KIND_ROOM;
        const bool before = n->depth < q->depth || (n->kind != LAYER_KIND_ROOM && q->kind == LAYER_KIND_ROOM);
        if (classOk && before) break;
    }
    rl->layers.InsertBefore(q, n);
    rl->layerMap.Insert(n->id, n);
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth) {
    CLayer* layer = LayerPool_Alloc();
    layer->depth = depth;
    layer->id = Layer_NextId();
    // This flag lets Layer_RemoveInstance and the queued removals destroy the layer once its last
    // element is gone, and lets Layer_SetDepth merge it with another.
    layer->dynamic = 1;
    // With a null room the layer is returned unlinked and in no map, so the caller has to place it
    // or give it back to the pool.
    if (room) Room_InsertLayer(room, layer);
    return layer;
}

CLayer* Layer_CreateNamed(CRoom* room, int32_t depth, const char* name, int32_t kind) {
    CLayer* layer = LayerPool_Alloc();
    layer->depth = depth;
    layer->id = Layer_NextId();
    layer->dynamic = 0;
    layer->kind = kind;
    // The layer owns this copy, which LayerPool_Free releases; the caller keeps its own string.
    if (name) layer->name = String_Duplicate(name);
    if (room) Room_InsertLayer(room, layer);
    return layer;
}

void Room_DestroyLayer(CRoom* room, int32_t id) {
    CLayer* layer = Room_FindLayer(room, id);
    if (!layer || layer->busy) return;
    // Removing elements can lead back here for the same layer, and the mark makes that inner call
    // return instead of freeing the layer under this loop.
    layer->busy = 1;
    // Takes the head afresh each round, because the removal frees e and its next link with it.
    while (CLayerElement* e = layer->elements.first) {
        const int32_t before = layer->elements.count;
        Room_RemoveElementFromLayer(room, layer, e, true, true);
        if (layer->elements.count == before) break;  // an element of unknown type stays linked
    }
    RoomLayers* rl = Room_Layers(room);
    rl->layers.Unlink(layer);
    rl->layerMap.Remove(id);
    layer->busy = 0;
    // Also frees elements that are still linked, such as one that ended the loop above.
    LayerPool_Free(layer);
}

namespace {

// Moves M's elements into R (both in one room) and frees M.
void MergeLayers(CRoom* room, CLayer* m, CLayer* r) {
    // Only the back references change here. The room's element and instance maps point at the
    // records themselves, which stay the same, so they need no update.
    for (CLayerElement* e = m->elements.first; e; e = e->next) {
        e->layer = r;
        if (e->type == LAYER_ELEMENT_INSTANCE && e->instance) e->instance->layer = r->id;
    }
    // M's runs: active instances, others, inactive instances.
    std::vector<CLayerElement*> active, others, inactive;
    // The elements are gathered before any is relinked, since linking one into R overwrites the
    // next pointer this walk follows.
    for (CLayerElement* e = m->elements.first; e; e = e->next) {
        if (e->type == LAYER_ELEMENT_INSTANCE) (IsActiveInstanceElement(e) ? active : inactive).push_back(e);
        else others.push_back(e);
    }
    // M must be empty before it is freed: LayerPool_Free frees every element it still finds in the
    // layer, which would take the moved ones too.
    m->elements = LayerList<CLayerElement>();
    // R's last active instance element and its first inactive one.
    CLayerElement* lastActive = nullptr;
    CLayerElement* firstInactive = nullptr;
    for (CLayerElement* e = r->elements.first; e; e = e->next) {
        if (e->type == LAYER_ELEMENT_INSTANCE && !IsActiveInstanceElement(e)) {
            firstInactive = e;
            break;
        }
        if (IsActiveInstanceElement(e)) lastActive = e;
    }
    // Pushed in reverse so that M's order survives. For M = m1, m2, background mB, inactive m3 and
    // R = r1, background rB, inactive r2, this gives m1 m2 r1 rB r2; the steps below then make it
    // m1 m2 r1 mB rB m3 r2.
    for (auto it = active.rbegin(); it != active.rend(); ++it) r->elements.PushFront(*it);
    CLayerElement* at = lastActive;
    // R had no active instance, so the last one just moved from M ends the active run and the
    // other elements follow it.
    if (!at && !active.empty()) at = active.back();
    for (CLayerElement* e : others) {
        r->elements.InsertAfter(at, e);
        at = e;
    }
    for (CLayerElement* e : inactive) r->elements.InsertBefore(firstInactive, e);
    RoomLayers* rl = Room_Layers(room);
    rl->layers.Unlink(m);
    rl->layerMap.Remove(m->id);
    LayerPool_Free(m);
}

}  // namespace

// A merge frees `layer` and leaves its elements in the other one, so a caller passing merge for a
// dynamic layer must not use its pointer afterwards.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
    if (!room || !layer || layer->depth == depth) return;
    const bool smaller = depth < layer->depth;
    layer->depth = depth;
    const bool merging = merge && layer->dynamic;
    RoomLayers* rl = Room_Layers(room);
    if (smaller) {
        CLayer* r = layer->prev;
        for (; r; r = r->prev) {
            // The walk stays among neighbours of the layer's own kind and passes equal depths. A
            // layer moved from 300 to 100 among 0, 100, 200 walks to 0 and lands before the old
            // 100.
            if (r->depth < depth || r->kind != layer->kind) break;
            if (merging && r->depth == depth && r->dynamic) return MergeLayers(room, layer, r);
        }
        if (!r) {
            rl->layers.Unlink(layer);
            // No neighbour stopped the walk, so the layer belongs at the very front. When the
            // stopping one is already its direct neighbour, nothing is relinked.
            rl->layers.PushFront(layer);
        } else if (layer->prev != r) {
            rl->layers.Unlink(layer);
            rl->layers.InsertAfter(r, layer);
        }
    } else {
        CLayer* r = layer->next;
        for (; r; r = r->next) {
            // Mirror of the walk above: equal depths are passed going up as well, so a layer moved
            // from 0 to 200 among 100, 200, 300 lands after the old 200.
            if (r->depth > depth || r->kind != layer->kind) break;
            if (merging && r->depth == depth && r->dynamic) return MergeLayers(room, layer, r);
        }
        if (!r) {
            rl->layers.Unlink(layer);
            rl->layers.Append(layer);
        } else if (layer->next != r) {
            rl->layers.Unlink(layer);
            rl->layers.InsertBefore(r, layer);
        }
    }
}

// The element's id, and for an instance element its instanceId, must be set before the call, as
// both maps are keyed by them.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd) {
    if (!room || !layer || !element) return;
    if (atEnd) {
        layer->elements.Append(element);
    } else if (layer->kind == LAYER_KIND_ROOM && element->type == LAYER_ELEMENT_INSTANCE) {
        layer->elements.PushFront(element);
    } else {
        CLayerElement* passed = nullptr;
        for (CLayerElement* e = layer->elements.first; e; e = e->next) {
            // UI layers are kept by descending order, with a new element behind its equals: 3
            // added to 5, 3, 1 gives 5, 3, 3, 1. On a room layer the element goes right behind the
            // leading run of active instances.
            const bool pass = layer->IsUI() ? e->order >= element->order : IsActiveInstanceElement(e);
            if (!pass) break;
            passed = e;
        }
        layer->elements.InsertAfter(passed, element);
    }
    element->layer = layer;
    RoomLayers* rl = Room_Layers(room);
    rl->elementMap.Insert(element->id, element);
    if (element->type == LAYER_ELEMENT_INSTANCE) rl->instanceMap.Insert(element->instanceId, element);
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool start) {
    // On -1 the element has not been linked and still belongs to the caller.
    if (!room || !layer || !element) return -1;
    element->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, element, false);
    if (start) LayerElement_Start(room, layer, element);
    return element->id;
}

int32_t Layer_AddElementAtDepth(int32_t depth, CLayerElement* element) {
    CRoom* room = g_CurrentRoom;
    if (!room || !element) return -1;
    CLayer* layer = nullptr;
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
        if (l->depth > depth) break;
        // A named layer at the same depth is not used; the element goes into a dynamic layer, made
        // below when none is found.
        if (l->depth == depth && l->dynamic) {
            layer = l;
            break;
        }
    }
    if (!layer) layer = Layer_CreateDynamic(room, depth);
    if (!layer) return -1;
    element->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, element, false);
    LayerElement_Start(room, layer, element);
    return element->id;
}

CLayerElement* Room_FindElement(CRoom* room, int32_t id, CLayer** layerOut) {
    if (!room || !room->layers) return nullptr;
    RoomLayers* rl = Room_Layers(room);
    // One-entry cache for repeated lookups of the same id. It relies on ForgetElement being called
    // for an element before its record is freed.
    if (rl->lastFound && rl->lastFound->id == id) {
        if (layerOut) *layerOut = rl->lastFound->layer;
        return rl->lastFound;
    }
    CLayerElement** found = rl->elementMap.Find(id);
    // On a miss layerOut is not written, so callers set their variable to null beforehand.
    if (!found) return nullptr;
    rl->lastFound = *found;
    if (layerOut) *layerOut = (*found)->layer;
    return *found;
}

void Room_RemoveElement(CRoom* room, int32_t id, bool destroyEmptyDynamicLayer, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* e = Room_FindElement(room, id, &layer);
    if (!e) return;
    Room_RemoveElementFromLayer(room, layer, e, destroyInstance, true);
    if (destroyEmptyDynamicLayer && layer && layer->dynamic && layer->elements.count == 0)
        Room_DestroyLayer(room, layer->id);
}

void Room_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                                 bool leavePendingSet) {
    if (!layer || !element) return;
    RoomLayers* rl = Room_Layers(room);
    // The switch below compares the whole type word, so an element still carrying the pending bit
    // would fall into the default case and stay linked.
    if (leavePendingSet) element->type &= ~LAYER_ELEMENT_PENDING_DESTROY;
    if (rl) ForgetElement(rl, element);
    // Stopping a started element clears its instance's ON_LAYER flag before Instance_Destroy runs,
    // so a Room_RemoveInstanceFromLayer for that instance returns at once and cannot free this
    // element early.
    LayerElement_Stop(room, element);
    switch (element->type) {
    case LAYER_ELEMENT_INSTANCE:
        if (rl) {
            CLayerElement** mapped = rl->instanceMap.Find(element->instanceId);
            // Another element may have taken over this instance id in the map, and its entry has
            // to stay.
            if (mapped && *mapped == element) rl->instanceMap.Remove(element->instanceId);
        }
        if (destroyInstance && element->instanceId != LAYER_INSTANCE_ID_NO_DESTROY) {
            CInstance* inst = Instance_Find(element->instanceId);
            if (inst && !(inst->flags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED))) Instance_Destroy(inst);
        }
        break;
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TEXT:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_PARTICLES:
    case LAYER_ELEMENT_TILE:
    case LAYER_ELEMENT_SEQUENCE:
        break;
    default:
        Error_Raise("Trying to remove layer element of unknown type: %d\n", static_cast<int32_t>(element->type));
        return;
    }
    // Unlinking comes before freeing, because the pool resets the record and reuses its next
    // pointer for the free list.
    layer->elements.Unlink(element);
    LayerElementPool_Free(element);
}

void LayerElement_Start(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (!room || !layer || !element || element->started) return;
    switch (element->type) {
    case LAYER_ELEMENT_INSTANCE: {
        // Both early returns leave started at 0, so the element can be started later, once its
        // instance exists.
        if (element->instanceId < 0) return;
        CInstance* inst = Instance_Find(element->instanceId);
        if (!inst) return;
        if ((inst->flags & INSTFLAG_ON_LAYER) && inst->layer != -1) {
            // The instance moves here from the element that held it.
            if (CLayer* old = Room_FindLayer(room, inst->layer)) {
                for (CLayerElement* e = old->elements.first; e; e = e->next) {
                    // The new element may sit in the same layer and must not remove itself; only
                    // the earlier holder of the instance is taken out.
                    if (e != element && e->type == LAYER_ELEMENT_INSTANCE && e->instance == inst) {
                        old->elements.Unlink(e);
                        RoomLayers* rl = Room_Layers(room);
                        ForgetElement(rl, e);
                        CLayerElement** mapped = rl->instanceMap.Find(e->instanceId);
                        // Layer_LinkElement has usually mapped the instance id to the new element
                        // by now, so the entry is removed only while it still names the old one.
                        if (mapped && *mapped == e) rl->instanceMap.Remove(e->instanceId);
                        LayerElementPool_Free(e);
                        // The loop has to end here, since e was just freed and its next pointer no
                        // longer leads through this layer.
                        break;
                    }
                }
            }
        }
        element->instance = inst;
        inst->layer = layer->id;
        SetKindFlags(inst, layer);
        element->started = 1;
        return;
    }
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TILE:
    case LAYER_ELEMENT_TEXT: element->started = 1; return;
    case LAYER_ELEMENT_SEQUENCE:
        // Set before the hook, so a start of the same element from inside it returns at once.
        element->started = 1;
        g_SequenceHooks.elementStart(room, layer, element);
        return;
    case LAYER_ELEMENT_PARTICLES:
        element->started = 1;
        g_ParticleHooks.elementStart(element);
        return;
    default:
        return;
    }
}

void LayerElement_Stop(CRoom* room, CLayerElement* element) {
    if (!element || !element->started) return;
    if (element->Kind() == LAYER_ELEMENT_INSTANCE) {
        // The instance is looked up by id instead of through the stored pointer, so one that no
        // longer exists is skipped.
        if (CInstance* inst = Instance_Find(element->instanceId)) ClearLayerFlags(inst);
        element->instance = nullptr;
    }
    if (element->Kind() == LAYER_ELEMENT_SEQUENCE) g_SequenceHooks.elementStop(room, element);
    element->started = 0;
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t order) {
    if (!room || !layer || !instance || (instance->flags & INSTFLAG_ON_LAYER)) return;
    RoomLayers* rl = Room_Layers(room);
    CLayerElement* element = nullptr;
    bool reused = false;
    if (CLayerElement** found = rl->instanceMap.Find(instance->id)) {
        // A mapped element without an instance is waiting for one and is reused below; one already
        // bound means the instance is being added twice.
        if ((*found)->instance) {
            Error_Warn("Attempting to add instance %d multiple times to a layer\n", instance->id);
            return;
        }
        element = *found;
        reused = true;
    } else {
        element = LayerElementPool_Alloc(LAYER_ELEMENT_INSTANCE);
        element->id = LayerElement_NextId();
        element->instanceId = instance->id;
        element->order = order;
    }
    element->instance = instance;
    instance->layer = layer->id;
    SetKindFlags(instance, layer);
    instance->depth = static_cast<float>(layer->depth);
    element->started = 1;
    // A new element goes to the end when its instance is in the inactive list. A reused one is
    // already linked and keeps its id, order and place, unless its instance is deactivated.
    if (!reused) Layer_LinkElement(room, layer, element, (instance->flags & INSTFLAG_IN_INACTIVE_LIST) != 0);
    else if (instance->flags & INSTFLAG_DEACTIVATED) Layer_ReinsertInstance(room, instance);
}

// Moves the instance's element after its active state changed, so the DEACTIVATED flag must
// already hold the new state. The record stays the same and the maps need no change.
void Layer_ReinsertInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !(instance->flags & INSTFLAG_ON_LAYER)) return;
    CLayer* layer = Room_FindLayer(room, instance->layer);
    // Other kinds of layer are left alone, as UI layers place their elements by order and not by
    // active state.
    if (!layer || layer->kind != LAYER_KIND_ROOM) return;
    CLayerElement** found = Room_Layers(room)->instanceMap.Find(instance->id);
    if (!found || !(*found)->layer) return;
    CLayerElement* e = *found;
    CLayer* holder = e->layer;
    holder->elements.Unlink(e);
    if (instance->flags & INSTFLAG_DEACTIVATED) holder->elements.Append(e);
    else holder->elements.PushFront(e);
}

void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance) {
    if (!instance || !(instance->flags & INSTFLAG_ON_LAYER)) return;
    if (CLayer* layer = Room_FindLayer(room, instance->layer)) Layer_RemoveInstance(room, layer, instance);
    else ClearLayerFlags(instance);
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance) {
    if (!room || !layer || !instance || !(instance->flags & INSTFLAG_ON_LAYER)) return;
    RoomLayers* rl = Room_Layers(room);
    CLayerElement** found = rl->instanceMap.Find(instance->id);
    if (!found || !(*found)->layer) return;
    CLayerElement* e = *found;
    // A mismatch changes nothing: unlinking the element from a list that does not hold it would
    // damage both layers.
    if (e->layer != layer) {
        Error_Warn("Layer system integrity compromised, instance %d not on layer %d\n", instance->id, layer->id);
        return;
    }
    ForgetElement(rl, e);
    rl->instanceMap.Remove(instance->id);
    layer->elements.Unlink(e);
    LayerElementPool_Free(e);
    ClearLayerFlags(instance);
    // A dynamic layer goes with its last element, so the caller's layer pointer may be invalid
    // after this call.
    if (layer->dynamic && layer->elements.count == 0) Room_DestroyLayer(room, layer->id);
}

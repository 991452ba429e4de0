// The room lifecycle of layers: copying a resource's layers into a running
// room, adopting the UI layers that travel between rooms, starting and
// stopping elements, detaching and clearing; and the runtime's layer calls.
#include <cmath>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/Truncation.h"
#include "gamedata/GameDataImage.h"
#include "layers/LayerSlots.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/Room.h"
#include "runtime/SaveLoadHooks.h"

namespace {

// Makes a deep copy that shares no strings or value blocks with the source. Missing type and
// property names become empty strings, and a null source gives null.
LayerEffectInfo* CopyEffectInfo(const LayerEffectInfo* s) {
    if (!s) return nullptr;
    auto* d = new LayerEffectInfo();
    d->typeName = String_Duplicate(s->typeName ? s->typeName : "");
    d->singleLayer = s->singleLayer;
    for (const LayerEffectProperty& p : s->properties) {
        LayerEffectProperty q;
        q.name = String_Duplicate(p.name ? p.name : "");
        q.valueKind = p.valueKind;
        q.valueCount = p.valueCount;
        if (p.values && p.valueCount > 0) {
            // Bytes per value: a pointer for kind 4, one byte for kind 3 and four bytes otherwise.
            // Three values take 3 bytes as kind 3 and 12 bytes as kind 1.
            const size_t width = p.valueKind == 4 ? sizeof(char*) : p.valueKind == 3 ? 1 : 4;
            q.values = MemoryManager_Alloc(uint64_t(p.valueCount) * width, __FILE__, __LINE__, true);
            // Strings are duplicated one by one; copying the block as it is would leave both
            // properties pointing at the same text.
            if (q.values && p.valueKind == 4) {
                for (int32_t i = 0; i < p.valueCount; ++i)
                    static_cast<char**>(q.values)[i] = String_Duplicate(static_cast<char**>(p.values)[i]);
            } else if (q.values) {
                std::memcpy(q.values, p.values, size_t(p.valueCount) * width);
            }
        }
        d->properties.push_back(q);
    }
    return d;
}

CLayerElement* CopyElement(const CLayerElement* s) {
    const uint32_t kind = s->type;
    // Null tells Room_CopyLayers to leave the element out. It is returned for types outside 1 to
    // 9, for tile batches and for a background without its data.
    if (kind < 1 || kind > 9 || kind == LAYER_ELEMENT_TILE_BATCH) return nullptr;
    if (kind == LAYER_ELEMENT_BACKGROUND && !s->background) return nullptr;
    CLayerElement* e = LayerElementPool_Alloc(kind);
    // The copy keeps the element's id, so a lookup by that id works in the running room too. The
    // name pointer is shared with the source.
    e->id = s->id;
    e->name = s->name;
    switch (kind) {
    // Background data is a separate heap object, so it needs a new one of its own; the other types
    // keep their data inside the element.
    case LAYER_ELEMENT_BACKGROUND: e->background = new BackgroundInfo(*s->background); break;
    // Just the id is carried over. The instance pointer is expected to be filled when the element
    // starts; Room_InstantiateElements removes elements that still lack one afterwards.
    case LAYER_ELEMENT_INSTANCE: e->instanceId = s->instanceId; break;
    case LAYER_ELEMENT_SPRITE:
        e->sprite = s->sprite;
        // Playback of the copy starts at the frame the resource names, with a frame speed factor
        // of 1.
        e->sprite.framePos = s->sprite.index;
        e->sprite.frameSpeed = 1;
        break;
    case LAYER_ELEMENT_TILEMAP: {
        LayerTilemap& t = e->tilemap;
        // The fields are copied singly so that the source's cell pointer is not taken along; the
        // copy gets its cells from Tilemap_CopyCells.
        t.tileset = s->tilemap.tileset;
        t.x = s->tilemap.x, t.y = s->tilemap.y;
        t.width = s->tilemap.width, t.height = s->tilemap.height;
        t.frame = s->tilemap.frame;
        // The cell count is bounded by what packed cells in the file can
        // describe; a tilemap beyond it stays empty.
        int64_t count = 0;
        t.cells = Tilemap_CopyCells(&s->tilemap, &count);
        // Size and cells must agree. A 40 by 30 map that got no cells would claim 1200 of them, so
        // it becomes 0 by 0. The product is taken in 64 bits so that large sizes cannot overflow.
        if (!t.cells && int64_t(t.width) * t.height != 0) t.width = t.height = 0;
        break;
    }
    case LAYER_ELEMENT_PARTICLES: e->particles = s->particles; break;
    case LAYER_ELEMENT_TILE: e->tile = s->tile; break;
    case LAYER_ELEMENT_SEQUENCE:
        e->sequence = s->sequence;
        // The copy starts without overrides, whatever the source held.
        e->sequence.overrides = 0;
        break;
    case LAYER_ELEMENT_TEXT:
        e->text = s->text;
        // Text inside the game data can be shared; other text is duplicated so that the copy does
        // not depend on the source element.
        if (s->text.text && !Layers_InGameData(s->text.text)) e->text.text = String_Duplicate(s->text.text);
        break;
    default: break;
    }
    return e;
}

// ---- the runtime's calls -------------------------------------------------------------------

bool HookExists(CRoom* room, int32_t layerId) { return Room_FindLayer(room, layerId) != nullptr; }

// The kind of a room's layer and whether the engine made it for a depth.
bool HookFind(CRoom* room, int32_t layerId, int32_t* kind, bool* dynamic) {
    const CLayer* layer = room ? Room_FindLayer(room, layerId) : nullptr;
    // The outputs are written on success alone; after false the caller's variables hold what they
    // held before.
    if (!layer) return false;
    *kind = layer->kind;
    *dynamic = layer->dynamic != 0;
    return true;
}

void HookPlaceInstance(CRoom* room, CInstance* instance, int32_t layerId) {
    if (!room || !instance) return;
    // A negative or unknown layer id falls back to the instance's depth: a layer found for that
    // depth is reused, and a dynamic one is created when there is none.
    CLayer* layer = layerId >= 0 ? Room_FindLayer(room, layerId) : nullptr;
    if (!layer) {
        const int32_t depth = Real_TruncToInt32Processor(instance->depth);
        layer = Room_FindLayerByDepth(room, depth, true);
        if (!layer) layer = Layer_CreateDynamic(room, depth);
    }
    Layer_AddInstance(room, layer, instance, 0);
}

int32_t HookLayerOfInstanceElement(CRoom* room, int32_t instanceId) {
    if (!room || !room->layers) return -1;
    // The map is keyed by instance id. An id that is not in it, or an element without a layer,
    // gives -1.
    CLayerElement** found = Room_Layers(room)->instanceMap.Find(instanceId);
    return found && (*found)->layer ? (*found)->layer->id : -1;
}

int32_t HookLayerForCarried(CRoom* room, const char* name, int32_t depth) {
    if (!room || !name) return -1;
    // The first layer in list order with exactly this name wins, whatever its depth; the depth
    // argument matters when a new layer has to be made.
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next)
        if (l->name && std::strcmp(l->name, name) == 0) return l->id;
    return Layer_CreateNamed(room, depth, name, LAYER_KIND_ROOM)->id;
}

const char* HookCarriedLayerName(CRoom* room, CInstance* instance) {
    CLayer* layer = instance ? Room_FindLayer(room, instance->layer) : nullptr;
    // A dynamic layer yields null. HookLayerForCarried turns a null name into -1, and
    // HookPlaceInstance treats a negative id as a request to place by depth.
    return layer && !layer->dynamic ? layer->name : nullptr;
}

void HookDetach(CRoom* room) {
    // UI layers are moved out first, so the release that follows no longer meets them and their
    // elements are not stopped.
    Room_DetachLayers(room);
    Room_ReleaseElements(room);
}

void HookUpdateAnimations(CRoom* room) {
    if (!room || !room->layers) return;
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next) {
        // Offsets advance by one speed step per call: x 10 with hspeed -2 becomes 8. Hidden layers
        // scroll as well.
        l->x += l->hspeed;
        l->y += l->vspeed;
    }
    Tilemap_AnimateRoom(room);
}

// A depth change of an instance queued by the sub-tick: the instance's
// dynamic layer moves along when it holds only this instance and the new
// depth is near; otherwise the instance goes to the dynamic layer of its
// new depth.
void HookApplyDepthChange(CRoom* room, void* entry) {
    auto* instance = static_cast<CInstance*>(entry);
    if (!room || !instance || !(instance->flags & INSTFLAG_ON_LAYER)) return;
    CLayer* layer = Room_FindLayer(room, instance->layer);
    const int32_t depth = Real_TruncToInt32Processor(instance->depth);
    // Depths are compared as integers, so a change that converts to the layer's present depth
    // moves nothing.
    if (!layer || layer->depth == depth) return;
    // Moving the layer saves making a new one. From depth 100 a change to 115 is 15 away and takes
    // the layer along, while 120 is 20 away and does not. The subtraction is done in 64 bits so
    // that extreme depths cannot overflow.
    if (layer->dynamic && layer->elements.count == 1 && std::abs(int64_t(layer->depth) - depth) < 20 &&
        layer->elements.first->type == LAYER_ELEMENT_INSTANCE && layer->elements.first->instance == instance) {
        Layer_SetDepth(room, layer, depth, true);
        instance->depth = static_cast<float>(depth);
        return;
    }
    // The instance takes its new layer's depth, as on the merge path above.
    Layer_RemoveInstance(room, layer, instance);
    // The instance has left its old layer by this point, so it does not end up linked in two.
    CLayer* target = Room_FindLayerByDepth(room, depth, true);
    if (!target) target = Layer_CreateDynamic(room, depth);
    Layer_AddInstance(room, target, instance, 0);
}

void HookAdoptPending(CRoom* room) {
    // Adoption comes first so that the elements of the UI layers are started in the same pass as
    // the room's own.
    Room_AdoptPendingLayers(room);
    Room_InstantiateElements(room);
}

void HookClear(CRoom* room) {
    if (!room || !room->layers) return;
    // Room_ClearLayers empties the container and moves UI layers to the pending list, so they
    // outlive the delete. The pointer is then nulled because the other functions test it to see
    // whether the room has layers.
    Room_ClearLayers(room);
    delete static_cast<RoomLayers*>(room->layers);
    room->layers = nullptr;
}

}  // namespace

void Room_CopyLayers(CRoom* destination, const CRoom* source) {
    if (!destination || !source) return;
    // The destination is emptied before the source is looked at, so copying from a room without
    // layers leaves it with none. UI layers it held go to the pending list.
    Room_ClearLayers(destination);
    destination->effectLayerIds.clear();
    const RoomLayers* from = Room_LayersIfAny(source);
    if (!from) return;
    RoomLayers* to = Room_Layers(destination);
    for (const CLayer* s = from->layers.first; s; s = s->next) {
        CLayer* l = LayerPool_Alloc();
        l->id = s->id;
        l->depth = s->depth;
        l->kind = s->kind;
        l->x = s->x, l->y = s->y, l->hspeed = s->hspeed, l->vspeed = s->vspeed;
        l->visible = s->visible;
        Layer_SetScriptBegin(l, &s->scriptBegin);
        Layer_SetScriptEnd(l, &s->scriptEnd);
        l->fxEnabled = s->fxEnabled;
        l->fxEnabledRequested = s->fxEnabledRequested;
        Layer_SetEffect(l, &s->fx);
        // Layers whose effect slot holds an object of this kind are listed in the room by id; the
        // list was emptied above, so ids of earlier layers do not linger.
        if (RValue_GetKind(&l->fx) == VALUE_OBJECT && l->fx.obj && l->fx.obj->m_objectKind == 22)
            destination->AddEffectLayerId(l->id);
        l->shader = s->shader;
        l->effectInfo = CopyEffectInfo(s->effectInfo);
        // Names inside the game data are shared, others are duplicated, the same rule CopyElement
        // applies to text.
        l->name = !s->name || Layers_InGameData(s->name) ? s->name : String_Duplicate(s->name);
        for (const CLayerElement* se = s->elements.first; se; se = se->next)
            if (CLayerElement* e = CopyElement(se)) Layer_LinkElement(destination, l, e, false);
        to->layers.Append(l);
        to->layerMap.Insert(l->id, l);
    }
}

void Room_AdoptPendingLayers(CRoom* room) {
    if (!room) return;
    RoomLayers* rl = Room_Layers(room);
    // The list is drained from its end: with A and B pending, B is inserted first and then A. Each
    // layer is unlinked beforehand because its links serve one list at a time.
    while (CLayer* layer = g_LayerSystem.pendingLayers.last) {
        g_LayerSystem.pendingLayers.Unlink(layer);
        Room_InsertLayer(room, layer);
        // Room_DetachLayers and Room_ClearLayers took these elements out of their former room's
        // maps, so they are entered again here; without this, lookups by id in the new room would
        // miss them.
        for (CLayerElement* e = layer->elements.first; e; e = e->next) {
            rl->elementMap.Insert(e->id, e);
            if (e->type == LAYER_ELEMENT_INSTANCE) rl->instanceMap.Insert(e->instanceId, e);
            if (e->type == LAYER_ELEMENT_SEQUENCE) room->AddSequenceElementId(e->id);
        }
    }
}

void Room_InstantiateElements(CRoom* room) {
    if (!room || !room->layers) return;
    RoomLayers* rl = Room_Layers(room);
    for (CLayer* l = rl->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) LayerElement_Start(room, l, e);
    // Instance elements that found no instance go; a dynamic layer left
    // empty goes with them.
    std::vector<int32_t> orphans;
    // The ids are collected before anything is removed, because removal changes the very lists
    // being walked.
    for (CLayer* l = rl->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next)
            if (e->type == LAYER_ELEMENT_INSTANCE && !e->instance) orphans.push_back(e->id);
    for (int32_t id : orphans) Room_RemoveElement(room, id, true, false);
    // Deactivated instances stand at the end of their room layer.
    for (CLayer* l = rl->layers.first; l; l = l->next) {
        if (l->kind != LAYER_KIND_ROOM) continue;
        // Gathered first and moved afterwards, since relinking during the walk would change the
        // links it follows. The walk runs backwards, so the moved elements end up reversed: A, d1,
        // B, d2 becomes A, B, d2, d1.
        std::vector<CLayerElement*> moving;
        for (CLayerElement* e = l->elements.last; e; e = e->prev)
            if (e->type == LAYER_ELEMENT_INSTANCE && e->instance && (e->instance->flags & INSTFLAG_DEACTIVATED))
                moving.push_back(e);
        for (CLayerElement* e : moving) {
            l->elements.Unlink(e);
            l->elements.Append(e);
        }
    }
}

void Room_ReleaseElements(CRoom* room) {
    if (room && room->layers) {
        for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next)
            if (l->kind == LAYER_KIND_ROOM)
                for (CLayerElement* e = l->elements.first; e; e = e->next) LayerElement_Stop(room, e);
    }
    // Cleared even when the room is null or has no layers.
    g_LayerSystem.scriptInstance = nullptr;
}

void Room_DetachLayers(CRoom* room) {
    if (!room || !room->layers) return;
    RoomLayers* rl = Room_Layers(room);
    for (CLayer* l = rl->layers.first; l;) {
        // Read in advance, because appending the layer to the pending list overwrites its links.
        CLayer* next = l->next;
        if (l->IsUI()) {
            rl->layers.Unlink(l);
            rl->layerMap.Remove(l->id);
            // The elements live on outside this room, so its maps and the last-found shortcut must
            // drop them; otherwise a lookup here could still return them.
            for (CLayerElement* e = l->elements.first; e; e = e->next) {
                rl->elementMap.Remove(e->id);
                if (rl->lastFound == e) rl->lastFound = nullptr;
                if (e->type == LAYER_ELEMENT_INSTANCE) rl->instanceMap.Remove(e->instanceId);
            }
            g_LayerSystem.pendingLayers.Append(l);
        }
        l = next;
    }
}

void Room_ClearLayers(CRoom* room) {
    if (!room || !room->layers) return;
    RoomLayers* rl = Room_Layers(room);
    while (CLayer* l = rl->layers.first) {
        rl->layers.Unlink(l);
        // UI layers survive with their elements and wait for Room_AdoptPendingLayers; other layers
        // are destroyed.
        if (l->IsUI()) {
            g_LayerSystem.pendingLayers.Append(l);
            continue;
        }
        while (CLayerElement* e = l->elements.first) {
            // An unchanged count means the call left the element linked. It is then unlinked and
            // freed here, otherwise the loop would meet the same first element forever.
            const int32_t before = l->elements.count;
            Room_RemoveElementFromLayer(room, l, e, false, true);
            if (l->elements.count == before) {
                l->elements.Unlink(e);
                LayerElementPool_Free(e);
            }
        }
        LayerPool_Free(l);
    }
    // This also drops the entries of UI layers moved to the pending list above.
    rl->layerMap.Clear();
    rl->elementMap.Clear();
    rl->instanceMap.Clear();
    rl->lastFound = nullptr;
}

void Layers_Install() {
    LayerHooks& h = g_LayerHooks;
    h.build = Room_BuildLayers;
    h.buildSequenceLayer = Room_BuildSequenceLayer;
    h.copy = Room_CopyLayers;
    // HookClear rather than Room_ClearLayers, so that the container is freed too; Room_CopyLayers
    // calls the latter because it fills the container again.
    h.clear = HookClear;
    h.exists = HookExists;
    h.placeInstance = HookPlaceInstance;
    h.removeInstance = Room_RemoveInstanceFromLayer;
    h.reinsertInstance = Layer_ReinsertInstance;
    h.layerOfInstanceElement = HookLayerOfInstanceElement;
    h.layerForCarried = HookLayerForCarried;
    h.carriedLayerName = HookCarriedLayerName;
    h.detach = HookDetach;
    h.updateAnimations = HookUpdateAnimations;
    h.applyDepthChange = HookApplyDepthChange;
    h.adoptPending = HookAdoptPending;
    h.find = HookFind;
    h.applyElementRemovals = Layers_ApplyElementRemovals;
    h.checkList = Room_CheckLayerList;
    // Saving and loading go through a table of their own.
    g_SaveLoadHooks.saveLayers = Room_SaveLayers;
    g_SaveLoadHooks.restoreLayers = Room_RestoreLayers;
}

// The hook table of the room layers and the layer effects: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// ---- room layers and layer effects ---------------------------------------------------
struct LayerHooks {
    // Builds a room resource's layers from the ROOM chunk's layer list
    // (listOffset 0: no list). Default: the room has no layers.
    void (*build)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Creates the "Sequence" layer and its elements for a room resource's
    // sequence list. Default: nothing is made.
    void (*buildSequenceLayer)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Copies the layers and elements of one room into another. Default: nothing.
    void (*copy)(CRoom* destination, const CRoom* source);
    // Drops every layer, element and layer map of a room (room reset). Default: nothing.
    void (*clear)(CRoom* room);
    // True when the room has a layer with that id. Default: no layer exists.
    bool (*exists)(CRoom* room, int32_t layerId);
    // Puts an instance on the layer with that id, or (layerId < 0) on the
    // first dynamic layer at trunc(depth), created when missing. The layer
    // code sets flag 0x400 and the instance's layer id (and its depth).
    // Default: the instance stays off any layer.
    void (*placeInstance)(CRoom* room, CInstance* instance, int32_t layerId);
    // Takes an instance off its layer. Default: clears the layer id and the
    // on-layer flags.
    void (*removeInstance)(CRoom* room, CInstance* instance);
    // Re-links an instance's layer element after an activation change. Default: nothing.
    void (*reinsertInstance)(CRoom* room, CInstance* instance);
    // Layer id of the instance element of a room with that instance id. Default: -1.
    int32_t (*layerOfInstanceElement)(CRoom* room, int32_t instanceId);
    // Creates (or finds) a layer by name for a carried instance. Default: -1 (none).
    int32_t (*layerForCarried)(CRoom* room, const char* name, int32_t depth);
    // Layer name of an instance's layer for the carry list (null: none or a
    // dynamic layer). Default: null.
    const char* (*carriedLayerName)(CRoom* room, CInstance* instance);
    // Unlinks the non-UI layers of a persistent room that ends. Default: nothing.
    void (*detach)(CRoom* room);
    // Per-frame scroll and animation of the room's layers. Default: nothing.
    void (*updateAnimations)(CRoom* room);
    // Depth change of an entry of the depth-dirty list (an instance or a
    // layer element), applied by the sub-tick. Default: nothing.
    void (*applyDepthChange)(CRoom* room, void* entry);
    // Layers made while no room ran join the room that starts. Default: nothing.
    void (*adoptPending)(CRoom* room);
    // Sub-tick: removals of layer elements queued during the phase. Default: nothing.
    void (*applyElementRemovals)();
    // The kind of a room's layer (1 room layer, 2 and 4 UI layers) and whether
    // the engine made it for a depth; false when the room has no such layer.
    // Default: false.
    bool (*find)(CRoom* room, int32_t layerId, int32_t* kind, bool* dynamic);
    // Checks a room record's layer list (at listOffset, its count and values
    // already inside the file) before any room is made: every layer record,
    // its type data and the lists and records they name lie inside the file;
    // false after refusing the load. Default: true (nothing is checked).
    bool (*checkList)(const uint8_t* fileStart, uint64_t fileLength, uint32_t listOffset);
};
extern LayerHooks g_LayerHooks;

// Layer effects ("room_start" / "room_end" methods, the effects phase).
struct LayerEffectHooks {
    void (*roomStart)();  // default: nothing
    void (*roomEnd)();    // default: nothing
    void (*init)();       // default: nothing
    void (*step)();       // the frame's effects phase; default: nothing
};
extern LayerEffectHooks g_LayerEffectHooks;

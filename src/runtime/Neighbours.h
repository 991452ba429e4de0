// The calls that rooms and instances make into subsystems that sit beside
// them (room layers, collision trees, physics, cameras, particles, input,
// sprites, extensions, audio). Each is a replaceable function; the defaults
// do nothing (or the least that keeps the instance state consistent) until
// the owning subsystem installs its own.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
struct RoomView;

struct RuntimeNeighbourHooks {
    // ---- room layers ---------------------------------------------------------
    // Builds a room resource's layers from the ROOM chunk's layer list
    // (listOffset 0: no list).
    void (*buildLayers)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Creates the "Sequence" layer and its elements for a room resource's
    // sequence list.
    void (*buildSequenceLayer)(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
    // Copies the layers and elements of one room into another.
    void (*copyLayers)(CRoom* destination, const CRoom* source);
    // Drops every layer, element and layer map of a room (room reset).
    void (*clearLayers)(CRoom* room);
    // True when the room has a layer with that id.
    bool (*layerExists)(CRoom* room, int32_t layerId);
    // Puts an instance on the layer with that id, or (layerId < 0) on the
    // first dynamic layer at trunc(depth), created when missing. The layer
    // code sets flag 0x400 and the instance's layer id (and its depth).
    void (*placeInstance)(CRoom* room, CInstance* instance, int32_t layerId);
    // Takes an instance off its layer. The default clears the layer id and
    // the on-layer flags.
    void (*removeFromLayer)(CRoom* room, CInstance* instance);
    // Re-links an instance's layer element after an activation change.
    void (*reinsertInLayer)(CRoom* room, CInstance* instance);
    // Layer id of the instance element of a room with that instance id, -1.
    int32_t (*layerOfInstanceElement)(CRoom* room, int32_t instanceId);
    // Creates (or finds) a layer by name for a carried instance; -1 none.
    int32_t (*layerForCarried)(CRoom* room, const char* name, int32_t depth);
    // Layer name of an instance's layer for the carry list (null: none or
    // a dynamic layer).
    const char* (*carriedLayerName)(CRoom* room, CInstance* instance);
    // Unlinks the non-UI layers of a persistent room that ends.
    void (*detachLayers)(CRoom* room);
    // Per-frame scroll and animation of the room's layers.
    void (*updateLayerAnimations)(CRoom* room);
    // Depth change of an entry of the depth-dirty list (an instance or a
    // layer element), applied by the sub-tick.
    void (*applyDepthChange)(CRoom* room, void* entry);
    // Layer effects: "room_start" / "room_end" methods, initialisation.
    void (*effectsRoomStart)();
    void (*effectsRoomEnd)();
    void (*effectsInit)();
    // Layers made while no room ran join the room that starts.
    void (*adoptPendingLayers)(CRoom* room);

    // ---- collision trees and bounding boxes ------------------------------------
    void (*markTreeDirty)(CInstance* instance);
    void (*removeFromTree)(CInstance* instance);
    void (*markCollisionCandidate)(CInstance* instance);
    void (*computeBoundingBox)(CInstance* instance);
    void (*resetTrees)(bool full);
    void (*clearTrees)();
    // The cached instance lists of the collision code went stale.
    void (*instanceListsChanged)(bool active, bool deactivated);

    // ---- physics ------------------------------------------------------------
    void (*createPhysicsBody)(CInstance* instance, CRoom* room);
    void (*destroyPhysicsBody)(CInstance* instance);
    void (*freePhysicsWorld)(CRoom* room);
    // The physics world of a room read from the file, with the header's
    // game speed (whole frames per second). The default makes none (null).
    void* (*createPhysicsWorld)(CRoom* room, int32_t gameSpeed);
    // A new world with the settings of a room copy's source world (null: none).
    void* (*copyPhysicsWorld)(const void* sourceWorld);

    // ---- sprites --------------------------------------------------------------
    // Sets sprite_index with its side effects; the default stores it.
    void (*setSpriteIndex)(CInstance* instance, int32_t sprite);

    // ---- room start and end neighbours -------------------------------------------
    // Views and cameras at room start (refresh) and end (destroy room cameras).
    void (*camerasRoomStart)(CRoom* room);
    void (*camerasRoomEnd)(CRoom* room);
    // A camera for a view read from the ROOM chunk: the view rectangle,
    // speeds, borders, angle 0 and the followed object as target, looking at
    // the view's centre. Returns its id (-1: none, the default).
    int32_t (*createViewCamera)(const RoomView& view);
    // A room-copy camera made from an existing camera (its keep flag taken
    // over); -1 when no camera has that id (the default).
    int32_t (*copyViewCamera)(int32_t sourceCameraId);
    // The ROOM chunk is read: cameras made from now on never take the slots
    // of the resources' view cameras.
    void (*roomCamerasLoaded)();
    // Particle systems: attach to / detach from the room; clear the effect
    // systems at room start.
    void (*particlesRoomStart)(CRoom* room);
    void (*particlesRoomEnd)(CRoom* room);
    // Fits the window to the room (room start).
    void (*fitWindowToRoom)(CRoom* room);
    // Sequence elements of a new room.
    void (*createRoomSequences)(CRoom* room);
    // Clears every key and button state (game start).
    void (*clearInput)();
    // Deletes the virtual keys (room end).
    void (*deleteVirtualKeys)();
    // UI layers: lay out once per run; end and destroy at game end.
    void (*layoutUILayers)();
    void (*destroyUILayers)();
    // Rebuilds the UI layers from the game file (restart).
    void (*reloadUILayers)();

    // ---- game start and end ---------------------------------------------------------
    // Re-establishes the GPU state stack (pop, then push) at game start.
    void (*renderStateReestablish)();
    // Extension init / final functions; false when they failed.
    bool (*extensionsInit)();
    bool (*extensionsFinal)();
    // Game end clean-up of the drawing, audio and effects state.
    void (*gameEndCleanup)();
    // Destroys the child time sources of the game-time source (game end).
    void (*timeSourcesGameEnd)();
    // One collector step of the given generation (game end).
    void (*collectorStep)(int32_t generation);
    // The memory usage report printed once a game's first room has started.
    void (*memoryUsageReport)();
    // Restart: posts the "gamepad discovered" system event for every
    // connected pad.
    void (*gamepadsRediscovered)();

    // ---- editor debugger ---------------------------------------------------------------
    // Queues a message of a kind for the editor's debugger (only called
    // when the game header allows the debugger).
    void (*debuggerMessage)(int32_t kind, const char* text);
    // A debugger restart finished: the breakpoints are armed again.
    void (*debuggerRearmBreakpoints)();

    // ---- platform ---------------------------------------------------------------------
    // Defaults: the platform's sleep and system timer period (platform/Timing.h).
    // Suspends the main thread for a number of microseconds, in whole
    // milliseconds (at most 3 s): the sleep builtin and the main loop's waits.
    void (*sleepCoarse)(int64_t micros);
    // The timer period range of the system (milliseconds); false when unknown.
    bool (*timerPeriodRange)(int32_t* minimum, int32_t* maximum);
    // Begins / ends a system timer period; begin is false when refused.
    bool (*timerBeginPeriod)(int32_t milliseconds);
    void (*timerEndPeriod)(int32_t milliseconds);
    // Starts the program again in the working directory with the launch
    // parameters and asks this process to stop (game_change).
    void (*gameChange)(const char* workingDirectory, const char* parameters);
};

extern RuntimeNeighbourHooks g_Neighbours;
void Neighbours_Reset();

// The hook table of saved games: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class BufferValueStream;
class CRoom;
struct SavedLayer;

// ---- saved games -----------------------------------------------------------------------------------------
struct SaveLoadHooks {
    // The camera slots of a game save. Defaults: no camera slots are written;
    // a load reads the slots and skips each camera record, keeping nothing.
    void (*saveCameras)(BufferValueStream& stream);
    // Reads without applying (false: the records are not valid).
    bool (*parseCameras)(BufferValueStream& stream, void** parsed);
    // Destroys every camera, then makes the parsed ones. Default: nothing.
    void (*applyCameras)(void* parsed);
    void (*freeCameras)(void* parsed);  // default: nothing
    // The virtual keys of a game save. Defaults: a count of 0 is written, and
    // only a count of 0 is read.
    void (*saveVirtualKeys)(BufferValueStream& stream);
    bool (*parseVirtualKeys)(BufferValueStream& stream, void** parsed);
    void (*applyVirtualKeys)(void* parsed);  // default: nothing
    void (*freeVirtualKeys)(void* parsed);   // default: nothing
    // A room's layer records. Defaults: a layer count of 0 is written; parsed
    // layers are not rebuilt.
    void (*saveLayers)(CRoom* room, BufferValueStream& stream);
    void (*restoreLayers)(CRoom* room, const SavedLayer* layers, int32_t count);
};
extern SaveLoadHooks g_SaveLoadHooks;

// The hook table of the UI layers: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

struct CLayer;
struct RValue;

// ---- UI layers ------------------------------------------------------------------------------------------------
struct UIHooks {
    void (*layoutLayers)();   // once per run; default: nothing
    void (*destroyLayers)();  // game end; default: nothing
    void (*reloadLayers)();   // rebuild from the game file (restart); default: nothing
    // A layout pass of the UI layers of one draw pass (mode 4 the GUI pass,
    // 2 a view) over the rectangle (left, top, right, bottom); default: nothing.
    void (*layoutPass)(float left, float top, float right, float bottom, int32_t mode);
    // True when a room layer belongs to a UI layer of the game file; default: false.
    bool (*layerHasRecord)(const CLayer* layer);
    // The root flexpanel node of the UI layer of that name; default: undefined.
    RValue (*layerFlexpanelNode)(const char* name);
};
extern UIHooks g_UIHooks;

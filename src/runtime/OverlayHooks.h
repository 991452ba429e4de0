// The hook table of the debug overlay: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- debug overlay --------------------------------------------------------------------------------------------------------
struct OverlayHooks {
    void (*beginFrame)();                                    // default: nothing
    void (*markerBegin)(const char* name, uint32_t colour);  // default: nothing
    void (*markerEnd)();                                     // default: nothing
    bool (*usesKeyboard)();                                  // the overlay takes the keyboard; default: false
    bool (*usesMouse)();                                     // the overlay takes the mouse; default: false
    void (*sceneBegin)();  // a scene begins: the overlay's frame starts afresh; default: nothing
    void (*sceneEnd)();    // a scene ends: the overlay draws over it; default: nothing
    // The graphics device was made: the overlay loads its texture and starts
    // its frame state afresh; default: nothing.
    void (*deviceStarted)();
};
extern OverlayHooks g_OverlayHooks;

// The hook table of the window: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CRoom;

// ---- window ---------------------------------------------------------------------------------------------
struct WindowHooks {
    void (*fitToRoom)(CRoom* room);  // default: nothing
    // True when the game pauses because its window is inactive. Default: false.
    bool (*pausedWhileInactive)();
    // Wallpaper mode: the window is fully covered. Default: false.
    bool (*occluded)();
    void (*wallpaperLink)();  // the frame's wallpaper phase; default: nothing
};
extern WindowHooks g_WindowHooks;

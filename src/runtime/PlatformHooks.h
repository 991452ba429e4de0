// The hook table of the process: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- process ---------------------------------------------------------------------------------------------------------------
// (The sleeps and the system timer period are the platform's own calls,
// platform/Timing.h, which the runtime makes itself.)
struct PlatformHooks {
    // Starts the program again in the working directory with the launch
    // parameters and asks this process to stop (game_change). Default: nothing.
    void (*gameChange)(const char* workingDirectory, const char* parameters);
    // game_change asked for a new process. Default: false.
    bool (*relaunchRequested)();
};
extern PlatformHooks g_PlatformHooks;

// The hook table of the extensions: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- extensions ------------------------------------------------------------------------------------------------------------------
struct ExtensionHooks {
    // Init / final functions of the extension packages; false when they
    // failed. Default: true (nothing to run).
    bool (*init)();
    bool (*final)();
};
extern ExtensionHooks g_ExtensionHooks;

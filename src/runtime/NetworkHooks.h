// The hook table of the network: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- network --------------------------------------------------------------------------------------------------------------------------
struct NetworkHooks {
    void (*update)();  // default: nothing
};
extern NetworkHooks g_NetworkHooks;

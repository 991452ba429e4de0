// The hook table of the particle systems: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CRoom;
struct CLayerElement;

// ---- particles ----------------------------------------------------------------------------------------
struct ParticleHooks {
    void (*roomStart)(CRoom* room);  // attach systems, clear effect systems; default: nothing
    void (*roomEnd)(CRoom* room);    // detach systems; default: nothing
    void (*update)();                // the frame's particles phase; default: nothing
    void (*applyDepths)();           // sub-tick: system depth changes; default: nothing
    void (*drawRoom)();              // the room's particle elements, deepest first; default: nothing
    // A room-data particle element starts: makes its asset's system when it
    // has none. Default: nothing.
    void (*elementStart)(CLayerElement* element);
};
extern ParticleHooks g_ParticleHooks;

// The hook table of the audio: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

struct RValue;

// ---- audio -----------------------------------------------------------------------------------------------------------------
struct AudioHooks {
    void (*init)();        // first step of preparing a loaded game; default: nothing
    void (*gameLoaded)();  // once when a game run starts; default: nothing
    void (*endRun)();      // a game run ends: every sound stops at once; default: nothing
    void (*quit)();        // before a game's data is freed; default: nothing
    void (*tick)();        // once per main-loop pass; default: nothing
    void (*subTick)();     // after each update phase; default: nothing
    // The main audio bus as a struct value. Default: undefined.
    void (*mainBus)(RValue* out);
};
extern AudioHooks g_AudioHooks;

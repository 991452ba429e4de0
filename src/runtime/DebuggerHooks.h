// The hook table of the editor's debugger: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

// ---- editor debugger ---------------------------------------------------------------------------------------------------------------------
struct DebuggerHooks {
    // Queues a message of a kind for the editor's debugger (only called when
    // the game header allows the debugger). Default: dropped.
    void (*message)(int32_t kind, const char* text);
    // A debugger restart finished: the breakpoints are armed again. Default: nothing.
    void (*rearmBreakpoints)();
    void (*tick)();  // one service step per main-loop pass; default: nothing
};
extern DebuggerHooks g_DebuggerHooks;

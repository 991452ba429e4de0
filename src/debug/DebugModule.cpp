#include "debug/DebugModule.h"

#include "debug/DebugInstall.h"
#include "debug/DebugLink.h"

namespace {

// The debug server on loopback, when the game allows it; the scripts'
// preparation then waits for the debugger link.
void LoadStart(const ModuleGame&) { Debug_StartForGame(); }

}  // namespace

extern const Module g_DebugModule = {
    .name = "debug",
    .loadStart = LoadStart,
    .unload = Debug_Stop,
};

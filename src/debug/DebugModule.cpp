#include "debug/DebugModule.h"

#include "debug/DebugInstall.h"
#include "debug/DebugLink.h"
#include "debug/Profiler.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"

namespace {

// The profiler (with the command line's dump file) and the debug server on
// loopback, when the game allows the debugger; the scripts' preparation
// then waits for the debugger link.
void LoadStart(const ModuleGame&) {
    if (!g_GameHeader.debuggerDisabled) {
        const std::string& dump = g_CommandLine.profileFile;
        Profiler_Init(dump.empty() ? nullptr : dump.c_str(), g_CommandLine.profileFrames);
    }
    Debug_StartForGame();
}

void Unload() {
    Profiler_Shutdown();
    Debug_Stop();
}

}  // namespace

extern const Module g_DebugModule = {
    .name = "debug",
    .installHooks = Profiler_InstallHooks,
    .loadStart = LoadStart,
    .unload = Unload,
};

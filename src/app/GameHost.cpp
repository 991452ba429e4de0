#include "GameHost.h"

#include "app/Modules.h"
#include "core/DebugOutput.h"
#include "core/DebugOverlayState.h"
#include "gamedata/GameHeader.h"
#include "platform/App.h"
#include "platform/CommandLine.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/MainLoop.h"
#include "vm/Error.h"
#include "vm/interpreter/Switches.h"

// A fatal load error ends the load, not the process: the run sequence fails
// the load and the program reports it (the loader has already shown its
// message then).
namespace {
bool g_fatalExitCalled = false;
}
void Host_FatalExit(int) { g_fatalExitCalled = true; }
bool Host_FatalExitCalled() { return g_fatalExitCalled; }

void Host_RegisterBuiltins() { Runtime_RegisterModuleBuiltins(App_Modules(), true); }

void Host_ApplyCommandLine(bool window) {
    const CommandLineSettings& s = g_CommandLine;
    // Without a window there is nothing to put a dialog on.
    const bool noWindow = s.headless || !window;
    g_ErrorState.headless = noWindow;
    // The loader's reset step restores this setting on every load.
    GameOptions_SetCommandLineErrorDialogs(!s.noErrors);
    g_VMTrace = s.trace;
    g_VMOldExec = !s.newExecution;
    if (!s.outputFile.empty()) DebugOutput_SetLogFile(LOG_SELECTOR_OUTPUT, s.outputFile.c_str());
    if (!s.debugOutputFile.empty()) DebugOutput_SetLogFile(LOG_SELECTOR_DEBUGOUTPUT, s.debugOutputFile.c_str());
    if (s.startupTrace) g_StartupTraceChannel = &g_DebugOutputChannel;
    if (s.outputDebugString) g_DebugOutputSinks.debuggerOutput = true;
    // The command line writes the settings it names; options.ini and the
    // options chunk read afterwards change them as their rules allow.
    if (s.sleepMarginSet) g_GameOptions.sleepMargin = s.sleepMargin;
    g_DebugOverlay.flags |= s.debugOverlayViewMask;
    g_DebugOverlay.flags2 |= s.debugOverlayViewMask2;
    // Without a window nothing paces the frames: a windowless game runs as
    // fast as its frames go, unless -paced asks for the game's speed.
    g_MainLoopSettings.sleepPacingAllowed = !noWindow || s.paced;
}

bool Host_LoadGame(const std::string& gameFile, std::string* error) {
    GameRunSetup setup;
    setup.modules = App_Modules();
    setup.listedBuiltinsOnly = true;
    setup.fatalExit = Host_FatalExit;
    Runtime_PrepareGameLoad(setup);
    std::string why;
    if (!Runtime_LoadGameFile(gameFile, &why)) {
        if (why.empty()) why = "is not valid: it could not be read";
        *error = why.rfind("cannot read", 0) == 0 ? why : "the game data file " + gameFile + " " + why;
        return false;
    }
    return true;
}

bool Host_StartGame() { return Runtime_StartGame(); }

int32_t Host_EndGame() {
    const int32_t exitCode = Runtime_EndGame();
    Runtime_UnloadGame();
    return exitCode;
}

void Host_PrepareRelaunch() {
    // The game returned to reports its own errors, and a quit asked for by
    // the game that ended does not end it.
    g_ErrorState.aborting = false;
    App_ResetQuit();
}

HostRunResult Host_RunGame(const std::string& gameFile, int64_t frameLimit) {
    HostRunResult out;
    out.loaded = Host_LoadGame(gameFile, &out.error);
    if (!out.loaded) return out;
    // Without a room there is no frame to run: the game goes straight to its end.
    if (Host_StartGame()) {
        while (g_Game.running && !g_FrameTiming.stopRequested && (frameLimit <= 0 || out.frames < frameLimit)) {
            MainLoop_Tick();
            ++out.frames;
        }
    }
    out.exitCode = Host_EndGame();
    return out;
}

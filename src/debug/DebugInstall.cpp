// Puts the debugger link into the places the main loop, the room change and
// the error report keep for it.
#include "debug/DebugInstall.h"

#include <cstring>
#include <string>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "library/DebugBuiltins.h"
#include "platform/CommandLine.h"
#include "platform/PlatformEngineHooks.h"
#include "runtime/DebuggerHooks.h"
#include "runtime/Game.h"
#include "vm/VMServices.h"

void Debug_RestartDone();

namespace {
void QueueFromRuntime(int32_t kind, const char* text) { Debug_QueueMessage(kind, "%s", text); }

void PauseOnError(const char* text) {
    g_DebugLink.pendingError = text ? text : "";
    Debug_SetStepKind(-1);
    Debug_PauseLoop();
    g_DebugLink.pendingError.clear();
}

// A modal message box blocks the main thread: while an editor is attached
// the link's worker serves it until the box is gone.
int32_t g_dialogDepth = 0;
void ModalDialogStart() {
    if (g_dialogDepth > 0) {
        ++g_dialogDepth;
        return;
    }
    if (!Debug_IsConnected()) return;
    g_dialogDepth = 1;
    Debug_StartThread();
}
void ModalDialogEnd() {
    if (g_dialogDepth == 0 || --g_dialogDepth > 0) return;
    Debug_EndThread();
}

void BreakReached(VMExecContext* context, uint64_t address, bool stepStop) {
    if (stepStop) Debug_OnStepStop(context);
    else Debug_OnBreak(context, address);
}
}  // namespace

void Debug_Install() {
    g_DebuggerHooks.tick = Debug_Tick;
    g_DebuggerHooks.message = QueueFromRuntime;
    g_LibraryHooks.debuggerAllowed = [] { return !g_GameHeader.debuggerDisabled; };
    g_LibraryHooks.debugQueueMessage = QueueFromRuntime;
    g_DebuggerHooks.rearmBreakpoints = Debug_RestartDone;
    g_VMDebuggerHooks.debugIsConnected = Debug_IsConnected;
    g_VMDebuggerHooks.debugPauseOnError = PauseOnError;
    g_VMDebuggerHooks.debugBreak = BreakReached;
    g_VMDebuggerHooks.debugStepStops = Debug_StepStopsAt;
    g_VMDebuggerHooks.debugRearm = Debug_ArmBreakpoints;
    g_PlatformEngineHooks.modalDialogStart = ModalDialogStart;
    g_PlatformEngineHooks.modalDialogEnd = ModalDialogEnd;
}

namespace {
std::string TokenFromCommandLine() {
    const int32_t n = CommandLine_ArgCount();
    for (int32_t i = 1; i + 1 < n; ++i) {
        const char* a = CommandLine_Arg(i);
        if (a && std::strcmp(a, "-debugtoken") == 0) {
            const char* t = CommandLine_Arg(i + 1);
            return t ? t : "";
        }
    }
    return "";
}

bool WaitingForEditor() { return g_DebugLink.waitingForDebugger || !g_DebugLink.breakpointsReceived; }
}  // namespace

bool Debug_StartForGame() {
    if (g_GameHeader.debuggerDisabled) return false;
    DebugLinkConfig config;
    config.port = int32_t(g_GameHeader.debuggerPort);
    config.token = TokenFromCommandLine();
    if (config.token.empty()) config.token = g_GameOptions.debugToken;
    config.editorAddress = g_GameOptions.debugHost;
    config.editorPort = g_GameOptions.debugPort;
    Debug_Install();
    if (!Debug_Start(config)) return false;
    // The game waits for the editor: held until it resumes, and the script
    // preparation ticks the link until then.
    g_DebugLink.paused = true;
    g_Game.debuggerPaused = true;
    g_DebugOutputChannel.Printf("...Waiting for debugger to connect...\n");
    g_GameDataServices.debuggerWaiting = WaitingForEditor;
    g_GameDataServices.debuggerTick = Debug_Tick;
    return true;
}

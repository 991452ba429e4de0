// Puts the debugger link into the places the main loop, the room change and
// the error report keep for it.
#include "debug/DebugInstall.h"

#include "debug/DebugLink.h"
#include "runtime/MainLoop.h"
#include "runtime/Neighbours.h"
#include "vm/VMServices.h"

void Debug_RestartDone();

namespace {
void QueueFromRuntime(int32_t kind, const char* text) { Debug_QueueMessage(kind, "%s", text); }

void PauseOnError(const char* text) {
    g_DebugLink.pendingError = text ? text : "";
    g_DebugLink.stepKind = -1;
    Debug_PauseLoop();
    g_DebugLink.pendingError.clear();
}
}  // namespace

void Debug_Install() {
    g_MainLoopHooks.debugTick = Debug_Tick;
    g_Neighbours.debuggerMessage = QueueFromRuntime;
    g_Neighbours.debuggerRearmBreakpoints = Debug_RestartDone;
    g_VMServices.debugIsConnected = Debug_IsConnected;
    g_VMServices.debugPauseOnError = PauseOnError;
}

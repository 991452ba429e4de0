/*
 * Puts the interpreter's shared state back to empty for a test: services are installed before they
 * are reset, and the old function, builtin and variable tables are freed before
 * Variable_InitTables makes new ones.
 */
#include "ScriptState.h"
#include "GameEnd.h"

#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace vtest {

void ResetScriptState(void (*raise)(const ScriptErrorInfo& info)) {
    VM_InstallCoreServices();
    VMServices_Reset();
    Error_ResetState();
    PlatformDialog_SetScripted(true);
    Thread_SetMainMarker();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    Variable_InitTables(0, 0);
    g_VMExceptionHooks.throwScriptError = raise;
    CatchGameEnd();
}

}  // namespace vtest

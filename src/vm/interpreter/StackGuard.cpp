#include "vm/interpreter/StackGuard.h"

#include <cstdio>

#include "platform/App.h"
#include "platform/DebugSinks.h"
#include "platform/Dialog.h"
#include "vm/Error.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

void VM_ReportStackOverflow(const char* scriptName) {
    const char* name = scriptName ? scriptName : "<unknown>";
    // Once on standard output and once to the system debugger (the debug
    // channel would print it on standard output a second time).
    static const char kLine[] = "Stack Overflow detected!!! exiting...\n";
    std::fputs(kLine, stdout);
    std::fflush(stdout);
    Platform_DebuggerOutput(kLine);
    if (g_ErrorState.headless) {
        // The process ends either way: no try of the game catches this
        // report, so the game never goes on as the windowed program's
        // does not.
        g_VMTryRecords.clear();
        Error_Raise("Stack overflow detected - %s", name);
    } else {
        Platform_SetCaption("Stack overflow...");
        Platform_MessageBoxUtf8(name);
    }
    Platform_ExitProcess(1);
}

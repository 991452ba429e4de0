#include "vm/interpreter/StackGuard.h"

#include <cstdio>

#include "platform/App.h"
#include "platform/Dialog.h"
#include "vm/Error.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"

void VM_ReportStackOverflow(const char* scriptName) {
    const char* name = scriptName ? scriptName : "<unknown>";
    std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
    std::fflush(stdout);
    Debug_Printf("%s", "Stack Overflow detected!!! exiting...\n");
    if (g_ErrorState.headless) {
        Error_Raise("Stack overflow detected - %s", name);
    } else {
        Platform_SetCaption("Stack overflow...");
        Platform_MessageBoxUtf8(name);
    }
    Platform_ExitProcess(1);
}

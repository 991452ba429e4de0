// Windows: a native stack overflow (exception 0xC00000FD) anywhere inside a
// run is caught by a vectored handler, which reports it with the running
// script's name and ends the process. The thread keeps a stack reserve so
// that the report can run after the overflow.
#include <windows.h>

#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/StackGuard.h"

namespace {
const char* g_runningScript = nullptr;
int g_depth = 0;
bool g_installed = false;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    if (g_depth > 0 && info && info->ExceptionRecord &&
        info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        VM_ReportStackOverflow(g_runningScript);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

void VMStackGuard_Enter(const char* scriptName) {
    if (!g_installed) {
        g_installed = true;
        ULONG reserve = 64 * 1024;
        SetThreadStackGuarantee(&reserve);
        AddVectoredExceptionHandler(1, OnException);
    }
    ++g_depth;
    g_runningScript = scriptName;
    if (g_depth > VM_MAX_NESTED_RUNS * 8) {
        g_depth = 0;
        VM_ReportStackOverflow(scriptName);
    }
}

void VMStackGuard_Leave() {
    if (g_depth > 0) --g_depth;
}

// Windows: nested runs check the room left on the thread's stack and end with
// the stack overflow report while enough remains for the report itself (its
// message box included). A native stack overflow that happens anyway
// (exception 0xC00000FD, deep native code inside one run) is caught by a
// vectored handler, which reports it on the stack reserve that the thread
// keeps for that purpose.
#include <windows.h>

#include <cstdint>

#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/StackGuard.h"

// Every entry takes the checks below (the room left on the stack is
// measured each time).
int g_VMStackGuardDepth = 0;
const int g_VMStackGuardLimit = 0;

namespace {
const char* g_runningScript = nullptr;
bool g_installed = false;

// Stack that must stay free below the start of a nested run.
constexpr uintptr_t kStackReserve = 256 * 1024;
thread_local uintptr_t t_stackLow = 0;

// Lowest address of the calling thread's stack (the base of its reserved
// region).
uintptr_t StackLow() {
    if (!t_stackLow) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(&info, &info, sizeof info) == sizeof info)
            t_stackLow = reinterpret_cast<uintptr_t>(info.AllocationBase);
    }
    return t_stackLow;
}

bool StackNearlyFull() {
    volatile char marker = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
    const uintptr_t low = StackLow();
    return low != 0 && here > low && here - low < kStackReserve;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    if (g_VMStackGuardDepth > 0 && info && info->ExceptionRecord &&
        info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        VM_ReportStackOverflow(g_runningScript);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

void VMStackGuard_EnterChecked(const char* scriptName) {
    if (!g_installed) {
        g_installed = true;
        ULONG reserve = 64 * 1024;
        SetThreadStackGuarantee(&reserve);
        AddVectoredExceptionHandler(1, OnException);
    }
    // (The entry has been counted.)
    g_runningScript = scriptName;
    if (g_VMStackGuardDepth > VM_MAX_NESTED_RUNS * 8 || StackNearlyFull()) {
        g_VMStackGuardDepth = 0;
        VM_ReportStackOverflow(scriptName);
    }
}

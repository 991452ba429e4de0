// Test host: nested interpreter runs are bounded, so that runaway recursion
// through builtins ends with the same report as a native stack overflow.
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/StackGuard.h"

int g_VMStackGuardDepth = 0;
const int g_VMStackGuardLimit = VM_MAX_NESTED_RUNS;

void VMStackGuard_EnterChecked(const char* scriptName) {
    g_VMStackGuardDepth = 0;
    VM_ReportStackOverflow(scriptName);
}

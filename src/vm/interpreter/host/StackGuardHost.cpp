// Test host: nested interpreter runs are bounded, so that runaway recursion
// through builtins ends with the same report as a native stack overflow.
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/StackGuard.h"

namespace {
int g_depth = 0;
}

void VMStackGuard_Enter(const char* scriptName) {
    if (++g_depth > VM_MAX_NESTED_RUNS) {
        g_depth = 0;
        VM_ReportStackOverflow(scriptName);
    }
}

void VMStackGuard_Leave() {
    if (g_depth > 0) --g_depth;
}

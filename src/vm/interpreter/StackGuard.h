// Guard against native stack overflow in nested runs of the interpreter
// (a builtin that runs script code that calls the builtin again...).
// Windows catches the real overflow; the test host bounds the nesting.
#pragma once

// Nested runs now entered, and the depth above which an entry takes the
// platform's slow path (each platform file defines both; a limit of 0 sends
// every entry there).
extern int g_VMStackGuardDepth;
extern const int g_VMStackGuardLimit;

// The platform's checks of an entry whose depth (already counted) is above
// the limit: it returns when the run may go on.
void VMStackGuard_EnterChecked(const char* scriptName);

// Called on entry to and exit from VM_Exec.
inline void VMStackGuard_Enter(const char* scriptName) {
    if (__builtin_expect(++g_VMStackGuardDepth > g_VMStackGuardLimit, 0)) VMStackGuard_EnterChecked(scriptName);
}
inline void VMStackGuard_Leave() {
    if (g_VMStackGuardDepth > 0) --g_VMStackGuardDepth;
}

// Reports a native stack overflow in the running script and ends the
// process with exit code 1.
[[noreturn]] void VM_ReportStackOverflow(const char* scriptName);

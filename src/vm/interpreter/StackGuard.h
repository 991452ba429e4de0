// Guard against native stack overflow in nested runs of the interpreter
// (a builtin that runs script code that calls the builtin again...).
// Windows catches the real overflow; the test host bounds the nesting.
#pragma once

// Called on entry to and exit from VM_Exec.
void VMStackGuard_Enter(const char* scriptName);
void VMStackGuard_Leave();

// Reports a native stack overflow in the running script and ends the
// process with exit code 1.
[[noreturn]] void VM_ReportStackOverflow(const char* scriptName);

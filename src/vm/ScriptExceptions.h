// Script entry points of the exception protocol: throwing a value, the try
// records of try/catch/finally and the pending-exception state. The
// interpreter's unwinding machinery fills these in; until it lands a throw
// that nothing catches is reported as a runtime error naming the thrown
// value, and the try records are only counted.
#pragma once

#include <cstdint>

#include "core/RValue.h"

// Throws a copy of the value.
void Exception_Throw(const RValue* value);
// True while a thrown value waits to be caught.
bool Exception_Pending();
// Pushes a try record with the catch and finally targets.
void Exception_TryHook(int32_t catchTarget, int32_t finallyTarget);
void Exception_TryUnhook();
void Exception_FinishCatch();
void Exception_FinishFinally();
// Number of try records pushed and not popped (tests).
int32_t Exception_TryDepth();

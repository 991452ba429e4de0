// Calling a callable script value from native code: a method object (bound
// or not) or a function index (builtin or script).
#pragma once

#include "core/RValue.h"

class CInstance;

// True when the value can be called: a method object with code, a builtin,
// a native or an extension function, or a number naming a builtin or a
// script.
bool Method_IsCallable(const RValue* callable);
// Calls the value with self and other (a bound method runs with its bound
// self) and the arguments (copied, still owned by the caller) through
// Method_Invoke, a function index as the unbound method of that index: the
// arguments are padded and the owner stack set as for every method call.
// The return value lands in *result when it is given (released first), else
// it is dropped. False when the value cannot be called.
bool Method_CallValue(const RValue* callable, CInstance* self, CInstance* other, int argc, RValue* args,
                      RValue* result);

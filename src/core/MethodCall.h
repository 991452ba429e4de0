// Calls of method objects from native code, accessor property calls, the
// builtin-function wrapper and construction of structs by constructors.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "core/ScriptObject.h"

// Return codes.
constexpr int32_t METHOD_DONE = 0;
constexpr int32_t METHOD_NOT_CALLABLE = 1;
constexpr int32_t METHOD_EXCEPTION_PENDING = 2;

// Largest argument count a code entry can declare (13 bits of its argument
// word); a method's "length" above it is refused.
constexpr int32_t METHOD_MAX_DECLARED_ARGUMENTS = 0x1FFF;

// Every call of a method value runs with the argument count this gives: a
// method with compiled code whose "length" member (a number, truncated)
// declares more than argc arguments gets the missing ones as undefined. A
// declared count above METHOD_MAX_DECLARED_ARGUMENTS, which only a script
// that set "length" itself can make, is reported as an error and the call
// runs with the given arguments. Builtin, native and extension methods run
// with argc as given.
int32_t Method_CallArgumentCount(const CScriptMethod* method, int argc);

// The argument-count rule of every call of a builtin that does not come from
// a call instruction (function indexes, method values, callbacks): a builtin
// registered as taking `takes` arguments (-1: any number) is not called with
// fewer, as it would read past them. False after raising
// "<name>() - wrong number of arguments".
bool Method_BuiltinArgumentsFit(const char* name, int32_t takes, int argc);

// Sizes the "Locals" struct of script calls made here (set at game load).
extern uint32_t g_LocalsCountHint;

// The one way a method value is called from native code (the interpreter's
// callv runs script methods in its own loop with the same argument count).
// Script code runs with the arguments padded as Method_CallArgumentCount
// says; a builtin or native function runs with self on the collector's
// owner stack, so what it copies into script objects is seen by the barrier
// with self as container unless it pushes its own; a builtin given fewer
// arguments than it takes is not called (Method_BuiltinArgumentsFit).
int32_t Method_Invoke(CScriptObject* self, CScriptObject* other, RValue* result, CScriptMethod* method, int argc,
                      RValue* args);
int32_t Method_InvokeValue(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* value, int argc,
                           RValue* args);
int32_t Method_InvokeValueSelf(CScriptObject* self, RValue* result, const RValue* value, int argc, RValue* args);

void Accessor_CallGetter(CScriptObject* self, RValue* out, const RValue* accessor);
void Accessor_CallSetter(CScriptObject* self, const RValue* value, const RValue* accessor);

// A new method object wrapping a builtin (class "Function", member "length")
// that takes `argumentCount` arguments (-1: any number).
CScriptMethod* Method_CreateBuiltin(BuiltinFunction fn, int32_t argumentCount);
// A new method object (class "[[Method]]", the method prototype), pinned in
// the root set.
CScriptMethod* Method_Create();
// instanceof test of builtin-wrapped methods: 0 no, 1 yes, 2 no object in
// member id 0.
int Function_HasInstance(CScriptMethod* method, const RValue* value);

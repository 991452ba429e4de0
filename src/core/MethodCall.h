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

// The constructor flag of a method object.
constexpr uint32_t OBJFLAG_CONSTRUCTOR = 0x4;

// Sizes the "Locals" struct of script calls made here (set at game load).
extern uint32_t g_LocalsCountHint;

int32_t Method_Invoke(CScriptObject* self, CScriptObject* other, RValue* result, CScriptMethod* method, int argc,
                      RValue* args);
int32_t Method_InvokeValue(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* value, int argc,
                           RValue* args);
int32_t Method_InvokeValueSelf(CScriptObject* self, RValue* result, const RValue* value, int argc, RValue* args);

void Accessor_CallGetter(CScriptObject* self, RValue* out, const RValue* accessor);
void Accessor_CallSetter(CScriptObject* self, const RValue* value, const RValue* accessor);

// A new method object wrapping a builtin (class "Function", member "length").
CScriptMethod* Method_CreateBuiltin(BuiltinFunction fn, int32_t argumentCount);
// A new method object (class "[[Method]]", the method prototype), pinned in
// the root set.
CScriptMethod* Method_Create();
// instanceof test of builtin-wrapped methods: 0 no, 1 yes, 2 no object in
// member id 0.
int Function_HasInstance(CScriptMethod* method, const RValue* value);

// The builtins that the compiler emits for struct and array literals, new,
// typeof, instanceof, delete, throw, try/catch/finally, self/other/global
// access and statics; the "Error" objects of ReferenceErrors; the user's
// unhandled-exception handler; static structs and the method prototype.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CScriptObject;
class CScriptMethod;
class CCodeBlock;
struct CScriptEntry;

// Registers the 27 object-model builtins (once).
void ObjectModel_RegisterBuiltins();

// Connects the core object model to the interpreter (script runs, names,
// text form, instance ids, the method prototype, accessor creation).
void ObjectModel_InstallHooks();

void Error_ThrowReferenceError(const char* message);
// out (holding nothing) becomes a new Error object named `errorName`.
void Error_CreateObject(const char* errorName, RValue* out, const RValue* message);
// The object a value designates for pinning: an object, or the first active
// instance a number or an object/instance reference names; null otherwise.
CScriptObject* Value_ToInstanceObject(const RValue* value);

// The shared "[[Method]]" prototype of method objects, made on first need.
CScriptObject* Method_GetPrototype();
// Makes value the text form of a function object: "function NAME", or
// "function" when it has no name.
void Method_FunctionText(RValue* value, const CScriptObject* function);
// The statics object of a script function (made on first need), or null
// for an index that names no script.
CScriptObject* Script_GetStatics(int64_t functionIndex);
// Drops the method prototype (tests; the next need makes a new one).
void Method_ResetPrototype();
// Pins the method prototype, when it exists, in the current root set.
void ObjectModel_PinMethodPrototype();
// The static struct of a code block, made on first use (also the
// construction prototype of the script whose body it is).
CScriptObject* Code_GetStatics(CCodeBlock* block);
// Gives a method made for a script its constructor flag and construction
// prototype.
void Method_SetUpForScript(CScriptMethod* method, CScriptEntry* entry);

// The unhandled-exception handler installed by exception_unhandled_handler.
const RValue* Exception_UnhandledHandler();
void Exception_ResetUnhandledHandler();

// Game end: the object model lets go of what it names of the game outside
// script objects (the unhandled-exception handler, the methods made per
// function index, the statics of scripts and code blocks, the prototypes of
// exception structs), so that the collection after it frees them.
void ObjectModel_ForgetGameObjects();

// The "@@ObjectContainer@@" member of the global struct: the root set object.
void ObjectModel_LinkRootSet(CScriptObject* global);

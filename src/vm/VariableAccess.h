// Reading and writing variables by id: builtin variables of instances
// through their getters and setters, everything else as members of the
// instance or struct (along the prototype chain) or of the global struct.
// An array index of ARRAY_INDEX_WHOLE_VALUE means the whole value.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "vm/Values.h"

class CInstance;
class CScriptObject;

// Copies the slot (or one element of the array it holds) into *out, which
// holds a value (it is released first). An index outside the array gives the
// number 0 and false (and the interpreter's bad-index report).
bool Variable_ReadSlot(RValue* out, RValue* slot, int32_t arrayIndex);
// Stores the value into the slot (or one element of the array it holds,
// growing it), with `container` as the receiving object. False when the
// element index was refused (bad-index report set).
bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex);

// Makes *out (released first) a new unbound function object for a function
// index; false (nothing changed) when the index names no function.
bool Method_ForFunctionIndex(int32_t index, RValue* out);
// The method-value maker the readers use until the method builtin is
// installed: (scope, function index) -> a function object for the index,
// bound to the scope when that is an object; result untouched otherwise.
void Method_FromArguments(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// When a user variable id is named like a script, extension function or
// builtin, *out (released first) becomes a new function object for it and
// the result is true; otherwise nothing changes.
bool Variable_FunctionObject(int32_t id, RValue* out);

// Reads a variable of an instance or struct: a per-instance builtin through
// its getter, else the member of the object or the first holder along its
// prototype chain (an object without prototype continues with the statics
// of the running code). With `create` a missing member becomes an empty
// array of the object. False (out unset) when nothing holds it.
bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create,
                           bool grow = false);
bool Variable_Instance_Set(CScriptObject* self, int32_t id, int32_t arrayIndex, const RValue* value);
// Reads a global variable. An unset global named like a function reads as a
// new function object for that function.
bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool create, bool grow = false);
bool Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value);

// Variables of other targets (an object's instances, an instance id, every
// instance; see VMInstanceHooks::forEachTargetInstance). Reading takes the first
// instance the target names; none sets the variable-not-found flag and gives
// false. Writing stores into every instance it names; none raises "Unable to
// find any instance for object index ..." for object indexes, instance ids
// and -3, and gives false (other negative targets fail silently).
bool Variable_GetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out);
bool Variable_SetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);

// The first active instance of an object index (its own instances, then
// those of objects descending from it), or the instance with an id of
// 100000 and up. None raises "Unable to find any instance for object index
// '%d' name '%s'" and gives null.
CInstance* Object_FindFirstInstance(int32_t objectIndex);
// What a variable target is called in messages: the object name of an
// instance, "accessor", "function", or a struct's class name (without
// "lkl_Script_"; "struct" for anonymous structs). Targets -8 and -6 count as
// global for declared globals and global builtins, else as self. Nothing
// there gives "<unknown_object>" and sets the variable-not-found flag.
const char* Variable_TargetName(CInstance* self, CInstance* other, int32_t target, int32_t id);

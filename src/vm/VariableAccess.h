// Reading and writing variables by id: builtin variables of instances
// through their getters and setters, everything else as members of the
// instance or struct (along the prototype chain) or of the global struct.
// An array index of ARRAY_INDEX_WHOLE_VALUE means the whole value.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CScriptObject;

// Copies the slot (or one element of the array it holds) into *out, which
// holds a value (it is released first). An index outside the array gives the
// number 0 and false (and the interpreter's bad-index report).
bool Variable_ReadSlot(RValue* out, RValue* slot, int32_t arrayIndex);
// Stores the value into the slot (or one element of the array it holds,
// growing it), with `container` as the receiving object. False when the
// element index was refused (bad-index report set).
bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex);

bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create);
bool Variable_Instance_Set(CScriptObject* self, int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool create);
bool Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value);

// Variables of other targets (an object's instances, an instance id, every
// instance; see VMServices::forEachTargetInstance). Reading takes the first
// instance the target names; none sets the variable-not-found flag and gives
// false. Writing stores into every instance it names; none raises "Unable to
// find any instance for object index ..." for object indexes, instance ids
// and -3, and gives false (other negative targets fail silently).
bool Variable_GetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out);
bool Variable_SetOfTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);

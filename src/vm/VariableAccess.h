// Reading and writing variables by id: builtin variables of instances
// through their getters and setters, everything else as members of the
// instance or struct (along the prototype chain) or of the global struct.
// An array index of ARRAY_INDEX_WHOLE_VALUE means the whole value.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CScriptObject;

// Copies the slot (or one element of the array it holds) into *out. An index
// outside the array gives the number 0 and false.
bool Variable_ReadSlot(RValue* out, RValue* slot, int32_t arrayIndex);
// Stores the value into the slot (or one element of the array it holds,
// growing it), with `container` as the receiving object.
bool Variable_WriteSlot(RValue* slot, const RValue* value, CScriptObject* container, int32_t arrayIndex);

bool Variable_Instance_Get(CScriptObject* self, int32_t id, int32_t arrayIndex, RValue* out, bool create);
bool Variable_Instance_Set(CScriptObject* self, int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_Global_Get(int32_t id, int32_t arrayIndex, RValue* out, bool create);
bool Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value);

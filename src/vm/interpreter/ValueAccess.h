// Value access used by the interpreter and the variable code: one element of
// an array-valued slot (with copy-on-write), whole-value reads and writes, and
// the text form of a value.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

class CInstance;

constexpr int32_t VM_WHOLE_VALUE = static_cast<int32_t>(0x80000000u);

// Read path: copies element `index` of the array in *slot (or the whole value
// for VM_WHOLE_VALUE) into *dest. False (dest = 0, bad-index report set) when
// the index is out of range.
bool RValue_ArrayElement(RValue* dest, RValue* slot, CInstance* self, int32_t index, bool create, bool grow);
// Write path: assigns value to element `index` of *slot (or the whole slot).
void RValue_AssignIndexed(RValue* slot, const RValue* value, CInstance* self, int32_t index);
// Writes one element of the array held in *slot; 0 done, else the length
// (bad index).
int32_t ValueArray_SetElement(RValue* slot, const RValue* value, CInstance* self, int32_t index);
// Whole-value copy and assignment.
void RValue_GetProperty(RValue* dest, const RValue* source, CInstance* self, int32_t index);
void RValue_SetProperty(RValue* slot, const RValue* value, CInstance* self, int32_t index);

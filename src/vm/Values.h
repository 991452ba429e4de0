// The operations on values that the vm adds to the value layer's own
// (core/RValue.h): every RValue_* function implemented in the vm is declared
// here, whichever file holds its body.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

class CInstance;
class ValueStream;

// An element index that stands for the whole value.
constexpr int32_t ARRAY_INDEX_WHOLE_VALUE = INT32_MIN;  // 0x80000000

// ---- conversions for native callers (ArgReaders.cpp) ----------------------------

double RValue_ToReal(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
bool RValue_ToBool(const RValue* v);
intptr_t RValue_ToPtr(const RValue* v);

uint64_t RValue_Hash(const RValue* v);
uint32_t RValue_Hash32(const RValue* v);

// ---- text form (ValueText.cpp) -------------------------------------------------

// Appends the text form of a value.
void RValue_FormatText(std::string& out, const RValue* value);

// ---- serialisation (GlobalSave.cpp) ------------------------------------------------

// Writes and reads one value (kind word, then the payload by kind).
bool RValue_Serialise(const RValue* value, ValueStream& stream);
bool RValue_Deserialise(RValue* value, ValueStream& stream);

// ---- method values (VariableAccess.cpp) ------------------------------------------

// Makes *value (holding nothing) a new method object.
void RValue_SetNewMethod(RValue* value);

// ---- elements and properties (interpreter/ValueAccess.cpp) ---------------------------

// Read path: copies element `index` of the array in *slot (or the whole value
// for ARRAY_INDEX_WHOLE_VALUE) into *dest. False (dest = 0, bad-index report set) when
// the index is out of range.
bool RValue_ArrayElement(RValue* dest, RValue* slot, CInstance* self, int32_t index, bool create, bool grow);
// Write path: assigns value to element `index` of *slot (or the whole slot).
void RValue_AssignIndexed(RValue* slot, const RValue* value, CInstance* self, int32_t index);
// Whole-value copy and assignment; a slot or source holding an accessor
// object runs its setter or getter instead.
void RValue_GetProperty(RValue* dest, const RValue* source, CInstance* self, int32_t index);
void RValue_SetProperty(RValue* slot, const RValue* value, CInstance* self, int32_t index);
// True when the value holds an accessor ("Property") object.
bool RValue_IsAccessor(const RValue* v);

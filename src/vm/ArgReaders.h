// Argument readers of the builtins: each reads argument `index` as one kind
// and reports a wrong kind under the running builtin's name.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "vm/RefTypes.h"

class CInstance;
class CScriptObject;

double ZBGetReal(const RValue* args, int index);
float ZBGetFloat(const RValue* args, int index);
int32_t ZBGetInt32(const RValue* args, int index);
uint32_t ZBGetUint32(const RValue* args, int index);
int64_t ZBGetInt64(const RValue* args, int index);
intptr_t ZBGetPtrOrInt(const RValue* args, int index);
void* ZBGetPointer(const RValue* args, int index);
bool ZBGetBool(const RValue* args, int index);
// Text of a string, or the text form of other values (frame arena); "" on
// error.
const char* ZBGetString(const RValue* args, int index);
ValueArray* ZBGetArray(const RValue* args, int index, bool refuseImmutable);
CScriptObject* ZBGetStruct(const RValue* args, int index);
int32_t ZBGetRef(const RValue* args, int index, uint32_t expectedTag, bool quiet);
// ZBGetRef, then a range check against count and, with a slot table, an
// empty-slot check. -1 when the reference is bad.
int32_t ZBGetRefInRange(const RValue* args, int index, uint32_t expectedTag, int32_t count, void* const* slotTable,
                        bool skipCheck, bool quiet);
// A method value, or a new method value wrapping a function index (frame
// arena); null on error.
RValue* ZBGetCallable(const RValue* args, int index, CInstance* self, CInstance* other);
// The function index a value names: a number, int32, int64 or bool read as
// an index, or a script reference; false for any other value.
bool RValue_FunctionIndexOf(const RValue* v, int64_t* functionIndex);
// A builtin below the table size, a present script or an existing extension.
bool FunctionIndex_Valid(int64_t functionIndex);
// A method value, or a value naming a valid function index.
bool RValue_IsCallable(const RValue* v);

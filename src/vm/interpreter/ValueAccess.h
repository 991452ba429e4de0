// Value access used by the interpreter and the variable code: one element of
// an array-valued slot (with copy-on-write), whole-value reads and writes, and
// the text form of a value.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/Values.h"

class CInstance;

// Bad-index report of the element reads and writes: noted when an index was
// outside the array (the index and the array's length), read by the error
// texts of the interpreter and the array builtins, which clear it first.
struct VMBadIndexReport {
    bool flag;
    int32_t index;
    int32_t limit;
};
void VM_ClearBadIndex();
void VM_NoteBadIndex(int32_t index, int32_t limit);
// Whether a bad index was noted since the last clear.
bool VM_BadIndexNoted();
// The last report (flag: whether it stands).
VMBadIndexReport VM_BadIndex();

// Gives an array that has no owner yet the running code's (what copying or
// reaching into it does); nothing for null.
inline void StampOwner(ValueArray* a) {
    if (a && a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
}

// array_push of one value that holds no counted reference (see
// RValueKind_IsRefCounted) into spare room of an array that may be written
// (length < capacity, not immutable): the new element is no accessor and the
// copy takes no count, stamp or barrier, so the value goes in as it is.
inline void ValueArray_PushPlainIntoRoom(ValueArray* a, const RValue* v) {
    a->flags |= VALUEARRAY_GROW_GEOMETRIC;
    std::memcpy(static_cast<void*>(&a->values[a->length]), v, sizeof(RValue));
    ++a->length;
}

// Writes one element of the array held in *slot; 0 done, else the length
// (bad index).
int32_t ValueArray_SetElement(RValue* slot, const RValue* value, CInstance* self, int32_t index);

// ---- accessor ("Property") objects ----------------------------------------
// An object of kind OBJECT_KIND_PROPERTY whose members 0, 1 and 2 hold the
// context (may be null: the accessing object is used), the getter and the
// setter as pointer values. Both functions have the native script signature
// and run on the context; the getter gets the element index (int64) as its
// argument, the setter the new value and then the index.
CScriptObject* Property_Create(void* context, NativeScriptFunction getter, NativeScriptFunction setter);
void Property_Get(RValue* dest, CScriptObject* accessor, CInstance* self, int32_t index);
void Property_Set(CScriptObject* accessor, const RValue* value, CInstance* self, int32_t index);
// The value of an accessor held in *slot, read on self, in scratch storage
// that stays valid for the next 31 such reads; any other slot is returned as
// it is. The core layer reads accessor members through this.
RValue* Property_ReadScratch(CScriptObject* self, RValue* slot);

#include "vm/interpreter/ValueAccess.h"


#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/interpreter/Interpreter.h"

namespace {
void SetBadIndex(int32_t index, int32_t limit) {
    g_VMBadIndex.flag = true;
    g_VMBadIndex.index = index;
    g_VMBadIndex.limit = limit;
}

// Gives *slot a fresh empty array.
ValueArray* MakeArrayIn(RValue* slot) {
    ValueArray* a = ValueArray_Create();
    if (!a) return nullptr;
    RValue v;
    v.arr = a;
    v.flags = RVALUE_FLAGS_DEFAULT;
    v.kind = VALUE_ARRAY;
    RValue_Copy(slot, &v);
    RValue_Free(&v);  // the slot holds its own reference now
    return a;
}
}  // namespace

void RValue_GetProperty(RValue* dest, const RValue* source, CInstance* self, int32_t index) {
    (void)self;
    (void)index;
    RValue_InitCopy(dest, source);
}

void RValue_SetProperty(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    (void)self;
    (void)index;
    RValue_Copy(slot, value);
}

bool RValue_ArrayElement(RValue* dest, RValue* slot, CInstance* self, int32_t index, bool create, bool grow) {
    const uint32_t kind = slot->kind & RVALUE_KIND_MASK;
    if (index == VM_WHOLE_VALUE) {
        if (kind == VALUE_ARRAY && g_ArrayCopyOnWrite && slot->arr && slot->arr->ownerToken == 0) {
            slot->arr->ownerToken = g_CurrentArrayOwner;
        }
        RValue_InitCopy(dest, slot);
        return true;
    }
    if (kind != VALUE_ARRAY || !slot->arr) {
        if (!create) {
            Error_Raise("trying to index a variable which is not an array");
            RValue_InitCopy(dest, slot);
            return true;
        }
        if (!MakeArrayIn(slot)) {
            *dest = RValue_MakeReal(0);
            return false;
        }
    }
    ValueArray* a = slot->arr;
    if (a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
    if (create && grow && index >= a->length && index >= 0) {
        if (g_ArrayCopyOnWrite && a->ownerToken != g_CurrentArrayOwner) a = ValueArray_PrepareWrite(slot, GC_TopOwner());
        if (a && ValueArray_Reserve(a, int64_t{index} + 1)) {
            for (int32_t i = a->length; i <= index; ++i) a->values[i] = RValue_MakeReal(0);
            a->length = index + 1;
        }
    }
    if (a && index >= 0 && index < a->length) {
        RValue_InitCopy(dest, &a->values[index]);
        return true;
    }
    SetBadIndex(index, a ? a->length : 0);
    *dest = RValue_MakeReal(0);
    return false;
}

int32_t ValueArray_SetElement(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    ValueArray* a = slot->arr;
    if (a->flags & VALUEARRAY_IMMUTABLE) {
        Error_Raise("Unable to write to immutable array");
        return 0;
    }
    if (index < 0) {
        SetBadIndex(index, a->length);
        return a->length > 0 ? a->length : -1;
    }
    if (index >= a->length) {
        int64_t cap = a->capacity;
        if (index >= a->capacity) {
            cap = (a->flags & VALUEARRAY_GROW_GEOMETRIC) ? int64_t{a->capacity} * 3 / 2 : int64_t{index} + 1;
            if (cap < int64_t{index} + 1) cap = int64_t{index} + 1;
        }
        if (!ValueArray_Reserve(a, cap)) {
            SetBadIndex(index, a->length);
            return a->length > 0 ? a->length : -1;
        }
        for (int32_t i = a->length; i < index; ++i) a->values[i] = RValue_MakeReal(0);
        a->values[index] = RValue_MakeUndefined();
        a->length = index + 1;
    }
    GC_PushOwner(a->wrapper);
    RValue_SetProperty(&a->values[index], value, self, index);
    GC_PopOwner();
    return 0;
}

void RValue_AssignIndexed(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    const uint32_t kind = slot->kind & RVALUE_KIND_MASK;
    if (index == VM_WHOLE_VALUE) {
        RValue_SetProperty(slot, value, self, index);
        return;
    }
    ValueArray* a = nullptr;
    if (kind == VALUE_ARRAY && slot->arr) {
        a = g_ArrayCopyOnWrite ? ValueArray_PrepareWrite(slot, GC_TopOwner()) : slot->arr;
    } else {
        a = MakeArrayIn(slot);
    }
    if (!a) return;
    ValueArray_SetElement(slot, value, self, index);
}


/*
 * Reads and writes single elements of array-valued slots, creating and growing arrays on demand,
 * and sends a slot that holds an accessor object through its getter or setter. RValue_ArrayElement
 * and RValue_AssignIndexed take a slot plus an index and end in RValue_GetProperty or
 * RValue_SetProperty, which choose between a plain copy and Property_Get or Property_Set. An index
 * outside the array is not raised as an error here but noted in g_VMBadIndex, one shared report
 * that has to be cleared before an access and tested after it.
 */
#include "vm/FrameArena.h"
#include "vm/VMServices.h"
#include "vm/interpreter/ValueAccess.h"

#include <cstddef>


#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/Values.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/VMInternal.h"

VMBadIndexReport g_VMBadIndex = {false, 0, 0};

// Only the flag is reset. The index and limit keep their old numbers, so they mean something only
// while the flag is true.
void VM_ClearBadIndex() { g_VMBadIndex.flag = false; }
void VM_NoteBadIndex(int32_t index, int32_t limit) { g_VMBadIndex = {true, index, limit}; }
bool VM_BadIndexNoted() { return g_VMBadIndex.flag; }
VMBadIndexReport VM_BadIndex() { return g_VMBadIndex; }

namespace {
void SetBadIndex(int32_t index, int32_t limit) { VM_NoteBadIndex(index, limit); }

// Gives *slot a fresh empty array.
ValueArray* MakeArrayIn(RValue* slot) {
    ValueArray* a = ValueArray_Create();
    // On failure the slot is left untouched and null tells the caller.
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

// ---- accessor ("Property") objects -----------------------------------------------

namespace {
// Property_Create fills these ids by counting 0 to 2 through its pointers array, so the numbers
// and the order of that array must change together.
constexpr int32_t kPropertyContext = 0;
constexpr int32_t kPropertyGetter = 1;
constexpr int32_t kPropertySetter = 2;

// Looks in the object's own member table and creates nothing. A missing table, a missing entry and
// a null entry all give null.
RValue* OwnMember(CScriptObject* obj, int32_t id) {
    if (!obj->m_members) return nullptr;
    RValue** found = obj->m_members->Find(id);
    return found ? *found : nullptr;
}

// The kind test keeps a number or string from being used as an address. An absent member, one of
// another kind and a stored null pointer look the same to the caller.
void* PointerMember(CScriptObject* obj, int32_t id) {
    const RValue* v = OwnMember(obj, id);
    return (v && RValue_GetKind(v) == VALUE_PTR) ? v->ptr : nullptr;
}

// The object an accessor runs on: its context, else self. Null (reported)
// when neither is there.
CScriptObject* AccessorContext(CScriptObject* accessor, CInstance* self) {
    auto* context = static_cast<CScriptObject*>(PointerMember(accessor, kPropertyContext));
    if (!context) context = reinterpret_cast<CScriptObject*>(self);
    if (!context) Error_Raise("Dynamically bound property called with NULL self");
    return context;
}

RValue IndexValue(int32_t index) { return RValue_MakeInt64(index); }
}  // namespace

CScriptObject* Property_Create(void* context, NativeScriptFunction getter, NativeScriptFunction setter) {
    CScriptObject* obj = CScriptObject::Create(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
    if (!obj) return nullptr;
    obj->m_className = "Property";
    obj->m_flags |= OBJFLAG_EXTENSIBLE;
    void* const pointers[3] = {context, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int32_t id = 0; id < 3; ++id) {
        RValue* slot = obj->GetOrCreateMember(id);
        // A member that could not be made is skipped and the object is still returned.
        // Property_Get then reports a missing getter, while Property_Set returns quietly when the
        // setter member is absent.
        if (!slot) continue;
        slot->ptr = pointers[id];
        slot->flags = 0;
        slot->kind = VALUE_PTR;
    }
    return obj;
}

bool RValue_IsAccessor(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_PROPERTY;
}

// The early returns leave *dest as it was, which is why RValue_GetProperty stores undefined in it
// first.
void Property_Get(RValue* dest, CScriptObject* accessor, CInstance* self, int32_t index) {
    CScriptObject* context = AccessorContext(accessor, self);
    if (!context) return;
    auto getter = reinterpret_cast<NativeScriptFunction>(PointerMember(accessor, kPropertyGetter));
    if (!getter) {
        Error_Raise("Unable to get property");
        return;
    }
    // The getter is not run on a context of this kind and no error is raised, so the caller's
    // undefined stands. A missing getter has already been reported by then.
    if (context->m_objectKind == OBJECT_KIND_SHARED_PROTOTYPE) return;
    RValue indexValue = IndexValue(index);
    RValue* args[1] = {&indexValue};
    auto* on = reinterpret_cast<CInstance*>(context);
    getter(on, on, dest, 1, args);
}

void Property_Set(CScriptObject* accessor, const RValue* value, CInstance* self, int32_t index) {
    // This tests that the members exist, not what they hold. Property_Create stores a null setter
    // as a pointer member, so such an accessor passes here and reaches the error below.
    if (!OwnMember(accessor, kPropertyContext) || !OwnMember(accessor, kPropertySetter)) return;
    CScriptObject* context = AccessorContext(accessor, self);
    if (!context) return;
    auto setter = reinterpret_cast<NativeScriptFunction>(PointerMember(accessor, kPropertySetter));
    if (!setter) {
        Error_Raise("Unable to set property");
        return;
    }
    RValue newValue = *value;  // the setter reads it; ownership stays with the caller
    RValue indexValue = IndexValue(index);
    RValue* args[2] = {&newValue, &indexValue};
    // Native functions need a place for their result. What the setter leaves there is released and
    // dropped.
    RValue scratch = RValue_MakeUndefined();
    auto* on = reinterpret_cast<CInstance*>(context);
    setter(on, on, &scratch, 1, args);
    RValue_Free(&scratch);
}

RValue* Property_ReadScratch(CScriptObject* self, RValue* slot) {
    if (!RValue_IsAccessor(slot)) return slot;
    // The value read lives in the frame's scratch arena until the frame ends.
    RValue* r = FrameArena_AllocValue();
    if (!r) {
        // This one value is shared by later fallback reads, so callers must not write to it.
        static RValue nothing = RValue_MakeUndefined();  // out of memory: reads as undefined
        return &nothing;
    }
    Property_Get(r, slot->obj, reinterpret_cast<CInstance*>(self), ARRAY_INDEX_WHOLE_VALUE);
    return r;
}

// *dest is overwritten without being released in both branches, so it must be raw storage or hold
// nothing that is counted.
void RValue_GetProperty(RValue* dest, const RValue* source, CInstance* self, int32_t index) {
    if (RValue_IsAccessor(source)) {
        *dest = RValue_MakeUndefined();
        Property_Get(dest, source->obj, self, index);
        return;
    }
    RValue_InitCopy(dest, source);
}

// An accessor stays in its slot and only its setter sees the value. The index matters to accessors
// alone; a plain slot is replaced whole.
void RValue_SetProperty(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    if (RValue_IsAccessor(slot)) {
        Property_Set(slot->obj, value, self, index);
        return;
    }
    RValue_Copy(slot, value);
}

// False means that the index was noted as bad or that no array could be made, and *dest is then 0.
// The grow flag counts only together with create: with length 3 and index 5, elements 3 to 5
// become 0, the length becomes 6 and the read gives 0.
bool RValue_ArrayElement(RValue* dest, RValue* slot, CInstance* self, int32_t index, bool create, bool grow) {
    const uint32_t kind = slot->kind & RVALUE_KIND_MASK;
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        if (kind == VALUE_ARRAY && g_ArrayCopyOnWrite && slot->arr && slot->arr->ownerToken == 0) {
            slot->arr->ownerToken = g_CurrentArrayOwner;
        }
        RValue_GetProperty(dest, slot, self, index);
        return true;
    }
    if (kind != VALUE_ARRAY || !slot->arr) {
        // An accessor is asked before the array error, so its getter receives the element index.
        if (!create && RValue_IsAccessor(slot)) {
            RValue_GetProperty(dest, slot, self, index);
            return true;
        }
        if (!create) {
            // The error has been raised here, so the result is true and the whole value is handed
            // over; false would make the caller report a bad index too.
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
    StampOwner(a);
    if (create && grow && index >= a->length && index >= 0) {
        // The array to write may be another one after this call, so a is taken anew. If it is
        // null, the report below gives 0 as the limit.
        if (g_ArrayCopyOnWrite && a->ownerToken != g_CurrentArrayOwner) a = ValueArray_PrepareWrite(slot, VM_GlobalStruct());
        if (a && ValueArray_Reserve(a, int64_t{index} + 1)) {
            for (int32_t i = a->length; i <= index; ++i) a->values[i] = RValue_MakeReal(0);
            a->length = index + 1;
        }
    }
    if (a && index >= 0 && index < a->length) {
        RValue_GetProperty(dest, &a->values[index], self, index);
        return true;
    }
    SetBadIndex(index, a ? a->length : 0);
    *dest = RValue_MakeReal(0);
    return false;
}

// The slot must already hold an array that may be written. Zero is also returned after the
// immutable error, since that has been raised already.
int32_t ValueArray_SetElement(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    ValueArray* a = slot->arr;
    if (a->flags & VALUEARRAY_IMMUTABLE) {
        Error_Raise("Unable to write to immutable array");
        return 0;
    }
    if (index < 0) {
        SetBadIndex(index, a->length);
        // Zero would read as success, so an empty array answers -1.
        return a->length > 0 ? a->length : -1;
    }
    if (index >= a->length) {
        int64_t cap = a->capacity;
        if (index >= a->capacity) {
            // With capacity 8 and index 8, geometric growth asks for 12 and exact growth for 9.
            // With index 20 the 12 is too small and is raised to 21.
            cap = (a->flags & VALUEARRAY_GROW_GEOMETRIC) ? int64_t{a->capacity} * 3 / 2 : int64_t{index} + 1;
            if (cap < int64_t{index} + 1) cap = int64_t{index} + 1;
        }
        // A value read from this array's own storage moves with it.
        const bool inside = a->values && value >= a->values && value < a->values + a->capacity;
        // The offset has to be taken before the reserve, because afterwards the old storage may be
        // gone and value would point into it.
        const ptrdiff_t at = inside ? value - a->values : 0;
        if (!ValueArray_Reserve(a, cap)) {
            SetBadIndex(index, a->length);
            return a->length > 0 ? a->length : -1;
        }
        if (inside) value = a->values + at;
        for (int32_t i = a->length; i < index; ++i) a->values[i] = RValue_MakeReal(0);
        // The new element must be a valid value before RValue_SetProperty looks at its kind to see
        // whether it is an accessor.
        a->values[index] = RValue_MakeUndefined();
        a->length = index + 1;
    }
    // A setter that raises an error still leaves the owner stack as it was.
    GCOwnerScope owner(a->wrapper);
    RValue_SetProperty(&a->values[index], value, self, index);
    return 0;
}

// An element write to a slot that holds neither an array nor an accessor replaces its value with a
// new array. The result of ValueArray_SetElement is dropped, so a bad index shows only in
// g_VMBadIndex.
void RValue_AssignIndexed(RValue* slot, const RValue* value, CInstance* self, int32_t index) {
    const uint32_t kind = slot->kind & RVALUE_KIND_MASK;
    if (index == ARRAY_INDEX_WHOLE_VALUE || RValue_IsAccessor(slot)) {
        RValue_SetProperty(slot, value, self, index);
        return;
    }
    ValueArray* a = nullptr;
    if (kind == VALUE_ARRAY && slot->arr) {
        // ValueArray_SetElement reads the array from the slot again, so a serves only to detect
        // failure here.
        a = g_ArrayCopyOnWrite ? ValueArray_PrepareWrite(slot, VM_GlobalStruct()) : slot->arr;
    } else {
        a = MakeArrayIn(slot);
    }
    if (!a) return;
    ValueArray_SetElement(slot, value, self, index);
}


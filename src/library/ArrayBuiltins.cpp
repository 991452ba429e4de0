// Array builtins for element access, creation and editing, the range rule
// and the helpers the array builtins share.
#include "library/ArrayBuiltins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "library/ArrayArgs.h"
#include "library/ArrayRange.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/ValueAccess.h"

// Called last by Library_RegisterArrayBuiltins, so it runs under the same once-only guard.
void ArraySort_RegisterBuiltins();

// Turns a script's offset and length into a start index, a direction and a count that stay inside
// n elements. A negative offset counts from the end and a negative length walks downwards. With n
// = 5, offset -2 and length -10, the start is 3, the step -1 and the count min(10, 4) = 4, which
// visits 3, 2, 1, 0. It returns false, with range untouched, when the offset lies outside -n to n
// - 1.
bool Range_Resolve(int64_t n, double o, double l, bool checkZeroOffset, ArrayRange* range) {
    if (std::isnan(o)) o = 0;
    // Offset 0 is let through on an empty array unless checkZeroOffset is set, so a search with
    // default arguments simply finds nothing while array_delete gets a refusal.
    if ((o != 0 || checkZeroOffset) && (o < double(-n) || o >= double(n))) return false;
    *range = ArrayRange{};
    if (n <= 0) return true;
    // The clamp to n - 1 matters for fractions: with n = 5, offset 4.5 passes the test above and
    // starts at 4.
    const double start = o >= 0 ? std::min(o, double(n - 1)) : std::max(o + double(n), 0.0);
    const int64_t s = int64_t(start);
    range->first = s;
    double available;
    if (l >= 0) {
        range->step = 1;
        available = double(n - s);
    } else {
        range->step = -1;
        available = double(s + 1);
        l = -l;
    }
    // A NaN length fails the l >= 0 test, goes through the downward branch and survives this min
    // as NaN, which the next statement turns into a count of 0. An infinite length is cut to the
    // available elements before the integer conversion.
    const double count = std::min(l, available);
    range->count = std::isnan(count) ? 0 : int64_t(count);
    return true;
}

namespace array_args {

namespace {
// One shared undefined value stands in for every argument that was not passed, so callers of At
// can read the result without testing for null.
const RValue kUndefined = RValue_MakeUndefined();
}

const RValue* At(int argc, const RValue* args, int i) { return i < argc ? &args[i] : &kUndefined; }

// A null return has two meanings: the argument was no array and the error has been raised, or it
// had the array kind but no record and nothing was raised. Callers stop in both cases.
ValueArray* ReadArrayKind(int argc, const RValue* args, int i) {
    const RValue* v = At(argc, args, i);
    if (RValue_GetKind(v) != VALUE_ARRAY) {
        Error_Raise("%s :: argument %d is not an array", Function_CurrentName(), i);
        return nullptr;
    }
    return v->arr;
}

ValueArray* ReadWritableArray(int argc, const RValue* args, int i) {
    // ZBGetArray is handed the index directly, so a missing argument has to be caught before it
    // could read past args.
    if (i >= argc) {
        Error_Raise("%s :: argument %d is not an array", Function_CurrentName(), i);
        return nullptr;
    }
    return ZBGetArray(args, i, true);
}

double RealOr(int argc, const RValue* args, int i, double def) { return i < argc ? ZBGetReal(args, i) : def; }

// The previous value of result is released first, so result must already be a valid value. If no
// array can be created, result is left undefined and null comes back.
ValueArray* NewResultArray(RValue& result) {
    RValue_Free(&result);
    ValueArray* a = ValueArray_Create();
    if (!a) {
        result = RValue_MakeUndefined();
        return nullptr;
    }
    a->ownerToken = g_CurrentArrayOwner;
    result.bits = 0;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    result.arr = a;
    return a;
}

// The caller owns the reference in the returned value and has to release it, as F_ArrayCopy does
// by putting it in a HeldValue.
RValue ElementCopy(const ValueArray* a, int64_t i) {
    RValue out = RValue_MakeUndefined();
    if (a && i >= 0 && i < a->length) RValue_InitCopy(&out, &a->values[i]);
    return out;
}

bool LengthAllowed(int64_t n, int argIndex) {
    // Comparing element counts, with the byte limit divided once here, avoids a multiplication of
    // n that could overflow. Zero and negative counts pass, so callers deal with those themselves.
    constexpr int64_t kMost = int64_t(MEMORY_MAX_SCRIPT_REQUEST / sizeof(RValue));
    if (n <= kMost) return true;
    Error_Raise("%s :: argument %d asks for %lld elements, more than the %lld one call may make",
                Function_CurrentName(), argIndex, static_cast<long long>(n), static_cast<long long>(kMost));
    return false;
}

}  // namespace array_args

using namespace array_args;

namespace {

const char kOutOfBounds[] = "%s :: index is not within the array bounds.\n";

// "<prefix> Index [i] out of range [n]" from the bad-index report.
void RaiseBadIndex(const char* prefix) {
    const VMBadIndexReport bad = VM_BadIndex();
    Error_Raise("%s Index [%d] out of range [%d]", prefix, bad.index, bad.limit);
}

// "<name> :: variable Index [i] out of range [n]" from the bad-index report.
void RaiseVariableBadIndex(const char* name) {
    const VMBadIndexReport bad = VM_BadIndex();
    Error_Raise("%s :: variable Index [%d] out of range [%d]", name, bad.index, bad.limit);
}

void SetBadIndex(int32_t index, int32_t limit) { VM_NoteBadIndex(index, limit); }

// ---- lengths ----------------------------------------------------------------

void F_ArrayLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Anything that is not an array has length 0, and no error is raised.
    result = RValue_MakeReal(argc >= 1 && IsArray(&args[0]) ? args[0].arr->length : 0);
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(argc == 1 && IsArray(&args[0]) ? args[0].arr->length : 0);
}

// The length of row n of an array of arrays. A missing argument, a row outside the outer array or
// an entry that is not an array all leave the 0 stored first.
void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (argc < 2) return;
    const int32_t n = ZBGetInt32(args, 1);
    if (n < 0 || !IsArray(&args[0]) || n >= args[0].arr->length) return;
    const RValue* row = &args[0].arr->values[n];
    if (IsArray(row)) result = RValue_MakeReal(row->arr->length);
}

// ---- element reads ----------------------------------------------------------

void GetCommon(RValue& result, CInstance* self, int argc, RValue* args, bool hidden) {
    const RValue* v = At(argc, args, 0);
    if (v->kind != VALUE_ARRAY) {
        Error_Raise("array_get :: argument 0 is not an array %d(%08x)", v->kind, v->kind);
        return;
    }
    if (!v->arr) {
        Error_Raise("array_get :: takes 2 arguments");
        return;
    }
    // Dropping the sign bit means no negative index reaches the read: -1 becomes 2147483647 and is
    // then treated like any other index that is too large.
    const int32_t index = int32_t(uint32_t(ZBGetInt32(At(argc, args, 1), 0)) & 0x7FFFFFFFu);
    const bool create = hidden && argc > 2 && ZBGetBool(args, 2);
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    // The report is shared state, so it is cleared before the read; otherwise an older failure
    // could be mistaken for this one.
    VM_ClearBadIndex();
    if (!RValue_ArrayElement(&result, &args[0], self, index, create, create)) {
        RaiseBadIndex("array_get ::");
    }
}

void F_ArrayGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    GetCommon(result, self, argc, args, false);
}
void F_ArrayGetHidden(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    GetCommon(result, self, argc, args, true);
}

// The row slot of element r of the outer array in *outer, made an array when
// create is set (growing the outer array). Null with the bad-index report set
// when r is outside it.
RValue* RowSlot(RValue* outer, CInstance* self, int32_t r, bool create) {
    // The outer array's own token is current for the whole function, so growing it does not make a
    // copy, and a row created below is stamped with the same token as the array that holds it. The
    // caller's token returns on every exit.
    OwnerTokenScope owner(outer->arr->ownerToken);
    if (r < 0) {
        SetBadIndex(r, outer->arr->length);
        return nullptr;
    }
    // Growing happens in two steps: a write of 0 at r extends the outer array, then the block
    // further down sees that the slot is not an array and replaces the 0 with a new row. With
    // length 2 and r = 4, the write lands at index 4 and that slot becomes the row.
    if (create && r >= outer->arr->length) {
        const RValue zero = RValue_MakeReal(0);
        if (ValueArray_SetElement(outer, &zero, self, r) != 0) return nullptr;
    }
    if (r >= outer->arr->length) {
        SetBadIndex(r, outer->arr->length);
        return nullptr;
    }
    if (create && !IsArray(&outer->arr->values[r])) {
        RValue fresh = RValue_MakeUndefined();
        if (!NewResultArray(fresh)) return nullptr;
        ValueArray_SetElement(outer, &fresh, self, r);
        // The slot keeps its own reference to the new row, so the local one is given up here.
        RValue_Free(&fresh);
    }
    // The address is taken from outer->arr again because the writes above may have moved the
    // storage. It stays valid only until the outer array next grows or is replaced.
    return &outer->arr->values[r];
}

void F_ArrayGet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const RValue* v = At(argc, args, 0);
    if (!(argc == 3 && IsArray(v))) {
        Error_Raise(v->kind != VALUE_ARRAY ? "array_get_2D :: argument 0 is not an array"
                                           : "array_get_2D :: takes 3 arguments");
        return;
    }
    VM_ClearBadIndex();
    // Without create, a missing row yields null and a bad-index report, which the test at the end
    // of the function turns into the error.
    RValue* row = RowSlot(&args[0], self, ZBGetInt32(args, 1), false);
    if (row) {
        if (!IsArray(row)) {
            Error_Raise("array_get_2D :: first referenced entry is not an array");
            return;
        }
        // A counted copy keeps the row alive while result is released and refilled, even if result
        // held the last other reference to it.
        HeldValue rowRef(RValue_MakeUndefined());
        RValue_InitCopy(&rowRef.v, row);
        RValue_Free(&result);
        result = RValue_MakeUndefined();
        RValue_ArrayElement(&result, &rowRef.v, self, ZBGetInt32(args, 2), false, false);
    }
    // A bad row index and a bad column index both end up here, because the element read notes its
    // failure in the same report.
    if (VM_BadIndexNoted()) RaiseBadIndex("array_get_2d :: variable");
}

void F_ArrayFirstLast(RValue& result, int argc, RValue* args, bool last) {
    ValueArray* a = ReadArrayKind(argc, args, 0);
    // An empty array leaves result as the caller set it and raises nothing.
    if (!a || a->length == 0) return;
    RValue_Copy(&result, &a->values[last ? a->length - 1 : 0]);
}
void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    F_ArrayFirstLast(result, argc, args, false);
}
void F_ArrayLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    F_ArrayFirstLast(result, argc, args, true);
}

// ---- element writes ---------------------------------------------------------

// array_set and array_set_pre.
void SetCommon(RValue& result, CInstance* self, int argc, RValue* args, const char* name, bool pre) {
    const RValue* v = At(argc, args, 0);
    if (argc == 3 && IsArray(v)) {
        VM_ClearBadIndex();
        if (ValueArray_SetElement(&args[0], &args[2], self, ZBGetInt32(args, 1)) != 0) {
            // A write can fail without a bad index, and then the function ends without raising a
            // further error.
            if (VM_BadIndexNoted()) RaiseVariableBadIndex(name);
            return;
        }
        if (pre) RValue_Copy(&result, &args[2]);
        return;
    }
    Error_Raise(v->kind == VALUE_ARRAY ? "%s :: takes 3 arguments" : "%s :: argument 0 is not an array", name);
}
void F_ArraySet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetCommon(result, self, argc, args, "array_set", false);
}
void F_ArraySetPre(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetCommon(result, self, argc, args, "array_set_pre", true);
}

// Returns the element's old value and then stores the new one. The read has to come first, and
// when it fails nothing is written, so unlike array_set this form does not go on to write at an
// index it could not read.
void F_ArraySetPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t index = ZBGetInt32(At(argc, args, 1), 0);
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    VM_ClearBadIndex();
    if (!RValue_ArrayElement(&result, &args[0], self, index, false, false)) {
        RaiseBadIndex("array_set_post :: variable");
        return;
    }
    if (IsArray(&args[0])) ValueArray_SetElement(&args[0], At(argc, args, 2), self, index);
}

// The values index the two name tables in Set2DCommon, so their order must match. Pre returns the
// new value, Post the value read before the write, and Plain leaves result alone.
enum class Set2D { Plain, Pre, Post };

// Shared body of the three two-dimensional writes: RowSlot finds or creates the row, Post reads
// the old element, and then the new value is stored. Index failures are collected in the bad-index
// report and raised once near the end.
void Set2DCommon(RValue& result, CInstance* self, int argc, RValue* args, Set2D mode) {
    static const char* const kNames[] = {"array_set_2d", "array_set_2d_pre", "array_set_2d_post"};
    static const char* const kRowNames[] = {"array_set_2D", "array_set_2D_pre", "array_set_2D_post"};
    const char* name = kNames[int(mode)];
    const RValue* v = At(argc, args, 0);
    if (argc != 4 || !IsArray(v)) {
        // The plain form tests the argument count before the kind, while the other two test the
        // kind first. Four arguments whose first has the array kind but no record return here
        // without an error.
        if (mode == Set2D::Plain) {
            if (argc != 4) Error_Raise("%s :: takes 4 arguments", name);
            else if (v->kind != VALUE_ARRAY) Error_Raise("%s :: argument 0 is not an array", name);
            return;
        }
        Error_Raise(v->kind == VALUE_ARRAY ? "%s :: takes 4 arguments" : "%s :: argument 0 is not an array", name);
        return;
    }
    VM_ClearBadIndex();
    // Passing create makes a missing row, or replaces an entry that is not an array, so a write to
    // [3][0] works on an empty outer array. A negative row still gives null and a report.
    RValue* row = RowSlot(&args[0], self, ZBGetInt32(args, 1), true);
    const int32_t c = ZBGetInt32(args, 2);
    bool written = false;
    if (row) {
        if (!IsArray(row)) {
            Error_Raise("%s :: first referenced entry is not an array", kRowNames[int(mode)]);
            return;
        }
        if (mode == Set2D::Post) {
            RValue_Free(&result);
            result = RValue_MakeUndefined();
            RValue_ArrayElement(&result, row, self, c, false, false);
        }
        // In Post mode a column that does not exist yet makes the read fail, but the write still
        // goes ahead and may create it. The failure is remembered so that the error is raised
        // after the write.
        const bool readFailed = VM_BadIndexNoted();
        written = ValueArray_SetElement(row, &args[3], self, c) == 0;
        // The read's failure stands (with the report as the write left it).
        if (readFailed && !VM_BadIndexNoted()) VM_NoteBadIndex(VM_BadIndex().index, VM_BadIndex().limit);
    }
    if (VM_BadIndexNoted()) {
        RaiseVariableBadIndex(name);
        return;
    }
    // The written flag is needed because a failed write without a bad index gets this far, and the
    // value must not be returned as if it had been stored.
    if (mode == Set2D::Pre && written) RValue_Copy(&result, &args[3]);
}
void F_ArraySet2D(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Set2DCommon(result, self, argc, args, Set2D::Plain);
}
void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Set2DCommon(result, self, argc, args, Set2D::Pre);
}
void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    Set2DCommon(result, self, argc, args, Set2D::Post);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Nothing restores the previous token here, so it stays current until it is set again;
    // OwnerTokenScope serves the temporary changes.
    if (argc >= 1) g_CurrentArrayOwner = ZBGetInt64(args, 0);
}

// ---- comparison -------------------------------------------------------------

// Deepest nesting compared; deeper (or cyclic) nestings compare unequal
// instead of exhausting the native stack.
constexpr int kMaxEqualsDepth = 4096;

// Compares element by element and descends where both sides are arrays. Both pointers must be
// non-null. Everything else goes through RValue_Compare with the script's epsilon, so numbers that
// are close enough count as equal.
bool ArraysEqual(const ValueArray* a, const ValueArray* b, int depth) {
    // Two references to one record are equal without a look at the elements, which also ends the
    // descent early for shared rows.
    if (a == b) return true;
    if (depth > kMaxEqualsDepth || a->length != b->length) return false;
    for (int32_t i = 0; i < a->length; ++i) {
        const RValue* x = &a->values[i];
        const RValue* y = &b->values[i];
        if (IsArray(x) && IsArray(y)) {
            if (!ArraysEqual(x->arr, y->arr, depth + 1)) return false;
        } else if (RValue_Compare(x, y, g_VMCompareEpsilon) != 0) {
            return false;
        }
    }
    return true;
}

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    // The comparison still runs after this error when extra arguments were passed; a missing
    // argument is read as undefined and so fails the array test below.
    if (argc != 2) Error_Raise("array_equals :: takes 2 arguments");
    ValueArray* a = ReadArrayKind(argc, args, 0);
    ValueArray* b = ReadArrayKind(argc, args, 1);
    if (a && b) result = RValue_MakeBool(ArraysEqual(a, b, 0));
}

// ---- creation and copying ---------------------------------------------------

void F_ArrayCreate(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // The result is an array from here on, so a missing, zero, negative or refused size returns an
    // empty array rather than undefined.
    if (!NewResultArray(result) || argc < 1) return;
    const int32_t n = ZBGetInt32(args, 0);
    if (n <= 0 || !LengthAllowed(n, 0)) return;
    if (argc >= 2) {
        // Filling from the top index down makes the first write grow the array to its full length.
        // For n = 3 the writes go to 2, 1 and 0, and the last two need no growth.
        for (int32_t i = n - 1; i >= 0; --i) {
            if (ValueArray_SetElement(&result, &args[1], self, i) != 0) return;
        }
    } else {
        const RValue zero = RValue_MakeReal(0);
        // One write at the last index is enough to bring the array to length n.
        ValueArray_SetElement(&result, &zero, self, n - 1);
    }
}

// The arguments are destination, destination index, source, source index and length. A negative
// index counts from the end of its own array, and a negative length reads the source downwards.
void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc != 5) {
        Error_Raise("array_copy :: takes 5 arguments");
        // Surplus arguments raise the error but the copy continues with the first five; with fewer
        // there would be nothing to read.
        if (argc < 5) return;
    }
    // Only the destination is written, so only it goes through the immutability check.
    if (!ZBGetArray(args, 0, true)) return;
    if (RValue_GetKind(&args[2]) != VALUE_ARRAY) {
        Error_Raise("%s :: argument %d is not an array", Function_CurrentName(), 2);
        return;
    }
    if (!args[2].arr) return;
    double d = ZBGetReal(args, 1);
    double si = ZBGetReal(args, 3);
    double l = ZBGetReal(args, 4);
    const int64_t n = args[2].arr->length;
    // The clamp below would give index -1 for an empty source, so this case has to leave first.
    if (n == 0) return;
    if (std::isnan(si)) si = 0;
    // An out-of-range source index is pulled to the nearest element instead of being refused as in
    // Range_Resolve. With n = 5, index -2 gives 3, 9 gives 4 and -9 gives 0.
    const int64_t s = int64_t(si >= 0 ? std::min(si, double(n - 1)) : std::max(si + double(n), 0.0));
    int64_t step = 1;
    double available = double(n - s);
    // Only the source side reverses. From source index 3 with length -3, elements 3, 2 and 1 go to
    // d, d + 1 and d + 2, so the copied piece comes out reversed.
    if (l < 0) {
        step = -1;
        available = double(s + 1);
        l = -l;
    }
    const double c = std::min(l, available);
    const int64_t count = std::isnan(c) ? 0 : int64_t(c);
    if (count <= 0) return;
    if (std::isnan(d)) d = 0;
    // A destination index further back than the array's start becomes 0. One beyond its end is
    // kept, and the write then grows the array.
    if (d < 0) d = std::max(d + double(args[0].arr->length), 0.0);
    // The destination's last index must stay a valid element index.
    if (d + double(count - 1) >= double(VALUEARRAY_MAX_LENGTH)) return;
    const int64_t dst = int64_t(d);
    // The highest destination index is written first, so any growth happens on the first pass.
    for (int64_t k = count - 1; k >= 0; --k) {
        // Source and destination may be one array: read it again each time
        // (its storage moves when it grows).
        HeldValue element(ElementCopy(args[2].arr, s + step * k));
        if (ValueArray_SetElement(&args[0], &element.v, self, int32_t(dst + k)) != 0) return;
    }
}

// ---- resizing and editing ---------------------------------------------------

void F_ArrayResize(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    const int32_t n = ZBGetInt32(At(argc, args, 1), 0);
    // The size is checked before Resize, so a request that is too large raises an error and leaves
    // the array unchanged.
    if (LengthAllowed(n, 1)) a->Resize(n);
}

void F_ArrayPush(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    // The mark stays on the array, and F_ArrayInsert reads it to grow the capacity by half instead
    // of to the exact size.
    a->flags |= VALUEARRAY_GROW_GEOMETRIC;
    const int64_t length = a->length;
    // When the values would not all fit under the length limit, none is pushed and no error is
    // raised. The sum is 64-bit, so it cannot wrap.
    if (length + int64_t(argc) - 1 > VALUEARRAY_MAX_LENGTH) return;
    // With the array's own owner token current the write never copies the
    // array (nor stamps it): each value goes straight into its new element.
    OwnerTokenScope owner(a->ownerToken);
    if (argc == 2 && length < a->capacity) {
        // Values without a reference count need no counted copy, so they take the shortest path.
        if (!RValueKind_IsRefCounted(args[1].kind & RVALUE_KIND_MASK)) {
            ValueArray_PushPlainIntoRoom(a, &args[1]);
            return;
        }
        // One value into spare room: what ValueArray_SetElement does for the
        // element at the length when no growth is needed (the new element
        // starts undefined, so it is no accessor and the value is copied in).
        RValue* element = &a->values[length];
        *element = RValue_MakeUndefined();
        a->length = int32_t(length + 1);
        GCOwnerScope gcOwner(a->wrapper);
        RValue_Copy(element, &args[1]);
        return;
    }
    // The last argument goes in first, so the array grows at most once. With length 3 and three
    // values, the writes go to 5, 4 and 3, which keeps the values in argument order.
    for (int i = argc - 1; i >= 1; --i) ValueArray_SetElement(&args[0], &args[i], self, int32_t(length + i - 1));
}

void F_ArrayPop(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    // Popping an empty array leaves result untouched and raises nothing.
    if (!a || a->length == 0) return;
    const int32_t last = a->length - 1;
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    RValue_ArrayElement(&result, &args[0], self, last, false, false);
    // The record is fetched again after the element read instead of relying on the pointer taken
    // before it.
    a = args[0].arr;
    // The array's reference is dropped while result keeps its own. The capacity stays, so a later
    // push can reuse the slot.
    RValue_Free(&a->values[last]);
    a->values[last] = RValue_MakeUndefined();
    a->length = last;
}

void F_ArrayShift(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a || a->length <= 0) return;
    const int32_t n = a->length;
    RValue_Copy(&result, &a->values[0]);
    // The slot's reference must be released before the move, which overwrites the bits without any
    // counting.
    RValue_Free(&a->values[0]);
    std::memmove(static_cast<void*>(a->values), a->values + 1, size_t(n - 1) * sizeof(RValue));
    // After the move the last slot holds the same bits as the one before it. It is overwritten
    // without a release, since the reference now belongs to the moved element.
    a->values[n - 1] = RValue_MakeUnset();
    a->length = n - 1;
}

void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    if (argc < 3) {
        Error_Raise("array_insert :: takes at least 3 arguments.");
        return;
    }
    const int64_t k = argc - 2;
    const int64_t length = a->length;
    // The index is held at -length or above before the length is added: with length 5, -2 becomes
    // 3 and -9 becomes 0.
    int64_t i = std::max<int64_t>(ZBGetInt32(args, 1), -length);
    if (i < 0) i += length;
    const int64_t newLength = length + k;
    // Both ends are checked because an index past the array's end puts the last inserted value at
    // i + k - 1, beyond length + k.
    if (std::max(newLength, i + k) > VALUEARRAY_MAX_LENGTH) return;
    if (newLength > a->capacity) {
        // An array marked by array_push grows by half, so a capacity of 8 becomes 12; others get
        // just the room needed. The next statement raises the figure when half is not enough and
        // caps it at the limit.
        int64_t capacity = (a->flags & VALUEARRAY_GROW_GEOMETRIC) ? int64_t(a->capacity) * 3 / 2 : newLength;
        capacity = std::min<int64_t>(std::max(capacity, newLength), VALUEARRAY_MAX_LENGTH);
        // If the room cannot be had, the array is still unchanged, because nothing has been moved
        // yet.
        if (!ValueArray_Reserve(a, capacity)) return;
    }
    if (i < length) {
        std::memmove(static_cast<void*>(a->values + i + k), a->values + i, size_t(length - i) * sizeof(RValue));
        // The gap still holds the bits of elements that were moved up. Zeroing it keeps the
        // assignments below from releasing references that those elements now own. With four
        // elements, index 1 and two values, elements 1 to 3 move to 3 to 5, and slots 1 and 2 are
        // cleared.
        std::memset(static_cast<void*>(a->values + i), 0, size_t(k) * sizeof(RValue));
    }
    a->length = int32_t(newLength);
    // Keeping the array's own token current makes the assignments go into this record, whose gap
    // has just been prepared, and not into a copy.
    OwnerTokenScope owner(a->ownerToken);
    for (int64_t j = k - 1; j >= 0; --j) RValue_AssignIndexed(&args[0], &args[2 + j], self, int32_t(i + j));
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    if (argc < 3) {
        Error_Raise("array_delete :: takes 3 arguments.");
        return;
    }
    const double o = ZBGetReal(args, 1);
    const double c = ZBGetReal(args, 2);
    const int64_t n = a->length;
    ArrayRange range;
    // Checking offset 0 as well makes deletion from an empty array warn instead of passing
    // quietly.
    if (!Range_Resolve(n, o, c, true, &range)) {
        Error_Warn(kOutOfBounds, "array_delete");
        return;
    }
    if (range.count <= 0) return;
    // A negative count gives a range that runs downwards, but removal needs its lowest index. With
    // six elements, offset 4 and count -3, the range is 4, 3, 2 and low is 2.
    const int64_t low = range.Low();
    for (int64_t j = low; j < low + range.count; ++j) {
        // The removed elements give up their references here, because the move below copies raw
        // bits over them.
        RValue_Free(&a->values[j]);
        a->values[j] = RValue_MakeUndefined();
    }
    const int64_t tail = n - (low + range.count);
    if (tail > 0) {
        std::memmove(static_cast<void*>(a->values + low), a->values + low + range.count, size_t(tail) * sizeof(RValue));
        // The slots left at the end may repeat moved elements, so they are cleared without a
        // release. In the example of six elements, element 5 moves to 2, slots 3 to 5 are zeroed
        // and the length becomes 3.
        std::memset(static_cast<void*>(a->values + n - range.count), 0, size_t(range.count) * sizeof(RValue));
    }
    a->length = int32_t(n - range.count);
}

// ---- searching --------------------------------------------------------------

// The range of arguments offsetArg / offsetArg+1 over a; false (after the
// out-of-bounds warning) when the offset is outside the array.
bool ResolveArgs(const ValueArray* a, int argc, RValue* args, int offsetArg, const char* name, ArrayRange* range) {
    const int64_t n = a->length;
    const double o = RealOr(argc, args, offsetArg, 0);
    // Without a length argument the search runs upwards from the offset to the end, since
    // Range_Resolve cuts n down to what is available.
    const double l = RealOr(argc, args, offsetArg + 1, double(n));
    if (Range_Resolve(n, o, l, false, range)) return true;
    Error_Warn(kOutOfBounds, name);
    return false;
}

// Returns the position in the whole array, not within the range, or -1 when nothing matches or the
// arguments are refused. A negative length searches downwards, so the match with the highest index
// in the range is found first.
int64_t FindIndex(int argc, RValue* args, const char* name) {
    ValueArray* a = ReadArrayKind(argc, args, 0);
    if (!a) return -1;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, name, &range)) return -1;
    const RValue* value = At(argc, args, 1);
    for (int64_t k = 0; k < range.count; ++k) {
        const int64_t i = range.At(k);
        if (RValue_Compare(&a->values[i], value, g_VMCompareEpsilon) == 0) return i;
    }
    return -1;
}

void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    result = RValue_MakeReal(double(FindIndex(argc, args, "array_get_index")));
}

void F_ArrayContains(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    result = RValue_MakeBool(FindIndex(argc, args, "array_contains") >= 0);
}

void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    ValueArray* a = ReadArrayKind(argc, args, 0);
    ValueArray* values = ReadArrayKind(argc, args, 1);
    if (!a || !values) return;
    // An empty list of values counts as contained, even in an empty array, and this is decided
    // before the offset is checked.
    if (values->length == 0) {
        result = RValue_MakeBool(true);
        return;
    }
    const bool all = argc > 2 && ZBGetBool(args, 2);
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 3, "array_contains_ext", &range)) return;
    int64_t matches = 0;
    for (int64_t k = 0; k < range.count; ++k) {
        const RValue* e = &a->values[range.At(k)];
        for (int32_t j = 0; j < values->length; ++j) {
            if (RValue_Compare(e, &values->values[j], g_VMCompareEpsilon) != 0) continue;
            // When any one value is enough, the first match settles the answer and the rest of the
            // range is skipped.
            if (!all) {
                result = RValue_MakeBool(true);
                return;
            }
            ++matches;
            break;
        }
    }
    if (all) result = RValue_MakeBool(matches == values->length);
}

}  // namespace

void Library_RegisterArrayBuiltins() {
    // The presence of array_length stands for the whole set, so a second call adds nothing.
    if (Function_IsRegistered("array_length")) return;
    Function_Add("array_length", F_ArrayLength, 1);
    // The interpreter reads an array's length in place of calling this.
    if (Function_Find("array_length", &g_FunctionInlined.arrayLengthIndex))
        g_FunctionInlined.arrayLength = F_ArrayLength;
    Function_Add("array_length_1d", F_ArrayLength, 1);
    Function_Add("array_length_2d", F_ArrayLength2D, 2);
    Function_Add("array_height_2d", F_ArrayHeight2D, 1);
    Function_Add("@@array_get@@", F_ArrayGetHidden, 2);
    Function_Add("array_get", F_ArrayGet, 2);
    Function_Add("array_set", F_ArraySet, 3);
    Function_Add("array_set_pre", F_ArraySetPre, 3);
    Function_Add("array_set_post", F_ArraySetPost, 3);
    Function_Add("@@array_get_2D@@", F_ArrayGet2D, 2);
    Function_Add("array_set_2D", F_ArraySet2D, 3);
    Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3);
    Function_Add("array_set_2D_post", F_ArraySet2DPost, 3);
    Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1);
    Function_Add("array_equals", F_ArrayEquals, 2);
    // The count -1 is given to functions that take optional arguments or a list of values, and
    // they check argc themselves.
    Function_Add("array_create", F_ArrayCreate, -1);
    Function_Add("array_copy", F_ArrayCopy, 5);
    Function_Add("array_resize", F_ArrayResize, 2);
    Function_Add("array_push", F_ArrayPush, -1);
    // The interpreter pushes one value into spare room in place of calling this.
    if (Function_Find("array_push", &g_FunctionInlined.arrayPushIndex)) g_FunctionInlined.arrayPush = F_ArrayPush;
    Function_Add("array_pop", F_ArrayPop, 1);
    Function_Add("array_shift", F_ArrayShift, 1);
    Function_Add("array_insert", F_ArrayInsert, -1);
    Function_Add("array_delete", F_ArrayDelete, 3);
    Function_Add("array_first", F_ArrayFirst, 1);
    Function_Add("array_last", F_ArrayLast, 1);
    Function_Add("array_get_index", F_ArrayGetIndex, -1);
    Function_Add("array_contains", F_ArrayContains, -1);
    Function_Add("array_contains_ext", F_ArrayContainsExt, -1);
    ArraySort_RegisterBuiltins();
}

// Array builtins that order, shuffle and transform arrays or ranges of
// them: sorts, shuffles, per-element callbacks, duplicate removal, reversal
// and the multi-array set operations.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/RValue.h"
#include "core/Random.h"
#include "core/Sort.h"
#include "library/ArrayArgs.h"
#include "library/ArrayRange.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/MethodCall.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/ValueAccess.h"

// Has external linkage, unlike the builtins below, which sit in an unnamed namespace and are
// reached only through the names it registers.
void ArraySort_RegisterBuiltins();

using namespace array_args;

namespace {

// ResolveArgs fills in the script-facing name of the builtin, so one text serves all its callers.
const char kOutOfBounds[] = "%s :: index is not within the array bounds.\n";

// Counted copies of values, released together (also when a script exception
// passes through).
struct HeldValues {
    // Each item owns one count, which the destructor gives back.
    std::vector<RValue> items;
    HeldValues() = default;
    // Copying is deleted because two holders with the same items would each release them.
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    ~HeldValues() {
        for (RValue& v : items) RValue_Free(&v);
    }
    // The slot is first made undefined and then filled in place, so the destructor finds a defined
    // value in it even if the copy does not finish.
    void Add(const RValue* v) {
        items.push_back(RValue_MakeUndefined());
        RValue_InitCopy(&items.back(), v);
    }
};

// Returns null when the argument is absent, after raising the error. Callers treat null as a sign
// to stop, since the reason has already been reported.
const RValue* ReadCallback(int argc, RValue* args, int i, CInstance* self, CInstance* other) {
    if (i < argc) return ZBGetCallable(args, i, self, other);
    Error_Raise("%s :: argument %d is neither a method or a function", Function_CurrentName(), i);
    return nullptr;
}

// Reads the offset at offsetArg and the length right after it. When omitted they default to 0 and
// n, which covers the whole array front to back. The length n is taken once, here: a callback that
// later resizes the array does not change the resolved range, which is why elements are re-read by
// index on each step.
bool ResolveArgs(const ValueArray* a, int argc, RValue* args, int offsetArg, const char* name, ArrayRange* range) {
    const int64_t n = a->length;
    if (Range_Resolve(n, RealOr(argc, args, offsetArg, 0), RealOr(argc, args, offsetArg + 1, double(n)), false, range)) {
        return true;
    }
    Error_Warn(kOutOfBounds, name);
    return false;
}

// Calls the callback with the element at index i (read afresh from the
// array, undefined when a callback has shrunk it below i) and the index,
// then with extra leading arguments when given. The result lands in *out.
void CallWithElement(const RValue* cb, CInstance* self, CInstance* other, const ValueArray* a, int64_t i, RValue* out,
                     const RValue* leading = nullptr) {
    // The counted copy keeps the element alive for the whole call, even if the callback overwrites
    // or removes it in the array.
    HeldValue element(ElementCopy(a, i));
    RValue callArgs[3];
    int n = 0;
    // With a leading value the callback receives (leading, element, index) and n ends at 3;
    // without one it receives (element, index) and n is 2. The entries in callArgs are plain
    // copies that own nothing: element and the caller keep the values counted during the call.
    if (leading) callArgs[n++] = *leading;
    callArgs[n++] = element.v;
    callArgs[n++] = RValue_MakeReal(double(i));
    Method_CallValue(cb, self, other, n, callArgs, out);
}

// ---- sort -------------------------------------------------------------------

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    const RValue* how = At(argc, args, 1);
    const RValue* cb = nullptr;
    bool ascending = true;
    if (how->kind == VALUE_BOOL) {
        ascending = ZBGetBool(args, 1);
    } else {
        cb = ReadCallback(argc, args, 1, self, other);
        if (!cb) return;
    }
    // The sort runs over counted copies of the elements, so a comparator
    // that resizes or edits the array (or throws) never sees storage being
    // moved under it; the order is written back only when the array still
    // has the length it had.
    const int32_t n = a->length;
    // Declared ahead of the sort so that the copies are released on every way out, including the
    // early return when the length has changed.
    HeldValues items;
    items.items.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) items.Add(&a->values[i]);
    if (!cb) {
        const double eps = g_VMCompareEpsilon;
        if (ascending) {
            // Both -1 and -2 from the comparison put x in front here, while the descending order
            // accepts only 1. The epsilon is read once, so the whole sort compares with the same
            // tolerance.
            Sort_InPlace(items.items.data(), n, [eps](const RValue& x, const RValue& y) {
                const int c = RValue_Compare(&x, &y, eps);
                return c == -1 || c == -2;
            });
        } else {
            Sort_InPlace(items.items.data(), n,
                         [eps](const RValue& x, const RValue& y) { return RValue_Compare(&x, &y, eps) == 1; });
        }
    } else {
        // The arguments are uncounted copies, because items already holds a count on each element.
        // The answer is converted to an integer before its sign is tested, so 0 and positive
        // answers both mean that x does not go before y.
        Sort_InPlace(items.items.data(), n, [&](const RValue& x, const RValue& y) {
            RValue callArgs[2] = {x, y};
            HeldValue answer;
            Method_CallValue(cb, self, other, 2, callArgs, &answer.v);
            return RValue_ToInt32(&answer.v) < 0;
        });
    }
    // A comparator that changed the length makes the sort give up silently: the array stays as the
    // comparator left it and the sorted copies are dropped.
    if (a->length != n) return;
    GCOwnerScope owner(a->wrapper);
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&a->values[i], &items.items[size_t(i)]);
}

// ---- shuffles ---------------------------------------------------------------

void ShuffleRun(RValue* values, int64_t first, int64_t m) {
    if (m <= 0) return;
    for (int64_t k = 0; k < 8 * m; ++k) {
        // The two draws are separate statements because the evaluation order of function arguments
        // is not fixed in C++. This way r1 always gets the earlier number, and a given generator
        // state leads to the same shuffle.
        const uint32_t r1 = Random_Next();
        const uint32_t r2 = Random_Next();
        std::swap(values[first + int64_t(r1 % uint64_t(m))], values[first + int64_t(r2 % uint64_t(m))]);
    }
}

void F_ArrayShuffleExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_shuffle_ext", &range)) return;
    // Direction does not matter to a shuffle, so the range is passed as its lowest index and
    // count. With first 4, step -1 and count 3, Low() is 4 - 3 + 1 = 2 and the elements at 2, 3
    // and 4 are shuffled.
    ShuffleRun(a->values, range.Low(), range.count);
}

// Copies the range in ascending order into a new array and shuffles only that copy, so the source
// keeps its order. A failed Push ends the builtin with the elements copied so far, unshuffled.
void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* a = ReadArrayKind(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_shuffle", &range)) return;
    ValueArray* out = NewResultArray(result);
    if (!out) return;
    const int64_t low = range.Low();
    for (int64_t k = 0; k < range.count; ++k) {
        if (!out->Push(&a->values[low + k])) return;
    }
    ShuffleRun(out->values, 0, out->length);
}

// ---- callbacks --------------------------------------------------------------

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!NewResultArray(result) || argc < 1) return;
    const RValue* cb = ReadCallback(argc, args, 1, self, other);
    if (!cb) return;
    const int32_t n = ZBGetInt32(args, 0);
    if (n <= 0 || !LengthAllowed(n, 0)) return;
    const RValue unset = RValue_MakeUnset();
    // Writing index n - 1 first brings the array to its full length in one step. The loop then
    // only replaces elements, and a callback that throws midway does so with the array already at
    // its final size.
    if (ValueArray_SetElement(&result, &unset, self, n - 1) != 0) return;
    for (int32_t i = 0; i < n; ++i) {
        HeldValue slot;
        RValue index = RValue_MakeReal(i);
        // slot is local to one pass, so each answer is released once the array has taken it.
        Method_CallValue(cb, self, other, 1, &index, &slot.v);
        if (ValueArray_SetElement(&result, &slot.v, self, i) != 0) return;
    }
}

// Array and callback of the walking builtins; false when either is missing
// (the callback is read, and reports its own error, even when the array
// argument is wrong).
bool ReadArrayAndCallback(int argc, RValue* args, CInstance* self, CInstance* other, ValueArray** a, const RValue** cb) {
    if (RValue_GetKind(At(argc, args, 0)) != VALUE_ARRAY) {
        Error_Raise("%s :: argument %d is not an array", Function_CurrentName(), 0);
        ReadCallback(argc, args, 1, self, other);
        return false;
    }
    *a = args[0].arr;
    *cb = ReadCallback(argc, args, 1, self, other);
    // A value can be of array kind and still have no record behind it; that case is refused here
    // along with a missing callback.
    return *a && *cb;
}

// Selects what WalkCommon does with each answer of the callback: stop at the first true one, stop
// at the first false one, or ignore it.
enum class Walk { FindIndex, Any, All, ForEach };

// Callers put the default answer in result beforehand, and it is replaced only when an element
// decides the matter early. An empty range therefore yields -1, false or true for the find, any
// and all forms, and so does a walk that stops on a bad argument or offset.
void WalkCommon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, Walk mode, const char* name) {
    ValueArray* a = nullptr;
    const RValue* cb = nullptr;
    if (!ReadArrayAndCallback(argc, args, self, other, &a, &cb)) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, name, &range)) return;
    for (int64_t k = 0; k < range.count; ++k) {
        // The index i is a position in the array, not a step count, and is what the callback and
        // the find form get. On a backwards range the find form returns the match nearest the
        // start of the walk: with matches at 1 and 3 and a walk from 4 down, the answer is 3.
        const int64_t i = range.At(k);
        HeldValue slot;
        CallWithElement(cb, self, other, a, i, &slot.v);
        if (mode == Walk::ForEach) continue;
        const bool truth = RValue_ToBool(&slot.v);
        if (mode == Walk::FindIndex && truth) {
            result = RValue_MakeReal(double(i));
            return;
        }
        if (mode == Walk::Any && truth) {
            result = RValue_MakeBool(true);
            return;
        }
        if (mode == Walk::All && !truth) {
            result = RValue_MakeBool(false);
            return;
        }
    }
}

void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    WalkCommon(result, self, other, argc, args, Walk::FindIndex, "array_find_index");
}
void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    WalkCommon(result, self, other, argc, args, Walk::Any, "array_any");
}
void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeBool(true);
    WalkCommon(result, self, other, argc, args, Walk::All, "array_all");
}
void F_ArrayForEach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    WalkCommon(result, self, other, argc, args, Walk::ForEach, "array_for_each");
}

// Folds the range into one value by calling the callback with the value so far, the element and
// its index. Since argument 2 is the optional initial value, offset and length are read from
// arguments 3 and 4.
void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ValueArray* a = nullptr;
    const RValue* cb = nullptr;
    if (!ReadArrayAndCallback(argc, args, self, other, &a, &cb)) return;
    const int64_t n = a->length;
    ArrayRange range;
    if (!Range_Resolve(n, RealOr(argc, args, 3, 0), RealOr(argc, args, 4, double(n)), false, &range)) {
        g_DebugOutputChannel.Printf("array_reduce :: index is not within the array bounds.\n");
        return;
    }
    HeldValue accumulator;
    int64_t k = 0;
    // Presence is decided by the argument count, so an initial value that is passed as undefined
    // is still used as one.
    if (argc > 2) {
        RValue_InitCopy(&accumulator.v, &args[2]);
    } else {
        if (range.count == 0) {
            Error_Raise("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // Without an initial value the first element of the range becomes the accumulator and the
        // walk starts at the second. Summing [1, 2, 3] thus makes two calls, 1 + 2 and 3 + 3, and
        // a one-element range returns that element with no call at all.
        accumulator.v = ElementCopy(a, range.first);
        k = 1;
    }
    for (; k < range.count; ++k) {
        HeldValue slot;
        CallWithElement(cb, self, other, a, range.At(k), &slot.v, &accumulator.v);
        // The swap gives the new answer to the accumulator and leaves the old value in slot, which
        // releases it at the end of the pass.
        std::swap(accumulator.v, slot.v);
    }
    RValue_Free(&result);
    result = accumulator.v;
    // Ownership has moved to result, so the accumulator is reset; otherwise its destructor would
    // release the value just returned.
    accumulator.v = RValue_MakeUndefined();
}

// Appends the elements the callback accepts to a new array. With whileTrue the first refusal ends
// the walk, otherwise it only skips that element: for [2, 4, 5, 6] and an even test, the first
// form gives [2, 4] and the second [2, 4, 6].
void FilterCommon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, bool whileTrue,
                  const char* name) {
    if (!NewResultArray(result)) return;
    ValueArray* a = nullptr;
    const RValue* cb = nullptr;
    if (!ReadArrayAndCallback(argc, args, self, other, &a, &cb)) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, name, &range)) return;
    int32_t appended = 0;
    for (int64_t k = 0; k < range.count; ++k) {
        const int64_t i = range.At(k);
        HeldValue slot;
        CallWithElement(cb, self, other, a, i, &slot.v);
        if (!RValue_ToBool(&slot.v)) {
            if (whileTrue) break;
            continue;
        }
        // The element is read again after the callback, so a change the callback made to it in the
        // array is what gets stored.
        HeldValue element(ElementCopy(a, i));
        if (ValueArray_SetElement(&result, &element.v, self, appended) == 0) ++appended;
    }
    // Fixes the length at the number of elements stored, which makes it 0 when nothing was
    // accepted.
    if (RValue_GetKind(&result) == VALUE_ARRAY && result.arr) result.arr->Resize(appended);
}

void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FilterCommon(result, self, other, argc, args, false, "array_filter");
}
void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    FilterCommon(result, self, other, argc, args, true, "array_copy_while");
}

// Filters in place by moving accepted elements towards the start of the range, and returns how
// many were kept. The array is not shortened: [1, 2, 3, 4] with an even test becomes [2, 4, 3, 4]
// and the result is 2, so the caller must resize it to drop the rest.
void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    const RValue* cb = ReadCallback(argc, args, 1, self, other);
    if (!cb) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, "array_filter_ext", &range)) return;
    // The write position starts with the read position and advances only on accepted elements, in
    // the same direction. It can never overtake the read position, so no element is overwritten
    // before the callback has seen it.
    int64_t write = range.first;
    int64_t kept = 0;
    for (int64_t k = 0; k < range.count; ++k) {
        const int64_t i = range.At(k);
        HeldValue slot;
        CallWithElement(cb, self, other, a, i, &slot.v);
        if (!RValue_ToBool(&slot.v)) continue;
        HeldValue element(ElementCopy(a, i));
        if (write >= 0 && write <= VALUEARRAY_MAX_LENGTH - 1) {
            ValueArray_SetElement(&args[0], &element.v, self, int32_t(write));
        }
        write += range.step;
        ++kept;
    }
    result = RValue_MakeReal(double(kept));
}

void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!NewResultArray(result)) return;
    if (argc < 2) {
        Error_Raise("array_map : requires at least 2 arguments");
        return;
    }
    ValueArray* a = nullptr;
    const RValue* cb = nullptr;
    if (!ReadArrayAndCallback(argc, args, self, other, &a, &cb)) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, "array_map", &range)) return;
    // Sized before the walk, so each answer replaces an existing slot. Slots are numbered by k
    // rather than by array index: a backwards walk over [a, b, c] from index 2 gives the mapped c,
    // b, a.
    result.arr->Resize(range.count);
    for (int64_t k = 0; k < range.count; ++k) {
        HeldValue slot;
        CallWithElement(cb, self, other, a, range.At(k), &slot.v);
        // Script code has just run, so the result is tested again before it is written to.
        if (RValue_GetKind(&result) != VALUE_ARRAY || !result.arr) return;
        ValueArray_SetElement(&result, &slot.v, self, int32_t(k));
    }
}

// Stores each answer over the element it came from. Callbacks run between the writes, so one that
// looks at the array sees new values at the positions already walked and old ones at the rest.
// Returns the size of the range.
void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    const RValue* cb = ReadCallback(argc, args, 1, self, other);
    if (!cb) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 2, "array_map_ext", &range)) return;
    for (int64_t k = 0; k < range.count; ++k) {
        const int64_t i = range.At(k);
        HeldValue slot;
        CallWithElement(cb, self, other, a, i, &slot.v);
        ValueArray_SetElement(&args[0], &slot.v, self, int32_t(i));
    }
    result = RValue_MakeReal(double(range.count));
}

// ---- duplicates and reversal ------------------------------------------------

// Counted copies of the range's distinct values (by hash), first occurrence
// first.
void CollectDistinct(const ValueArray* a, const ArrayRange& range, HeldValues* out) {
    std::unordered_set<uint64_t> seen;
    for (int64_t k = 0; k < range.count; ++k) {
        const RValue* e = &a->values[range.At(k)];
        // insert reports true only when the hash was not in the set yet, so later repeats are
        // dropped. First means first in walking order: on a backwards range the occurrence with
        // the highest index is kept.
        if (seen.insert(RValue_Hash(e)).second) out->Add(e);
    }
}

void F_ArrayUnique(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (!NewResultArray(result)) return;
    ValueArray* a = ReadArrayKind(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_unique", &range)) return;
    HeldValues distinct;
    CollectDistinct(a, range, &distinct);
    // Runs from the last index down, so the first write already gives the result its full length.
    for (int64_t j = int64_t(distinct.items.size()) - 1; j >= 0; --j) {
        ValueArray_SetElement(&result, &distinct.items[size_t(j)], self, int32_t(j));
    }
}

// Writes the distinct values over the start of the range in walking order and returns their
// number, leaving the array's length alone. [3, 3, 5, 3] has the distinct values 3 and 5, becomes
// [3, 5, 5, 3] and returns 2.
void F_ArrayUniqueExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_unique_ext", &range)) return;
    HeldValues distinct;
    CollectDistinct(a, range, &distinct);
    for (size_t j = 0; j < distinct.items.size(); ++j) {
        ValueArray_SetElement(&args[0], &distinct.items[j], self, int32_t(range.At(int64_t(j))));
    }
    result = RValue_MakeReal(double(distinct.items.size()));
}

void F_ArrayReverse(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (!NewResultArray(result)) return;
    ValueArray* a = ReadArrayKind(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_reverse", &range)) return;
    // Element k of the walk lands at count - 1 - k, so the last slot is written first. A backwards
    // range is reversed once more: walking [a, b, c] from index 2 down gives [a, b, c] again.
    for (int64_t k = 0; k < range.count; ++k) {
        ValueArray_SetElement(&result, &a->values[range.At(k)], self, int32_t(range.count - 1 - k));
    }
}

void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    ValueArray* a = ReadWritableArray(argc, args, 0);
    if (!a) return;
    ArrayRange range;
    if (!ResolveArgs(a, argc, args, 1, "array_reverse_ext", &range)) return;
    const int64_t low = range.Low();
    // Swaps inwards from both ends. An odd count leaves the middle element where it is: 5 elements
    // take 2 swaps. As with the shuffle, only the lowest index and the count matter.
    for (int64_t j = 0; j < range.count / 2; ++j) std::swap(a->values[low + j], a->values[low + range.count - 1 - j]);
    result = RValue_MakeReal(double(range.count));
}

// ---- multi-array ------------------------------------------------------------

// Every argument from `from` on is an array with a record (non-arrays raise
// the argument error); false at the first that is not.
bool AllArrays(int argc, RValue* args, int from) {
    for (int i = from; i < argc; ++i) {
        if (!ReadArrayKind(argc, args, i)) return false;
    }
    return true;
}

void F_ArrayConcat(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Error_Raise("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    if (!NewResultArray(result) || !AllArrays(argc, args, 0)) return;
    // Summed in 64 bits so that many long arrays cannot wrap the total before it is compared with
    // the maximum. A total above the maximum returns the new array without any elements.
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) total += args[i].arr->length;
    if (total > VALUEARRAY_MAX_LENGTH) return;
    int64_t at = total;
    // Fills from the back, last argument first. For lengths 2 and 3, at starts at 5: the second
    // array takes slots 4 to 2 and the first takes 1 and 0.
    for (int i = argc - 1; i >= 0; --i) {
        const ValueArray* a = args[i].arr;
        for (int32_t j = a->length - 1; j >= 0; --j) {
            HeldValue element(ElementCopy(a, j));
            ValueArray_SetElement(&result, &element.v, self, int32_t(--at));
        }
    }
}

void F_ArrayUnion(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Error_Raise("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    if (!NewResultArray(result) || !AllArrays(argc, args, 0)) return;
    std::unordered_set<uint64_t> seen;
    HeldValues kept;
    // One set spans all arguments, so a value is kept where it first appears, reading the arrays
    // left to right. [1, 2] and [2, 3] give [1, 2, 3].
    for (int i = 0; i < argc; ++i) {
        const ValueArray* a = args[i].arr;
        for (int32_t j = 0; j < a->length; ++j) {
            if (seen.insert(RValue_Hash(&a->values[j])).second) kept.Add(&a->values[j]);
        }
    }
    for (int64_t j = int64_t(kept.items.size()) - 1; j >= 0; --j) {
        ValueArray_SetElement(&result, &kept.items[size_t(j)], self, int32_t(j));
    }
}

void F_ArrayIntersection(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Error_Raise("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    // The arguments after the first are checked before argument 0, which decides which one is
    // reported when several are wrong.
    if (!NewResultArray(result) || !AllArrays(argc, args, 1) || !AllArrays(1, args, 0)) return;
    // Maps a hash to the number of the last array in an unbroken run starting at argument 1 that
    // contains it.
    std::unordered_map<uint64_t, int32_t> counts;
    for (int k = 1; k < argc; ++k) {
        const ValueArray* a = args[k].arr;
        for (int32_t j = 0; j < a->length; ++j) {
            int32_t& c = counts[RValue_Hash(&a->values[j])];
            // The count moves to k only if the value was in every array before k, so repeats
            // within one array count once. With [2, 3] and [2, 2] as arguments 1 and 2, the value
            // 2 goes to 1 and then to 2, while 3 stays at 1. A value first met at k = 2 stays at
            // 0.
            if (k == 1 || c == k - 1) c = k;
        }
    }
    const ValueArray* first = args[0].arr;
    HeldValues kept;
    for (int32_t j = 0; j < first->length; ++j) {
        auto it = counts.find(RValue_Hash(&first->values[j]));
        // Only a count of argc - 1 means that all the other arrays hold the value. The result
        // follows the order of the first array.
        if (it == counts.end() || it->second != argc - 1) continue;
        kept.Add(&first->values[j]);
        // Marks the value as taken, since -1 can never equal argc - 1; a repeat in the first array
        // is then skipped.
        it->second = -1;
    }
    for (int64_t j = int64_t(kept.items.size()) - 1; j >= 0; --j) {
        ValueArray_SetElement(&result, &kept.items[size_t(j)], self, int32_t(j));
    }
}

}  // namespace

// The last number is the argument count. Builtins with optional or repeated arguments are added
// with -1 and examine argc themselves.
void ArraySort_RegisterBuiltins() {
    Function_Add("array_sort", F_ArraySort, 2);
    Function_Add("array_shuffle", F_ArrayShuffle, -1);
    Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1);
    Function_Add("array_create_ext", F_ArrayCreateExt, 2);
    Function_Add("array_find_index", F_ArrayFindIndex, -1);
    Function_Add("array_any", F_ArrayAny, -1);
    Function_Add("array_all", F_ArrayAll, -1);
    Function_Add("array_foreach", F_ArrayForEach, -1);
    Function_Add("array_reduce", F_ArrayReduce, -1);
    Function_Add("array_filter", F_ArrayFilter, -1);
    Function_Add("array_filter_ext", F_ArrayFilterExt, -1);
    Function_Add("array_map", F_ArrayMap, -1);
    Function_Add("array_map_ext", F_ArrayMapExt, -1);
    Function_Add("array_copy_while", F_ArrayCopyWhile, -1);
    Function_Add("array_unique", F_ArrayUnique, -1);
    Function_Add("array_unique_ext", F_ArrayUniqueExt, -1);
    Function_Add("array_reverse", F_ArrayReverse, -1);
    Function_Add("array_reverse_ext", F_ArrayReverseExt, -1);
    Function_Add("array_concat", F_ArrayConcat, -1);
    Function_Add("array_union", F_ArrayUnion, -1);
    Function_Add("array_intersection", F_ArrayIntersection, -1);
}

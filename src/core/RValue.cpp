/*
 * Manages the lifetime of script values: copying, moving, releasing and comparing them, and the
 * counted strings and arrays behind them. Strings live by their reference count, while arrays use
 * count and owner token to decide when a write needs a private copy, and their wrappers belong to
 * the collector. The counting copies meet in RValue_CopyRefPayload, which switches on the
 * destination's kind, so that kind must be set first. New references to objects and array wrappers
 * are reported for the object GC_TopOwner names, so code that fills a container opens a
 * GCOwnerScope around the copies.
 */
#include "core/RValue.h"

#include <cmath>
#include <cstring>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "platform/Lock.h"

// When false, copies of an array do not raise its count and ValueArray_PrepareWrite hands out the
// shared array itself.
bool g_ArrayCopyOnWrite = true;
// Compared with an array's ownerToken before a write; a token of 0 marks an array that has no
// owner yet.
int64_t g_CurrentArrayOwner = 0;
// Highest generation among traced payloads that RValue_Copy replaced by undefined. The code here
// only raises it.
int32_t g_ReleasedGenerationHint = -1;

namespace {

PlatformLock& StringLock() {
    // Built on first use, so the lock exists whenever the first release comes.
    static PlatformLock lock;
    return lock;
}

// Generation of the object behind a traced payload, or -1.
int32_t TracedGeneration(uint32_t kind, const RValue* v) {
    switch (kind) {
        // An array has no generation of its own; its wrapper's counts. The -1 for a missing object
        // can never raise the hint, which starts at -1.
        case VALUE_ARRAY:
            if (v->arr && v->arr->wrapper) return v->arr->wrapper->m_generation;
            return -1;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR:
            return v->obj ? v->obj->m_generation : -1;
        default:
            return -1;
    }
}

}  // namespace

// Never returns null: a value of another kind or a missing text gives "". The pointer belongs to
// the counted string and lasts only as long as that does.
const char* RValue_GetStringText(const RValue* v) {
    if (RValue_GetKind(v) == VALUE_STRING && v->str && v->str->text) return v->str->text;
    return "";
}

// Releases the payload but leaves the kind in place, so callers that keep the value must overwrite
// it afterwards.
void RValue_Free(RValue* v) {
    switch (RValue_GetKind(v)) {
        case VALUE_STRING:
            if (v->str) CountedString_Release(v->str);
            v->str = nullptr;
            break;
        // Only the count is given back, and the pointer stays in the value.
        case VALUE_ARRAY: ValueArray_ReleaseCount(v->arr); break;
        case VALUE_PTR:
            // A pointer without the owned flag is merely borrowed and is left alone.
            if ((v->flags & RVALUE_FLAG_OWNED_PTR) && v->owned) {
                delete v->owned;
                // The pointee is gone: a second release must not reach it.
                v->owned = nullptr;
            }
            break;
        default:
            break;
    }
}

// Does not release what dst held; callers have done that or know that there was nothing to
// release.
void RValue_CopyRefPayload(RValue* dst, const RValue* src) {
    switch (RValue_GetKind(dst)) {
        case VALUE_STRING:
            dst->str = src->str;
            if (dst->str) ++dst->str->refCount;
            break;
        case VALUE_ARRAY: {
            ValueArray* a = src->arr;
            dst->arr = a;
            if (!a) break;
            if (g_ArrayCopyOnWrite) {
                ++a->refCount;
                // The first counted copy stamps an array that has no owner with the current one,
                // which ValueArray_PrepareWrite later compares.
                if (a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
            }
            // Needed in both array modes, because the collector must learn of the new holder
            // whether or not copies are counted.
            GC_WriteBarrier(GC_TopOwner(), a->wrapper);
            break;
        }
        case VALUE_OBJECT:
            dst->obj = src->obj;
            if (dst->obj) GC_WriteBarrier(GC_TopOwner(), dst->obj);
            break;
        default:
            dst->bits = src->bits;
            break;
    }
}

void RValue_Copy(RValue* dst, const RValue* src) {
    // Copying a value onto itself must not release the payload it is about
    // to take again.
    if (dst == src) return;
    // The old kind is remembered because dst->kind is overwritten before the generation test below
    // needs it.
    const uint32_t oldKind = RValue_GetKind(dst);
    if (RValueKind_IsRefCounted(oldKind)) RValue_Free(dst);
    dst->kind = src->kind;
    dst->flags = src->flags;
    const uint32_t newKind = RValue_GetKind(src);
    if (RValueKind_IsRefCounted(newKind)) {
        RValue_CopyRefPayload(dst, src);
        return;
    }
    // dst's kind has changed by now, but its payload bits are still the old ones, so the
    // generation can be read from them. That is why the bits are written last.
    if (newKind == VALUE_UNDEFINED && RValueKind_IsTraced(oldKind)) {
        const int32_t gen = TracedGeneration(oldKind, dst);
        if (gen > g_ReleasedGenerationHint) g_ReleasedGenerationHint = gen;
    }
    dst->bits = src->bits;
}

// Unlike RValue_Copy this does not release dst's old payload, so it suits only a dst that owns
// nothing.
void RValue_Assign(RValue* dst, const RValue* src) {
    if (dst == src) return;
    dst->bits = 0;
    dst->flags = 0;
    dst->kind = VALUE_UNDEFINED;
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (RValueKind_IsRefCounted(RValue_GetKind(src)))
        RValue_CopyRefPayload(dst, src);
    else
        dst->bits = src->bits;
}

// The reference changes hands, so string and array counts stay as they are. dst's old payload is
// not released.
void RValue_MoveInto(RValue* dst, RValue* src) {
    if (dst == src) return;
    dst->bits = src->bits;
    dst->flags = src->flags;
    dst->kind = src->kind;
    switch (RValue_GetKind(src)) {
    case VALUE_ARRAY:
        if (ValueArray* a = src->arr) {
            // Same stamping of an array without an owner as in RValue_CopyRefPayload. The barrier
            // is still needed, as the holder may have changed.
            if (g_ArrayCopyOnWrite && a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
            GC_WriteBarrier(GC_TopOwner(), a->wrapper);
        }
        break;
    case VALUE_OBJECT:
        if (src->obj) GC_WriteBarrier(GC_TopOwner(), src->obj);
        break;
    default: break;
    }
    // Emptied so that a later release of src cannot give back the reference that dst now holds.
    src->bits = 0;
    src->flags = 0;
    src->kind = VALUE_UNDEFINED;
}

// ---- Comparison ------------------------------------------------------------

namespace {

int SignWithin(double d, double epsilon) {
    // The bound itself counts as equal. With epsilon 0.5, a difference of -0.5 gives 0 and one of
    // -0.75 gives -1.
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;  // NaN gives 1
}

// Compares instead of subtracting, so operands far apart cannot overflow; there is no epsilon for
// integers.
template <typename T>
int Order(T a, T b) {
    return a == b ? 0 : (a < b ? -1 : 1);
}

// Both kinds keep their number in the real field, which lets RValue_Compare subtract them
// directly.
bool IsRealOrBool(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
bool IsInt32OrRef(uint32_t k) { return k == VALUE_INT32 || k == VALUE_REF; }
// Kinds that take part in the undefined/unset/array rules.
bool IsPlainComparable(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
           k == VALUE_REF;
}

const char* StringOrEmpty(const RValue* v) { return (v->str && v->str->text) ? v->str->text : ""; }
bool HasText(const RValue* v) { return v->str && v->str->text; }

// String operand s against the numeric operand n; `stringFirst` keeps the
// operand order of the result.
int CompareStringWithNumber(const RValue* s, const RValue* n, double epsilon, bool stringFirst) {
    const uint32_t nk = RValue_GetKind(n);
    const char* text = StringOrEmpty(s);
    if (nk == VALUE_REAL) {
        double parsed = 0;
        // Text that does not parse gives 1 whichever operand came first; here 1 means different,
        // not greater.
        if (!g_CoreServices.stringToReal(text, &parsed)) return 1;
        return stringFirst ? SignWithin(parsed - n->real, epsilon) : SignWithin(n->real - parsed, epsilon);
    }
    if (nk == VALUE_BOOL) {
        bool failed = false;
        const bool flag = g_CoreServices.stringToBoolReport(text, false, &failed);
        if (failed) return 1;
        // A bool is stored as a real, so it is cut to an integer before it meets the parsed flag.
        const int32_t b = static_cast<int32_t>(Real_TruncToInt64(n->real));
        const int32_t f = flag ? 1 : 0;
        return stringFirst ? Order(f, b) : Order(b, f);
    }
    int64_t parsed = 0;
    if (!g_CoreServices.stringToInt64(text, &parsed)) return 1;
    if (nk == VALUE_INT64) return stringFirst ? Order(parsed, n->v64) : Order(n->v64, parsed);
    // Against an int32 or a ref only the low 32 bits of the parsed number take part.
    const int32_t p32 = static_cast<int32_t>(parsed);
    return stringFirst ? Order(p32, n->v32) : Order(n->v32, p32);
}

int CompareStrings(const RValue* a, const RValue* b) {
    if (HasText(a) && HasText(b)) {
        // Byte order, reduced to -1, 0 or 1 because strcmp promises only the sign.
        const int c = std::strcmp(a->str->text, b->str->text);
        return c == 0 ? 0 : (c < 0 ? -1 : 1);
    }
    // At least one text is missing: equal to a missing or empty text.
    const RValue* other = HasText(a) ? a : b;
    // A missing text equals an empty one. Against "a" it gives 1 in both operand orders, so this
    // result does not sort.
    return (!HasText(other) || other->str->text[0] == '\0') ? 0 : 1;
}

// Integer view of an int32, ref, int64 or bool operand.
int64_t AsInt64(const RValue* v) {
    switch (RValue_GetKind(v)) {
        case VALUE_INT64: return v->v64;
        case VALUE_BOOL: return Real_TruncToInt64(v->real);
        // An int32 and a ref are both read through the 32-bit field.
        default: return v->v32;
    }
}

}  // namespace

// Returns 0 for equal, -1 or 1 for an order, and -2 for some pairs without one, such as NaN or
// undefined against a number. For several mixed kinds 1 only means different. The tests run from
// special to general, so their order matters.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon) {
    const uint32_t ka = RValue_GetKind(a);
    const uint32_t kb = RValue_GetKind(b);

    if (IsRealOrBool(ka) && IsRealOrBool(kb)) {
        double d = a->real - b->real;
        // Two infinities of the same sign subtract to NaN but count as equal. Opposite ones give
        // an infinite difference and sort normally.
        if (std::isnan(d) && std::isinf(a->real) && std::isinf(b->real)) d = 0;
        if (std::isnan(d)) return -2;
        return SignWithin(d, epsilon);
    }
    if ((ka == VALUE_REAL && IsInt32OrRef(kb)) || (IsInt32OrRef(ka) && kb == VALUE_REAL)) {
        // Both sides are narrowed to float, which holds integers exactly only up to 2^24: the
        // int32 16777217 becomes 16777216 and equals the real 16777216.
        const float fa = ka == VALUE_REAL ? static_cast<float>(a->real) : static_cast<float>(a->v32);
        const float fb = kb == VALUE_REAL ? static_cast<float>(b->real) : static_cast<float>(b->v32);
        const float d = fa - fb;
        return SignWithin(static_cast<double>(d), epsilon);
    }
    if ((ka == VALUE_REAL && kb == VALUE_INT64) || (ka == VALUE_INT64 && kb == VALUE_REAL)) {
        // The int64 becomes a double, exact up to 2^53. A NaN real gives 1 here through
        // SignWithin, not the -2 of the first case.
        const double da = ka == VALUE_REAL ? a->real : static_cast<double>(a->v64);
        const double db = kb == VALUE_REAL ? b->real : static_cast<double>(b->v64);
        return SignWithin(da - db, epsilon);
    }
    if (ka == VALUE_STRING && kb == VALUE_STRING) return CompareStrings(a, b);
    if (ka == VALUE_STRING && (IsRealOrBool(kb) || IsInt32OrRef(kb) || kb == VALUE_INT64))
        return CompareStringWithNumber(a, b, epsilon, true);
    if (kb == VALUE_STRING && (IsRealOrBool(ka) || IsInt32OrRef(ka) || ka == VALUE_INT64))
        return CompareStringWithNumber(b, a, epsilon, false);
    // Must precede the integer rule, which would look at only 32 bits of each ref.
    if (ka == VALUE_REF && kb == VALUE_REF) return Order(a->v64, b->v64);
    {
        const bool intA = IsInt32OrRef(ka) || ka == VALUE_INT64 || ka == VALUE_BOOL;
        const bool intB = IsInt32OrRef(kb) || kb == VALUE_INT64 || kb == VALUE_BOOL;
        // Every integer pairing (bool counts as an integer against them);
        // bool with bool was handled above.
        if (intA && intB && !(ka == VALUE_BOOL && kb == VALUE_BOOL)) {
            // One int64 operand makes the comparison 64 bits wide; otherwise both sides are taken
            // as int32. Bool true against int32 2 is thus Order(1, 2) = -1.
            if (ka == VALUE_INT64 || kb == VALUE_INT64) return Order(AsInt64(a), AsInt64(b));
            return Order(static_cast<int32_t>(AsInt64(a)), static_cast<int32_t>(AsInt64(b)));
        }
    }
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
        if (a->ptr == b->ptr) return 0;
        // The lower address gives 1, the reverse of the numeric rule. The order says nothing about
        // contents.
        return reinterpret_cast<uintptr_t>(a->ptr) < reinterpret_cast<uintptr_t>(b->ptr) ? 1 : -1;
    }
    // Arrays are equal only when they are the same array; elements are not compared, and two null
    // arrays count as different.
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->arr && a->arr == b->arr) ? 0 : 1;
    // An array value without an array behind it equals undefined.
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->arr ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->arr ? 1 : 0;
    if ((ka == VALUE_ARRAY && IsPlainComparable(kb)) || (IsPlainComparable(ka) && kb == VALUE_ARRAY)) return 1;
    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if ((ka == VALUE_UNDEFINED && IsPlainComparable(kb)) || (IsPlainComparable(ka) && kb == VALUE_UNDEFINED))
        return -2;
    {
        const bool unsetA = ka == VALUE_UNSET, unsetB = kb == VALUE_UNSET;
        // The error is raised only if the other side is unset, an array or a plain comparable
        // kind. Unset against a string passes on to the last line.
        const bool sideA = unsetA || ka == VALUE_ARRAY || IsPlainComparable(ka);
        const bool sideB = unsetB || kb == VALUE_ARRAY || IsPlainComparable(kb);
        if ((unsetA || unsetB) && sideA && sideB) {
            Core_RaiseError("Cannot compare unset variables");
            return 0;
        }
    }
    // For the pairs left over only a real on the left gives -1. String against undefined gives 1
    // in both orders.
    return ka == VALUE_REAL ? -1 : 1;
}

// An object value with a null pointer is still called "struct", and kinds not listed, unset among
// them, are "unknown".
const char* RValue_KindName(const RValue* v) {
    switch (RValue_GetKind(v)) {
        case VALUE_REAL: return "number";
        case VALUE_STRING: return "string";
        case VALUE_ARRAY: return "array";
        case VALUE_PTR: return "ptr";
        case VALUE_VEC3: return "vec3";
        case VALUE_UNDEFINED: return "undefined";
        case VALUE_OBJECT:
            return (v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD) ? "method" : "struct";
        case VALUE_INT32: return "int32";
        case VALUE_VEC4: return "vec4";
        case VALUE_VEC44: return "vec44";
        case VALUE_INT64: return "int64";
        case VALUE_ACCESSOR: return "accessor";
        case VALUE_NULL: return "null";
        case VALUE_BOOL: return "bool";
        case VALUE_ITERATOR: return "iterator";
        case VALUE_REF: return "ref";
        default: return "unknown";
    }
}

// ---- Counted strings ---------------------------------------------------------

void CountedString_Release(CountedString* s) {
    // Decrement, test and freeing stay under one lock, so of two threads releasing the last two
    // references just one frees the string.
    PlatformLockGuard guard(StringLock());
    if (--s->refCount == 0) {
        // A negative length marks a static text from RValue_SetStaticString: only the record is
        // freed, not the text.
        if (s->length >= 0) MemoryManager_Free(s->text);
        s->text = nullptr;
        s->length = 0;
        MemoryManager_Free(s);
    }
}

// Null gives null. The copy belongs to the caller, who returns it through MemoryManager_Free.
char* String_Duplicate(const char* text) {
    if (!text) return nullptr;
    const uint64_t n = uint64_t(std::strlen(text)) + 1;
    auto* copy = static_cast<char*>(MemoryManager_Alloc(n, __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

namespace {

// A new counted string holding a copy of text; null after the failure
// report.
CountedString* NewCountedString(const char* text) {
    const uint64_t len = text ? uint64_t(std::strlen(text)) : 0;
    // The length field is an int32, so a longer text is reported and refused rather than cut.
    if (len > uint64_t(INT32_MAX)) {
        MemoryManager_ReportFailure(len + 1);
        return nullptr;
    }
    // Both blocks are taken before anything is reported, so that a report
    // that does not return leaves nothing half made.
    char* copy = nullptr;
    // A null text makes a record with null text and length 0, which compares like an empty string.
    if (text) {
        copy = static_cast<char*>(MemoryManager_AllocBlock(len + 1, __FILE__, __LINE__, false));
        if (!copy) {
            MemoryManager_ReportFailure(len + 1);
            return nullptr;
        }
        std::memcpy(copy, text, size_t(len) + 1);
    }
    auto* s = static_cast<CountedString*>(MemoryManager_AllocBlock(sizeof(CountedString), __FILE__, __LINE__, true));
    if (!s) {
        MemoryManager_Free(copy);
        MemoryManager_ReportFailure(sizeof(CountedString));
        return nullptr;
    }
    s->text = copy;
    s->refCount = 1;
    s->length = int32_t(len);
    return s;
}

}  // namespace

// Takes explicit lengths, so neither part needs a NUL at its end.
CountedString* CountedString_Concat(const char* a, size_t la, const char* b, size_t lb) {
    const uint64_t total = uint64_t(la) + uint64_t(lb);
    if (total > uint64_t(INT32_MAX)) {
        MemoryManager_ReportFailure(total + 1);
        return nullptr;
    }
    auto* text = static_cast<char*>(MemoryManager_AllocBlock(total + 1, __FILE__, __LINE__, false));
    if (!text) {
        MemoryManager_ReportFailure(total + 1);
        return nullptr;
    }
    // A part of length 0 is not copied, so its pointer may be null.
    if (la) std::memcpy(text, a, la);
    if (lb) std::memcpy(text + la, b, lb);
    text[total] = '\0';
    auto* s = static_cast<CountedString*>(MemoryManager_AllocBlock(sizeof(CountedString), __FILE__, __LINE__, true));
    if (!s) {
        MemoryManager_Free(text);
        MemoryManager_ReportFailure(sizeof(CountedString));
        return nullptr;
    }
    s->text = text;
    s->refCount = 1;
    // A text is NUL-terminated: one holding a NUL ends there.
    s->length = int32_t(std::strlen(text));
    return s;
}

// The old payload is released before the text is read, so text must not point into a string that v
// holds the last reference to. On failure v is a string value with a null record, and null is
// returned.
const char* RValue_SetString(RValue* v, const char* text) {
    if (RValueKind_IsRefCounted(RValue_GetKind(v))) RValue_Free(v);
    v->bits = 0;
    v->flags = 0;
    v->kind = VALUE_STRING;
    v->str = NewCountedString(text);
    return v->str ? v->str->text : nullptr;
}

// For a value that owns nothing: the old payload is not released and the flags stay as they were,
// so the caller has to set them.
const char* RValue_InitString(RValue* v, const char* text) {
    v->kind = VALUE_STRING;
    v->str = NewCountedString(text);
    return v->str ? v->str->text : nullptr;
}

RValue* RValue_InitCopy(RValue* dst, const RValue* src) {
    if (dst == src) return dst;
    dst->bits = 0;
    dst->flags = src->flags;
    // Set before the payload, because RValue_CopyRefPayload switches on dst's kind.
    dst->kind = src->kind;
    if (RValueKind_IsRefCounted(RValue_GetKind(src)))
        RValue_CopyRefPayload(dst, src);
    else
        dst->bits = src->bits;
    return dst;
}

// ---- Arrays ------------------------------------------------------------------

ValueArray* ValueArray_Create() {
    auto* a = static_cast<ValueArray*>(MemoryManager_Alloc(sizeof(ValueArray), __FILE__, __LINE__, true));
    if (!a) return nullptr;
    // Record and wrapper exist only as a pair: if the wrapper cannot be made, the record is freed
    // again. The count of 1 set below belongs to the caller.
    CArrayWrapper* w = CArrayWrapper::CreateFor(a);
    if (!w) {
        MemoryManager_Free(a);
        return nullptr;
    }
    a->wrapper = w;
    a->refCount = 1;
    a->ownerToken = 0;
    return a;
}

// Only grows, and leaves the length alone. Growing may move the elements, so pointers to them must
// be found again afterwards, as ValueArray::Push does.
bool ValueArray_Reserve(ValueArray* a, int64_t capacity) {
    if (capacity <= a->capacity) return true;
    if (capacity > VALUEARRAY_MAX_LENGTH) {
        MemoryManager_ReportFailure(uint64_t(capacity) * sizeof(RValue));
        return false;
    }
    void* values = MemoryManager_Realloc(a->values, uint64_t(capacity) * sizeof(RValue), __FILE__, __LINE__, true);
    if (!values) return false;
    a->values = static_cast<RValue*>(values);
    a->capacity = int32_t(capacity);
    return true;
}

bool ValueArray::Push(const RValue* v) {
    const int64_t newLength = int64_t(length) + 1;
    // The value may be one of this array's own elements: find it again after
    // the storage moves.
    const RValue* src = v;
    // Pushing element 0 of a full array of 4 keeps index 0, grows the storage to 5, and then reads
    // the value from the new values[0] instead of the old address.
    const bool own = values && v >= values && v < values + capacity;
    const int64_t ownIndex = own ? v - values : 0;
    if (capacity < newLength && !ValueArray_Reserve(this, newLength)) return false;
    if (own) src = values + ownIndex;
    RValue* slot = &values[length];
    length = int32_t(newLength);
    // The slot past the end is released and cleared first, since RValue_Copy treats its target as
    // a valid value.
    if (RValueKind_IsRefCounted(RValue_GetKind(slot))) RValue_Free(slot);
    slot->bits = 0;
    slot->flags = 0;
    slot->kind = VALUE_UNDEFINED;
    // The wrapper has to be the top owner during the copy, so that the barrier sees the array as
    // the holder.
    GCOwnerScope owner(wrapper);
    RValue_Copy(slot, src);
    return true;
}

bool ValueArray::Resize(int64_t n) {
    if (n < 0) n = 0;
    if (n > VALUEARRAY_MAX_LENGTH) return false;
    if (n > capacity && !ValueArray_Reserve(this, n)) return false;
    // Dropped elements are released and become undefined while the storage stays. Shrinking from 5
    // to 2 clears elements 2, 3 and 4, so a later growth does not bring the old values back.
    for (int64_t i = n; i < length; ++i) {
        RValue_Free(&values[i]);
        values[i] = RValue_MakeUndefined();
    }
    length = int32_t(n);
    return true;
}

namespace {

// Makes *result a new array of n elements filled by fill(i, element).
template <typename Fill>
bool CreateArray(RValue* result, int64_t n, Fill fill) {
    if (n < 0 || n > VALUEARRAY_MAX_LENGTH) {
        MemoryManager_ReportFailure(n < 0 ? 0 : uint64_t(n) * sizeof(RValue));
        return false;
    }
    ValueArray* a = ValueArray_Create();
    if (!a) return false;
    if (n > 0 && !ValueArray_Reserve(a, n)) {
        // Nothing references the new array yet: the collector reclaims the
        // wrapper with its record.
        return false;
    }
    a->length = int32_t(n);
    for (int64_t i = 0; i < n; ++i) fill(i, &a->values[i]);
    // The old result is released only once the new array is complete, so a failure leaves *result
    // as it was.
    if (RValueKind_IsRefCounted(RValue_GetKind(result))) RValue_Free(result);
    result->bits = 0;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    result->arr = a;
    return true;
}

}  // namespace

bool Array_CreateFromReals(RValue* result, int64_t n, const double* reals) {
    return CreateArray(result, n, [&](int64_t i, RValue* e) { *e = RValue_MakeReal(reals[i]); });
}

bool Array_CreateFromPairs(RValue* result, int64_t n, const RealTextPair* pairs) {
    return CreateArray(result, n, [&](int64_t i, RValue* e) {
        // Only a null text selects the real; an empty text still becomes a string.
        if (pairs[i].text)
            RValue_SetString(e, pairs[i].text);
        else
            *e = RValue_MakeReal(pairs[i].real);
    });
}

// Must be called before writing through a slot, and the write must go to the returned array, which
// may be a new one. Null means that the slot holds no array or that memory ran out, with the slot
// unchanged.
ValueArray* ValueArray_PrepareWrite(RValue* slot, CScriptObject* fallbackOwner) {
    if (RValue_GetKind(slot) != VALUE_ARRAY || !slot->arr) return nullptr;
    ValueArray* a = slot->arr;
    if (!g_ArrayCopyOnWrite) return a;
    // Copies only an array that is shared and belongs to another owner. With count 2, token 7 and
    // current owner 9, the slot gets a copy with count 1 and token 9, and the old array drops to
    // count 1.
    if (a->ownerToken != g_CurrentArrayOwner && a->refCount != 1) {
        ValueArray* copy = ValueArray_Create();
        if (!copy) return nullptr;
        if (a->length > 0 && !ValueArray_Reserve(copy, a->length)) return nullptr;
        copy->ownerToken = g_CurrentArrayOwner;
        copy->length = a->length;
        {
            // The scope ends before GC_TopOwner is asked below; otherwise the copy's own wrapper
            // would be taken for the container.
            GCOwnerScope owner(copy->wrapper);
            for (int32_t i = 0; i < a->length; ++i) RValue_Copy(&copy->values[i], &a->values[i]);
        }
        // The slot's reference leaves the old array; the copy already starts with a count of 1 for
        // it.
        --a->refCount;
        slot->arr = copy;
        CScriptObject* container = GC_TopOwner();
        GC_WriteBarrier(container ? container : fallbackOwner, copy->wrapper);
        a = copy;
    }
    if (a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
    return a;
}

ValueArray* ValueArray_CopyRange(ValueArray* source, int32_t start, int32_t n) {
    if (!source) return nullptr;
    // The range is clamped to the source: no element outside it is read.
    const int64_t first = start < 0 ? 0 : start > source->length ? source->length : start;
    const int64_t available = int64_t(source->length) - first;
    // For length 5, start 3 and n 10 there are 2 elements available, so 2 are copied. A negative n
    // gives an empty array, and a negative start is raised to 0 without shortening n.
    const int64_t count = n == 0x7FFFFFFF || n > available ? available : (n < 0 ? 0 : n);
    ValueArray* copy = ValueArray_Create();
    if (!copy) return nullptr;
    if (count > 0 && !ValueArray_Reserve(copy, count)) return nullptr;
    copy->ownerToken = g_CurrentArrayOwner;
    copy->length = int32_t(count);
    {
        GCOwnerScope owner(copy->wrapper);
        for (int64_t i = 0; i < count; ++i) RValue_Copy(&copy->values[i], &source->values[first + i]);
    }
    // The copy stands in for one reference to the source.
    if (g_ArrayCopyOnWrite && source->refCount > 0) --source->refCount;
    return copy;
}

void RValue_SetStaticString(RValue* v, const CountedString* header) {
    if (RValueKind_IsRefCounted(RValue_GetKind(v))) RValue_Free(v);
    v->bits = 0;
    v->flags = 0;
    v->kind = VALUE_STRING;
    // Each value gets its own record, because the count is changed by copies and releases, while
    // the text itself stays shared with the header.
    auto* record = static_cast<CountedString*>(MemoryManager_Alloc(sizeof(CountedString), __FILE__, __LINE__, false));
    if (!record) {
        // Without a record the value becomes undefined rather than a string with no record.
        v->kind = VALUE_UNDEFINED;
        return;
    }
    std::memcpy(record, header, sizeof(CountedString));
    // Static texts carry a negative length, so releasing the value never frees them.
    if (record->length > 0) record->length = -record->length;
    record->refCount = 1;
    v->str = record;
}

// ---- Small utilities -----------------------------------------------------------

float Float_Wrap(float x, float n) {
    // A range that is zero or negative returns x unchanged, so fmod is not called with a zero
    // divisor.
    if (n <= 0 || (0 <= x && x < n)) return x;
    // fmod keeps the sign of x, so n is added and the remainder taken again: -1 with n 4 gives -1,
    // then 3, then 3, and 9 gives 1, then 5, then 1.
    return std::fmod(std::fmod(x, n) + n, n);
}

// Frees the pointer storage only. Elements are freed through FreeElement when Resize drops them,
// so Resize(0) comes first where they must go too.
OwnedPtrArray::~OwnedPtrArray() { MemoryManager_Free(items); }

bool OwnedPtrArray::Resize(int64_t n) {
    // The upper bound keeps n * sizeof(void*) from wrapping to a small size.
    if (n < 0 || uint64_t(n) > UINT64_MAX / sizeof(void*)) return false;
    if (n == count) return true;
    if (n > count) {
        void* grown = MemoryManager_Realloc(items, uint64_t(n) * sizeof(void*), __FILE__, __LINE__, false);
        if (!grown) return false;
        items = static_cast<void**>(grown);
        // New entries start as null instead of whatever the grown storage held.
        for (int64_t i = count; i < n; ++i) items[i] = nullptr;
        count = n;
        return true;
    }
    // Dropped elements are freed before the storage shrinks, since their pointers are lost
    // afterwards.
    for (int64_t i = n; i < count; ++i) FreeElement(i);
    if (n == 0) {
        MemoryManager_Free(items);
        items = nullptr;
    } else {
        // A failed shrink keeps the larger storage; the count still drops.
        void* shrunk = MemoryManager_Realloc(items, uint64_t(n) * sizeof(void*), __FILE__, __LINE__, false);
        if (shrunk) items = static_cast<void**>(shrunk);
    }
    count = n;
    return true;
}

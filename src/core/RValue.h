// The script runtime's one value type, its reference-counted payloads and
// the copy, release and comparison rules that every container follows.
//
// The layout of RValue, CountedString and ValueArray is exchanged unchanged
// with native extension libraries: do not reorder or resize the fields.
#pragma once

#include <cstddef>
#include <cstdint>

class CScriptObject;
struct CountedString;
struct ValueArray;

// Low 24 bits of the kind word.
enum RValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t RVALUE_KIND_MASK = 0x00FFFFFFu;

// Kind sets, tested as bit (kind & 31) of the mask; unset (low bits 31) is
// in neither set.
constexpr uint32_t RVALUE_REFCOUNTED_KINDS = 0x46u;  // string, array, object
constexpr uint32_t RVALUE_TRACED_KINDS = 0x844u;     // array, object, accessor

constexpr bool RValueKind_IsRefCounted(uint32_t kind) {
    return ((RVALUE_REFCOUNTED_KINDS >> (kind & 31u)) & 1u) != 0;
}
constexpr bool RValueKind_IsTraced(uint32_t kind) {
    return ((RVALUE_TRACED_KINDS >> (kind & 31u)) & 1u) != 0;
}

// Attribute bits of the flags word.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 1u;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 2u;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 4u;
constexpr uint32_t RVALUE_FLAGS_DEFAULT = 7u;
// On a value of kind ptr: the value owns the pointee.
constexpr uint32_t RVALUE_FLAG_OWNED_PTR = 8u;

// Base of anything an owning ptr value may hold; released through its
// virtual destructor when the value is freed.
class COwnedValue {
public:
    virtual ~COwnedValue() = default;
};

struct RValue {
    union {
        double real;
        int32_t v32;
        int64_t v64;
        uint64_t bits;
        void* ptr;
        COwnedValue* owned;
        CountedString* str;
        ValueArray* arr;
        CScriptObject* obj;
    };
    uint32_t flags;
    uint32_t kind;  // whole kind word; mask with RVALUE_KIND_MASK to read the kind
};

static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");
static_assert(offsetof(RValue, real) == 0, "payload first");
static_assert(offsetof(RValue, flags) == 8, "flags at 8");
static_assert(offsetof(RValue, kind) == 12, "kind word at 12");

struct CountedString {
    char* text;        // NUL-terminated UTF-8
    int32_t refCount;  // 1 at creation
    int32_t length;    // byte length; negative: the text is not owned (static)
};

static_assert(sizeof(CountedString) == 16, "CountedString is 16 bytes");
static_assert(offsetof(CountedString, refCount) == 8, "count at 8");
static_assert(offsetof(CountedString, length) == 12, "length at 12");

// ValueArray flags.
constexpr uint32_t VALUEARRAY_IMMUTABLE = 1u;
constexpr uint32_t VALUEARRAY_GROW_GEOMETRIC = 2u;

// Largest element count an array may hold (element storage stays addressable
// by a signed 32-bit index).
constexpr int64_t VALUEARRAY_MAX_LENGTH = 0x7FFFFFFF;

struct ValueArray {
    CScriptObject* wrapper;  // array wrapper object (object kind 5)
    RValue* values;          // capacity elements allocated
    int64_t ownerToken;      // copy-on-write stamp, 0 = none yet
    int32_t refCount;        // kept only while copy-on-write tracking is on
    uint32_t flags;
    int32_t length;
    int32_t capacity;

    // Appends a copy of v. Returns false (array unchanged) when the array
    // cannot grow.
    bool Push(const RValue* v);
    // Sets the length to n (negative counts as 0): elements dropped by a
    // shrink are released and left undefined; growth beyond the capacity
    // reallocates to exactly n with the new part zeroed. False (array
    // unchanged) when n is above the limit or memory runs out.
    bool Resize(int64_t n);
};

static_assert(sizeof(ValueArray) == 40, "ValueArray is 40 bytes");
static_assert(offsetof(ValueArray, values) == 8, "values at 8");
static_assert(offsetof(ValueArray, ownerToken) == 16, "owner token at 16");
static_assert(offsetof(ValueArray, refCount) == 24, "count at 24");
static_assert(offsetof(ValueArray, flags) == 28, "flags at 28");
static_assert(offsetof(ValueArray, length) == 32, "length at 32");
static_assert(offsetof(ValueArray, capacity) == 36, "capacity at 36");

// Global state of the value rules.
extern bool g_ArrayCopyOnWrite;          // set at game load from the option word
extern int64_t g_CurrentArrayOwner;      // set by the interpreter on call entry/exit
extern int32_t g_ReleasedGenerationHint;  // highest generation dropped to undefined (-1: none)

// ---- Value operations ------------------------------------------------------

inline uint32_t RValue_GetKind(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

// Text of a string value with a payload, else "".
const char* RValue_GetStringText(const RValue* v);

// Releases the payload by kind; kind and flags stay as they were.
void RValue_Free(RValue* v);

// What releasing an array value does to the array (RValue_Free's array
// case, inline for the interpreter's stack): one count given back and the
// array stamped with the running code's owner when it has none yet.
inline void ValueArray_ReleaseCount(ValueArray* a) {
    if (!g_ArrayCopyOnWrite || !a) return;
    --a->refCount;
    if (a->ownerToken == 0) a->ownerToken = g_CurrentArrayOwner;
}

// dst's kind is already src's kind: copies the payload of a reference-counted
// kind and takes the reference (with the write barrier for arrays and objects).
void RValue_CopyRefPayload(RValue* dst, const RValue* src);

// Assignment: release the old payload, copy kind, flags and payload.
void RValue_Copy(RValue* dst, const RValue* src);

// As RValue_Copy, but dst is first made undefined with flags 0 (its old
// payload is not released: use it on slots that hold nothing yet) and the
// released-generation hint is left alone.
void RValue_Assign(RValue* dst, const RValue* src);

// Hands src's value over to dst, which holds nothing counted yet: dst ends
// as RValue_Assign(dst, src) followed by RValue_Free(src) would leave it (the
// write barrier against the top owner, an array stamped with the running
// code's owner when it has none), without the count going up and down; src
// is left undefined.
void RValue_MoveInto(RValue* dst, RValue* src);

// Three-way comparison: -1, 0, 1, or -2 when the values are not comparable.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon);

// Name of the value's kind as scripts see it ("number", "struct", ...).
const char* RValue_KindName(const RValue* v);

// Simple constructors of non-counted kinds (no release of an old payload:
// the destination is taken as uninitialised).
inline RValue RValue_MakeReal(double d) { RValue v; v.real = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
inline RValue RValue_MakeBool(bool b) { RValue v; v.real = b ? 1.0 : 0.0; v.flags = 0; v.kind = VALUE_BOOL; return v; }
inline RValue RValue_MakeInt32(int32_t i) { RValue v; v.bits = 0; v.v32 = i; v.flags = 0; v.kind = VALUE_INT32; return v; }
inline RValue RValue_MakeInt64(int64_t i) { RValue v; v.v64 = i; v.flags = 0; v.kind = VALUE_INT64; return v; }
inline RValue RValue_MakeUndefined() { RValue v; v.bits = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; return v; }
inline RValue RValue_MakeUnset() { RValue v; v.bits = 0; v.flags = 0; v.kind = VALUE_UNSET; return v; }
inline RValue RValue_MakeRef(uint32_t tag, int32_t index) {
    RValue v; v.bits = (uint64_t(tag) << 32) | uint32_t(index); v.flags = 0; v.kind = VALUE_REF; return v;
}

// ---- Counted strings -------------------------------------------------------

// Drops one reference; frees text (unless not owned) and record at zero.
void CountedString_Release(CountedString* s);
// A new counted string (count 1) holding a's la bytes followed by b's lb
// bytes, made with one copy; null after the failure report.
CountedString* CountedString_Concat(const char* a, size_t la, const char* b, size_t lb);
inline const char* CountedString_GetText(const CountedString* s) { return s->text; }

// ---- String value constructors --------------------------------------------

// Engine copy of a text (null for null).
char* String_Duplicate(const char* text);
// Releases v's old payload, makes it a string holding a private copy of text;
// returns the copied text.
const char* RValue_SetString(RValue* v, const char* text);
// As RValue_SetString on an uninitialised value (flags word not written).
const char* RValue_InitString(RValue* v, const char* text);
// Initialising copy: dst is taken as uninitialised.
RValue* RValue_InitCopy(RValue* dst, const RValue* src);

// A value released when the scope ends, also when a script error or throw
// passes through (the arguments a builtin hands to a script callback).
struct HeldValue {
    RValue v = RValue_MakeUndefined();
    HeldValue() = default;
    explicit HeldValue(const RValue& init) : v(init) {}
    ~HeldValue() { RValue_Free(&v); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};

// ---- Arrays ----------------------------------------------------------------

// A new empty array (record and wrapper object) with reference count 1 and
// owner token 0; null when allocation fails.
ValueArray* ValueArray_Create();

// Makes *result a new array of n reals. Returns false (result unchanged)
// when n is negative or too large or memory runs out.
bool Array_CreateFromReals(RValue* result, int64_t n, const double* reals);

struct RealTextPair {
    double real;
    const char* text;  // non-null: the element is this text; null: the real
};
bool Array_CreateFromPairs(RValue* result, int64_t n, const RealTextPair* pairs);

// Resizes the element storage to hold at least `capacity` elements (new part
// zeroed). Refuses (array unchanged, false) a capacity above the limit.
bool ValueArray_Reserve(ValueArray* a, int64_t capacity);

// Copy-on-write step for a write into the array held in *slot: gives the
// slot a private copy when the array belongs to another owner and is shared,
// then stamps an unowned array with the current owner. Returns the array to
// write into (null when *slot holds no array or the copy could not be made).
// The new copy passes the write barrier against the top of the owner stack,
// or fallbackOwner (the global struct) when the stack is empty.
ValueArray* ValueArray_PrepareWrite(RValue* slot, CScriptObject* fallbackOwner);
// A new array of copies of n elements of the source from start (n =
// 0x7FFFFFFF: to the end), clamped to the source; owned by the current
// owner; with copy-on-write tracking it replaces one reference to the source.
ValueArray* ValueArray_CopyRange(ValueArray* source, int32_t start, int32_t n);
// Makes v a string value over a static counted-string header (a bitwise
// copy of it in a record of its own): releasing v never frees the text.
void RValue_SetStaticString(RValue* v, const CountedString* header);

// ---- Small utilities -------------------------------------------------------

// x wrapped into [0, n); x unchanged when n <= 0.
float Float_Wrap(float x, float n);

// An array of owned pointers whose elements are freed by the subclass. The
// base destructor frees the pointer storage only: a subclass that owns its
// elements calls Resize(0) in its own destructor.
class OwnedPtrArray {
public:
    virtual ~OwnedPtrArray();
    virtual void FreeElement(int64_t index) = 0;

    // Frees elements beyond n, reallocates to n pointers (new ones null).
    // Returns false (array unchanged) for a negative or too large n.
    bool Resize(int64_t n);

    int64_t count = 0;
    void** items = nullptr;
};

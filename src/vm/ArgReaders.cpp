/*
 * Turns tagged script values into native C++ types, under two sets of rules. The argument readers
 * take an argument array and a zero-based index, lean on shared switches over the value kind, and
 * raise an error naming the current function when the kind does not fit. The RValue_To conversions
 * take a single value, accept some kinds that the readers refuse, and report errors without an
 * argument position. Text and method values built along the way are placed in the frame arena, so
 * callers receive pointers they do not own. The last part derives 64-bit and 32-bit hashes from
 * the same values.
 */
#include "vm/ArgReaders.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/Hash.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "core/ValueConvert.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"

namespace {

// Keeps the low 32 bits and reads them as signed, so 4294967301 becomes 5 and 0xFFFFFFFF becomes
// -1. Going through unsigned types makes the wrap explicit instead of clamping.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The null test on obj comes before the kind test because an object value may carry no object;
// such a value counts as not an instance.
bool IsInstance(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_INSTANCE;
}

int32_t InstanceIdOf(const RValue* v) { return g_VMInstanceHooks.instanceId(v->obj); }

bool StartsWithDigit(const char* text) { return text && text[0] >= '0' && text[0] <= '9'; }

// A string that has no text.
bool NoText(const RValue* v) { return !v->str || !v->str->text; }

// String argument to number, for the texts that the readers accept (a digit
// first, or "-" and a digit): the object model's text-to-number conversion,
// read again as a double (large hexadecimal texts come back as int64).
double ArgStringToNumber(const char* text) {
    const RValue n = Text_ToNumber(text, false);
    return RValue_GetKind(&n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.real;
}

// Takes the zero-based index and prints it one-based, so index 0 is reported as "argument 1".
// Callers still return a fallback value after it.
void TypeError(int index, const RValue* v, const char* expecting) {
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Function_CurrentName(), index + 1,
                RValue_KindName(v), expecting);
}

// Shared body of the number readers. Returns false when the kind is not
// accepted. `minusString` also accepts "-digit" texts, `instances` instance
// objects.
bool ReadNumber(const RValue* v, bool minusString, bool instances, double* out) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // A bool keeps its payload in the real field, so both kinds are read the same way.
    case VALUE_BOOL: *out = v->real; return true;
    case VALUE_STRING: {
        if (NoText(v)) return false;
        const char* t = v->str->text;
        // The character after the minus is looked at only once t[0] is known to be '-', so t + 1
        // is at worst the terminator. "-5" passes only with minusString, while "-x" and ".5" are
        // always refused.
        if (StartsWithDigit(t) || (minusString && t[0] == '-' && StartsWithDigit(t + 1))) {
            *out = ArgStringToNumber(t);
            return true;
        }
        return false;
    }
    case VALUE_INT32:
    // Only the low half of v64 counts for these kinds; the upper half is dropped before the sign
    // is applied.
    case VALUE_REF: *out = static_cast<double>(Low32(v->v64)); return true;
    // A double holds whole numbers exactly only up to 2^53, so larger int64 values may be rounded
    // here.
    case VALUE_INT64: *out = static_cast<double>(v->v64); return true;
    case VALUE_OBJECT:
        if (instances && IsInstance(v)) {
            *out = static_cast<double>(InstanceIdOf(v));
            return true;
        }
        return false;
    default: return false;
    }
}

// Shared body of the integer readers (64-bit result).
bool ReadInteger(const RValue* v, int64_t* out) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *out = Real_TruncToInt64(v->real); return true;
    case VALUE_STRING: {
        if (NoText(v)) return false;
        // There is no minus variant here: a text such as "-5" is refused by every reader built on
        // this function. Accepted texts pass through a double, so whole numbers above 2^53 can
        // lose their last digits.
        if (!StartsWithDigit(v->str->text)) return false;
        *out = Real_TruncToInt64(ArgStringToNumber(v->str->text));
        return true;
    }
    case VALUE_OBJECT:
        if (!IsInstance(v)) return false;
        *out = InstanceIdOf(v);
        return true;
    case VALUE_INT32:
    case VALUE_REF: *out = Low32(v->v64); return true;
    case VALUE_INT64: *out = v->v64; return true;
    default: return false;
    }
}

// Raises no error itself, so callers can choose their own message or stay silent. Values wider
// than 32 bits wrap: 4294967296 gives 0 with ok set, which is why ok and not the result must be
// tested for failure.
int32_t ReadInt32Quiet(const RValue* v, bool* ok) {
    int64_t i = 0;
    *ok = ReadInteger(v, &i);
    return *ok ? Low32(i) : 0;
}

// Copies the text together with its terminator into frame arena memory, so it outlives the
// std::string it came from. A failed allocation yields a literal empty string, so the result is
// never null and must not be freed or written to.
const char* ArenaCopy(const std::string& text) {
    void* block = FrameArena_Alloc(text.size() + 1);
    if (!block) return "";
    std::memcpy(block, text.c_str(), text.size() + 1);
    return static_cast<const char*>(block);
}

}  // namespace

// ---- argument readers -------------------------------------------------------------

double ZBGetReal(const RValue* args, int index) {
    double d = 0;
    // The strictest of the number readers: both flags are off, so "-5" and instance objects raise
    // the type error.
    if (ReadNumber(&args[index], false, false, &d)) return d;
    TypeError(index, &args[index], "Number (ZBGR)");
    return 0.0;
}

float ZBGetFloat(const RValue* args, int index) {
    double d = 0;
    // Unlike ZBGetReal, this also takes "-5" as a text and an instance object, which reads as its
    // instance id.
    if (ReadNumber(&args[index], true, true, &d)) return static_cast<float>(d);
    TypeError(index, &args[index], "Number (ZBGF)");
    return 0.0f;
}

int32_t ZBGetInt32(const RValue* args, int index) {
    bool ok = false;
    int32_t i = ReadInt32Quiet(&args[index], &ok);
    if (ok) return i;
    TypeError(index, &args[index], "Number (ZBGI32)");
    return 0;
}

uint32_t ZBGetUint32(const RValue* args, int index) {
    const RValue* v = &args[index];
    const uint32_t kind = RValue_GetKind(v);
    // Negative reals and bools use the 32-bit conversion and are then reinterpreted as unsigned.
    // Everything else, NaN included since it fails the comparison, takes the 64-bit path below and
    // keeps its low 32 bits, so 4294967295.0 survives intact.
    if ((kind == VALUE_REAL || kind == VALUE_BOOL) && v->real < 0) {
        return static_cast<uint32_t>(Real_TruncToInt32Processor(v->real));
    }
    int64_t i = 0;
    if (ReadInteger(v, &i)) return static_cast<uint32_t>(static_cast<uint64_t>(i));
    TypeError(index, v, "Number (ZBGU32)");
    return 0;
}

int64_t ZBGetInt64(const RValue* args, int index) {
    int64_t i = 0;
    if (ReadInteger(&args[index], &i)) return i;
    TypeError(index, &args[index], "Number");
    return 0;
}

// Accepts fewer kinds than the integer readers: bools, strings and instances raise the error.
// Failure gives -1 rather than 0, and a 32-bit value is sign-extended to pointer width.
intptr_t ZBGetPtrOrInt(const RValue* args, int index) {
    const RValue* v = &args[index];
    switch (RValue_GetKind(v)) {
    case VALUE_REAL: return static_cast<intptr_t>(Real_TruncToInt64(v->real));
    case VALUE_PTR:
    case VALUE_INT64: return static_cast<intptr_t>(v->v64);
    case VALUE_INT32:
    case VALUE_REF: return Low32(v->v64);
    default:
        TypeError(index, v, "Number or Pointer");
        return -1;
    }
}

void* ZBGetPointer(const RValue* args, int index) {
    const RValue* v = &args[index];
    // A null pointer value is a valid argument and passes through without an error, so a null
    // result alone does not mean failure.
    if (RValue_GetKind(v) == VALUE_PTR) return v->ptr;
    TypeError(index, v, "Pointer");
    return nullptr;
}

bool ZBGetBool(const RValue* args, int index) {
    const RValue* v = &args[index];
    switch (RValue_GetKind(v)) {
    // Reals need to exceed 0.5, so 0.5, -1 and NaN are all false, while a bool only has to differ
    // from zero.
    case VALUE_REAL: return v->real > 0.5;
    case VALUE_BOOL: return v->real != 0.0;  // NaN counts as true
    case VALUE_INT32:
    // Integers count as true only when positive, so -1 is false.
    case VALUE_REF: return Low32(v->v64) > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    default:
        TypeError(index, v, "Boolean (ZBGB)");
        return false;
    }
}

const char* ZBGetString(const RValue* args, int index) {
    const RValue* v = &args[index];
    switch (RValue_GetKind(v)) {
    // A string value hands out its own text without going through the arena; the other accepted
    // kinds are formatted first.
    case VALUE_STRING: return RValue_GetStringText(v);
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        std::string text;
        RValue_FormatText(text, v);
        // The local std::string dies on return, so its text has to be moved into the arena before
        // a pointer to it can leave.
        return ArenaCopy(text);
    }
    default:
        TypeError(index, v, "String (ZBGS)");
        return "";
    }
}

// Returns the array held by the argument itself, not a copy, so writes through the pointer reach
// the script's array. Callers that modify it pass refuseImmutable to have flagged arrays rejected.
// These messages print the index zero-based, unlike those of TypeError.
ValueArray* ZBGetArray(const RValue* args, int index, bool refuseImmutable) {
    const RValue* v = &args[index];
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) {
        Error_Raise("%s :: argument %d is not an array", Function_CurrentName(), index);
        return nullptr;
    }
    if (refuseImmutable && (v->arr->flags & VALUEARRAY_IMMUTABLE)) {
        Error_Raise("%s :: argument %d cannot be an immutable array", Function_CurrentName(), index);
        return nullptr;
    }
    return v->arr;
}

CScriptObject* ZBGetStruct(const RValue* args, int index) {
    const RValue* v = &args[index];
    if (RValue_GetKind(v) == VALUE_OBJECT && v->obj) {
        // Every object kind except an instance is accepted as a struct, so method objects pass
        // too.
        if (v->obj->m_objectKind != OBJECT_KIND_INSTANCE) return v->obj;
        Error_Raise("%s argument %d cannot be an instance", Function_CurrentName(), index + 1);
        return nullptr;
    }
    Error_Raise("%s argument %d incorrect type (%s) needs to be a struct", Function_CurrentName(), index + 1,
                RValue_KindName(v));
    return nullptr;
}

// Resolves an argument to an index of the expected reference type. A tagged reference must match
// expectedTag, whereas a plain number or digit text carries no tag and is taken as the index
// directly, so both a matching reference to 3 and the number 3 give 3. Failure gives -1, and quiet
// suppresses the error but not that result.
int32_t ZBGetRef(const RValue* args, int index, uint32_t expectedTag, bool quiet) {
    const RValue* v = &args[index];
    const uint32_t kind = RValue_GetKind(v);
    if (kind == VALUE_REF) {
        if (Ref_Tag(v) == expectedTag) return Ref_Index(v);
        if (!quiet) {
            Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Function_CurrentName(), index + 1,
                        RefType_GetName(Ref_Tag(v)), RefType_GetName(expectedTag));
        }
        return -1;
    }
    // Refused before the integer read below, because ReadInteger would otherwise accept an
    // instance object and its id would pass for an index.
    if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) {
        if (!quiet) {
            Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Function_CurrentName(), index + 1,
                        RValue_KindName(v), RefType_GetName(expectedTag));
        }
        return -1;
    }
    bool ok = false;
    const int32_t raw = ReadInt32Quiet(v, &ok);
    if (ok) return raw;
    if (!quiet) TypeError(index, v, "Number (ZBGI32)");
    return -1;
}

int32_t ZBGetRefInRange(const RValue* args, int index, uint32_t expectedTag, int32_t count, void* const* slotTable,
                        bool skipCheck, bool quiet) {
    const int32_t ref = ZBGetRef(args, index, expectedTag, quiet);
    // With skipCheck the result is handed over as it is, including the -1 of a failed read.
    if (skipCheck) return ref;
    // The bounds tests must come first, since they protect the slotTable access. With a count of
    // 10, indices 0 to 9 pass, provided their slot is not null when a table is given. The quiet
    // flag covers only the read above: a -1 from there still fails here and raises this error.
    if (ref < 0 || ref >= count || (slotTable && !slotTable[ref])) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(),
                    index + 1, RefType_GetName(expectedTag), ref, count);
        return -1;
    }
    return ref;
}

// Extracts a function index without checking that such a function exists; pair it with
// FunctionIndex_Valid. Strings, objects and undefined give false.
bool RValue_FunctionIndexOf(const RValue* v, int64_t* functionIndex) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *functionIndex = Real_TruncToInt64(v->real); return true;
    case VALUE_INT32: *functionIndex = Low32(v->v64); return true;
    case VALUE_INT64: *functionIndex = v->v64; return true;
    case VALUE_REF:
        *functionIndex = int64_t{Ref_Index(v)} + FUNCTION_INDEX_SCRIPT_BASE;
        // Script references are shifted into the script range, so script 2 becomes
        // FUNCTION_INDEX_SCRIPT_BASE + 2. The output is written even when the tag is a different
        // one, so it may be used only if the result is true.
        return Ref_Tag(v) == REFTAG_SCRIPT;
    default: return false;
    }
}

bool FunctionIndex_Valid(int64_t functionIndex) {
    // The range test has to precede the narrowing cast; otherwise 4294967301 would shrink to 5 and
    // be looked up as function 5.
    if (functionIndex < 0 || functionIndex > INT32_MAX) return false;
    const int32_t fi = static_cast<int32_t>(functionIndex);
    // Built-in indices are valid when the function table has an entry for them; the rest are
    // decided by the extension hook.
    return FunctionIndex_IsBuiltin(fi) ? Function_GetEntry(fi) != nullptr : g_VMExtensionHooks.functionIndexExists(fi);
}

// Answers without raising an error or building a method value. Objects are judged by their kind
// alone, and other values by their function index, whose low 32 bits are what gets tested.
bool RValue_IsCallable(const RValue* v) {
    if (RValue_GetKind(v) == VALUE_OBJECT) return v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
    int64_t functionIndex = -1;
    return RValue_FunctionIndexOf(v, &functionIndex) &&
           FunctionIndex_Valid(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(functionIndex))));
}

// Gives back a method value for the argument. An existing method is returned as a pointer into
// args, with constness cast away, so changing it changes the argument. A function index is wrapped
// in a new method value that lives in the frame arena.
RValue* ZBGetCallable(const RValue* args, int index, CInstance* self, CInstance* other) {
    const RValue* v = &args[index];
    const uint32_t kind = RValue_GetKind(v);
    if (kind == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD) {
        return const_cast<RValue*>(v);
    }
    int64_t functionIndex = -1;
    if (RValue_FunctionIndexOf(v, &functionIndex) && FunctionIndex_Valid(functionIndex)) {
        void* block = FrameArena_Alloc(sizeof(RValue));
        // This null comes back without an error raised, unlike the one at the end, so callers must
        // test the result.
        if (!block) return nullptr;
        // Arena memory is raw, so an undefined value is constructed in place first;
        // Method_FromArguments then receives a properly initialised result to fill.
        RValue* result = new (block) RValue(RValue_MakeUndefined());
        // The index was checked to fit in 32 bits, so the double represents it exactly.
        RValue methodArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(static_cast<double>(functionIndex))};
        Method_FromArguments(*result, self, other, 2, methodArgs);
        return result;
    }
    Error_Raise("%s :: argument %d is neither a method or a function", Function_CurrentName(), index);
    return nullptr;
}

// ---- conversions for native callers ---------------------------------------------

double RValue_ToReal(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->real;
    case VALUE_STRING: {
        if (NoText(v)) return 0;
        double d = 0;
        if (!String_ToReal(v->str->text, &d)) Error_Raise("unable to convert string \"%s\" to number", v->str->text);
        return d;
    }
    case VALUE_OBJECT:
        if (IsInstance(v)) return InstanceIdOf(v);
        // Objects other than instances leave the switch and reach the shared type error below.
        break;
    case VALUE_INT32:
    case VALUE_REF: return Low32(v->v64);
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_UNSET: Error_Raise("REAL argument is unset"); return 0;
    default: break;
    }
    Error_Raise("REAL argument incorrect type %s", RValue_KindName(v));
    return 0;
}

// Also accepts raw pointers, which ReadInteger refuses, and asks for an int64 from text directly
// instead of passing through a double.
int64_t RValue_ToInt64(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_TruncToInt64(v->real);
    case VALUE_STRING: {
        if (NoText(v)) return 0;
        int64_t i = 0;
        if (!String_ToInt64(v->str->text, &i)) Error_Raise("unable to convert string \"%s\" to int64", v->str->text);
        return i;
    }
    case VALUE_PTR:
    case VALUE_INT64: return v->v64;
    case VALUE_OBJECT:
        if (IsInstance(v)) return InstanceIdOf(v);
        Error_Raise("I64 argument incorrect type %d", int(VALUE_OBJECT));
        return 0;
    case VALUE_INT32:
    case VALUE_REF: return Low32(v->v64);
    case VALUE_ARRAY: Error_Raise("INT64 argument is array"); return 0;
    case VALUE_UNDEFINED: Error_Raise("I64 argument is undefined"); return 0;
    case VALUE_UNSET: Error_Raise("I64 argument is unset"); return 0;
    default: Error_Raise("I64 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
    }
}

int32_t RValue_ToInt32(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // Reals convert straight to 32 bits here, while ReadInt32Quiet truncates to 64 bits and keeps
    // the low half, so the two need not agree on values outside the int32 range.
    case VALUE_BOOL: return Real_TruncToInt32Processor(v->real);
    case VALUE_STRING: {
        if (NoText(v)) return 0;
        int32_t i = 0;
        if (!String_ToInt32(v->str->text, &i)) Error_Raise("unable to convert string \"%s\" to integer", v->str->text);
        return i;
    }
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_INT64:
    // Wider values wrap instead of raising an error: an int64 of 4294967301 gives 5, and a pointer
    // keeps only its low half.
    case VALUE_REF: return Low32(v->v64);
    case VALUE_OBJECT:
        if (IsInstance(v)) return InstanceIdOf(v);
        Error_Raise("I32 argument incorrect type %d", int(VALUE_OBJECT));
        return 0;
    case VALUE_ARRAY: Error_Raise("I32 argument is array"); return 0;
    case VALUE_UNDEFINED: Error_Raise("I32 argument is undefined"); return 0;
    case VALUE_UNSET: Error_Raise("I32 argument is unset"); return 0;
    default: Error_Raise("I32 argument incorrect type %d", int(RValue_GetKind(v))); return 0;
    }
}

bool RValue_ToBool(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // Bools share the 0.5 threshold of reals here, so a bool holding NaN is false, although
    // ZBGetBool treats it as true.
    case VALUE_BOOL: return v->real > 0.5;
    case VALUE_STRING: {
        if (NoText(v)) return false;
        bool b = false;
        if (!String_ToBool(v->str->text, &b)) Error_Raise("unable to convert string \"%s\" to bool", v->str->text);
        return b;
    }
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_INT32:
    case VALUE_REF: return Low32(v->v64) > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNDEFINED: return false;
    case VALUE_ARRAY: Error_Raise("bool argument is array"); return false;
    case VALUE_UNSET: Error_Raise("bool argument is unset"); return false;
    default: Error_Raise("bool argument incorrect type %d", int(RValue_GetKind(v))); return false;
    }
}

intptr_t RValue_ToPtr(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<intptr_t>(Real_TruncToInt64(v->real));
    case VALUE_STRING:
        if (NoText(v)) return 0;
        // Text is read as hexadecimal with or without a 0x prefix, so "10" gives 16. Parsing stops
        // at the first character that does not fit, and text without leading hex digits gives 0
        // with no error.
        return static_cast<intptr_t>(std::strtoull(v->str->text, nullptr, 16));
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
    // Arrays and objects yield their raw payload, the address they hold, with no ownership
    // attached.
    case VALUE_INT64: return static_cast<intptr_t>(v->v64);
    case VALUE_INT32:
    case VALUE_REF: return Low32(v->v64);
    case VALUE_UNDEFINED: Error_Raise("PTR argument is undefined"); return 0;
    case VALUE_UNSET: Error_Raise("PTR argument is unset"); return 0;
    default: Error_Raise("PTR argument incorrect type %d", int(RValue_GetKind(v))); return 0;
    }
}

// ---- hashes ---------------------------------------------------------------------------

namespace {
// A missing string object and a string object without text get different results, 0 and the CRC
// seed. The length comes from strlen, so bytes after an embedded terminator do not affect the
// hash.
uint32_t StringHash(const RValue* v) {
    if (!v->str) return 0;
    if (!v->str->text) return 0xFFFFFFFFu;
    return Crc32_Update(0xFFFFFFFFu, v->str->text, std::strlen(v->str->text));
}
}  // namespace

// Hashes most kinds by their raw payload, so a real 1.0 and an int64 1 differ. Undefined shares
// the hash 1 with the integer 1, which means equal hashes do not prove equal values.
uint64_t RValue_Hash(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_STRING: return StringHash(v);
    case VALUE_UNDEFINED: return 1;
    // Sign-extending the low half keeps whatever sits in the upper half of the payload out of the
    // hash, so equal int32 values hash equally.
    case VALUE_INT32: return static_cast<uint64_t>(static_cast<int64_t>(Low32(v->v64)));
    case VALUE_UNSET: Error_Raise("HASH argument is unset"); return v->bits;
    default: return v->bits;
    }
}

uint32_t RValue_Hash32(const RValue* v) {
    switch (RValue_GetKind(v)) {
    // Reals are truncated first, unlike in RValue_Hash, so 1.0 matches the integer 1, and 1.2 and
    // 1.9 collide.
    case VALUE_REAL: return static_cast<uint32_t>(Low32(Real_TruncToInt64(v->real)));
    case VALUE_STRING: return StringHash(v);
    case VALUE_ARRAY:
        // Hashes the address of the element storage, not the elements: two arrays with the same
        // contents normally differ, and the hash changes if the storage moves.
        return v->arr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->arr->values)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: Error_Raise("HASH argument is unset"); return static_cast<uint32_t>(v->bits);
    default: return static_cast<uint32_t>(v->bits);
    }
}

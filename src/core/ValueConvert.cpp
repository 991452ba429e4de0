/*
 * Converts script values to numbers, texts and primitives. Value_StringToNumber and Value_ToString
 * answer simple kinds directly and send objects through F_JS_ToPrimitive, where
 * Object_DefaultValue calls the object's valueOf or toString method; the primitive that comes back
 * is then converted in turn. Return codes travel up the same path, and a pending exception has to
 * be passed on unchanged. Text is read by code point with a category table for white space, and
 * numbers are written from a digit string plus a decimal position.
 */
#include "core/ValueConvert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/CoreServices.h"
#include "core/MethodCall.h"
#include "core/NumberDigits.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/GCBarrier.h"
#include "core/ScriptObject.h"

namespace {

#include "core/CharCategories.inc"

// Record i starts with i, so a record number from the block table leads straight to its entry;
// Char_GetCategoryRecord hands out pointers into this array.
const CharRecord kCharRecords[30] = {{0},  {1},  {2},  {3},  {4},  {5},  {6},  {7},  {8},  {9},
                                     {10}, {11}, {12}, {13}, {14}, {15}, {16}, {17}, {18}, {19},
                                     {20}, {21}, {22}, {23}, {24}, {25}, {26}, {27}, {28}, {29}};

// Stores the pattern as bits, so a particular NaN keeps its exact payload.
RValue RealBits(uint64_t bits) {
    RValue v;
    v.bits = bits;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

bool IsPrimitiveKind(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// Moves a whole code point at a time, so a no-break space (bytes C2 A0) is skipped as one; p
// advances only after the character proved to be white space.
const char* SkipWhiteSpace(const char* p) {
    for (;;) {
        const char* q = p;
        if (!*q) return q;
        const uint32_t c = Utf8_Next(&q);
        if (!Char_IsWhiteSpace(c)) return p;
        p = q;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number a numeric kind stands for, as the conversions read it.
bool NumericPayload(const RValue* v, double* out) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *out = v->real; return true;
    case VALUE_INT32:
    // The low 32 bits are read as signed: 0xFFFFFFFF gives -1.
    case VALUE_REF: *out = double(int32_t(uint32_t(v->bits))); return true;
    case VALUE_INT64: *out = double(v->v64); return true;
    default: return false;
    }
}

void SetText(RValue* out, const char* text) {
    out->flags = 0;
    RValue_InitString(out, text);
}

}  // namespace

// Decodes one code point and advances the pointer past it. Bytes E2 82 AC start as 0x02, become
// 0x82 and then 0x20AC. A stray continuation byte or a byte from 0xF8 up is returned as its own
// value, one byte long.
uint32_t Utf8_Next(const char** pp) {
    const auto* p = reinterpret_cast<const unsigned char*>(*pp);
    uint32_t c = p[0];
    int extra = 0;
    if (c >= 0xF0 && c < 0xF8) {
        extra = 3;
        c &= 0x07;
    } else if (c >= 0xE0) {
        extra = c < 0xF0 ? 2 : 0;
        c &= extra ? 0x0F : 0xFF;
    } else if (c >= 0xC0) {
        extra = 1;
        c &= 0x1F;
    }
    for (int i = 1; i <= extra; ++i) {
        // The terminating NUL is no continuation byte either, so a sequence cut off by the end of
        // the text stops here before anything past it is read.
        if ((p[i] & 0xC0) != 0x80) {  // broken sequence: the lead byte alone
            *pp += 1;
            return p[0];
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    *pp += 1 + extra;
    return c;
}

const CharRecord* Char_GetCategoryRecord(uint32_t c) {
    // Utf8_Next can give values up to 0x1FFFFF from a four-byte form, which would index beyond the
    // block table.
    if (c > 0x10FFFF) return &kCharRecords[0];
    // Two-level lookup: the upper bits pick a block of 256 code points, the low byte the place in
    // it. U+2028 uses block 0x20, place 0x28.
    const uint32_t offset = kCharBlockOffsets[c >> 8];
    return &kCharRecords[kCharRecordNumbers[offset + (c & 0xFF)]];
}

bool Char_IsWhiteSpace(uint32_t c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x2028) return true;
    // Nothing else up to U+00A0 counts, so the table is not consulted there. The set differs from
    // Utf8_IsSpace, which accepts U+0085.
    if (c <= 0xA0) return false;
    switch (Char_GetCategoryRecord(c)->category) {
    case 7:   // Mc
    case 23:  // Zs
    case 24:  // Zl
    case 25:  // Zp
    case 26:  // Cc
    case 27:  // Cf
    case 28:  // Cs
    case 29:  // Co
        return true;
    default: return false;
    }
}

// Reads a whole text as one number, with white space allowed on both sides. Null, empty and blank
// texts give 0; " 12 " gives 12, while "12px" leaves "px" unread and gets the not-a-number bits.
RValue Text_ToNumber(const char* text, bool allowInt64) {
    RValue out = RValue_MakeReal(0);
    if (!text || !*text) return out;
    const char* p = SkipWhiteSpace(text);
    if (!*p) return out;
    bool read = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        // A bare "0x" has no digits to read and is not a number, unlike an empty text.
        if (HexDigit(*p) < 0) return RealBits(NAN_BITS_NOT_A_NUMBER_TEXT);
        uint64_t v = 0;
        int d;
        while ((d = HexDigit(*p)) >= 0) {
            v = (v << 4) | uint64_t(d);
            ++p;
        }
        // Without allowInt64, 0x7FFFFFFF stays a real and 0x80000000 becomes an int64; with it,
        // every hex text that has digits does.
        if (v > 0x7FFFFFFFull || allowInt64) out = RValue_MakeInt64(int64_t(v));
        else out.real = double(v);
        read = true;
    } else {
        char* stop = nullptr;
        auto readDouble = [&]() {
            out.real = std::strtod(p, &stop);
            // strtod leaves stop at p when it finds no number, as for a lone "+"; read then stays
            // false.
            if (stop != p) {
                p = stop;
                read = true;
            }
        };
        if (*p == 'I') {
            if (std::strncmp(p, "Infinity", 8) == 0) {
                out.real = INFINITY;
                p += 8;
                read = true;
            }
        } else if (*p == '-' || *p == '+') {
            if (std::strncmp(p + 1, "Infinity", 8) == 0) {
                out.real = *p == '-' ? -INFINITY : INFINITY;
                p += 9;
                read = true;
            } else {
                // A signed hex text such as "-0x10" misses the hex branch above and is read by
                // strtod as the real -16.
                readDouble();
            }
        } else if ((*p >= '0' && *p <= '9') || *p == '.') {
            // Requiring a digit or a point keeps out unsigned "inf" and "nan", which strtod would
            // accept.
            readDouble();
        }
    }
    p = SkipWhiteSpace(p);
    if (!read || *p) out.bits = NAN_BITS_NOT_A_NUMBER_TEXT;
    return out;
}

// Takes any kind of value, not just strings. Numeric kinds come out as reals, null and undefined
// as 0, and allowInt64 matters only for text passed in directly.
int32_t Value_StringToNumber(RValue* out, const RValue* value, bool allowInt64) {
    double d = 0;
    switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        NumericPayload(value, &d);
        *out = RValue_MakeReal(d);
        return CONVERT_DONE;
    case VALUE_NULL:
    case VALUE_UNDEFINED: *out = RValue_MakeReal(0); return CONVERT_DONE;
    case VALUE_STRING: *out = Text_ToNumber(RValue_GetStringText(value), allowInt64); return CONVERT_DONE;
    case VALUE_OBJECT: {
        CScriptObject* obj = value->obj;
        // Instances stand for their id; their valueOf is not asked.
        if (obj && obj->m_objectKind == OBJECT_KIND_INSTANCE) {
            *out = RValue_MakeReal(g_ObjectModelHooks.instanceId(obj));
            return CONVERT_DONE;
        }
        RValue primitive = RValue_MakeUndefined();
        const int32_t rc = F_JS_ToPrimitive(&primitive, value, PRIMITIVE_HINT_NUMBER);
        if (rc != CONVERT_DONE) {
            RValue_Free(&primitive);
            return rc;
        }
        const int32_t rc2 = RValue_GetKind(&primitive) == VALUE_OBJECT
                                ? CONVERT_DONE  // a primitive never holds an object; guard the recursion
                                : Value_StringToNumber(out, &primitive, false);
        RValue_Free(&primitive);
        return rc2;
    }
    // Other kinds report success and leave out as it was, so the caller's starting value stands.
    default: return CONVERT_DONE;
    }
}

// Lays out digits with the decimal point after the first p of them: "1234" with p = 2 gives
// "12.34". The digit string is released here on success and on failure, so the caller must not use
// it afterwards. When the text does not fit, the buffer gets an empty string and the result is
// false.
bool Number_FormatDigits(char* buffer, char* digits, const char* end, int32_t p, bool negative) {
    const int64_t n = end - digits;
    bool ok = n + 6 <= int64_t(NUMBER_TEXT_BUFFER);
    size_t at = 0;
    auto put = [&](char c) {
        // Keeps the last byte free for the terminator.
        if (at + 1 >= NUMBER_TEXT_BUFFER) {
            ok = false;
            return;
        }
        buffer[at++] = c;
    };
    if (ok) {
        if (negative) put('-');
        // Digit "1" with p = -5 is still written 0.000001, and with p = -6 it becomes 1e-7. The
        // upper limit grows with the digit count: "1" with p = 22 gives 1e+21, but "15" with p =
        // 22 is written out in full.
        if (p <= -6 || int64_t(p) > n + 20) {
            put(digits[0]);
            if (n > 1) {
                put('.');
                for (int64_t i = 1; i < n; ++i) put(digits[i]);
            }
            put('e');
            const int64_t e = int64_t(p) - 1;
            put(e < 0 ? '-' : '+');
            char tmp[16];
            int len = 0;
            // Collects the exponent's digits last first; the loop below writes them back in
            // reading order.
            for (uint64_t a = uint64_t(e < 0 ? -e : e); a || len == 0; a /= 10) tmp[len++] = char('0' + a % 10);
            while (len) put(tmp[--len]);
        } else if (p > 0) {
            for (int64_t i = 0; i < n; ++i) {
                // When p is n or more this is never met, so whole numbers get no point; "12" with
                // p = 4 is padded to 1200.
                if (i == p) put('.');
                put(digits[i]);
            }
            for (int64_t i = n; i < p; ++i) put('0');
        } else {
            put('0');
            put('.');
            // Here p runs from -5 to 0: digit "5" gives 0.5 for p = 0 and 0.005 for p = -2.
            for (int32_t i = 0; i < -p; ++i) put('0');
            for (int64_t i = 0; i < n; ++i) put(digits[i]);
        }
    }
    buffer[ok ? at : 0] = '\0';
    Dtoa_FreeDigits(digits);
    return ok;
}

// The buffer must hold NUMBER_TEXT_BUFFER bytes. NaN, the infinities and zero are settled before
// any digits are made; negative zero equals 0 and so is written without a sign.
void Number_ToText(char* buffer, double d) {
    if (std::isnan(d)) {
        std::strcpy(buffer, "NaN");
    } else if (std::isinf(d)) {
        std::strcpy(buffer, d > 0 ? "Infinity" : "-Infinity");
    } else if (d == 0) {
        std::strcpy(buffer, "0");
    } else {
        int32_t position = 0;
        char* end = nullptr;
        char* digits = Dtoa_DigitsOfDouble(d, &position, &end);
        if (!Number_FormatDigits(buffer, digits, end, position, std::signbit(d))) buffer[0] = '\0';
    }
}

int32_t Value_ToString(RValue* out, const RValue* value) {
    double d = 0;
    switch (RValue_GetKind(value)) {
    case VALUE_STRING:
        // Shares the string and adds a reference instead of copying the text. What out held before
        // is overwritten without being released, so it must not own anything.
        out->flags = 0;
        out->kind = VALUE_STRING;
        out->str = value->str;
        if (out->str) ++out->str->refCount;
        return CONVERT_DONE;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        // Integers pass through a double too, so an int64 beyond 2^53 may be rounded in its text.
        NumericPayload(value, &d);
        char buffer[NUMBER_TEXT_BUFFER];
        Number_ToText(buffer, d);
        SetText(out, buffer);
        return CONVERT_DONE;
    }
    case VALUE_UNDEFINED: SetText(out, "undefined"); return CONVERT_DONE;
    case VALUE_NULL: SetText(out, "null"); return CONVERT_DONE;
    case VALUE_BOOL: SetText(out, value->real == 0.0 ? "false" : "true"); return CONVERT_DONE;
    case VALUE_OBJECT: {
        RValue primitive = RValue_MakeUndefined();
        const int32_t rc = F_JS_ToPrimitive(&primitive, value, PRIMITIVE_HINT_STRING);
        // Nothing needs releasing: on a pending exception the conversion has not written to
        // primitive, which is still undefined.
        if (rc == CONVERT_EXCEPTION_PENDING) return rc;
        if (rc != CONVERT_DONE || RValue_GetKind(&primitive) == VALUE_OBJECT) {
            RValue_Free(&primitive);
            return CONVERT_FAILED;
        }
        const int32_t rc2 = Value_ToString(out, &primitive);
        RValue_Free(&primitive);
        return rc2;
    }
    default: SetText(out, "[[unknown]]"); return CONVERT_DONE;
    }
}

int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint) {
    const uint32_t kind = RValue_GetKind(value);
    if (IsPrimitiveKind(kind)) {
        RValue_Assign(out, value);
        return CONVERT_DONE;
    }
    if (kind == VALUE_OBJECT) {
        if (!value->obj) {  // an object value holding no object has no members to ask
            *out = RValue_MakeReal(0);
            // With a number hint this NaN counts as a successful result; only the string hint
            // reports failure.
            out->bits = NAN_BITS_NO_VALUE_OF;
            return hint == PRIMITIVE_HINT_STRING ? CONVERT_FAILED : CONVERT_DONE;
        }
        return Object_DefaultValue(value->obj, out, hint);
    }
    Core_RaiseError("unhandled type for F_JS_ToPrimitive (%d)", int(kind));
    return CONVERT_FAILED;
}

namespace {

// Reads member `name` of obj for a conversion: own property through the
// hook rule, else along the chain; accessors read through their getter.
void ReadConversionMember(CScriptObject* obj, RValue* out, const char* name) {
    Object_GetOwnPropertyByRule(obj, out, name);
    // Unset means the object has no such member of its own, so the lookup goes on along the chain.
    if (RValue_GetKind(out) == VALUE_UNSET) Object_GetNamedProperty(obj, out, name);
    if (Value_IsAccessorProperty(out)) {
        // The accessor is moved aside and out made unset first, because the getter writes its
        // result into the same out.
        RValue accessor = *out;
        *out = RValue_MakeUnset();
        Accessor_CallGetter(obj, out, &accessor);
    }
}

// 0: out holds a primitive; 1: no primitive from this member; 2: exception.
int32_t TryConversionMember(CScriptObject* obj, RValue* out, const char* name) {
    RValue member = RValue_MakeUnset();
    ReadConversionMember(obj, &member, name);
    if (Value_ConversionMethod(&member)) {
        RValue result = RValue_MakeUndefined();
        GCOwnerScope keep(obj);
        const int32_t rc = Method_InvokeValue(obj, obj, &result, &member, 0, nullptr);
        // Kept apart from CONVERT_FAILED, which lets the caller try another method; out is left
        // untouched.
        if (rc == METHOD_EXCEPTION_PENDING) {
            RValue_Free(&result);
            return CONVERT_EXCEPTION_PENDING;
        }
        // A method that returns an object or array counts as giving no primitive; its result is
        // dropped.
        if (IsPrimitiveKind(RValue_GetKind(&result))) {
            RValue_Assign(out, &result);
            RValue_Free(&result);
            return CONVERT_DONE;
        }
        RValue_Free(&result);
        return CONVERT_FAILED;
    }
    return CONVERT_FAILED;
}

}  // namespace

// With the string hint toString is tried before valueOf, and failure is reported if neither gives
// a primitive. Any other hint asks valueOf alone and falls back to a NaN with CONVERT_DONE, so
// numeric callers see no failure from here.
int32_t Object_DefaultValue(CScriptObject* obj, RValue* out, int32_t hint) {
    if (hint == PRIMITIVE_HINT_STRING) {
        for (const char* name : {"toString", "valueOf"}) {
            const int32_t rc = TryConversionMember(obj, out, name);
            // A pending exception also ends the loop, so valueOf is not called on top of it.
            if (rc != CONVERT_FAILED) return rc;
        }
        return CONVERT_FAILED;
    }
    const int32_t rc = TryConversionMember(obj, out, "valueOf");
    if (rc != CONVERT_FAILED) return rc;
    *out = RealBits(NAN_BITS_NO_VALUE_OF);
    return CONVERT_DONE;
}

bool Value_IsCallable(const RValue* value) {
    const uint32_t kind = RValue_GetKind(value);
    if (IsPrimitiveKind(kind) || kind == VALUE_UNSET) return false;
    if (kind == VALUE_OBJECT) return value->obj && value->obj->m_objectKind == OBJECT_KIND_METHOD;
    Core_RaiseError("unhandled type for JS_IsCallable %d", int(kind));
    return false;
}

// Gives the member as a method, or null for primitives and unset members, which
// TryConversionMember takes as no conversion. Other kinds raise an error, an object that is no
// method included.
CScriptMethod* Value_ConversionMethod(const RValue* member) {
    const uint32_t kind = RValue_GetKind(member);
    if (kind == VALUE_OBJECT && member->obj && member->obj->m_objectKind == OBJECT_KIND_METHOD)
        return static_cast<CScriptMethod*>(member->obj);
    if (!IsPrimitiveKind(kind) && kind != VALUE_UNSET)
        Core_RaiseError("unhandled type for JS_IsCallable %d", int(kind));
    return nullptr;
}

bool Value_SameValue(const RValue* a, const RValue* b) {
    const uint32_t kind = RValue_GetKind(a);
    // No conversion between kinds: real 1 and int32 1 are not the same.
    if (kind != RValue_GetKind(b)) return false;
    double x = 0, y = 0;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        NumericPayload(a, &x);
        NumericPayload(b, &y);
        // Plain comparison of doubles: a NaN differs from itself, and 0 equals -0.
        return x == y;
    case VALUE_STRING: return std::strcmp(RValue_GetStringText(a), RValue_GetStringText(b)) == 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    // Objects are compared by identity, not by their members.
    case VALUE_OBJECT: return a->obj == b->obj;
    default: return false;
    }
}

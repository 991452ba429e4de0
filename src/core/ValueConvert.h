// The object model's conversions of values to number, string and primitive,
// the text form of numbers, the script white-space test and two small
// predicates of the property layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RValue.h"

class CScriptObject;
class CScriptMethod;

// Result codes of the conversions and calls.
constexpr int32_t CONVERT_DONE = 0;
constexpr int32_t CONVERT_FAILED = 1;             // an error was reported or no conversion exists
constexpr int32_t CONVERT_EXCEPTION_PENDING = 2;  // a script exception is pending

// Hints of F_JS_ToPrimitive.
constexpr int32_t PRIMITIVE_HINT_NUMBER = 0;
constexpr int32_t PRIMITIVE_HINT_STRING = 1;

// The NaN of text that is not a number, and of an object without "valueOf".
constexpr uint64_t NAN_BITS_NOT_A_NUMBER_TEXT = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t NAN_BITS_NO_VALUE_OF = 0x7FF8000000000000ull;

// The out values are written without releasing their old contents: pass an
// empty temporary.
int32_t Value_StringToNumber(RValue* out, const RValue* value, bool allowInt64);
int32_t Value_ToString(RValue* out, const RValue* value);
int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint);
int32_t Object_DefaultValue(CScriptObject* obj, RValue* out, int32_t hint);

// Text to number as Value_StringToNumber reads a string.
RValue Text_ToNumber(const char* text, bool allowInt64);

bool Value_IsCallable(const RValue* value);
// A conversion member read from an object ("toString", "valueOf"): the
// method to call, or null. A member of a primitive kind or unset is passed
// over; any other kind (an object that is not a method included) raises
// "unhandled type for JS_IsCallable %d" first.
CScriptMethod* Value_ConversionMethod(const RValue* member);
bool Value_SameValue(const RValue* a, const RValue* b);

bool Char_IsWhiteSpace(uint32_t codePoint);

struct CharRecord {
    uint16_t category;  // Unicode general category: 0 unassigned, 1 Lu ... 29 Co
};
const CharRecord* Char_GetCategoryRecord(uint32_t codePoint);

// Decodes one UTF-8 code point at *p and advances past it (an invalid byte
// counts as one code point of its own value).
uint32_t Utf8_Next(const char** p);

constexpr size_t NUMBER_TEXT_BUFFER = 256;

// Text form of 0.d1...dn x 10^position (digits from the shortest-digits
// generator, released here) into a 256-byte buffer; false when it does not
// fit.
bool Number_FormatDigits(char* buffer, char* digits, const char* end, int32_t position, bool negative);

// The text form of a number (NaN, Infinity, -Infinity, 0, shortest digits)
// into a 256-byte buffer.
void Number_ToText(char* buffer, double value);

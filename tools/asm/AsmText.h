// Pieces of the text form shared by the assembler and the listing: scope
// names, numbers and quoted strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::assembler {

// Scope keyword of a scope code, or null when the code has none.
const char* Asm_ScopeName(int16_t scope);
// Scope code of a keyword.
std::optional<int16_t> Asm_ScopeByName(std::string_view name);

// Comparison keyword of set (1 .. 6), or null.
const char* Asm_CompareName(int kind);
std::optional<int> Asm_CompareByName(std::string_view name);

// Type code of a suffix letter ("d", "ds", "~", "e", ...) or a number 0-15.
std::optional<uint8_t> Asm_TypeByName(std::string_view name);

// Integers: decimal or 0x hex, optional leading '-'.
std::optional<int64_t> Asm_ParseInt(std::string_view text);
// Reals: decimal or exponent forms, "inf", "-inf", "nan", or raw bits
// written as "bits:0x<hex>".
std::optional<double> Asm_ParseDouble(std::string_view text);
std::optional<float> Asm_ParseFloat(std::string_view text);
// Shortest text that reads back as the same value (raw bits for NaNs that
// would not).
std::string Asm_FormatDouble(double value);
std::string Asm_FormatFloat(float value);

// Quoted string with \" \\ \n \r \t \0 and \xHH escapes.
std::string Asm_Quote(std::string_view text);
// Parses a quoted string at the start of `text`; `used` receives the number
// of characters consumed. Empty optional on a malformed string (error text
// in `error`).
std::optional<std::string> Asm_Unquote(std::string_view text, size_t* used, std::string* error);

// The program text with its integer constants in the forms a compiler
// emits for int32 values: every whole-number double pushed and converted
// (push.d n, conv.d.v) pushed as an int32 and converted (push.i.e n when n
// fits in 16 bits, else push.i n; conv.i.v), and every push.i of a 16-bit
// value as push.i.e.
std::string Asm_IntegerConstantsAsInt32(const std::string& text);

}  // namespace vorrel::assembler

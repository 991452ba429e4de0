// The script library's string builtins: characters, bytes, search and
// editing; text conversion, templates and number formatting; split, join,
// concatenation, trimming and iteration.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

// Registers every string builtin (once per call of the registrar).
void Library_RegisterStringBuiltins();

// The groups, one per source file.
void String_RegisterTextBuiltins();
void String_RegisterFormatBuiltins();
void String_RegisterSplitBuiltins();

// Replaces the first (or, with `all`, every) occurrence of `search` in
// `source` into *out; an empty search text gives the source unchanged.
// False (out empty) when the result would be too long for a string.
bool String_Replace(const char* source, const char* search, const char* replacement, bool all, std::string* out);

// The shared body of `string` and `@@string@@`.
void String_FromArgs(RValue& result, int argc, const RValue* args, bool escapes);

// Sets result to a new string of `text`, or raises an error naming
// `builtin` (result left as it is) when the text is too long for a string.
bool String_SetResult(RValue& result, const std::string& text, const char* builtin);

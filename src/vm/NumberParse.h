// Text to number: the parsers behind the value conversions and the
// arithmetic on texts.
#pragma once

#include <cstdint>

// Game option: trailing characters make String_ToReal and String_ToInt64 fail.
extern bool g_StrictNumberParsing;

bool String_ToReal(const char* text, double* out);
bool String_ToInt64(const char* text, int64_t* out);
bool String_ToInt32(const char* text, int32_t* out);
bool String_ToBool(const char* text, bool* out);
bool String_ToBoolReport(const char* text, bool report, bool* failed);

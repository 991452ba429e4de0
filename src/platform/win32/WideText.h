// UTF-8 <-> UTF-16 for the wide-character system calls of the Windows back
// ends. Invalid sequences become U+FFFD; a null or empty text gives an empty
// one.
#pragma once

#include <string>
#include <string_view>

// The UTF-16 form of a NUL-terminated UTF-8 text.
std::wstring WideText_FromUtf8(const char* text);
// The UTF-16 form of the bytes of a UTF-8 text (NULs included).
std::wstring WideText_FromUtf8(std::string_view text);
// The UTF-8 form of a UTF-16 text: up to its NUL when length is negative,
// else its first `length` units.
std::string WideText_ToUtf8(const wchar_t* text, int length = -1);

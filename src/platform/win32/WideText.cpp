/*
 * Converts text between UTF-8 and UTF-16 with two passes of the system call: the first, given no
 * buffer, only measures, and the second fills a string of exactly that size.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

#include <climits>

// The null test comes first because building a string_view from a null pointer would read through
// it.
std::wstring WideText_FromUtf8(const char* text) {
    return text ? WideText_FromUtf8(std::string_view(text)) : std::wstring();
}

std::wstring WideText_FromUtf8(std::string_view text) {
    // The system call takes its length as an int, so a longer text gives an empty string, not a
    // cut one.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
    return out;
}

std::string WideText_ToUtf8(const wchar_t* text, int length) {
    if (!text || length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    // A counted-to-NUL conversion writes the NUL too.
    if (length < 0) out.resize(static_cast<size_t>(n - 1));
    return out;
}

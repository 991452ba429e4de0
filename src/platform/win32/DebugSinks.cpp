#include "platform/DebugSinks.h"

#include <windows.h>

#include <string>

namespace {

std::wstring Widen(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

void Platform_DebuggerOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

std::FILE* Platform_OpenFileUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::wstring wpath = Widen(path);
    std::wstring wmode = Widen(mode);
    if (wpath.empty() || wmode.empty()) return nullptr;
    return _wfopen(wpath.c_str(), wmode.c_str());
}

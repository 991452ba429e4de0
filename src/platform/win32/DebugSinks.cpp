/*
 * Sends text to an attached debugger and opens files from UTF-8 paths through the wide-character
 * runtime, so that names outside ASCII work.
 */
#include "platform/DebugSinks.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <string>

void Platform_DebuggerOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

std::FILE* Platform_OpenFileUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::wstring wpath = WideText_FromUtf8(path);
    std::wstring wmode = WideText_FromUtf8(mode);
    if (wpath.empty() || wmode.empty()) return nullptr;
    return _wfopen(wpath.c_str(), wmode.c_str());
}

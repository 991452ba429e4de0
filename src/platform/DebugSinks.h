#pragma once
// Platform sinks of the debug output channels: the system debugger and log
// files opened by UTF-8 name.

#include <cstdio>

// Hands a text to the system debugger (OutputDebugStringA on Windows; the
// test host has no debugger sink and drops it).
void Platform_DebuggerOutput(const char* text);
// Opens a file whose name is UTF-8 text, with a C mode string ("a+", "rb",
// ...); null when it cannot be opened.
std::FILE* Platform_OpenFileUtf8(const char* path, const char* mode);

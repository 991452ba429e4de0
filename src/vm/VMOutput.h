// The two debug output channels as the script layer writes to them: the main
// channel (errors, warnings) and the secondary one (Debug_Printf). The text
// goes to g_OutputChannel / g_DebugOutputChannel (core/DebugOutput.h) as it
// is, never as a format.
#pragma once

#include <string>

void VMOutput_Main(const char* text);
void VMOutput_Debug(const char* text);

// Test hook: while a capture string is set, that channel's text is appended
// to it as well.
void VMOutput_SetCapture(std::string* mainText, std::string* debugText);

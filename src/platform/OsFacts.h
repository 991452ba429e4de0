// What the game may ask of the operating system: its version, the user's
// language and region, the network, the clipboard as text, and opening a
// URL in the user's default browser.
#pragma once

#include <string>

// The operating system's version as major * 65536 + minor; -1 when unknown.
double Platform_GetOsVersion();
// ISO 639 language and ISO 3166 region of the user's locale ("" when unknown).
std::string Platform_GetLanguage();
std::string Platform_GetRegion();
bool Platform_IsNetworkConnected();
// Whether the main window has the focus.
bool Platform_WindowHasFocus();

// The clipboard as UTF-8 text. The test host keeps an in-memory clipboard.
bool Clipboard_HasText();
std::string Clipboard_GetText();
// An empty text leaves the clipboard empty.
void Clipboard_SetText(const std::string& text);

// ---- URLs ------------------------------------------------------------------------------
// The URL as it goes on the browser's command line: backslashes become '/',
// runs of slashes collapse to one (the two after a colon stay), and quotes,
// blanks and control characters are percent-encoded so that the URL stays
// one argument.
std::string Url_PrepareForCommandLine(const std::string& url);
// The browser command with the URL in place of its first "%1", or appended
// after one blank.
std::string Url_BuildCommandLine(const std::string& command, const std::string& url);
// Splits a command line into the program (a leading quoted path keeps its
// quotes) and its parameters; a line without an end to its program part is
// all program.
void Url_SplitCommandLine(const std::string& line, std::string* program, std::string* parameters);
// Starts the user's default browser on the URL (already prepared): 0 when
// it was started, 1 after a printed failure. The test host starts nothing
// and records the command line it would run.
int Platform_OpenUrl(const std::string& url);
const std::string& PlatformUrl_LastCommandLine();

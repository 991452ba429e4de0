// The console behind the overlay's "Log" window: the log that every debug
// output channel also feeds (its tail kept), the command line's tokenizer,
// the run of one command line (a builtin, a script or a builtin variable),
// and the completion candidates over the game's names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The log: 10240 characters are kept; past them the oldest whole lines go.
constexpr size_t OVERLAY_CONSOLE_LOG_LIMIT = 10240;
void OverlayConsole_InstallLogHook();
void OverlayConsole_AppendLog(const char* text);
std::string OverlayConsole_Text();
void OverlayConsole_ClearLog();
// Draws the log as one unformatted text (the kit's current window).
void OverlayConsole_DrawLog();

// Splits a command line in place: runs of non-space characters, where text
// between double quotes (the quotes kept) belongs to the token; a zero byte
// ends each token in the line.
void OverlayConsole_Tokenize(char* line, std::vector<char*>& tokens);

// Runs a tokenized command line (the first token names the command) and
// prints its result, or "ERROR : ..." when it failed, on the console channel.
void OverlayConsole_Execute(const std::vector<char*>& tokens);

// Echoes and runs a typed line; false when it holds no token (nothing ran).
bool OverlayConsole_RunLine(const char* line);

// The completion candidates of a word: the builtins, builtin variables,
// object types and space-free strings of the game file whose names contain
// it, those beginning with it first, shorter names first, then bytewise.
// The texts point into the tables they come from.
void OverlayConsole_FindCandidates(const char* word, std::vector<const char*>& out);

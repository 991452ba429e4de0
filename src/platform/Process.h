#pragma once
// Process-wide set-up of the program: DPI awareness, the UTF-8 command
// line, the executable's path, the shared window block, priorities, and
// crash handling with minidumps.

#include <cstdint>
#include <string>

// Once per process, before anything else: DPI awareness.
void Process_Prepare();
// The whole process command line as UTF-8, program path included.
std::string Process_CommandLine();
// Full path of the executable (UTF-8), computed once.
const std::string& Platform_GetModulePath();
// The executable's folder with a trailing separator.
std::string Platform_GetModuleDirectory();
// True when a file exists and can be opened for reading.
bool Platform_FileReadable(const std::string& path);
// The process's private bytes (the system's memory counters); -1 when they
// cannot be read.
int64_t Process_PrivateBytes();
// An absolute form of a path ("" stays "").
std::string Platform_FullPath(const std::string& path);

// Once per pass: common controls, GDI+ and the shared window block (mapped
// from the parent after a game change, else created inheritable).
// Exits the process with code 1 when an inherited block cannot be mapped.
void Process_Init();
// The inheritable mapping of the shared window block (null when the block
// is process-local), for a game change to hand to its child.
void* Process_BlockMapping();
// True once after this process mapped a block inherited from a game
// change: its window takes the parent's place and size.
bool Process_TakeInheritedBlock();
// Undoes what Process_Init started (GDI+).
void Process_Shutdown();
// High process / thread priority, power throttling and MMCSS; every
// failure is logged and ignored.
void Process_RaisePriorities();

// Ending the game from outside the game: the window's close button, Alt+F4,
// Ctrl-C in the terminal (a console control event on Windows, SIGINT or
// SIGTERM on the test host). Prints "###game_end###N" with the game's exit
// code, asks the frame loop to end, and when the game has not ended within
// kGameEndGraceMs (a script stuck in an endless loop), removes the run's
// temporary folder and ends the process with that exit code. A second
// request ends the process at once. Process_Shutdown stands the watchdog down.
constexpr int kGameEndGraceMs = 4000;
void Process_RequestGameEnd();

// Crash handling (-minidump, -fullminidump, -headless): no system error
// box, the unhandled-exception filter and the runtime's error hook. A crash
// writes a minidump (named by a fresh GUID) into `directory`, then prints
// the script stack (main thread only) and exits with code 1.
void Crash_Install(bool fullDump, const std::string& directory);
bool Crash_Installed();
// Writes one minidump now (no exception); the file's path or "".
std::string Crash_WriteMinidump(void* exceptionPointers);
// The dump name for a directory and GUID text: no doubled separator;
// "" when it would not fit in 264 UTF-16 units.
std::wstring Crash_DumpName(const std::wstring& directory, const std::wstring& guid);

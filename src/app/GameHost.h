// One run of a game without a window: the command-line settings handed to
// the subsystems, the game data file loaded through the runtime's start-up
// path (runtime/GameRun.h) with this program's builtins, game start,
// the main loop until the game ends or a frame limit, and game end.
#pragma once

#include <cstdint>
#include <string>

struct HostRunResult {
    bool loaded = false;    // the game data file was read and accepted
    std::string error;      // why it was not
    int32_t exitCode = 0;   // the game's exit code (game_end)
    int64_t frames = 0;     // main loop passes run
};

// Turns the command-line settings that are more than a switch into the
// state of the subsystems they change (log files, the error dialogs, the
// interpreter's switches, the overlay's flags, the frame pacing); every
// other setting is read from g_CommandLine where it is needed. Without a
// window (the test host, or -headless) no dialog is shown and frames are
// not paced.
void Host_ApplyCommandLine(bool window = false);
// The loader's fatal-exit service for the programs: it returns, so the load
// fails (the run sequence notes the call) instead of the process ending.
void Host_FatalExit(int code);
// Whether the loader called it in this process (its message is shown).
bool Host_FatalExitCalled();
// Loads the game file of the command line and runs it headless.
HostRunResult Host_RunGame(const std::string& gameFile, int64_t frameLimit);

// After CommandLine_BuildRelaunch asked for another pass: clears what the
// ended game leaves behind in other subsystems (the aborted-by-error flag,
// a quit request).
void Host_PrepareRelaunch();

// The steps of a run: load (false with *error set when the file cannot run),
// start (false when no room was entered), end (game end and every table
// freed).
bool Host_LoadGame(const std::string& gameFile, std::string* error);
bool Host_StartGame();
int32_t Host_EndGame();

// Registers the builtins of every record of the program, each in its place
// of the builtin order (what the first load does).
void Host_RegisterBuiltins();

// The program's passes, shared by Vorrel.exe and the test host's program:
// the command line, crash handling, timing and process set-up, start-up
// (window, graphics device, input, splash, the game load and its start),
// the frame loop, shutdown and the decision whether another pass (-exit)
// follows.
#pragma once

#include <cstdint>
#include <string>

struct ProgramConfig {
    // The program has a main window (Vorrel.exe). Without one the run is
    // windowless: no dialogs, no pacing, nothing shown.
    bool window = false;
    // The game file beside the program ("data.win"), taken when it exists.
    std::string defaultGameFile;
    // Test seam: called once the game has started, before the first frame.
    void (*afterStart)() = nullptr;
};

struct ProgramResult {
    bool loaded = true;      // false: a pass could not load its game
    std::string error;       // why (for the fatal message)
    int32_t exitCode = 0;    // the process exit code
    int64_t frames = 0;      // frames run over every pass
};

// Runs every pass on the command line (program path first) and returns
// what the process should exit with. A game that fails to load ends the
// program with exit code 1 and its reason in `error`.
ProgramResult App_RunProgram(const std::string& commandLine, const ProgramConfig& config);

// Fills the platform's hook table (output channels, quit, errors).
void App_InstallPlatformEngineHooks();

// One start-up path for a game run, shared by the program and the tests:
// preparing the process and the loader, loading the game data image that
// was read or handed over, starting the game, ending it and freeing what
// the run loaded.
#pragma once

#include <cstdint>
#include <string>

// What a program brings to its game runs.
struct GameRunSetup {
    // Registers every builtin function group of the program; the header
    // pre-pass calls it once per process.
    void (*registerBuiltins)() = nullptr;
    // Ends the process after a fatal load error; null keeps the loader's
    // default (the process exits with the code). A service that returns
    // makes the load fail instead.
    void (*fatalExit)(int code) = nullptr;
    // Called once the header is read, before the chunks are loaded and the
    // scripts prepared: start-up starts the debug server here.
    void (*headerLoaded)() = nullptr;
};

// Prepares a load: the main-thread marker, the time base, the script layer,
// the builtin variables, the loader's services (the interpreter's code
// blocks and runs, the program's builtins, the runtime's chunk reader and
// table reset) and the runtime's game state.
void Runtime_PrepareGameLoad(const GameRunSetup& setup);

// Loads the game data image that is set (read by VorrelLoadGame or handed
// over with GameData_UseImage): the header pre-pass, the main walk and the
// preparation of the game. False with *why set when the image cannot run.
bool Runtime_LoadGameImage(std::string* why);

// Game start: the game clock at the header's speed, the pacing state of a
// new game, the running flag and the first room. True when a room runs;
// false when none was entered (no frame may run then).
bool Runtime_StartGame();

// Game end (Run_End, running flag cleared); returns the game's exit code.
int32_t Runtime_EndGame();

// Frees every room, instance, code block and the image of the run.
void Runtime_UnloadGame();

// Registers every builtin variable: the per-instance group, then the global
// group. Nothing when they are registered already.
void Runtime_RegisterBuiltinVariables();

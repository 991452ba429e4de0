// The one route of a game run, shared by both programs, the tests and the
// benchmarks: prepare (the modules' hooks, chunk readers and variables), load
// (the file or an image handed over: header, the program's window step, main
// walk, preparation), start, end and unload. Every step walks the program's
// module list (core/Module.h) at its level; end levels walk it backwards.
#pragma once

#include <cstdint>
#include <string>

#include "core/Module.h"

// What a program brings to its game runs.
struct GameRunSetup {
    // Every subsystem of the program, in its order.
    ModuleList modules;
    // A fatal load error ends the load instead of the process: the service
    // records it and the load fails. Null keeps the loader's default (the
    // process exits with the code).
    void (*fatalExit)(int code) = nullptr;
    // The program's window and graphics device step, between the header and
    // the main walk. False (with *why set) ends the load. Windowless runs
    // leave it out.
    bool (*window)(std::string* why) = nullptr;
    // Start-up trace lines of the steps; null prints none.
    void (*trace)(const char* text) = nullptr;
    // The programs: a builtin that the builtin order (vm/BuiltinOrder.h)
    // does not list is an error at start-up. Tests that bring builtins of
    // their own leave it off; those take indices after the order's.
    bool listedBuiltinsOnly = false;
};

// Prepares a load: the main-thread marker, the loader's services, every
// module's process start (once per process), hooks, chunk readers and
// builtin variables, then their load-begin level.
void Runtime_PrepareGameLoad(const GameRunSetup& setup);

// Reads the game data file at `path` (VorrelLoadGame) and loads it as
// Runtime_LoadGameImage does. False with *why set when it cannot run.
bool Runtime_LoadGameFile(const std::string& path, std::string* why);

// Loads the game data image that is set (read by VorrelLoadGame or handed
// over with GameData_UseImage): the header pre-pass, the file area named
// after the game, the program's window step, the main walk and the
// preparation of the game. False with *why set when the image cannot run;
// what was loaded is freed then.
bool Runtime_LoadGameImage(std::string* why);

// Game start: the game clock at the header's speed, the pacing state of a
// new game, the running flag and the first room. True when a room runs;
// false when none was entered (no frame may run then).
bool Runtime_StartGame();

// Game end (Run_End, running flag cleared); returns the game's exit code.
int32_t Runtime_EndGame();

// The modules' run end (backwards): called by Run_End, at a restart as at the
// final end.
void Runtime_RunEndLevel();

// Frees what the run loaded: every module's unload (backwards), rooms,
// instances, code blocks and the image. Nothing when no load is prepared.
void Runtime_UnloadGame();

// The modules' process end (backwards), once the last run is unloaded.
void Runtime_EndProcess();

// What a load plugs in of every module in `modules`: its collector roots,
// loader reset and image-freed steps (once per process each), its hooks and
// chunk readers. Runtime_PrepareGameLoad does it for the run's modules;
// tests that load below the run use it for the records they need.
void Runtime_InstallModules(ModuleList modules);
inline void Runtime_InstallModule(const Module& module) {
    const Module* const one[] = {&module};
    Runtime_InstallModules(one);
}

// Installs the hooks of every module in `modules`, puts the builtin order's
// names in their places and registers the modules' builtin functions (each
// module's once per process), in list order; with `listedOnly`, a name the
// order does not list is an error (as GameRunSetup::listedBuiltinsOnly).
void Runtime_RegisterModuleBuiltins(ModuleList modules, bool listedOnly);

// Empties the builtin function table and forgets which modules registered
// into it, so that the next registration fills it again (programs that
// register single groups between games).
void Runtime_FreeModuleBuiltins();

// Registers every builtin variable: the per-instance group, then the global
// group. Nothing when they are registered already.
void Runtime_RegisterBuiltinVariables();

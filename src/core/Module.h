// A subsystem's one way into the engine: its record names the hook tables it
// fills, the chunks it reads, its collector roots, its builtins and what it
// does at each level of a game run. The program keeps one ordered list of the
// records (app/Modules.cpp); the game run sequence (runtime/GameRun.h) walks
// that list at every level. Records are plain data: function pointers set
// with designated initialisers, null where a subsystem has nothing to do.
#pragma once

#include <cstdint>
#include <span>

// A chunk the subsystem reads: its four-character tag and the reader the
// loader's main walk calls with the chunk body, its length and the image
// start (the registry's reader type).
struct ModuleChunkReader {
    const char* tag;
    bool (*read)(uint8_t* body, uint32_t length, uint8_t* imageStart);
};

// What the run knows about the game being loaded, handed to the load levels.
struct ModuleGame {
    const char* projectName = "";  // the header's project name
    const char* gameFile = "";     // the game data file ("" for an image handed over)
    bool fileSandboxOff = false;   // the options' switch (known from gameLoaded on)
    bool saveRoaming = false;      // saves go to the roaming folder (known from gameLoaded on)
};

struct Module {
    const char* name = nullptr;

    // ---- what it plugs in ----------------------------------------------------------
    // Fills the hook tables the subsystem owns; every load (the tests reset
    // the tables between loads).
    void (*installHooks)() = nullptr;
    // The chunks it reads, ended by an entry with a null tag; installed in the
    // loader's registry on every load.
    const ModuleChunkReader* chunkReaders = nullptr;
    // Marks the collector roots the subsystem holds; added once per process.
    void (*rootProvider)() = nullptr;
    // Builtin variables (every load; a second call adds nothing) and builtin
    // functions (once per process, from the header pre-pass). A builtin's
    // function index is its name's place in the builtin order
    // (vm/BuiltinOrder.cpp), whichever record registers it and when.
    void (*registerVariables)() = nullptr;
    void (*registerBuiltins)() = nullptr;

    // ---- levels of a run, in the order they come ----------------------------------
    // Once per process, before the first load.
    void (*processStart)() = nullptr;
    // A load begins, before the game file is read.
    void (*loadBegin)() = nullptr;
    // The header is read: the game's name is known. Before the program's
    // window step.
    void (*headerRead)(const ModuleGame& game) = nullptr;
    // After the program's window step, before the main walk of the chunks.
    void (*loadStart)(const ModuleGame& game) = nullptr;
    // The chunks are read, before the scripts are prepared.
    void (*gameLoaded)(const ModuleGame& game) = nullptr;
    // The loader's reset (every new load and a refused load): drops what the
    // subsystem took from the last image. Added once per process.
    void (*loaderReset)() = nullptr;
    // The loader frees the image: drops the tables that point into it,
    // before the code blocks go. Added once per process.
    void (*imageFreed)() = nullptr;
    // The game starts (before its first room) and ends (before Run_End).
    void (*gameStart)() = nullptr;
    void (*gameEnd)() = nullptr;
    // The run's per-run state goes back to its start, inside Run_End after
    // the last room has ended: at a restart as at the final end (sounds
    // stopped, draw and text state reset). Walked backwards.
    void (*runEnd)() = nullptr;
    // Frees what the run loaded; end levels walk the list backwards.
    void (*unload)() = nullptr;
    // Once, when the program ends.
    void (*processEnd)() = nullptr;
};

using ModuleList = std::span<const Module* const>;

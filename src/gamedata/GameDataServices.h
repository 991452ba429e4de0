// What the game data loader needs from the layers above it, wired in by the
// run sequence: the builtin registration of every group, the process exit,
// the debugger link, and the registry of the readers of chunks that other
// subsystems own. Each service is a replaceable function; the defaults stand
// for "not attached" (no builtin registrar, no debugger), except the process
// exit. A chunk without a reader is skipped with a log line. The interpreter
// sits below the loader and is called directly (InterpreterSetup.h).
#pragma once

#include <cstdint>

struct GameDataServices {
    // ---- start-up ------------------------------------------------------------
    // Registers every builtin group (called by the header pre-pass).
    void (*registerBuiltins)();
    // Ends the process after a fatal load error (exit code 1). When it
    // returns (tests, fuzzing) the loader refuses the file instead.
    void (*fatalExit)(int code);
    // The debugger link: true while start-up waits for it; one service step.
    bool (*debuggerWaiting)();
    void (*debuggerTick)();
};

extern GameDataServices g_GameDataServices;
// Restores every default.
void GameDataServices_Reset();

// Reader of a chunk that another subsystem owns: the chunk body, its length
// and the image start. Returns a success flag that the walk does not look at.
using GameChunkReaderFn = bool (*)(uint8_t* body, uint32_t length, uint8_t* imageStart);
// Installs (or, with null, removes) the reader of a chunk tag. False (and
// nothing installed) for a tag the chunk table does not route to a reader
// (GameData_ChunkTakesReader, gamedata/GameData.h).
bool GameData_SetChunkReader(uint32_t tag, GameChunkReaderFn reader);
GameChunkReaderFn GameData_GetChunkReader(uint32_t tag);

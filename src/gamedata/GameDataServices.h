// What the game data loader needs from subsystems that are wired in by
// start-up: the interpreter's code blocks and argument state, the builtin
// registration of every group, the process exit, and the registry of the
// readers of chunks that other subsystems own. Each service is a replaceable
// function. The interpreter services default to the real interpreter
// (InterpreterSetup.h); the others stand for "not attached" (no builtin
// registrar, no debugger), except the process exit. A chunk without a reader
// is skipped with a log line.
#pragma once

#include <cstdint>

class CCodeBlock;
class CInstance;
struct CScriptEntry;
struct RValue;

struct GameDataServices {
    // ---- interpreter -------------------------------------------------------
    // Builds the code block of a CODE entry (a new block given to
    // Code_InitBlock); null when no interpreter is attached.
    CCodeBlock* (*codeCreate)(int32_t codeIndex);
    // Destroys a block made by codeCreate.
    void (*codeFree)(CCodeBlock* block);
    // Runs a block (Code_Execute); false when the run failed.
    bool (*codeExecute)(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, bool eventCall);
    // True when a block runs nothing: it has a native entry or a bytecode
    // body of length 0.
    bool (*codeIsEmpty)(CCodeBlock* block);
    // The interpreter's last error text and its replacement.
    const char* (*lastErrorText)();
    void (*setLastErrorText)(const char* text);
    // The argument array and count that argument0... and argument_count read.
    void (*getArguments)(RValue** arguments, int32_t* count);
    void (*setArguments)(RValue* arguments, int32_t count);
    // Sets the interpreter's call-mode flag; returns the previous value (no
    // default: the interpreter has no such flag yet).
    int32_t (*setCallMode)(int32_t mode);
    // Hands the script table to the interpreter (g_ScriptTable, g_ScriptCount).
    void (*publishScripts)(CScriptEntry** table, int32_t count);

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
// Installs (or, with null, removes) the reader of a chunk tag for the main walk.
void GameData_SetChunkReader(uint32_t tag, GameChunkReaderFn reader);
GameChunkReaderFn GameData_GetChunkReader(uint32_t tag);

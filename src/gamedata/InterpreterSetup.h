// The loader's link to the bytecode interpreter: the script layer's start-up,
// the interpreter's view of the loaded code (code table and string table),
// the check of every code entry against the interpreter's link rules, and the
// loader's calls into it (code blocks, runs through Code_Execute, the script
// table and the argument state).
#pragma once

#include <cstdint>

class CCodeBlock;
class CInstance;
struct CScriptEntry;
struct GameDataServices;
struct RValue;

// The code block of a CODE entry (a new block given to Code_InitBlock; the
// constructor flag in bit 31 is not part of the index), and its release.
CCodeBlock* GameCode_CreateBlock(int32_t codeIndex);
void GameCode_FreeBlock(CCodeBlock* block);
// Runs a block (Code_Execute); false when the run failed (an error was
// reported, or the linker refused the block).
bool GameCode_Execute(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, bool eventCall);
// True when a block runs nothing: it has a native entry or a bytecode body
// of length 0 (or there is no block).
bool GameCode_IsEmpty(CCodeBlock* block);
// The argument array and count that argument0... and argument_count read.
void GameCode_GetArguments(RValue** arguments, int32_t* count);
void GameCode_SetArguments(RValue* arguments, int32_t count);
// Hands the script table to the interpreter (g_ScriptTable, g_ScriptCount).
void GameCode_PublishScripts(CScriptEntry** table, int32_t count);

// Prepares the script layer for running code (VM_Init) once per process.
// The header pre-pass calls it first; start-up code may call it earlier.
void GameData_InitInterpreter();

// Hands the code entries and strings kept by the header pre-pass to the
// interpreter (g_CodeTables); done at the end of the pre-pass. The tables
// point into the image.
void GameCode_Publish();
// Takes them back when they are the loader's (a new image, the image freed).
void GameCode_Unpublish();
// True while g_CodeTables holds the loader's tables.
bool GameCode_Published();

// Checks the bytecode of every code entry (at its entry offset) the way the
// interpreter checks code before linking it: function, script, variable and
// string ids must name something that exists, so this runs after the main
// walk. The first entry that fails refuses the file with the entry's name
// and the reason. True when every entry passes or the game has no bytecode.
bool GameCode_CheckAll();

// The default services: the process exit, and nothing attached for the rest.
GameDataServices GameDataServices_Defaults();

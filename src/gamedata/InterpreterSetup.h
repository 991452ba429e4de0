// The loader's link to the bytecode interpreter: the script layer's start-up,
// the interpreter's view of the loaded code (code table and string table),
// the check of every code entry against the interpreter's link rules, and the
// default interpreter services of GameDataServices (real code blocks, runs
// through Code_Execute, the script table and the argument state).
#pragma once

struct GameDataServices;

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

// The default services: the real interpreter, the process exit, and nothing
// attached for the rest.
GameDataServices GameDataServices_Defaults();

// The script table: the SCPT chunk, code blocks for scripts and the
// global-initialisation code, lookups by index, name, code index and native
// entry, running a script or builtin by function id, and the script builtins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "gamedata/GameDataImage.h"
#include "vm/interpreter/ScriptTable.h"

class CCodeBlock;
class CInstance;
class CScriptObject;
struct CodeNativeEntry;

// SCPT reader of the main walk.
bool SCPT_Load(const GameChunk& chunk);
// Empties the table, the name list, the name map and both lookup caches
// (with a line on the output channel when there was a table).
void Script_Reset();
// The same without the line, their memory returned (the unload of a game).
void Script_FreeAll();
// Frees the code blocks of the scripts and of the global init code (the
// entries stay, without blocks; Script_Prepare makes them again).
void Script_FreeCodeBlocks();
// Builds the scripts' code blocks and runs the global-initialisation code
// (GLOB) with `global` as self and other. False after a compilation error.
bool Script_Prepare(CScriptObject* global);

int32_t Script_Count();
// The entry of a script index (its code index or source text copy), or null.
CScriptEntry* Script_Entry(int32_t index);
// The name list (one text per index, "Missing Func" for an absent entry).
const std::vector<std::string>& Script_NameList();

bool Script_Exists(int32_t id);
const char* Script_GetName(int32_t id);
int32_t Script_FindIndex(const char* name);
int32_t Script_FindPrefixed(const char* name);
CScriptEntry* Script_FindByCodeIndex(int32_t codeIndex);
CScriptEntry* Script_FindByNativeEntry(const CodeNativeEntry* native);
bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);

// The global-initialisation (GLOB) and game-end (LKEN) code indices.
bool GLOB_Load(const GameChunk& chunk);
bool LKEN_Load(const GameChunk& chunk);
const std::vector<int32_t>& Script_GlobalInitCodes();
const std::vector<int32_t>& Script_GameEndCodes();
// Code blocks made for the GLOB list by Script_Prepare.
const std::vector<CCodeBlock*>& Script_GlobalInitBlocks();

// Builtins of this table (registered by the resource group's registrar).
void Script_RegisterBuiltins();
void F_ScriptExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

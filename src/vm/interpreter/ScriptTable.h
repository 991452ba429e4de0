// The game's script table as the interpreter calls into it: script index =
// function index - 100000. Filled by the game data loader; tests fill it
// directly.
#pragma once

#include <cstdint>

class CCodeBlock;
class CScriptObject;
struct CodeNativeEntry;

struct CScriptEntry {
    const char* name = nullptr;              // "lkl_Script_" + the script's name
    CCodeBlock* codeBlock = nullptr;         // null for a native script
    const CodeNativeEntry* native = nullptr;
    uint32_t flags = 0;                      // bit 31: constructor
    CScriptObject* statics = nullptr;        // static / prototype object
    CScriptObject* constructPrototype = nullptr;
};

extern CScriptEntry** g_ScriptTable;
extern int32_t g_ScriptCount;

// The entry of a script index, or null when there is none.
inline CScriptEntry* Script_GetEntry(int64_t scriptIndex) {
    if (scriptIndex < 0 || scriptIndex >= g_ScriptCount || !g_ScriptTable) return nullptr;
    return g_ScriptTable[scriptIndex];
}

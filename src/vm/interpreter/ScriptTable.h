// The game's script table as the interpreter calls into it: script index =
// function index - 100000. Filled by the game data loader; tests fill it
// directly.
#pragma once

#include <cstdint>
#include <string>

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
    // Where the body comes from: its index in the game's code table (games
    // with bytecode, -1 otherwise), or a copy of its source text (games
    // without bytecode).
    int32_t codeIndex = -1;
    std::string source;
};

extern CScriptEntry** g_ScriptTable;
extern int32_t g_ScriptCount;

// Change count of everything a script call resolves through: the table, an
// entry's code block, a block's body and a body's link state. Call sites
// keep the callee they found with this count and look it up again once it
// moves, so whoever changes any of these calls VM_ScriptsChanged. Never 0.
extern uint64_t g_VMScriptsSerial;
inline void VM_ScriptsChanged() { ++g_VMScriptsSerial; }

// The entry of a script index, or null when there is none.
inline CScriptEntry* Script_GetEntry(int64_t scriptIndex) {
    if (scriptIndex < 0 || scriptIndex >= g_ScriptCount || !g_ScriptTable) return nullptr;
    return g_ScriptTable[scriptIndex];
}

// The builtin function table: every native function that scripts can call,
// registered by name at start-up, and the one index space that names
// builtins, scripts and extension functions (vm/FunctionIndex.h).
#pragma once

#include <cstdint>

#include "core/ScriptObject.h"
#include "vm/FunctionIndex.h"

struct BuiltinFunctionEntry {
    const char* name;  // the registrar's text; not copied
    BuiltinFunction function;
    int32_t argumentCount;  // -1 = any number
};

// The table (read directly by the interpreter and the disassembler).
extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
extern int32_t g_BuiltinFunctionCapacity;

// Entry of the builtin that is running, null when none.
extern BuiltinFunctionEntry* g_CurrentBuiltin;

// Entries are added this many at a time.
constexpr int32_t FUNCTION_TABLE_GROWTH = 500;

// Appends a builtin. A name registered before raises an error; the newer
// entry then wins lookups by name while the older one keeps its index.
void Function_Add(const char* name, BuiltinFunction function, int32_t argumentCount);
// Rebinds a registered name to another implementation; unknown names are
// ignored.
void Function_Replace(const char* name, BuiltinFunction function);
// Resolves a function name: scripts first, then extension functions, then
// builtins. False and -1 when nothing has that name.
bool Function_Find(const char* name, int32_t* outIndex);
// The entry at a builtin index, or null when the index is not valid.
BuiltinFunctionEntry* Function_GetEntry(int32_t index);
// Name of the running builtin, "Unknown Function" when none.
const char* Function_CurrentName();
// Frees the table (shutdown).
void Function_FreeTable();

// Makes `entry` the running builtin for the lifetime of the scope and
// restores the previous one afterwards.
class CurrentBuiltinScope {
public:
    explicit CurrentBuiltinScope(BuiltinFunctionEntry* entry) : m_saved(g_CurrentBuiltin) { g_CurrentBuiltin = entry; }
    ~CurrentBuiltinScope() { g_CurrentBuiltin = m_saved; }
    CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
    CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;

private:
    BuiltinFunctionEntry* m_saved;
};

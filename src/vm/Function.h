// The builtin function table: every native function that scripts can call,
// registered by name at start-up, and the one index space that names
// builtins, scripts and extension functions (vm/FunctionIndex.h).
#pragma once

#include <cstdint>

#include "core/GCBarrier.h"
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

// Seeds the table with every name of the builtin order (vm/BuiltinOrder.h),
// each in its place with a routine that raises "<name> is not available in
// this build": the game run does it before the records register, so a
// builtin's index is its place in the order whichever record brings it and
// in whatever order. Nothing when the table holds entries already.
void Function_UseOrder();
// How many entries the order seeded (0 before Function_UseOrder): entries
// from that index on are names the order does not list.
int32_t Function_ListedCount();
// Whether an entry is still a listed name's (or a kept slot's) stand-in.
bool Function_IsStandIn(const BuiltinFunctionEntry* entry);

// Registers a builtin: a listed name (or a slot kept for it) gets the
// routine in its place; another name is appended. A name registered before
// raises an error; the newer entry then wins lookups while the older one
// keeps its index.
void Function_Add(const char* name, BuiltinFunction function, int32_t argumentCount);
// Rebinds a registered name to another implementation; unknown names and
// stand-ins are left as they are (false).
bool Function_Replace(const char* name, BuiltinFunction function);
// Keeps a name whose routine this build does not have: it raises "<name> is
// not available in this build" when called and reports `argumentCount`. A
// registered routine is left as it is, whichever comes first.
void Function_AddSlot(const char* name, int32_t argumentCount);
// Whether a builtin of that name is registered with its routine (scripts
// and stand-ins are not counted).
bool Function_IsRegistered(const char* name);
// Resolves a function name: scripts first, then extension functions, then
// builtins. False and -1 when nothing has that name.
bool Function_Find(const char* name, int32_t* outIndex);

// Builtins that the interpreter runs in place of a call when the arguments
// allow: the index and function of array_length and array_push (set by the
// library when it registers them; -1 and null: none). The interpreter checks
// that the index still holds that function first.
struct FunctionInlinedBuiltins {
    int32_t arrayLengthIndex = -1;
    BuiltinFunction arrayLength = nullptr;
    int32_t arrayPushIndex = -1;
    BuiltinFunction arrayPush = nullptr;
};
extern FunctionInlinedBuiltins g_FunctionInlined;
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

// ---- calling by index ------------------------------------------------------------
// Every caller of a function by index (the interpreter's call instructions
// and callv, script_execute, Script_Perform) goes through these, so the
// bookkeeping of a call is done in one place.

// Calls a builtin: `entry` (when known) is the running builtin for the call,
// and no container owns the values it copies; both are given back however
// the call ends.
inline void Function_CallBuiltin(BuiltinFunction function, BuiltinFunctionEntry* entry, RValue& result, CInstance* self,
                                 CInstance* other, int argc, RValue* args) {
    GCOwnerScope owner(nullptr);
    if (!entry) {
        function(result, self, other, argc, args);
        return;
    }
    CurrentBuiltinScope scope(entry);
    function(result, self, other, argc, args);
}

// True when a function index names a registered builtin, a script of the
// script table or a loaded extension function.
bool Function_IndexExists(int32_t index);

enum class FunctionCall : int32_t {
    Done,     // a builtin or extension function ran (or an extension index with no function: nothing ran)
    Script,   // the index names a script: the caller runs it its own way
    Missing,  // no function has that index
};
// Calls function `index` with (self, other) and the arguments into `result`
// (which holds a value): a builtin through Function_CallBuiltin, an
// extension function through the interpreter's extension hook. A script is
// not run here: the interpreter pushes a frame for it, a caller outside the
// interpreter runs its code.
FunctionCall Function_Call(int64_t index, CInstance* self, CInstance* other, int argc, RValue* args, RValue& result);

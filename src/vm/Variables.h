// Builtin variables, variable ids and the name tables that map variable
// names and ids both ways, and the save and load of global variables.
//
// Ids below 10000 are builtin variable slots; the game's own names are
// 100000 + their index in the variable-name table; -1 is unknown.
#pragma once

#include <cstdint>

#include "core/HashMap.h"
#include "core/RValue.h"
#include "vm/Values.h"

class CInstance;
class ValueStream;

using BuiltinVariableGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
using BuiltinVariableSetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);
// A per-instance variable that holds a real: its value read and written
// without a value record (the interpreter's direct route; the getter and
// setter above do the same through a value).
using BuiltinVariableRealGetter = double (*)(CInstance* self);
using BuiltinVariableRealSetter = void (*)(CInstance* self, double value);

struct BuiltinVariableEntry {
    char* name;  // owned copy
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;  // may be null
    uint8_t canSet;
    BuiltinVariableRealGetter realGetter;  // may be null
    BuiltinVariableRealSetter realSetter;  // may be null (also when the setter may raise an error)
};

constexpr int32_t BUILTIN_VARIABLE_MAX = 500;
constexpr int32_t VARIABLE_ID_BUILTIN_LIMIT = 10000;
constexpr int32_t VARIABLE_ID_USER_BASE = 100000;
constexpr int32_t VARIABLE_ID_UNKNOWN = -1;

extern BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
extern int32_t g_BuiltinVariableCount;
// Ids below the mark are per-instance builtins, the rest global builtins.
extern int32_t g_BuiltinVariableInstanceMark;

// Bytecode format version of the loaded game (15 and later: new format).
extern int32_t g_BytecodeFormatVersion;

// Engine-allocated growable arrays of the name tables.
struct PtrArray {
    int32_t capacity = 0;
    int32_t count = 0;
    char** items = nullptr;
    // Resizes the storage to n items, keeping the contents and clearing the
    // new part; n = 0 frees it (and empties the array). False when refused.
    bool Resize(int64_t n);
};

struct ByteArray {
    int32_t length = 0;
    uint8_t* data = nullptr;
    bool Resize(int64_t n);
};

using VariableNameMap = CStringHashMap<int32_t>;

// ---- builtin table --------------------------------------------------------

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          BuiltinVariableRealGetter realGetter = nullptr,
                          BuiltinVariableRealSetter realSetter = nullptr);
// Records the instance mark: the global builtins start here.
void Variable_BuiltIn_BeginGlobals();
// Frees every builtin name and empties the table and the global-defined flags.
void Variable_BuiltIn_Free();
// Builtin slot of a name, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// Reads a builtin variable through its getter; false when the slot has no
// getter or the getter failed.
bool Variable_BuiltIn_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out);
// Writes a builtin variable through its setter: 0 done, 1 the setter failed,
// 2 the variable has no setter (nothing is reported).
int Variable_BuiltIn_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value);

// ---- names and ids --------------------------------------------------------

// Changes whenever a name may stop naming the id it named (the tables are
// emptied or made anew, a builtin variable is added or the builtins go), so
// that a cached name-to-id lookup holds while it stands. Adding a user name
// leaves it: no existing name changes its id then. Starts at 1.
extern uint32_t g_VariableNamesEpoch;

// Empties the tables and sizes the global-name list and the variable-name
// table; creates the user-variable name map.
void Variable_InitTables(int32_t globalNames, int32_t variableNames);
// True once the game's variables are loaded (the user-variable map exists).
bool Variable_UserNamesLoaded();
// The user-variable map's value for a name, or null.
int32_t* Variable_LookupName(const char* name);

int32_t Variable_AddName(char* internedName);
int32_t Variable_FindOrAddId(const char* name);
int32_t Variable_FindId(const char* name);
int32_t Variable_FindIdForKind(const char* name, int32_t lookupKind);
int32_t Variable_FindOrAddSlot(const char* name);
int32_t Variable_FindOrAddOld(const char* name);
const char* Variable_GetName(int32_t id);
// Number of user variable names of the loaded game's format (ids 100000 up
// to 100000 + count - 1 are known).
int32_t Variable_UserNameCount();
// True when a user variable id is declared global.
bool Variable_IsDeclaredGlobal(int32_t id);

// The global-name list (names of global variables in declaration order).
PtrArray& Variable_GlobalNames();
// One byte per user variable index: 1 when the name is declared global.
ByteArray& Variable_GlobalDefined();

// Frees every name table (the unload of a game, tests).
void Variable_FreeNameTables();

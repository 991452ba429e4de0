/*
 * Keeps the tables that map variable names to numeric ids and back. A builtin variable's id is its
 * position in g_BuiltinVariables, while a user name's id is its list index plus
 * VARIABLE_ID_USER_BASE. Variable_GetName reads g_oldNames for bytecode formats before 15 and
 * g_variableNames from 15 on; the latter is paired with a map that finds ids by name. Builtins
 * must be registered with the per-instance ones first, then Variable_BuiltIn_BeginGlobals, then
 * the global ones. Resetting the name tables makes earlier user ids meaningless.
 */
#include "vm/Variables.h"

#include <cstring>

#include "core/MemoryManager.h"
#include "platform/Dialog.h"
#include "vm/Error.h"

BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
int32_t g_BuiltinVariableCount = 0;
// Builtin ids below the mark are per-instance variables, those from it upward are globals. If 40
// are registered before Variable_BuiltIn_BeginGlobals, the mark is 40 and the first global gets id
// 40.
int32_t g_BuiltinVariableInstanceMark = 0;
int32_t g_BytecodeFormatVersion = 17;

namespace {

VariableNameMap& BuiltinNames() {
    static VariableNameMap map;
    return map;
}

VariableNameMap& UserNames() {
    static VariableNameMap map;
    return map;
}

bool g_userNamesLoaded = false;
bool g_instanceMarkSet = false;

PtrArray g_variableNames;  // interned names, index = id - 100000
PtrArray g_globalNames;    // names of globals in declaration order
ByteArray g_globalDefined;

// Old-format bytecode: plain list of name copies.
PtrArray g_oldNames;

// Largest number of entries of a name table.
constexpr int64_t kMaxNames = int64_t{INT32_MAX} - VARIABLE_ID_USER_BASE;

bool GrowForOneMore(PtrArray& a) {
    if (a.count < a.capacity) return true;
    // Grows by half and one more: counts 0, 1 and 4 give capacities 1, 2 and 7, so appending to a
    // long list seldom reallocates.
    int64_t next = (int64_t{a.count} * 3 + 2) / 2;
    if (next <= a.count) next = int64_t{a.count} + 1;
    return a.Resize(next);
}

// Appends an owned name to a list; its index, or -1 when the list is full.
int32_t Append(PtrArray& a, char* name) {
    // The cap keeps index + VARIABLE_ID_USER_BASE inside int32_t. On -1 the list has not taken the
    // name, so the caller still owns it.
    if (a.count >= kMaxNames || !GrowForOneMore(a)) return -1;
    a.items[a.count] = name;
    return a.count++;
}

int32_t AddUserName(const char* name) {
    char* interned = String_Duplicate(name);
    if (!interned) return VARIABLE_ID_UNKNOWN;
    const int32_t index = Variable_AddName(interned);
    if (index < 0) {
        MEM_FREE(interned);
        return VARIABLE_ID_UNKNOWN;
    }
    // With the base at 100000, list index 7 becomes id 100007. From the append on, the list owns
    // the string.
    const int32_t id = index + VARIABLE_ID_USER_BASE;
    UserNames().Insert(interned, id);
    return id;
}

void FreeList(PtrArray& a) {
    for (int32_t i = 0; i < a.count; ++i) MEM_FREE(a.items[i]);
    a.Resize(0);
}

}  // namespace

// ---- engine arrays --------------------------------------------------------------

bool PtrArray::Resize(int64_t n) {
    if (n < 0 || n > INT32_MAX) return false;
    // Releases the pointer block but not the strings. FreeList frees those first; a list that
    // borrows its names comes here directly.
    if (n == 0) {
        MEM_FREE(items);
        items = nullptr;
        capacity = 0;
        count = 0;
        return true;
    }
    void* grown = MEM_REALLOC(items, uint64_t(n) * sizeof(char*));
    if (!grown) return false;
    items = static_cast<char**>(grown);
    // New slots are null and count is unchanged, so growing reserves room without adding names.
    for (int64_t i = capacity; i < n; ++i) items[i] = nullptr;
    capacity = static_cast<int32_t>(n);
    if (count > capacity) count = capacity;
    return true;
}

bool ByteArray::Resize(int64_t n) {
    if (n < 0 || n > INT32_MAX) return false;
    if (n == 0) {
        MEM_FREE(data);
        data = nullptr;
        length = 0;
        return true;
    }
    void* grown = MEM_REALLOC(data, uint64_t(n));
    if (!grown) return false;
    data = static_cast<uint8_t*>(grown);
    // A zero byte reads as not declared in Variable_IsDeclaredGlobal, so grown entries start that
    // way.
    if (n > length) std::memset(data + length, 0, size_t(n - length));
    length = static_cast<int32_t>(n);
    return true;
}

// ---- builtin table --------------------------------------------------------------

uint32_t g_VariableNamesEpoch = 1;

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          BuiltinVariableRealGetter realGetter, BuiltinVariableRealSetter realSetter) {
    // The epoch also rises when the tables are reset or freed, but not when AddUserName adds one
    // name, which leaves existing ids as they were.
    ++g_VariableNamesEpoch;
    if (g_BuiltinVariableCount >= BUILTIN_VARIABLE_MAX) {
        Platform_MessageBoxUtf8("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (!name) return;
    BuiltinVariableEntry& e = g_BuiltinVariables[g_BuiltinVariableCount];
    if (e.name) {
        const int32_t* mapped = BuiltinNames().Find(e.name);
        // Unmaps the old name only if it still leads to this slot; another entry registered under
        // the same name keeps its mapping.
        if (mapped && *mapped == g_BuiltinVariableCount) BuiltinNames().Remove(e.name);
        MEM_FREE(e.name);
    }
    e.name = MemoryManager_Strdup(name);
    // Without a name copy the count stays, so the next registration takes this same slot and id.
    if (!e.name) return;
    e.getter = getter;
    e.setter = setter;
    e.canSet = setter != nullptr;
    e.realGetter = realGetter;
    // A variable without a setter is read-only, so its real setter is dropped too.
    e.realSetter = setter ? realSetter : nullptr;
    BuiltinNames().Insert(e.name, g_BuiltinVariableCount);
    ++g_BuiltinVariableCount;
}

void Variable_BuiltIn_BeginGlobals() {
    // The first call fixes the mark; later calls do nothing until Variable_BuiltIn_Free clears the
    // flag.
    if (g_instanceMarkSet) return;
    g_BuiltinVariableInstanceMark = g_BuiltinVariableCount;
    g_instanceMarkSet = true;
}

void Variable_BuiltIn_Free() {
    ++g_VariableNamesEpoch;
    BuiltinNames().Clear();
    for (BuiltinVariableEntry& e : g_BuiltinVariables) {
        MEM_FREE(e.name);
        e = BuiltinVariableEntry{};
    }
    g_BuiltinVariableCount = 0;
    g_BuiltinVariableInstanceMark = 0;
    g_instanceMarkSet = false;
    g_globalDefined.Resize(0);
}

int32_t Variable_BuiltIn_Find(const char* name) {
    if (!name) return -1;
    const int32_t* slot = BuiltinNames().Find(name);
    return slot ? *slot : -1;
}

bool Variable_BuiltIn_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out) {
    if (id < 0 || id >= g_BuiltinVariableCount) return false;
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    return e.getter ? e.getter(self, arrayIndex, out) : false;
}

// Returns 0 when the setter accepted the value, 1 when it refused, and 2 for an unknown or
// read-only variable.
int Variable_BuiltIn_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value) {
    if (id < 0 || id >= g_BuiltinVariableCount) return 2;
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    if (!e.canSet || !e.setter) return 2;
    return e.setter(self, arrayIndex, value) ? 0 : 1;
}

// ---- names and ids --------------------------------------------------------------

void Variable_InitTables(int32_t globalNames, int32_t variableNames) {
    ++g_VariableNamesEpoch;
    g_globalNames.Resize(0);
    FreeList(g_variableNames);
    if (globalNames > 0) g_globalNames.Resize(globalNames);
    if (variableNames > 0) g_variableNames.Resize(variableNames);
    UserNames().Destroy();
    UserNames().AllocBuckets(8);
    g_userNamesLoaded = true;
}

bool Variable_UserNamesLoaded() { return g_userNamesLoaded; }

int32_t* Variable_LookupName(const char* name) { return name ? UserNames().Find(name) : nullptr; }

// Adds to the list but not to the map, so the caller must also insert the name for lookups to find
// it.
int32_t Variable_AddName(char* internedName) { return Append(g_variableNames, internedName); }

int32_t Variable_FindId(const char* name) {
    if (!name) return VARIABLE_ID_UNKNOWN;
    // User names win here, the opposite of Variable_FindIdForKind, which asks the builtins first.
    // The order matters for a name in both tables.
    if (const int32_t* id = UserNames().Find(name)) return *id;
    return Variable_BuiltIn_Find(name);
}

int32_t Variable_FindOrAddId(const char* name) {
    if (!name) return VARIABLE_ID_UNKNOWN;
    const int32_t id = Variable_FindId(name);
    if (id != VARIABLE_ID_UNKNOWN) return id;
    return AddUserName(name);
}

int32_t Variable_FindIdForKind(const char* name, int32_t lookupKind) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    if (lookupKind == 0 || lookupKind == 1 || lookupKind == 2 || lookupKind == 4) {
        if (const int32_t* id = Variable_LookupName(name)) return *id;
    }
    return VARIABLE_ID_UNKNOWN;
}

int32_t Variable_FindOrAddSlot(const char* name) {
    if (!name) return VARIABLE_ID_UNKNOWN;
    for (int32_t i = 0; i < g_globalNames.count; ++i) {
        const char* g = g_globalNames.items[i];
        // A declared global gives its bare position in g_globalNames, without the user base; other
        // names give an ordinary id.
        if (g && std::strcmp(g, name) == 0) return i;
    }
    return Variable_FindOrAddId(name);
}

int32_t Variable_FindOrAddOld(const char* name) {
    if (!name) return VARIABLE_ID_UNKNOWN;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    for (int32_t i = 0; i < g_oldNames.count; ++i) {
        // The old list has no map, so names are compared one by one; ids use the same base.
        if (std::strcmp(g_oldNames.items[i], name) == 0) return i + VARIABLE_ID_USER_BASE;
    }
    char* copy = MemoryManager_Strdup(name);
    if (!copy) return VARIABLE_ID_UNKNOWN;
    const int32_t index = Append(g_oldNames, copy);
    if (index < 0) {
        MEM_FREE(copy);
        return VARIABLE_ID_UNKNOWN;
    }
    return index + VARIABLE_ID_USER_BASE;
}

const char* Variable_GetName(int32_t id) {
    if (id < VARIABLE_ID_USER_BASE) {
        if (id >= 0 && id < g_BuiltinVariableCount) return g_BuiltinVariables[id].name;
        return "<unknown built-in variable>";
    }
    const int32_t index = id - VARIABLE_ID_USER_BASE;
    const PtrArray& names = g_BytecodeFormatVersion >= 15 ? g_variableNames : g_oldNames;
    if (index < names.count) return names.items[index];
    return "<unknown variable>";
}

int32_t Variable_UserNameCount() {
    return g_BytecodeFormatVersion >= 15 ? g_variableNames.count : g_oldNames.count;
}

bool Variable_IsDeclaredGlobal(int32_t id) {
    // Widened first, since subtracting the base from a very negative id would overflow int32_t.
    const int64_t index = int64_t{id} - VARIABLE_ID_USER_BASE;
    return index >= 0 && index < g_globalDefined.length && g_globalDefined.data[index] != 0;
}

PtrArray& Variable_GlobalNames() { return g_globalNames; }
ByteArray& Variable_GlobalDefined() { return g_globalDefined; }

void Variable_FreeNameTables() {
    ++g_VariableNamesEpoch;
    // The map is destroyed before the strings its keys were made from are freed. The builtin table
    // is left as it is.
    UserNames().Destroy();
    g_userNamesLoaded = false;
    FreeList(g_variableNames);
    FreeList(g_oldNames);
    // The global-name list holds names owned by the game data.
    g_globalNames.Resize(0);
    g_globalDefined.Resize(0);
}

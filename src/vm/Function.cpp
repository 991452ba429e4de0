/*
 * Keeps the table of native functions in one growable array, with a hash map from name to entry
 * index beside it. Function_UseOrder seeds listed names with a routine that raises an error, so it
 * has to run while the table is empty; later registration swaps the real routine in at the same
 * index. Lookup by name tries scripts, then extensions, then this table, and folds the three into
 * one number range that Function_Call splits again. Growing may move the array, so an index stays
 * good where an entry pointer does not.
 */
#include "vm/Function.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/MemoryManager.h"
#include "vm/BuiltinOrder.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
BuiltinFunctionEntry* g_CurrentBuiltin = nullptr;

namespace {

// 64-bit FNV-1a over every byte of the name.
struct NameHash {
    size_t operator()(std::string_view name) const noexcept {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : name) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return static_cast<size_t>(h);
    }
};

// Full name text -> entry index. Keys view the registrars' texts, which live
// as long as the table.
std::unordered_map<std::string_view, int32_t, NameHash>& NameIndex() {
    static std::unordered_map<std::string_view, int32_t, NameHash> index;
    return index;
}

bool GrowTable() {
    // Capacity goes 0, 500, 1000 and so on up to 100000; the next step, 100500, is refused because
    // builtin indices would run into the script range.
    int64_t newCapacity = int64_t{g_BuiltinFunctionCapacity} + FUNCTION_TABLE_GROWTH;
    if (newCapacity > FUNCTION_INDEX_SCRIPT_BASE) {
        Error_Raise("Function_Add: too many builtin functions (limit %d)", FUNCTION_INDEX_SCRIPT_BASE);
        return false;
    }
    // The block may move, so entry pointers taken before this call, g_CurrentBuiltin included,
    // must not be relied on afterwards. The globals change only once the new block is there.
    void* grown = MEM_REALLOC(g_BuiltinFunctions, uint64_t(newCapacity) * sizeof(BuiltinFunctionEntry));
    if (!grown) return false;  // the memory manager has reported it
    g_BuiltinFunctions = static_cast<BuiltinFunctionEntry*>(grown);
    g_BuiltinFunctionCapacity = static_cast<int32_t>(newCapacity);
    return true;
}

}  // namespace

FunctionInlinedBuiltins g_FunctionInlined;

namespace {

// The routine of a name that is listed but not registered.
void F_NotAvailable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Set before the raise, which may leave by a throw, so the result holds a plain value either
    // way.
    result = RValue_MakeUndefined();
    Error_Raise("%s is not available in this build", Function_CurrentName());
}

// How many names of the builtin order the table holds (0 until
// Function_UseOrder has seeded it).
int32_t g_listedCount = 0;

void Append(const char* name, BuiltinFunction function, int32_t argumentCount) {
    // When the table cannot grow the name is dropped: neither the array nor the name index
    // changes.
    if (g_BuiltinFunctionCount == g_BuiltinFunctionCapacity && !GrowTable()) return;
    const int32_t index = g_BuiltinFunctionCount;
    g_BuiltinFunctions[index] = BuiltinFunctionEntry{name, function, argumentCount};
    ++g_BuiltinFunctionCount;
    // emplace leaves an existing key alone, so callers look the name up first.
    NameIndex().emplace(std::string_view(name), index);
}

// The pointer is good until the table next grows or is freed; null for a null or unknown name.
BuiltinFunctionEntry* EntryNamed(const char* name) {
    if (!name) return nullptr;
    auto& names = NameIndex();
    auto it = names.find(std::string_view(name));
    return it == names.end() ? nullptr : &g_BuiltinFunctions[it->second];
}

}  // namespace

void Function_UseOrder() {
    // Seeding behind existing entries would shift each listed name away from its place in the
    // order.
    if (g_BuiltinFunctionCount != 0) return;
    for (const BuiltinOrderGroup& group : BuiltinOrder_Groups())
        for (const char* name : group.names) {
            if (NameIndex().count(std::string_view(name))) continue;  // a table fault; the order test names it
            Append(name, F_NotAvailable, -1);
        }
    g_listedCount = g_BuiltinFunctionCount;
}

int32_t Function_ListedCount() { return g_listedCount; }

bool Function_IsStandIn(const BuiltinFunctionEntry* entry) { return entry && entry->function == F_NotAvailable; }

void Function_Add(const char* name, BuiltinFunction function, int32_t argumentCount) {
    if (!name) return;
    auto& names = NameIndex();
    auto it = names.find(std::string_view(name));
    if (it == names.end()) {
        Append(name, function, argumentCount);
        return;
    }
    BuiltinFunctionEntry& entry = g_BuiltinFunctions[it->second];
    // Overwriting in place keeps the index. The map key still views the text given first, so that
    // text must live on as well as the new one.
    if (entry.function == F_NotAvailable) {
        // A listed name (or a slot kept for it) gets its routine in its place.
        entry = BuiltinFunctionEntry{name, function, argumentCount};
        return;
    }
    // The newer entry wins lookups even when the report throws.
    const int32_t before = g_BuiltinFunctionCount;
    // A repeated name takes a new slot. With the name at 7 and 1200 entries, the new routine goes
    // to 1200 and lookups give 1200, while calls by index 7 still reach the old routine.
    if (g_BuiltinFunctionCount == g_BuiltinFunctionCapacity && !GrowTable()) return;
    g_BuiltinFunctions[before] = BuiltinFunctionEntry{name, function, argumentCount};
    ++g_BuiltinFunctionCount;
    names[std::string_view(name)] = before;
    Error_Raise("Function_Add being called twice for the same function name %s", name);
}

bool Function_Replace(const char* name, BuiltinFunction function) {
    BuiltinFunctionEntry* entry = EntryNamed(name);
    if (!entry || entry->function == F_NotAvailable) return false;
    // Only the routine changes; index, name and argument count stay.
    entry->function = function;
    return true;
}

void Function_AddSlot(const char* name, int32_t argumentCount) {
    BuiltinFunctionEntry* entry = EntryNamed(name);
    if (!entry) Function_Add(name, F_NotAvailable, argumentCount);
    else if (entry->function == F_NotAvailable) entry->argumentCount = argumentCount;
}

bool Function_IsRegistered(const char* name) {
    const BuiltinFunctionEntry* entry = EntryNamed(name);
    return entry && entry->function != F_NotAvailable;
}

bool Function_Find(const char* name, int32_t* outIndex) {
    int32_t dummy = 0;
    int32_t& out = outIndex ? *outIndex : dummy;
    out = FUNCTION_INDEX_NONE;
    if (!name || !*name) return false;

    // Script 12 comes out as 100012. A script hides an extension function or builtin of the same
    // name because it is asked first.
    const int32_t script = g_VMGameDataHooks.scriptFindIndex(name);
    if (script >= 0 && script < FUNCTION_INDEX_EXTENSION_BASE - FUNCTION_INDEX_SCRIPT_BASE) {
        out = script + FUNCTION_INDEX_SCRIPT_BASE;
        return true;
    }
    const int32_t extension = g_VMExtensionHooks.extensionFindFunction(name);
    // The upper bound keeps the sum within 32 bits; extension function 3 comes out as 500003.
    if (extension >= 0 && extension <= INT32_MAX - FUNCTION_INDEX_EXTENSION_BASE) {
        out = extension + FUNCTION_INDEX_EXTENSION_BASE;
        return true;
    }
    auto& names = NameIndex();
    auto it = names.find(std::string_view(name));
    if (it != names.end()) {
        out = it->second;
        return true;
    }
    return false;
}

BuiltinFunctionEntry* Function_GetEntry(int32_t index) {
    if (index < 0 || index >= g_BuiltinFunctionCount) return nullptr;
    return &g_BuiltinFunctions[index];
}

FunctionCall Function_Call(int64_t index, CInstance* self, CInstance* other, int argc, RValue* args, RValue& result) {
    // The index is 64 bits wide, so a value beyond the 32-bit range ends as Missing instead of
    // wrapping onto a real function.
    if (index >= 0 && index < g_BuiltinFunctionCount) {
        BuiltinFunctionEntry* entry = &g_BuiltinFunctions[index];
        // An entry with a null routine runs nothing, leaves the result as it was and still counts
        // as Done.
        if (entry->function) Function_CallBuiltin(entry->function, entry, result, self, other, argc, args);
        return FunctionCall::Done;
    }
    if (index >= FUNCTION_INDEX_SCRIPT_BASE && index < FUNCTION_INDEX_EXTENSION_BASE &&
        index != FUNCTION_INDEX_FROM_ARGUMENT)
        return FunctionCall::Script;
    if (index >= FUNCTION_INDEX_EXTENSION_BASE && index <= INT32_MAX) {
        const int32_t own = static_cast<int32_t>(index - FUNCTION_INDEX_EXTENSION_BASE);
        if (g_VMHooks.extensionExists(own)) g_VMHooks.extensionCall(self, other, own, argc, args, &result);
        return FunctionCall::Done;
    }
    return FunctionCall::Missing;
}

const char* Function_CurrentName() {
    return (g_CurrentBuiltin && g_CurrentBuiltin->name) ? g_CurrentBuiltin->name : "Unknown Function";
}

void Function_FreeTable() {
    MEM_FREE(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
    g_CurrentBuiltin = nullptr;
    g_listedCount = 0;
    // The indices in the map mean nothing without the array. With both empty, Function_UseOrder
    // can seed again.
    NameIndex().clear();
}

/*
 * Keeps the game's script table and runs scripts by function id. SCPT_Load fills the entries and a
 * name list of equal length, and GLOB_Load stores the code indices of the global scripts.
 * Script_Prepare must follow these, because it creates the code blocks that Script_Perform needs
 * and runs the global scripts. A script's id is its slot plus FUNCTION_INDEX_SCRIPT_BASE; slots
 * can be empty, so lookups test for null. The builtins turn script values, methods and numbers
 * into such ids and go through ExecuteCall.
 */
#include "gamedata/Scripts.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/InterpreterSetup.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

struct CodeIndexTraits {
    // The unsigned cast lets the product wrap instead of overflowing, so negative keys are fine
    // too: 0 gives 1 and 2 gives 1013904227.
    static uint32_t Hash(int32_t k) { return static_cast<uint32_t>(k) * 506952113u + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};
struct NativeTraits {
    static uint32_t Hash(const CodeNativeEntry* k) {
        // Drops the low 8 address bits, so entries in the same 256-byte block share a hash (0x1000
        // and 0x10F0 both give 0x11) and only Equal tells them apart.
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(k) >> 8) + 1);
    }
    static bool Equal(const CodeNativeEntry* a, const CodeNativeEntry* b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};
using CodeIndexCache = CHashMap<int32_t, CScriptEntry*, CodeIndexTraits>;
using NativeCache = CHashMap<const CodeNativeEntry*, CScriptEntry*, NativeTraits>;

constexpr const char* kScriptPrefix = "lkl_Script_";
// Must stay the length of kScriptPrefix: Script_GetName compares and then skips this many
// characters.
constexpr size_t kScriptPrefixLength = 11;

// Heap-held so that the entries stay reachable until the process ends.
std::vector<CScriptEntry*>& g_entries = *new std::vector<CScriptEntry*>();
// Runs parallel to g_entries: slot i names entry i, and an empty slot still takes up a name, so an
// index found here is also a script index.
std::vector<std::string> g_names;
// Empty slots get no key here, and of two scripts with the same name the later index replaces the
// earlier one.
std::unordered_map<std::string, int32_t> g_nameMap;
// Both caches are made by the first lookup and hold pointers into the script table without owning
// them.
CodeIndexCache* g_codeIndexCache = nullptr;
NativeCache* g_nativeCache = nullptr;
std::vector<int32_t> g_globCodes;
std::vector<int32_t> g_lkenCodes;
// These blocks are owned here, apart from the blocks that belong to the script entries.
std::vector<CCodeBlock*> g_globBlocks;

// Passes the address of the vector's own storage, which can change when the vector is resized, so
// this has to be called again after each change of the table's size.
void Publish() {
    GameCode_PublishScripts(g_entries.empty() ? nullptr : g_entries.data(), static_cast<int32_t>(g_entries.size()));
}

// The entry owns its code block, so the block goes first. Null slots are accepted, which lets
// callers pass the whole table through.
void FreeEntry(CScriptEntry* e) {
    if (!e) return;
    if (e->codeBlock) GameCode_FreeBlock(e->codeBlock);
    delete e;
}

// Reads a code-index list (GLOB, LKEN): u32 count, then count indices.
bool ReadCodeList(const GameChunk& chunk, std::vector<int32_t>& out) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "code index list")) return false;
    // The indices are collected in a local list, so a bad one leaves the caller's list as it was.
    std::vector<int32_t> codes(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t code = GameImage_I32(array + uint64_t{i} * 4);
        if (code < 0 || static_cast<uint32_t>(code) >= g_GameCode.codeCount)
            return r.Fail(array + uint64_t{i} * 4, "code index %d is not in the code table (%u entries)", code,
                          g_GameCode.codeCount);
        codes[i] = code;
    }
    out = std::move(codes);
    return true;
}

// Saves the interpreter's argument state and restores it on every exit.
class ArgumentScope {
public:
    ArgumentScope(RValue* args, int32_t count) {
        // The old pair has to be read before the new one is set, or the destructor would put back
        // this call's own arguments. Nested calls unwind in reverse order, each restoring its
        // caller's pair.
        GameCode_GetArguments(&m_args, &m_count);
        GameCode_SetArguments(args, count);
    }
    ~ArgumentScope() { GameCode_SetArguments(m_args, m_count); }
    ArgumentScope(const ArgumentScope&) = delete;
    ArgumentScope& operator=(const ArgumentScope&) = delete;

private:
    RValue* m_args = nullptr;
    int32_t m_count = 0;
};

bool IsMethod(const RValue* v) {
    // The kind and null tests come before the object is read. The casts to CScriptMethod below
    // rely on this test having passed.
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
}

// Function id of a method value: script, builtin or extension function; -1
// when the method has none.
int32_t MethodFunctionIndex(const RValue* v) {
    const CScriptMethod* m = static_cast<const CScriptMethod*>(v->obj);
    // The script entry is tried first, then the builtin, then the extension index. An entry found
    // in slot 5 gives FUNCTION_INDEX_SCRIPT_BASE + 5; one that is not in the table falls through
    // to the next test.
    if (m->m_scriptEntry) {
        for (size_t i = 0; i < g_entries.size(); ++i)
            if (g_entries[i] == m->m_scriptEntry) return FUNCTION_INDEX_SCRIPT_BASE + static_cast<int32_t>(i);
    }
    if (m->m_builtin) {
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            if (g_BuiltinFunctions[i].function == m->m_builtin) return i;
    }
    if (m->m_extensionIndex >= 0) return FUNCTION_INDEX_EXTENSION_BASE + m->m_extensionIndex;
    return -1;
}

// The argument at index must exist; the callers check argc first and use -1 when there is none.
int32_t CallableId(const RValue* args, int index) {
    if (IsMethod(&args[index])) return MethodFunctionIndex(&args[index]);
    return ZBGetRef(args, index, REFTAG_SCRIPT, false);
}

// script_execute also checks ids from here on as script (id - 200000); it
// still hands them on unchanged, and Script_Perform runs nothing for them.
constexpr int32_t kSecondScriptIdBase = 200000;

// Index of a present script named by a script_execute id, or -1.
int32_t ExecuteTarget(int32_t f) {
    // Stays -1 for ids below the script base. The id 200003 gives 3, as does
    // FUNCTION_INDEX_SCRIPT_BASE + 3, and ExecuteCall rebuilds the id from this index, so both run
    // the same entry.
    int64_t index = -1;
    if (f >= FUNCTION_INDEX_SCRIPT_BASE && f < kSecondScriptIdBase) {
        index = int64_t{f} - FUNCTION_INDEX_SCRIPT_BASE;
    } else if (f >= kSecondScriptIdBase) {
        index = int64_t{f} - kSecondScriptIdBase;
    }
    if (index < 0 || index >= static_cast<int64_t>(g_entries.size()) || !g_entries[size_t(index)]) return -1;
    return static_cast<int32_t>(index);
}

// Hands over ownership without a copy: the old result is released first, and local is reset so
// that only one of the two still holds the value.
void MoveInto(RValue& result, RValue& local) {
    RValue_Free(&result);
    result = local;
    local = RValue_MakeUndefined();
}

// Runs function f (a builtin or a present script) with the given arguments.
void ExecuteCall(RValue& result, CInstance* self, CInstance* other, int32_t f, int count, RValue* args) {
    // Ids from the script base up are script ids here, extension ones included.
    if (f < FUNCTION_INDEX_SCRIPT_BASE && Function_Call(f, self, other, count, args, result) == FunctionCall::Done)
        return;
    // A low id that Function_Call did not finish also arrives here. For -1, the id of a call
    // without a callable, the target is -1 as well and the error below is raised.
    const int32_t index = ExecuteTarget(f);
    if (index < 0) {
        Error_Raise("Trying to execute non-existing script.");
        return;
    }
    // Starts as undefined because Script_Perform leaves the result alone for an empty script, so
    // such a call yields undefined. After a failed run the "ERROR" string is moved out the same
    // way.
    RValue local = RValue_MakeUndefined();
    Script_Perform(FUNCTION_INDEX_SCRIPT_BASE + index, self, other, count, &local, args);
    MoveInto(result, local);
}

}  // namespace

// ---- table ----------------------------------------------------------------------

void Script_Reset() {
    // The count has to be logged before the table is freed; with nothing loaded no line is
    // written.
    if (!g_entries.empty() || !g_names.empty())
        GameData_Log(LogChannel::Output, "Script_Init called with Script_Main_number %d\n",
                     static_cast<int32_t>(g_entries.size()));
    Script_FreeAll();
}

void Script_FreeAll() {
    for (CScriptEntry* e : g_entries) FreeEntry(e);
    // Swapping with an empty temporary also gives the storage back, which clear() would not do.
    std::vector<CScriptEntry*>().swap(g_entries);
    std::vector<std::string>().swap(g_names);
    std::unordered_map<std::string, int32_t>().swap(g_nameMap);
    // The caches point at the entries just deleted, so they must not outlive them; the next lookup
    // makes new ones.
    delete g_codeIndexCache;
    g_codeIndexCache = nullptr;
    delete g_nativeCache;
    g_nativeCache = nullptr;
    for (CCodeBlock* b : g_globBlocks)
        if (b) GameCode_FreeBlock(b);
    std::vector<CCodeBlock*>().swap(g_globBlocks);
    std::vector<int32_t>().swap(g_globCodes);
    std::vector<int32_t>().swap(g_lkenCodes);
    // Comes last, so that the interpreter is given the emptied table (null and 0) in place of the
    // released storage.
    Publish();
}

// Drops only the code blocks. Entries, names and code indices stay, so Script_Prepare can create
// the blocks again.
void Script_FreeCodeBlocks() {
    for (CScriptEntry* e : g_entries) {
        if (!e || !e->codeBlock) continue;
        GameCode_FreeBlock(e->codeBlock);
        // The null matters twice: Script_Prepare creates a block only where there is none, and
        // FreeEntry would otherwise free this one again.
        e->codeBlock = nullptr;
    }
    for (CCodeBlock* b : g_globBlocks)
        if (b) GameCode_FreeBlock(b);
    g_globBlocks.clear();
}

bool SCPT_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "script list")) return false;
    // A second script chunk replaces the first.
    for (CScriptEntry* e : g_entries) FreeEntry(e);
    g_entries.assign(n, nullptr);
    g_names.clear();
    g_nameMap.clear();
    // The old entries are gone, so the new table is published at once with all its slots null,
    // before a bad entry can end the load early.
    Publish();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        // An entry takes 8 bytes: the name at +0 and, at +4, the code index word or the source
        // text. An entry offset of 0 marks an empty slot.
        if (!r.ListEntry(array, i, 8, &entry, "script entry")) return false;
        const char* name = nullptr;
        if (entry != 0) {
            if (!r.StringAt(entry, &name, "script name")) return false;
            // The unique_ptr frees the half-filled entry on the early returns below; the table
            // takes it over only when it is complete.
            auto e = std::make_unique<CScriptEntry>();
            e->name = name ? name : "";
            if (g_GameCode.hasBytecode) {
                // Bit 31 of the code index word marks a constructor; the
                // other bits are the code index.
                const uint32_t word = GameImage_U32(entry + 4);
                // For example, 0x80000005 is code index 5 of a constructor. With bit 31 masked off
                // the value cannot be negative, so the upper limit is the only check needed.
                const int32_t code = static_cast<int32_t>(word & 0x7FFFFFFFu);
                if (static_cast<uint32_t>(code) >= g_GameCode.codeCount)
                    return r.Fail(entry + 4, "script %u names code index %d, not in the code table (%u entries)", i,
                                  code, g_GameCode.codeCount);
                e->codeIndex = code;
                e->flags |= word & CODEFLAG_CONSTRUCTOR;
            } else {
                const char* source = nullptr;
                if (!r.StringAt(entry + 4, &source, "script source")) return false;
                e->source = source ? source : "";
            }
            g_entries[i] = e.release();
        }
        // Each pass adds exactly one name, so before slot i is named the list must hold i names;
        // otherwise names and entries would no longer line up.
        if (g_names.size() != i) Error_Raise("Script_Main_names mismatch");
        if (entry != 0) {
            g_names.emplace_back(name ? name : "");
            g_nameMap[g_names.back()] = static_cast<int32_t>(i);
        } else {
            g_names.emplace_back("Missing Func");
        }
    }
    Publish();
    return true;
}

bool GLOB_Load(const GameChunk& chunk) { return ReadCodeList(chunk, g_globCodes); }
bool LKEN_Load(const GameChunk& chunk) { return ReadCodeList(chunk, g_lkenCodes); }
const std::vector<int32_t>& Script_GlobalInitCodes() { return g_globCodes; }
const std::vector<int32_t>& Script_GameEndCodes() { return g_lkenCodes; }
const std::vector<CCodeBlock*>& Script_GlobalInitBlocks() { return g_globBlocks; }

int32_t Script_Count() { return static_cast<int32_t>(g_entries.size()); }

// Null stands for both an index out of range and an empty slot.
CScriptEntry* Script_Entry(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_entries.size()) return nullptr;
    return g_entries[size_t(index)];
}


const std::vector<std::string>& Script_NameList() { return g_names; }

bool Script_Prepare(CScriptObject* global) {
    // The shared prototype of method values (kept for the process).
    Method_GetPrototype();
    for (size_t i = 0; i < g_entries.size(); ++i) {
        CScriptEntry* e = g_entries[i];
        if (!e) continue;
        // Tested per entry, so a table without scripts passes even when there is no bytecode. This
        // is the only case that returns false; a failing global script does not.
        if (!g_GameCode.hasBytecode) {
            const char* last = Error_LastText();
            Error_Raise("COMPILATION ERROR in Script: %s\n%s", e->name, last ? last : "");
            return false;
        }
        // Blocks that exist are kept. The constructor bit split off by SCPT_Load is put back for
        // the call: index 5 with the flag becomes 0x80000005 again.
        if (!e->codeBlock)
            e->codeBlock = GameCode_CreateBlock(
                static_cast<int32_t>(static_cast<uint32_t>(e->codeIndex) | (e->flags & CODEFLAG_CONSTRUCTOR)));
    }
    if (g_GameDataServices.debuggerWaiting && g_GameDataServices.debuggerWaiting()) {
        GameData_Log(LogChannel::Output, "Waiting for debugger to connect...\n");
        // Blocks here until the service no longer reports waiting; the tick is optional and is
        // called on each round.
        while (g_GameDataServices.debuggerWaiting()) {
            if (g_GameDataServices.debuggerTick) g_GameDataServices.debuggerTick();
        }
    }
    // Global scripts have no instance, so the global object stands in as both self and other.
    CInstance* selfOther = reinterpret_cast<CInstance*>(global);
    for (int32_t code : g_globCodes) {
        // Checked before each script, so one that asks for the game to end keeps the remaining
        // ones from running.
        if (g_PendingRoom == PENDING_ROOM_END_GAME) break;
        CCodeBlock* block = GameCode_CreateBlock(code);
        // Recorded before it runs, so the block is freed with the others however the execution
        // ends.
        g_globBlocks.push_back(block);
        // No event runs these: an error names the script.
        EngineStepScope step(std::string("the global script ") +
                             (block && block->m_name ? block->m_name : "<unknown>"));
        RValue result = RValue_MakeUndefined();
        const bool ok = GameCode_Execute(selfOther, selfOther, block, &result, false);
        RValue_Free(&result);
        if (!ok) {
            const char* last = Error_LastText();
            // The text goes through "%s" so that percent signs in it are not read as format
            // directives. The aborting flag is cleared afterwards, so one script's failure does
            // not carry over to the next.
            Error_Raise("%s", last ? last : "");
            g_ErrorState.aborting = false;
        }
    }
    return true;
}

bool Script_Exists(int32_t id) {
    // Accepts a plain index as well as a full id: 3 and FUNCTION_INDEX_SCRIPT_BASE + 3 both mean
    // slot 3.
    int64_t index = id;
    if (id >= FUNCTION_INDEX_SCRIPT_BASE) index -= FUNCTION_INDEX_SCRIPT_BASE;
    return index >= 0 && index < static_cast<int64_t>(g_entries.size()) && g_entries[size_t(index)] != nullptr;
}

const char* Script_GetName(int32_t id) {
    int64_t index = id;
    if (id >= FUNCTION_INDEX_SCRIPT_BASE) index -= FUNCTION_INDEX_SCRIPT_BASE;
    // The range is that of the names, not the entries, so an empty slot answers "Missing Func"
    // instead of "<undefined>".
    if (index < 0 || index >= static_cast<int64_t>(g_names.size())) return "<undefined>";
    const char* name = g_names[size_t(index)].c_str();
    // Only the pointer moves: "lkl_Script_move" is returned as "move". The text still belongs to
    // g_names and is valid only until that list changes.
    if (std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;
    return name;
}

// Needs the exact stored name and returns the bare table index, whereas Script_FindPrefixed
// returns an id with the script base added.
int32_t Script_FindIndex(const char* name) {
    if (!name) return -1;
    auto it = g_nameMap.find(name);
    return it == g_nameMap.end() ? -1 : it->second;
}

int32_t Script_FindPrefixed(const char* name) {
    if (!name) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
    // Searches from the end, so the last of several equal names wins, as in g_nameMap. The test
    // reads i before decrementing it, so the body sees size - 1 down to 0 and the unsigned index
    // never wraps inside it.
    for (size_t i = g_names.size(); i-- > 0;) {
        if (g_names[i] == prefixed || g_names[i] == name) return FUNCTION_INDEX_SCRIPT_BASE + static_cast<int32_t>(i);
    }
    return -1;
}

CScriptEntry* Script_FindByCodeIndex(int32_t codeIndex) {
    if (!g_codeIndexCache) g_codeIndexCache = new CodeIndexCache(8);
    // Find returns the address of the stored value, so a remembered miss is a hit that holds null
    // and is not searched for again.
    if (CScriptEntry** hit = g_codeIndexCache->Find(codeIndex)) return *hit;
    CScriptEntry* found = nullptr;
    for (size_t i = 0; i < g_entries.size() && !found; ++i) {
        CScriptEntry* e = g_entries[i];
        // Entries without a code block are passed over, and the first answer for an index is kept,
        // so lookups belong after Script_Prepare.
        if (e && e->codeBlock && e->codeIndex == codeIndex) found = e;
    }
    g_codeIndexCache->Insert(codeIndex, found);
    return found;
}

// Compares addresses, not contents, and remembers misses in the same way as the code index lookup.
CScriptEntry* Script_FindByNativeEntry(const CodeNativeEntry* native) {
    if (!g_nativeCache) g_nativeCache = new NativeCache(8);
    if (CScriptEntry** hit = g_nativeCache->Find(native)) return *hit;
    CScriptEntry* found = nullptr;
    for (CScriptEntry* e : g_entries)
        if (e && e->native == native) {
            found = e;
            break;
        }
    g_nativeCache->Insert(native, found);
    return found;
}

bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args) {
    // Lives until the function returns, so the caller's arguments come back on every path below.
    ArgumentScope scope(args, argc);
    // Ids from the script base up are script ids here, extension ones included.
    if (id < FUNCTION_INDEX_SCRIPT_BASE) return Function_Call(id, self, other, argc, args, *result) == FunctionCall::Done;
    CScriptEntry* e = Script_Entry(id - FUNCTION_INDEX_SCRIPT_BASE);
    if (!e || !e->codeBlock) return false;
    // An empty script counts as success and leaves the result untouched, so callers set it
    // beforehand.
    if (GameCode_IsEmpty(e->codeBlock)) return true;
    if (GameCode_Execute(self, other, e->codeBlock, result, self != nullptr)) return true;
    RValue_SetString(result, "ERROR");
    const char* last = Error_LastText();
    char message[1024];
    // Built in a local buffer because it includes the old last text, which the next call replaces.
    // Longer messages are cut at 1023 characters.
    std::snprintf(message, sizeof message, "In script %s:\n%s", e->name ? e->name : "<undefined>", last ? last : "");
    Error_SetLastText(message);
    return false;
}

// ---- builtins -------------------------------------------------------------------

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t id = -1;
    if (argc >= 1) {
        const uint32_t kind = RValue_GetKind(&args[0]);
        // Objects, methods among them, and undefined never count as scripts here, and neither do
        // references with another tag; the id -1 makes Script_Exists answer false.
        if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) {
            id = -1;
        } else if (kind == VALUE_REF) {
            id = Ref_Tag(&args[0]) == REFTAG_SCRIPT ? Ref_Index(&args[0]) : -1;
        } else {
            id = ZBGetInt32(args, 0);
        }
    }
    result = RValue_MakeReal(Script_Exists(id) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    if (IsMethod(&args[0])) {
        CScriptMethod* m = static_cast<CScriptMethod*>(args[0].obj);
        // A method without a name takes it from the table and keeps it for later calls. The null
        // test on native is needed because a null key would match the first entry that has no
        // native code. If no name is found, the result is not set.
        if (!m->m_name && m->m_scriptEntry && m->m_scriptEntry->native) {
            CScriptEntry* e = Script_FindByNativeEntry(m->m_scriptEntry->native);
            if (e) m->m_name = e->name;
        }
        if (m->m_name) RValue_SetString(&result, m->m_name);
        return;
    }
    const int32_t id = ZBGetRef(args, 0, REFTAG_SCRIPT, false);
    const char* name;
    if (id < 0) {
        name = "<undefined>";
    } else if (id < FUNCTION_INDEX_SCRIPT_BASE) {
        const BuiltinFunctionEntry* e = Function_GetEntry(id);
        name = (e && e->name) ? e->name : "<unknown>";
    } else {
        name = Script_GetName(id);
    }
    // Names that start with "@@" are not shown to the game; this covers builtin and script names
    // alike.
    if (std::strncmp(name, "@@", 2) == 0) name = "<unknown>";
    RValue_SetString(&result, name);
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The callable is args[0], so three arguments pass two on, starting at args[1]. Without any
    // argument the id is -1 and ExecuteCall raises the error.
    const int32_t f = argc >= 1 ? CallableId(args, 0) : -1;
    const int count = argc > 1 ? argc - 1 : 0;
    ExecuteCall(result, self, other, f, count, argc > 1 ? args + 1 : nullptr);
}

void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const RValue* elements = nullptr;
    int64_t count = 0;
    if (argc >= 2) {
        if (RValue_GetKind(&args[1]) != VALUE_ARRAY) {
            Error_Raise("script_execute_ext : argument 2 is not an array");
            return;
        }
        const ValueArray* array = args[1].arr;
        // A null array or one without storage counts as empty, so only offset 0 is accepted for
        // it.
        const int64_t length = (array && array->values) ? array->length : 0;
        int64_t offset = 0;
        if (argc >= 3) {
            offset = ZBGetInt32(args, 2);
            // An offset equal to the length is allowed and selects no elements.
            if (offset < 0 || offset > length) {
                Error_Raise("array base offset %d is out of range 0..%d", static_cast<int32_t>(offset),
                            static_cast<int32_t>(length));
                return;
            }
        }
        count = length - offset;
        if (argc >= 4) {
            const int64_t wanted = ZBGetInt32(args, 3);
            // The requested count can only shorten the range: with length 5 and offset 2, a
            // request for 10 gives 3, and a negative one gives 0.
            if (wanted < count) count = wanted < 0 ? 0 : wanted;
        }
        // Null only when the length is 0; count is then 0 too, so it is never read.
        elements = length > 0 ? array->values + offset : nullptr;
    }
    const int32_t f = argc >= 1 ? CallableId(args, 0) : -1;

    constexpr int64_t kOnStack = 128;
    RValue stackCopies[kOnStack];
    RValue* temp = nullptr;
    bool fromArena = false;
    if (count > 0) {
        if (count <= kOnStack) {
            temp = stackCopies;
        } else {
            FrameArena_Lock();
            temp = static_cast<RValue*>(FrameArena_Alloc(uint64_t(count) * sizeof(RValue)));
            FrameArena_Unlock();
            if (!temp) return;
            fromArena = true;
        }
        // Arena memory holds no values yet, so each slot is initialised as a copy, not assigned.
        // The script gets these copies, not the array's own elements.
        for (int64_t i = 0; i < count; ++i) RValue_InitCopy(&temp[i], &elements[i]);
    }
    // The call does not take the copies over: they are released here, also
    // when a script exception leaves through the call.
    struct ReleaseCopies {
        RValue* temp;
        int64_t count;
        // The guard is declared after stackCopies and so is destroyed before it, while the slots
        // still exist. With count 0 the pointer is null and the loop does nothing.
        ~ReleaseCopies() {
            for (int64_t i = 0; i < count; ++i) {
                RValue_Free(&temp[i]);
                temp[i] = RValue_MakeUndefined();
            }
        }
    } release{temp, count};
    ExecuteCall(result, self, other, f, static_cast<int>(count), temp);
    // Arena space is left to the end of the frame: the call may have taken
    // arena space after it, so it need not be the last allocation any more.
    (void)fromArena;
}

void Script_RegisterBuiltins() {
    Function_Add("script_exists", F_ScriptExists, 1);
    Function_Add("script_get_name", F_ScriptGetName, 1);
    Function_Add("script_execute", F_ScriptExecute, -1);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1);
}

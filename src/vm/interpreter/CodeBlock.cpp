/*
 * Turns the game's code tables into runnable code blocks, finds them by index and runs them.
 * Code_AddEntry creates a block, has Code_InitBlock fill it from g_CodeTables and stores it in an
 * index table that owns it. Initializing a block also pushes it onto a separate live list, linked
 * through m_next, which the block's destructor takes it off again. Code_Execute then copies a
 * stored value, calls a native function or hands bytecode to VM_Exec.
 */
#include "vm/interpreter/CodeBlock.h"

#include <cstring>

#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/Switches.h"

CodeGameTables g_CodeTables;

namespace {
CCodeBlock* g_liveHead = nullptr;
int32_t g_liveCount = 0;
CCodeBlock** g_codeTable = nullptr;
int32_t g_codeCount = 0;
int32_t g_codeCapacity = 0;
}  // namespace

CBytecodeBody::~CBytecodeBody() {
    VM_LinkCache_Forget(this);
}

CCodeBlock::CCodeBlock() = default;

CCodeBlock::~CCodeBlock() {
    if (!m_notListed) {
        // Walks the links rather than the blocks, so removing the head needs no case of its own.
        CCodeBlock** link = &g_liveHead;
        while (*link && *link != this) link = &(*link)->m_next;
        if (*link) {
            *link = m_next;
            --g_liveCount;
        }
    }
    if (RValueKind_IsRefCounted(m_value.kind & RVALUE_KIND_MASK)) RValue_Free(&m_value);
    delete m_body;
    // Call sites may hold this block as their callee.
    VM_ScriptsChanged();
}

// Binary search for the last entry at or before the position; entries must be sorted by rising
// codeOffset. With offsets 0, 8 and 20, position 10 ends at lo = 2 and gives the entry at 8. A
// position before the first entry gives null.
const CodeLineEntry* Code_LineEntryAt(const CodeLineTable* table, int32_t position) {
    if (!table || table->count <= 0 || position < 0) return nullptr;
    int32_t lo = 0, hi = table->count;  // first entry past the position
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (table->entries[mid].codeOffset <= uint32_t(position)) lo = mid + 1;
        else hi = mid;
    }
    return lo > 0 ? &table->entries[lo - 1] : nullptr;
}

// Expects a fresh block: m_body is overwritten without being deleted, and the block is pushed onto
// the live list again.
void Code_InitBlock(CCodeBlock* block, int32_t codeId) {
    VM_ScriptsChanged();  // the block gets a new body and entry
    block->m_body = nullptr;
    block->m_lineTable = nullptr;
    block->m_native = nullptr;
    block->m_next = nullptr;
    block->m_codeIndex = codeId & 0x7FFFFFFF;
    block->m_sourceText = "";
    block->m_sourceTextCopy = "";
    block->m_name = nullptr;
    const CodeGameTables& t = g_CodeTables;
    // A native entry wins over bytecode for the same index. With neither, the block has no body
    // and running it does nothing.
    if (t.natives && block->m_codeIndex < t.nativeCount) {
        const CodeNativeEntry* n = &t.natives[block->m_codeIndex];
        block->m_native = n;
        block->m_name = n->name;
        // For a native block this is a flag, not an offset: Code_Execute reads 1 as the script
        // signature and 0 as the plain self/other one.
        block->m_entryOffset = (n->name && (std::strncmp(n->name, "lkl_Script", 10) == 0 ||
                                            std::strncmp(n->name, "lkl_GlobalScript", 16) == 0)) ? 1 : 0;
    } else if (t.entries && block->m_codeIndex < t.entryCount) {
        const CodeEntryInfo& e = t.entries[block->m_codeIndex];
        auto* body = new CBytecodeBody();
        body->length = e.length;
        body->localsCount = e.localsCount;
        body->argWord = e.argWord;
        body->bytecode = e.bytecode;
        block->m_body = body;
        block->m_name = e.name;
        if (t.newFormat) {
            block->m_localsCount = e.localsCount;
            block->m_entryOffset = e.entryOffset;
            block->m_argCount = e.argWord & 0x1FFF;
        }
        // The low 13 bits of argWord are the argument count and the rest are flags: 0x4002 gives 2
        // arguments and flags 2. Bit 31 of the id, masked out of m_codeIndex, is kept here.
        block->m_codeFlags = static_cast<int32_t>((static_cast<uint32_t>(e.argWord) >> 13) |
                                                  (static_cast<uint32_t>(codeId) & 0x80000000u));
        if (t.debugInfo && block->m_codeIndex < t.debugInfoCount) {
            const CodeDebugInfo& d = t.debugInfo[block->m_codeIndex];
            if (d.sourceText) block->m_sourceText = block->m_sourceTextCopy = d.sourceText;
            // Points into the debug table, which must outlive the block.
            if (d.lineTable.count > 0) block->m_lineTable = &d.lineTable;
        }
    }
    block->m_kind = CODEBLOCK_CODE;
    block->m_flagsWord = 1;
    block->m_runState = 0;
    block->m_value = RValue_MakeUnset();
    // Every block is listed, constructors (bit 31 of the id) included, so the
    // live list enumerates all code.
    block->m_notListed = false;
    block->m_next = g_liveHead;
    g_liveHead = block;
    ++g_liveCount;
}

int32_t Code_AddEntry(int32_t codeId) {
    if (g_codeCount >= g_codeCapacity) {
        int64_t cap = (int64_t{g_codeCapacity} * 3 + 1) / 2;
        // Growth by half gets nowhere from capacity 0 (1 / 2 = 0), so the first allocation takes
        // the entry count, or 1.
        if (cap <= g_codeCapacity) cap = g_CodeTables.entryCount > g_codeCapacity ? g_CodeTables.entryCount : g_codeCapacity + 1;
        if (cap > 0x7FFFFFF) return 0;
        auto* table = static_cast<CCodeBlock**>(MEM_REALLOC(g_codeTable, static_cast<uint64_t>(cap) * sizeof(CCodeBlock*)));
        // The old table stays in place when growing fails.
        if (!table) return 0;
        g_codeTable = table;
        g_codeCapacity = static_cast<int32_t>(cap);
    }
    CCodeBlock* block = nullptr;
    // An id of -1 still takes up a slot, holding null, so later indices keep their position.
    if ((g_CodeTables.entries || g_CodeTables.natives) && codeId != -1) {
        block = new CCodeBlock();
        Code_InitBlock(block, codeId);
    }
    g_codeTable[g_codeCount] = block;
    return g_codeCount++;
}

CCodeBlock* Code_GetEntry(int32_t index) {
    return (index >= 0 && index < g_codeCount) ? g_codeTable[index] : nullptr;
}
int32_t Code_TableCount() { return g_codeCount; }

void Code_FreeTable() {
    for (int32_t i = 0; i < g_codeCount; ++i) delete g_codeTable[i];
    MEM_FREE(g_codeTable);
    g_codeTable = nullptr;
    g_codeCount = 0;
    g_codeCapacity = 0;
}

CCodeBlock* Code_LiveListHead() { return g_liveHead; }
int32_t Code_LiveCount() { return g_liveCount; }

// Returns true on every path, so the result does not tell whether anything ran.
bool Code_Execute(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, int runFlag) {
    if (g_VMOldExec) return true;
    // Each run starts with no failure recorded from a suppressed earlier one.
    g_ErrorState.errorWhileSuppressed = false;
    if (!block) return true;
    if (block->m_kind == CODEBLOCK_VALUE) {
        if (result) RValue_Copy(result, &block->m_value);
        return true;
    }
    if (block->m_native) {
        auto* fn = block->m_native->function;
        if (block->m_entryOffset == 1) {
            // Native scripts get no arguments; only bytecode receives those of the current event.
            reinterpret_cast<NativeScriptFunction>(fn)(self, other, result, 0, nullptr);
        } else {
            reinterpret_cast<void (*)(CInstance*, CInstance*)>(fn)(self, other);
        }
        return true;
    }
    if (block->m_body && block->m_body->length > 0) {
        VM_Exec(block, self, other, result, nullptr, g_CurrentEvent.argumentCount, g_CurrentEvent.arguments, runFlag);
    }
    return true;
}

#include "gamedata/InterpreterSetup.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "platform/App.h"
#include "vm/Error.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Disassembler.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

// Heap-held: code blocks and tables may be reached while the process ends.
std::vector<CodeEntryInfo>& g_entryInfos = *new std::vector<CodeEntryInfo>();
// Per code index: source text and line table from the debug-symbol file; the
// line entries are copied out of the block (its offsets need not be aligned).
std::vector<CodeDebugInfo>& g_debugInfos = *new std::vector<CodeDebugInfo>();
std::vector<std::vector<CodeLineEntry>>& g_debugLines = *new std::vector<std::vector<CodeLineEntry>>();

// Reads the debug-symbol file's line tables and source texts for `count`
// code entries. Every count and offset is checked against the block; what
// does not fit is left out (the code simply has no line information).
void BuildDebugInfos(int32_t count) {
    g_debugInfos.clear();
    g_debugLines.clear();
    const DebugSymbols& d = GameData_DebugSymbols();
    if (!d.valid || count <= 0) return;
    const std::vector<uint8_t>& b = d.block;
    const uint64_t size = b.size();
    auto fits = [size](uint64_t at, uint64_t length) { return at <= size && length <= size - at; };
    auto u32 = [&b](uint64_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    g_debugInfos.assign(size_t(count), CodeDebugInfo{});
    g_debugLines.assign(size_t(count), {});
    if (d.scpt >= 0) {
        const uint64_t at = uint64_t(d.scpt);
        const uint32_t n = u32(at);
        for (uint32_t i = 0; i < n && int64_t(i) < count; ++i) {
            const uint32_t text = u32(at + 4 + uint64_t(i) * 4);
            if (text == 0 || text >= size || !std::memchr(b.data() + text, 0, size - text)) continue;
            g_debugInfos[i].sourceText = reinterpret_cast<const char*>(b.data() + text);
        }
    }
    if (d.dbgi >= 0) {
        const uint64_t at = uint64_t(d.dbgi);
        const uint32_t n = u32(at);
        const uint64_t offsets = at + 8 + uint64_t(n) * 4;
        const uint32_t m = u32(at + 4 + uint64_t(n) * 4);
        for (uint32_t i = 0; i < n && int64_t(i) < count; ++i) {
            const uint32_t entry = u32(at + 4 + uint64_t(i) * 4);
            if (entry >= m) continue;
            const uint32_t table = u32(offsets + uint64_t(entry) * 4);
            if (table == 0 || !fits(table, 4)) continue;
            const uint64_t words = u32(table);
            if (!fits(uint64_t(table) + 4, words * 4)) continue;
            std::vector<CodeLineEntry>& lines = g_debugLines[i];
            lines.resize(size_t(words / 2));
            if (!lines.empty()) std::memcpy(lines.data(), b.data() + table + 4, lines.size() * sizeof(CodeLineEntry));
            g_debugInfos[i].lineTable = CodeLineTable{static_cast<int32_t>(lines.size()), lines.data()};
        }
    }
}
// The source line of a position of a code entry from the debug-symbol file;
// -1 without one.
int32_t FaultLine(uint32_t codeIndex, int32_t position) {
    if (codeIndex >= g_debugInfos.size()) return -1;
    const CodeDebugInfo& d = g_debugInfos[codeIndex];
    if (!d.sourceText || d.lineTable.count <= 0) return -1;
    return Debug_SourceLine(Code_LineEntryAt(&d.lineTable, position), d.sourceText, nullptr);
}

CodeGameTables g_publishedTables;
bool g_published = false;

}  // namespace

// ---- the interpreter's code blocks and runs ------------------------------------------

CCodeBlock* GameCode_CreateBlock(int32_t codeIndex) {
    if (g_GameCode.hasBytecode && !GameCode_Published()) GameCode_Publish();
    auto* block = new CCodeBlock();
    Code_InitBlock(block, codeIndex);
    return block;
}

void GameCode_FreeBlock(CCodeBlock* block) { delete block; }

namespace {

// Tells a failed run from a good one: Code_Execute reports every error it
// meets (and a block the linker refused) through the error reporter, which
// marks that an error was shown. The mark of earlier errors is kept.
class ShownErrorScope {
public:
    ShownErrorScope() : m_before(g_ErrorState.errorOccurred) { g_ErrorState.errorOccurred = false; }
    ~ShownErrorScope() { g_ErrorState.errorOccurred = g_ErrorState.errorOccurred || m_before; }
    bool ErrorShown() const { return g_ErrorState.errorOccurred; }
    ShownErrorScope(const ShownErrorScope&) = delete;
    ShownErrorScope& operator=(const ShownErrorScope&) = delete;

private:
    bool m_before;
};

}  // namespace

bool GameCode_Execute(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, bool eventCall) {
    if (!block) return false;
    ShownErrorScope errors;
    Code_Execute(self, other, block, result, eventCall ? 1 : 0);
    const bool refused = block->m_body && block->m_body->linkState < 0;
    return !refused && !errors.ErrorShown();
}

bool GameCode_IsEmpty(CCodeBlock* block) {
    return !block || block->m_native || !block->m_body || block->m_body->length == 0;
}

// What argument0... and argument_count read in code run by Code_Execute:
// the current event's arguments.
void GameCode_GetArguments(RValue** arguments, int32_t* count) {
    if (arguments) *arguments = g_CurrentEvent.arguments;
    if (count) *count = g_CurrentEvent.argumentCount;
}
void GameCode_SetArguments(RValue* arguments, int32_t count) {
    g_CurrentEvent.arguments = arguments;
    g_CurrentEvent.argumentCount = count < 0 ? 0 : count;
}

void GameCode_PublishScripts(CScriptEntry** table, int32_t count) {
    g_ScriptTable = count > 0 ? table : nullptr;
    g_ScriptCount = count > 0 ? count : 0;
    VM_ScriptsChanged();
}

void GameData_InitInterpreter() {
    static bool done = false;
    if (done) return;
    done = true;
    VM_Init();
}

void GameCode_Publish() {
    GameCode_BuildEntryInfos(g_entryInfos);
    CodeGameTables t;
    t.entries = g_entryInfos.empty() ? nullptr : g_entryInfos.data();
    t.entryCount = static_cast<int32_t>(g_entryInfos.size());
    t.newFormat = g_GameCode.currentLayout;
    t.strings = g_GameCode.strings.empty() ? nullptr : g_GameCode.strings.data();
    t.stringCount = static_cast<int32_t>(g_GameCode.strings.size());
    BuildDebugInfos(t.entryCount);
    t.debugInfo = g_debugInfos.empty() ? nullptr : g_debugInfos.data();
    t.debugInfoCount = static_cast<int32_t>(g_debugInfos.size());
    g_CodeTables = t;
    g_publishedTables = t;
    g_published = true;
}

bool GameCode_Published() {
    return g_published && g_CodeTables.entries == g_publishedTables.entries &&
           g_CodeTables.entryCount == g_publishedTables.entryCount &&
           g_CodeTables.strings == g_publishedTables.strings &&
           g_CodeTables.stringCount == g_publishedTables.stringCount && !g_CodeTables.natives;
}

void GameCode_Unpublish() {
    if (GameCode_Published()) g_CodeTables = CodeGameTables{};
    g_published = false;
    g_publishedTables = CodeGameTables{};
    g_entryInfos.clear();
}

bool GameCode_CheckAll() {
    if (!g_GameCode.hasBytecode) return true;
    // The string pushes are checked against the published string table.
    GameCode_Publish();
    for (uint32_t i = 0; i < g_GameCode.codeCount; ++i) {
        const uint64_t slot = g_GameCode.codeArray + uint64_t{i} * 4;
        GameCodeEntry e;
        if (!GameCode_GetEntry(static_cast<int32_t>(i), &e))
            return GameData_Refuse("CODE", slot, "code entry %u no longer lies inside the file", i);
        const uint64_t entryAt = e.entryAt;
        const char* name = e.name ? e.name : "";
        if (e.length > static_cast<uint32_t>(INT32_MAX))
            return GameData_Refuse("CODE", entryAt, "code entry %u (%s) is too long to run (%u bytes)", i, name,
                                   e.length);
        VMCodeFault fault;
        if (VM_CheckCodeWith(g_GameImage.start + e.bytecode, static_cast<int32_t>(e.length),
                             static_cast<int32_t>(e.entryOffset), VM_CurrentCodeLimits(), &fault))
            continue;
        // The line of the instruction when the debug-symbol file has one,
        // else its offset as the disassembler prints it.
        const uint32_t offset = static_cast<uint32_t>(fault.position);
        const int32_t line = FaultLine(i, fault.position);
        if (line > 0)
            return GameData_Refuse("CODE", entryAt, "code entry %u (%s) cannot run at line %d (offset 0x%08x): %s", i,
                                   name, line, offset, fault.reason.c_str());
        return GameData_Refuse("CODE", entryAt, "code entry %u (%s) cannot run at offset 0x%08x: %s", i, name, offset,
                               fault.reason.c_str());
    }
    return true;
}

GameDataServices GameDataServices_Defaults() {
    return {
        .registerBuiltins = nullptr,        // no builtin group is registered
        .fatalExit = Platform_ExitProcess,  // the process ends
        .debuggerWaiting = nullptr,         // no debugger link
        .debuggerTick = nullptr,
    };
}

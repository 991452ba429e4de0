#include "gamedata/InterpreterSetup.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gamedata/CodeChunks.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "platform/App.h"
#include "vm/Error.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

// Heap-held: code blocks and tables may be reached while the process ends.
std::vector<CodeEntryInfo>& g_entryInfos = *new std::vector<CodeEntryInfo>();
CodeGameTables g_publishedTables;
bool g_published = false;

// ---- services -----------------------------------------------------------------------

CCodeBlock* CreateBlock(int32_t codeIndex) {
    if (g_GameCode.hasBytecode && !GameCode_Published()) GameCode_Publish();
    auto* block = new CCodeBlock();
    Code_InitBlock(block, codeIndex);
    return block;
}

void FreeBlock(CCodeBlock* block) { delete block; }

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

bool ExecuteBlock(CInstance* self, CInstance* other, CCodeBlock* block, RValue* result, bool eventCall) {
    if (!block) return false;
    ShownErrorScope errors;
    Code_Execute(self, other, block, result, eventCall ? 1 : 0);
    const bool refused = block->m_body && block->m_body->linkState < 0;
    return !refused && !errors.ErrorShown();
}

bool BlockIsEmpty(CCodeBlock* block) {
    return !block || block->m_native || !block->m_body || block->m_body->length == 0;
}

const char* LastErrorText() { return Error_LastText(); }

// What argument0... and argument_count read in code run by Code_Execute:
// the current event's arguments.
void GetArguments(RValue** arguments, int32_t* count) {
    if (arguments) *arguments = g_CurrentEvent.arguments;
    if (count) *count = g_CurrentEvent.argumentCount;
}
void SetArguments(RValue* arguments, int32_t count) {
    g_CurrentEvent.arguments = arguments;
    g_CurrentEvent.argumentCount = count < 0 ? 0 : count;
}

void PublishScripts(CScriptEntry** table, int32_t count) {
    g_ScriptTable = count > 0 ? table : nullptr;
    g_ScriptCount = count > 0 ? count : 0;
    VM_ScriptsChanged();
}

}  // namespace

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
        const std::string why = VM_CheckCode(g_GameImage.start + e.bytecode, static_cast<int32_t>(e.length),
                                             static_cast<int32_t>(e.entryOffset));
        if (!why.empty())
            return GameData_Refuse("CODE", entryAt, "code entry %u (%s) cannot run: %s", i, name, why.c_str());
    }
    return true;
}

GameDataServices GameDataServices_Defaults() {
    return {
        .codeCreate = CreateBlock,
        .codeFree = FreeBlock,
        .codeExecute = ExecuteBlock,
        .codeIsEmpty = BlockIsEmpty,
        .lastErrorText = LastErrorText,
        .setLastErrorText = Error_SetLastText,
        .getArguments = GetArguments,
        .setArguments = SetArguments,
        .setCallMode = nullptr,              // the interpreter has no call-mode flag yet
        .publishScripts = PublishScripts,
        .audioCreate = nullptr,              // the sound chunks are checked and skipped
        .audioGroupCreate = nullptr,
        .audioGroupSetAssetData = nullptr,
        .effectDefinition = nullptr,         // the effect chunk is checked and skipped
        .registerBuiltins = nullptr,         // no builtin group is registered
        .fatalExit = Platform_ExitProcess,   // the process ends
        .debuggerWaiting = nullptr,          // no debugger link
        .debuggerTick = nullptr,
    };
}

// Code snippets of the editor's debugger: watch expressions and breakpoint
// conditions compiled by the editor, patched with this game's variable ids,
// function indices and the snippet's own strings, checked like game code and
// run in the context of the stopped script with script errors recorded.
#include "debug/DebugSnippets.h"

#include <cstring>

#include "core/ScriptObject.h"
#include "debug/DebugLink.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "gamedata/GameData.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"

namespace {
constexpr uint32_t kPushDebugString = 0xC0070000u;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";
// Largest snippet the editor may send, and its largest table.
constexpr uint32_t kMaxSnippetBytes = 1u << 20;
constexpr uint32_t kMaxSnippetItems = 65536;

uint32_t WordAt(const std::vector<uint8_t>& code, uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, code.data() + offset, 4);
    return w;
}
void SetWord(std::vector<uint8_t>& code, uint32_t offset, uint32_t w) { std::memcpy(code.data() + offset, &w, 4); }

// True when a word at `offset` lies wholly inside the code and on a word
// boundary.
bool WordInside(const std::vector<uint8_t>& code, uint64_t offset) {
    return offset % 4 == 0 && offset + 4 <= code.size();
}

bool Count(DebugRequestReader& r, uint32_t& n, uint64_t itemSize) {
    n = r.U32();
    return r.Ok() && n <= kMaxSnippetItems && r.CanHold(n, itemSize);
}

// The snippet's strings as the interpreter's second text table while it is
// checked and run; the previous table comes back afterwards.
class SnippetStrings {
public:
    explicit SnippetStrings(const std::vector<std::string>& strings)
        : m_savedTable(g_CodeTables.debugStrings), m_savedCount(g_CodeTables.debugStringCount) {
        m_table.reserve(strings.size());
        for (const std::string& s : strings) m_table.push_back(s.c_str());
        g_CodeTables.debugStrings = m_table.data();
        g_CodeTables.debugStringCount = int32_t(m_table.size());
    }
    ~SnippetStrings() {
        g_CodeTables.debugStrings = m_savedTable;
        g_CodeTables.debugStringCount = m_savedCount;
    }
    SnippetStrings(const SnippetStrings&) = delete;
    SnippetStrings& operator=(const SnippetStrings&) = delete;

private:
    std::vector<const char*> m_table;
    const char* const* m_savedTable;
    int32_t m_savedCount;
};
}  // namespace

bool Debug_ReadSnippet(DebugRequestReader& r, bool condition, DebugSnippet& out) {
    out = DebugSnippet{};
    bool present = false;
    if (!r.String(out.name, present)) return false;
    const uint32_t size = r.U32();
    if (!r.Ok() || size > kMaxSnippetBytes) return false;
    const uint8_t* bytes = r.Take(size);
    if (!r.Ok()) return false;
    out.code.assign(bytes, bytes + size);
    auto refuse = [&out](const std::string& why) {
        if (out.problem.empty()) out.problem = why;
    };
    if (size % 4 != 0 || size == 0) refuse("the code is not whole instruction words");

    uint32_t groups = 0;
    if (!Count(r, groups, 8)) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        std::string name;
        if (!r.String(name, present)) return false;
        uint32_t places = 0;
        if (!Count(r, places, 8)) return false;
        for (uint32_t p = 0; p < places; ++p) {
            const int32_t kind = r.S32();
            const uint32_t offset = r.U32();
            if (!r.Ok()) return false;
            if (!WordInside(out.code, uint64_t(offset) + 4)) {
                refuse("a variable place lies outside the code");
                continue;
            }
            int32_t id = present ? Variable_FindIdForKind(name.c_str(), kind) : -1;
            if (id < 0) {
                // A name this game does not know: a watch cannot be evaluated;
                // a condition runs with an id that names nothing.
                out.unknownName = true;
                id = int32_t(VMVAR_ID_MASK);
            }
            const uint32_t w = WordAt(out.code, offset + 4);
            SetWord(out.code, offset + 4, (w & VMVAR_FLAGS_MASK) | (uint32_t(id) & VMVAR_ID_MASK));
        }
    }
    uint32_t functions = 0;
    if (!Count(r, functions, 8)) return false;
    for (uint32_t f = 0; f < functions; ++f) {
        std::string name;
        if (!r.String(name, present)) return false;
        uint32_t places = 0;
        if (!Count(r, places, 4)) return false;
        int32_t index = -1;
        const bool known = present && Function_Find(name.c_str(), &index) && index >= 0;
        if (!known) out.unknownName = true;
        for (uint32_t p = 0; p < places; ++p) {
            const uint32_t offset = r.U32();
            if (!r.Ok()) return false;
            const uint64_t at = condition ? uint64_t(offset) + 4 : offset;
            if (!WordInside(out.code, at)) {
                refuse("a function place lies outside the code");
                continue;
            }
            if (known) SetWord(out.code, uint32_t(at), uint32_t(index));
        }
    }
    uint32_t strings = 0;
    if (!Count(r, strings, 4)) return false;
    out.strings.reserve(strings);
    for (uint32_t s = 0; s < strings; ++s) {
        std::string text;
        if (!r.String(text, present)) return false;
        out.strings.push_back(std::move(text));
    }
    uint32_t patches = 0;
    if (!Count(r, patches, 4)) return false;
    for (uint32_t p = 0; p < patches; ++p) {
        const uint32_t offset = r.U32();
        if (!r.Ok()) return false;
        if (offset < 4 || !WordInside(out.code, offset)) {
            refuse("a string place lies outside the code");
            continue;
        }
        if (WordAt(out.code, offset) >= strings) {
            refuse("a string place names no string of the snippet");
            continue;
        }
        SetWord(out.code, offset - 4, kPushDebugString);
    }
    return true;
}

bool Debug_EvaluateCode(const DebugSnippet& snippet, RValue* result) {
    *result = RValue_MakeUnset();
    if (!snippet.problem.empty()) return false;
    SnippetStrings strings(snippet.strings);
    // Checked like game bytecode before anything of it runs.
    if (!VM_CheckCode(snippet.code.data(), int32_t(snippet.code.size()), 0).empty()) return false;

    // The watch context: the stopped script's self, other, locals and
    // arguments; outside scripts the global struct and no locals (a local
    // read there cannot be evaluated; nothing is allocated for it, as this
    // may run on the link's worker thread).
    VMStackEntry current{};
    const bool inScript = VM_WalkStack(
                              [](const VMStackEntry& e, void* user) {
                                  *static_cast<VMStackEntry*>(user) = e;
                                  return false;
                              },
                              &current, 0) > 0;
    CInstance* self = current.self;
    CInstance* other = current.other;
    CScriptObject* locals = current.locals;
    if (!inScript) {
        self = other = reinterpret_cast<CInstance*>(GameData_GlobalObject());
        locals = nullptr;
    }
    if (!self) return false;

    CCodeBlock block;
    block.m_notListed = true;
    block.m_name = "watch";
    block.m_codeIndex = -1;
    block.m_body = new CBytecodeBody();
    block.m_body->bytecode = snippet.code.data();
    block.m_body->length = int32_t(snippet.code.size());

    const bool suppressed = g_ErrorState.suppressed;
    const bool recorded = g_ErrorState.errorWhileSuppressed;
    const bool dialogs = g_ErrorState.dialogsEnabled;
    const bool lenient = g_ErrorState.lenientReads;
    const int32_t stepKind = g_DebugLink.stepKind;
    g_ErrorState.suppressed = true;
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.lenientReads = true;
    g_ErrorState.errorWhileSuppressed = false;
    Debug_SetStepKind(-1);
    bool ran = false;
    {
        // A throw inside the snippet must not resume at a try of the stopped
        // game code.
        VMTryRecordsAside aside;
        try {
            ran = VM_Exec(&block, self, other, result, locals, current.argc, const_cast<RValue*>(current.args));
        } catch (...) {
            ran = false;
        }
    }
    const bool failed = !ran || g_ErrorState.errorWhileSuppressed;
    Debug_SetStepKind(stepKind);
    g_ErrorState.suppressed = suppressed;
    g_ErrorState.dialogsEnabled = dialogs;
    g_ErrorState.lenientReads = lenient;
    g_ErrorState.errorWhileSuppressed = recorded;
    if (failed) {
        RValue_Free(result);
        *result = RValue_MakeUnset();
    }
    return !failed;
}

bool Debug_EvaluateWatches(DebugReplyBuffer& reply, DebugRequestReader& r) {
    const uint32_t n = r.U32();
    if (!r.Ok() || n > uint32_t(kDebugMaxBatch) || !r.CanHold(n, 8)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t requestId = r.U32();
        DebugSnippet snippet;
        if (!r.Ok() || !Debug_ReadSnippet(r, false, snippet)) return false;
        RValue result = RValue_MakeUnset();
        const bool ok = !snippet.unknownName && Debug_EvaluateCode(snippet, &result);
        if (!ok) {
            RValue_Free(&result);
            RValue_InitString(&result, kUnableToEvaluate);
        }
        reply.U32(requestId);
        Debug_WriteValue(result, reply);
        RValue_Free(&result);
    }
    return true;
}

bool Debug_EvaluateCondition(const std::vector<uint8_t>& condition) {
    DebugRequestReader r(condition.data(), condition.size());
    DebugSnippet snippet;
    // A condition that cannot be read or checked, names a variable or
    // function this game lacks, or fails to run breaks, as an erroring one
    // does.
    if (!Debug_ReadSnippet(r, true, snippet) || !snippet.problem.empty() || snippet.unknownName) return true;
    RValue result = RValue_MakeUnset();
    const bool ok = Debug_EvaluateCode(snippet, &result);
    bool breaks = true;
    if (ok) {
        double v = 0;
        std::memcpy(&v, &result.bits, 8);
        breaks = v > 0.5;
    }
    RValue_Free(&result);
    return breaks;
}

/*
 * Runs an assembled module by pointing the interpreter's process-wide tables at arrays that an
 * AsmProgram owns. Loading links the bytecode, publishes the code tables, then builds a code block
 * and a script for each entry and publishes the script table; unloading withdraws them. A run
 * prepares the runtime, loads, finds the entry, swaps in its own error hook, executes, restores
 * the hooks and prints the result. The published tables hold raw pointers into the program's
 * vectors and module, so the program must stay alive and unchanged while they are in use.
 */
#include "AsmRun.h"

#include <stdexcept>
#include <utility>

#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMModule.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ArgumentVariables.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Interpreter.h"

namespace vorrel::assembler {

AsmProgram::~AsmProgram() { Unload(); }

// Each table is withdrawn just when it still points at this program's array, so tables installed
// by someone else since the load stay in place.
void AsmProgram::Unload() {
    if (!m_loaded) return;
    m_loaded = false;
    m_blocks.clear();
    if (g_ScriptTable == m_scriptPtrs.data()) {
        g_ScriptTable = nullptr;
        g_ScriptCount = 0;
        VM_ScriptsChanged();
    }
    if (g_CodeTables.entries == m_infos.data()) g_CodeTables = CodeGameTables{};
}

bool AsmProgram::Load(AsmModule module, std::vector<AsmError>& errors) {
    Unload();
    // The module moves into the member before any c_str() is taken: the names and strings are
    // published as pointers into it.
    m_module = std::move(module);
    m_bytes.clear();
    m_infos.clear();
    m_scripts.clear();
    m_scriptPtrs.clear();
    m_strings.clear();
    m_debugStrings.clear();
    if (!Variable_UserNamesLoaded()) Variable_InitTables(0, 0);

    AsmResolver resolver;
    resolver.variableId = [](std::string_view name) -> int32_t {
        return Variable_FindOrAddId(std::string(name).c_str());
    };
    // The module's own entries win over a builtin of the same name. Entry 2 becomes
    // FUNCTION_INDEX_SCRIPT_BASE + 2, which fits the script table because that holds one script
    // per entry in the same order. -1 means neither was found.
    resolver.functionId = [this](std::string_view name) -> int32_t {
        const int32_t e = m_module.FindEntry(name);
        if (e >= 0) return FUNCTION_INDEX_SCRIPT_BASE + e;
        int32_t index = -1;
        return Function_Find(std::string(name).c_str(), &index) ? index : -1;
    };
    const size_t before = errors.size();
    for (uint32_t b = 0; b < m_module.blocks.size(); ++b)
        m_bytes.push_back(Asm_LinkBlock(m_module, b, resolver, &errors));
    // Every block has been linked by now, so `errors` covers the whole module. Comparing with the
    // earlier count ignores errors the caller's vector already held. Nothing is published yet, and
    // Block() gives null after this return.
    if (errors.size() != before) return false;

    for (const std::string& s : m_module.strings) m_strings.push_back(s.c_str());
    for (const std::string& s : m_module.debugStrings) m_debugStrings.push_back(s.c_str());
    // Entries may share a block: each points at the start of the block's bytes, and entryOffset
    // says where its own code begins. m_bytes no longer grows, so these data() pointers stay
    // valid.
    for (const AsmCodeEntry& e : m_module.entries) {
        CodeEntryInfo info{};
        info.name = e.name.c_str();
        info.bytecode = m_bytes[e.block].data();
        info.length = static_cast<int32_t>(m_bytes[e.block].size());
        info.localsCount = e.locals;
        info.argWord = e.ArgumentWord();
        info.entryOffset = static_cast<int32_t>(e.offset);
        m_infos.push_back(info);
    }
    g_CodeTables = CodeGameTables{};
    g_CodeTables.entries = m_infos.data();
    g_CodeTables.entryCount = static_cast<int32_t>(m_infos.size());
    g_CodeTables.strings = m_strings.data();
    g_CodeTables.stringCount = static_cast<int32_t>(m_strings.size());
    g_CodeTables.debugStrings = m_debugStrings.data();
    g_CodeTables.debugStringCount = static_cast<int32_t>(m_debugStrings.size());

    // Sized in one step because addresses of the elements are stored in m_scriptPtrs, and later
    // growth would move them.
    m_scripts.resize(m_infos.size());
    for (size_t i = 0; i < m_infos.size(); ++i) {
        auto block = std::make_unique<CCodeBlock>();
        // A constructor's code id carries bit 31, as the loader passes it.
        const uint32_t constructor = m_module.entries[i].constructor ? CODEFLAG_CONSTRUCTOR : 0u;
        // The call passes an index and no bytecode, so the code tables are filled in before this
        // loop. Constructor entry 3 gets the id 0x80000003, combined as unsigned and then cast.
        Code_InitBlock(block.get(), static_cast<int32_t>(static_cast<uint32_t>(i) | constructor));
        m_scripts[i].flags = constructor;
        m_scripts[i].name = m_infos[i].name;
        m_scripts[i].codeBlock = block.get();
        // Moving the unique_ptr leaves the block at its address, so the codeBlock pointer stored
        // above remains good.
        m_blocks.push_back(std::move(block));
    }
    for (CScriptEntry& s : m_scripts) m_scriptPtrs.push_back(&s);
    g_ScriptTable = m_scriptPtrs.data();
    g_ScriptCount = static_cast<int32_t>(m_scriptPtrs.size());
    VM_ScriptsChanged();
    m_loaded = true;
    return true;
}

CCodeBlock* AsmProgram::Block(int32_t entry) const {
    return entry >= 0 && static_cast<size_t>(entry) < m_blocks.size() ? m_blocks[static_cast<size_t>(entry)].get()
                                                                      : nullptr;
}

bool AsmProgram::Run(int32_t entry, RValue* result, int argc, RValue* args, CInstance* self, CInstance* other) {
    CCodeBlock* block = Block(entry);
    if (!block) return false;
    return VM_Exec(block, self, other, result, nullptr, argc, args);
}

void Asm_PrepareRuntime() {
    Thread_SetMainMarker();
    VM_Init();
    // A run below the game's plugs in the roots of the vm record alone.
    GC_AddRootProvider(g_VMModule.rootProvider);
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
    VM_RegisterArgumentVariables();
    if (!Variable_UserNamesLoaded()) Variable_InitTables(0, 0);
}

namespace {
void ShowDebugMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string text;
    if (argc > 0) RValue_FormatText(text, &args[0]);
    text += "\n";
    VMOutput_Main(text.c_str());
    result = RValue_MakeUndefined();
}

// A type of its own lets Asm_RunEntry tell script errors from other exceptions. The base class
// copies the message, so the text survives the unwinding.
struct RunError : std::runtime_error {
    explicit RunError(const char* m) : std::runtime_error(m) {}
};

[[noreturn]] void ThrowRunError(const ScriptErrorInfo& info) { throw RunError(info.message ? info.message : ""); }

// The struct a run uses as the global struct when no game has set one up.
CScriptObject* g_runGlobal = nullptr;
CScriptObject* RunGlobal() { return g_runGlobal; }

// The global struct of a run: the game's, or one made (and kept) for the
// runs, inheriting from the struct root prototype as a game's does, which
// the VM then reads as the global struct.
CScriptObject* GlobalForRun() {
    if (CScriptObject* global = VM_GlobalStruct()) return global;
    if (!g_runGlobal) {
        g_runGlobal = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
        if (!g_runGlobal) return nullptr;
        g_runGlobal->m_prototype = Struct_RootPrototype();
        // The prototype was stored by a direct field write, so the collector is told of the new
        // reference here.
        if (g_runGlobal->m_prototype) GC_WriteBarrier(g_runGlobal, g_runGlobal->m_prototype);
        // The struct is held by a plain C++ pointer, which by itself does not keep it alive; the
        // root lets it last from one run to the next.
        GC_AddRoot(g_runGlobal);
    }
    // Set on each call, not just at creation, because Asm_RunEntry puts the previous hook back
    // after a run while g_runGlobal stays.
    g_VMGameDataHooks.globalStruct = RunGlobal;
    return g_runGlobal;
}
}  // namespace

void Asm_RegisterPrintBuiltin() {
    int32_t index = -1;
    if (!Function_Find("show_debug_message", &index)) Function_Add("show_debug_message", ShowDebugMessage, 1);
}

int Asm_RunEntry(AsmModule module, const std::string& entry, std::string& errorOut) {
    Asm_PrepareRuntime();
    // Has to come before Load, which resolves the module's function names against the registered
    // builtins.
    Asm_RegisterPrintBuiltin();
    AsmProgram program;
    std::vector<AsmError> errors;
    if (!program.Load(std::move(module), errors)) {
        for (const AsmError& e : errors) errorOut += e.Text() + "\n";
        return 1;
    }
    const int32_t index = program.FindEntry(entry);
    if (index < 0) {
        errorOut += "no code entry named '" + entry + "'\n";
        return 1;
    }
    // A runtime error ends the run with its message.
    auto savedThrow = g_VMExceptionHooks.throwScriptError;
    g_VMExceptionHooks.throwScriptError = ThrowRunError;
    RValue result = RValue_MakeUnset();
    int code = 0;
    // The entry runs as a game runs its global scripts: self and other are
    // the global struct (so that, as there, the arrays it makes have an
    // owner and its instance variables a holder).
    auto savedGlobal = g_VMGameDataHooks.globalStruct;
    // GlobalForRun may replace the globalStruct hook, which is why the old value is saved before
    // this call.
    auto* self = reinterpret_cast<CInstance*>(GlobalForRun());
    try {
        if (!program.Run(index, &result, 0, nullptr, self, self)) {
            errorOut += "the code of '" + entry + "' cannot run\n";
            code = 1;
        }
    } catch (const RunError& e) {
        errorOut += std::string("error: ") + e.what() + "\n";
        code = 1;
    }
    // Reached after a normal return and after a caught RunError alike, so neither outcome leaves
    // the run's hooks installed.
    g_VMExceptionHooks.throwScriptError = savedThrow;
    g_VMGameDataHooks.globalStruct = savedGlobal;
    // The result started as VALUE_UNSET, so code that returns nothing prints no "=> " line. It is
    // freed below even after an error.
    if (code == 0 && RValue_GetKind(&result) != VALUE_UNSET) {
        std::string text = "=> ";
        RValue_FormatText(text, &result);
        text += "\n";
        VMOutput_Main(text.c_str());
    }
    RValue_Free(&result);
    return code;
}

}  // namespace vorrel::assembler

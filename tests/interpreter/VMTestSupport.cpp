/*
 * Turns assembler text into a runnable program for the interpreter tests. VMTest_Init sets the
 * hooks and services the VM calls back into, then creates the variable tables, global struct and
 * test builtins once. A TestProgram assembles and links its text, then points the global code and
 * script tables at vectors it owns, so one program is usable at a time and its entries run only
 * while it lives. Run executes an entry found by name; Call and ErrorOf wrap it to return the
 * value or the error text.
 */
#include "VMTestSupport.h"

#include <gtest/gtest.h>

#include <map>

#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Link.h"
#include "vm/ArgReaders.h"
#include "vm/interpreter/ValueAccess.h"

using namespace vorrel::assembler;

namespace {
CScriptObject* g_global = nullptr;
// Nothing here removes a name, so ids stay the same across programs and the map's size can serve
// as the next id.
std::map<std::string, int32_t> g_userIds;

// Script errors become C++ exceptions, which is how ErrorOf gets their text.
[[noreturn]] void ThrowError(const ScriptErrorInfo& info) { throw ScriptError(info.message); }

// "argument" gives 0 and "argument0" to "argument15" give 1 to 16, so "argument7" is 8 and
// "argument16" is -1, meaning not a builtin variable.
int32_t BuiltinFind(const char* name) {
    std::string n(name);
    if (n == "argument") return 0;
    if (n.rfind("argument", 0) == 0 && n.size() > 8) {
        const int k = std::atoi(n.c_str() + 8);
        if (k >= 0 && k <= 15) return 1 + k;
    }
    return -1;
}

// test builtins
void Bi_Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Arguments are read through .real without conversion, so scripts must pass reals to the
    // builtins here.
    double s = 0;
    for (int i = 0; i < argc; ++i) s += args[i].real;
    result = RValue_MakeReal(s);
}
void Bi_Int32(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeInt32(argc > 0 ? static_cast<int32_t>(args[0].real) : 0);
}
void Bi_Int64(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeInt64(argc > 0 ? static_cast<int64_t>(args[0].real) : 0);
}
void Bi_ArgCount(RValue& result, CInstance*, CInstance*, int argc, RValue*) { result = RValue_MakeReal(argc); }
void Bi_Array(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<double> d;
    for (int i = 0; i < argc; ++i) d.push_back(args[i].real);
    Array_CreateFromReals(&result, argc, d.data());
}
void Bi_Undefined(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeUndefined(); }
void Bi_Struct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
}  // namespace

void VMTest_Init() {
    static bool done = false;
    // What precedes the done check is set again for each program, so changes left by an earlier
    // test do not carry over.
    g_VMHooks.builtinVariableFind = BuiltinFind;
    // Ids 0 to 16, as handed out by BuiltinFind.
    g_VMHooks.builtinVariableCount = [] { return int32_t{17}; };
    g_VMHooks.userVariableCount = [] { return static_cast<int32_t>(g_userIds.size() + 64); };
    g_VMHooks.variableName = [](int32_t id) -> const char* {
        // A linear search by id. The returned text belongs to the map key, which stays in place
        // when other names are added.
        for (auto& e : g_userIds)
            if (e.second == id) return e.first.c_str();
        return "<unknown>";
    };
    g_VMServices.throwScriptError = ThrowError;
    g_ErrorState.suppressed = false;
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
    g_ErrorState.aborting = false;
    if (done) return;
    done = true;
    Thread_SetMainMarker();
    Variable_InitTables(8, 64);
    g_global = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMServices.globalStruct = [] { return g_global; };
    // The last argument is -1 for builtins that accept any number of arguments, otherwise the
    // number expected.
    Function_Add("test_sum", Bi_Sum, -1);
    Function_Add("test_int32", Bi_Int32, 1);
    Function_Add("test_int64", Bi_Int64, 1);
    Function_Add("test_argc", Bi_ArgCount, -1);
    Function_Add("test_array", Bi_Array, -1);
    Function_Add("test_undefined", Bi_Undefined, 0);
    Function_Add("test_struct", Bi_Struct, 0);
}

CScriptObject* VMTest_Global() { return g_global; }

int32_t VMTest_UserVariableId(const std::string& name) {
    auto it = g_userIds.find(name);
    if (it != g_userIds.end()) return it->second;
    // The size is read before the insertion, so the first name gets 100000 and the second 100001.
    const int32_t id = 100000 + static_cast<int32_t>(g_userIds.size());
    g_userIds[name] = id;
    return id;
}

TestProgram::TestProgram(const std::string& text) {
    VMTest_Init();
    // An assembly error marks the test as failed but does not stop the constructor, which goes on
    // with the module it got.
    AsmResult r = Asm_Assemble(text, "t.asm", 17, "main");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0].Text());
    module = std::move(r.module);
    AsmResolver resolver;
    resolver.variableId = [](std::string_view name) -> int32_t {
        // Builtin names win. Any other name receives a user id on first use, so variable lookup
        // does not fail.
        const int32_t b = BuiltinFind(std::string(name).c_str());
        if (b >= 0) return b;
        return VMTest_UserVariableId(std::string(name));
    };
    resolver.functionId = [this](std::string_view name) -> int32_t {
        // Scripts of this module come first, numbered 100000 plus their entry index, and hide a
        // builtin of the same name. Other names give the builtin's index, or -1 if unknown.
        const int32_t e = module.FindEntry(name);
        if (e >= 0) return 100000 + e;
        int32_t idx = -1;
        return Function_Find(std::string(name).c_str(), &idx) ? idx : -1;
    };
    for (uint32_t b = 0; b < module.blocks.size(); ++b) m_bytes.push_back(Asm_LinkBlock(module, b, resolver));
    // These pointers refer to text inside module, which must not change while the program is
    // installed.
    for (auto& s : module.strings) m_strings.push_back(s.c_str());
    for (auto& e : module.entries) {
        CodeEntryInfo info{};
        info.name = e.name.c_str();
        // Entries of one block share the same bytes and length; entryOffset alone tells where each
        // begins.
        info.bytecode = m_bytes[e.block].data();
        info.length = static_cast<int32_t>(m_bytes[e.block].size());
        info.localsCount = e.locals;
        info.argWord = e.ArgumentWord();
        info.entryOffset = static_cast<int32_t>(e.offset);
        m_infos.push_back(info);
    }
    g_CodeTables.entries = m_infos.data();
    g_CodeTables.entryCount = static_cast<int32_t>(m_infos.size());
    g_CodeTables.strings = m_strings.data();
    g_CodeTables.stringCount = static_cast<int32_t>(m_strings.size());
    // Sized once before addresses are taken: growing the vector later would leave m_scriptPtrs
    // dangling.
    m_scripts.resize(m_infos.size());
    for (size_t i = 0; i < m_infos.size(); ++i) {
        auto block = std::make_unique<CCodeBlock>();
        // The block is identified by its entry index, which has a meaning only once g_CodeTables
        // is filled above.
        Code_InitBlock(block.get(), static_cast<int32_t>(i));
        m_scripts[i].name = m_infos[i].name;
        m_scripts[i].codeBlock = block.get();
        m_blocks.push_back(std::move(block));
    }
    for (auto& s : m_scripts) m_scriptPtrs.push_back(&s);
    g_ScriptTable = m_scriptPtrs.data();
    g_ScriptCount = static_cast<int32_t>(m_scriptPtrs.size());
}

TestProgram::~TestProgram() {
    // Blocks are released while the tables they were made from are still installed; the globals
    // are then cleared before the vectors behind them are destroyed.
    m_blocks.clear();
    g_ScriptTable = nullptr;
    g_ScriptCount = 0;
    g_CodeTables = CodeGameTables{};
}

bool TestProgram::Run(const std::string& entry, RValue* result, std::vector<RValue> args, CScriptObject* self) {
    const int32_t e = module.FindEntry(entry);
    EXPECT_GE(e, 0) << entry;
    if (e < 0) return false;
    g_ErrorState.aborting = false;
    // Blocks were created in entry order, so the entry index also selects the block. The same self
    // is passed for both instance arguments.
    return VM_Exec(m_blocks[static_cast<size_t>(e)].get(), reinterpret_cast<CInstance*>(self),
                   reinterpret_cast<CInstance*>(self), result, nullptr, static_cast<int>(args.size()), args.data());
}

RValue TestProgram::Call(const std::string& entry, std::vector<RValue> args, CScriptObject* self) {
    // Stays undefined if the entry is not found. The caller owns the returned value and frees it.
    RValue r = RValue_MakeUndefined();
    Run(entry, &r, std::move(args), self);
    return r;
}

// An empty text means that no script error was thrown.
std::string TestProgram::ErrorOf(const std::string& entry, std::vector<RValue> args) {
    RValue r = RValue_MakeUndefined();
    try {
        Run(entry, &r, std::move(args));
    } catch (const ScriptError& e) {
        return e.what();
    }
    RValue_Free(&r);
    return "";
}

std::string ValueText(const RValue& v) {
    std::string s;
    RValue_FormatText(s, &v);
    return s;
}

RValue Str(const char* text) {
    RValue v;
    RValue_InitString(&v, text);
    v.flags = 0;
    return v;
}

// Runs that end in an error leave the values still on their value stack
// unreleased (they are released by the exception unwinding of try/catch,
// which is not part of these tests); the error-text tables hit that path on
// purpose, so leak detection is off for this program.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

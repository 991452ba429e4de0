/*
 * Connects the interpreter to the tests: it registers script functions and variables with known
 * behaviour, and turns a raised script error into a C++ exception. Building a TestProgram runs the
 * shared set-up first, then assembles the text and loads the module; Run looks an entry up by name
 * and executes it, and Call and ErrorOf are thin layers over Run. The registered variables read
 * and write plain globals, so a test can set a value from C++ and see what a script did with it.
 * Those globals, like the last error's script and stack, keep their contents from one test to the
 * next.
 */
#include "VMTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"
#include "vm/interpreter/ValueAccess.h"

using namespace vorrel::assembler;

std::string g_LastErrorScript;
std::vector<std::string> g_LastErrorStack;
double g_TestBuiltinX = 0;
double g_TestBuiltinRw = 0;
double g_TestBuiltinRx = 0;
int g_TestBuiltinRxWrites = 0;

namespace {
CScriptObject* g_global = nullptr;


// Copies the script name and stack lines out before throwing, because ScriptError carries only the
// message. Either pointer may be null, and then the matching global is emptied instead of keeping
// an older error's data.
[[noreturn]] void ThrowError(const ScriptErrorInfo& info) {
    g_LastErrorScript = info.script ? info.script : "";
    g_LastErrorStack = info.stacktrace ? *info.stacktrace : std::vector<std::string>{};
    throw ScriptError(info.message);
}

// test builtins
void Bi_Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double s = 0;
    // Reads the real field directly with no conversion, so the arguments must already hold reals.
    for (int i = 0; i < argc; ++i) s += args[i].real;
    result = RValue_MakeReal(s);
}
void Bi_Int32(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The cast drops the fraction toward zero, so 3.9 gives 3 and -3.9 gives -3; a call without
    // arguments gives 0.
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
void Bi_Fail(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The result gets a defined value first, since raising normally leaves through ThrowError's
    // exception and does not come back here.
    result = RValue_MakeUndefined();
    Error_Raise("%s", "test failure");
}
void Bi_Undefined(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeUndefined(); }
void Bi_Struct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
bool TestX_Get(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(g_TestBuiltinX);
    return true;
}
bool TestX_Set(CInstance*, int32_t, RValue* value) {
    g_TestBuiltinX = value->real;
    return true;
}
bool TestRw_Get(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(g_TestBuiltinRw);
    return true;
}
bool TestRw_Set(CInstance*, int32_t, RValue* value) {
    g_TestBuiltinRw = value->real;
    return true;
}
double TestRx_Read(CInstance*) { return g_TestBuiltinRx; }
void TestRx_Write(CInstance*, double value) {
    g_TestBuiltinRx = value;
    // TestRx_Set stores through this function too, so the count covers writes by the setter and by
    // the direct writer alike.
    ++g_TestBuiltinRxWrites;
}
bool TestRx_Get(CInstance* self, int32_t, RValue* out) {
    *out = RValue_MakeReal(TestRx_Read(self));
    return true;
}
bool TestRx_Set(CInstance* self, int32_t, RValue* value) {
    // Converts the value, unlike the test_x and test_rw setters, which take the real field as it
    // is.
    TestRx_Write(self, RValue_ToReal(value));
    return true;
}
}  // namespace

void VMTest_Init() {
    // These assignments come before the early return below, so every call restores them, even
    // after a test has cleared the hook or changed the error state.
    g_VMExceptionHooks.throwScriptError = ThrowError;
    g_ErrorState.suppressed = false;
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
    g_ErrorState.aborting = false;
    // test_x is the first variable registered, so finding it means an earlier call has already
    // been through the registrations below.
    if (Variable_BuiltIn_Find("test_x") >= 0) return;
    // The per-instance builtins ("test_x", id 0, "test_rx", "test_rx_ro"),
    // then the global builtins:
    // "argument" and argument0..15 (the runtime's), "test_ro" (read-only)
    // and "test_rw".
    Variable_BuiltIn_Add("test_x", TestX_Get, TestX_Set);
    Variable_BuiltIn_Add("test_rx", TestRx_Get, TestRx_Set, TestRx_Read, TestRx_Write);
    Variable_BuiltIn_Add("test_rx_ro", TestRx_Get, nullptr, TestRx_Read, TestRx_Write);
    Variable_BuiltIn_BeginGlobals();
    Asm_PrepareRuntime();
    // Set again so that errors reach ThrowError whatever Asm_PrepareRuntime left in the hook.
    g_VMExceptionHooks.throwScriptError = ThrowError;
    Variable_BuiltIn_Add("test_ro", TestRw_Get, nullptr);
    Variable_BuiltIn_Add("test_rw", TestRw_Get, TestRw_Set);
    Variable_InitTables(8, 64);
    g_global = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMGameDataHooks.globalStruct = [] { return g_global; };
    Function_Add("test_sum", Bi_Sum, -1);
    Function_Add("test_int32", Bi_Int32, 1);
    Function_Add("test_int64", Bi_Int64, 1);
    Function_Add("test_argc", Bi_ArgCount, -1);
    Function_Add("test_array", Bi_Array, -1);
    Function_Add("test_undefined", Bi_Undefined, 0);
    Function_Add("test_fail", Bi_Fail, -1);
    Function_Add("test_struct", Bi_Struct, 0);
}

CScriptObject* VMTest_Global() { return g_global; }

int32_t VMTest_UserVariableId(const std::string& name) { return Variable_FindOrAddId(name.c_str()); }

TestProgram::TestProgram(const std::string& text) {
    VMTest_Init();
    AsmResult r = Asm_Assemble(text, "t.asm", 17, "main");
    // A failed expectation does not stop the constructor, so loading is still attempted after an
    // assembly error.
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0].Text());
    std::vector<AsmError> errors;
    EXPECT_TRUE(program.Load(std::move(r.module), errors)) << (errors.empty() ? "" : errors[0].Text());
}

bool TestProgram::Run(const std::string& entry, RValue* result, std::vector<RValue> args, CScriptObject* self) {
    const int32_t e = program.FindEntry(entry);
    EXPECT_GE(e, 0) << entry;
    if (e < 0) return false;
    // Cleared before each run so that an abort flagged by an earlier failing run does not carry
    // over.
    g_ErrorState.aborting = false;
    // The same object serves as self and other. The arguments live in this function's own vector,
    // which outlasts the run.
    return program.Run(e, result, static_cast<int>(args.size()), args.data(), reinterpret_cast<CInstance*>(self),
                       reinterpret_cast<CInstance*>(self));
}
RValue TestProgram::Call(const std::string& entry, std::vector<RValue> args, CScriptObject* self) {
    RValue r = RValue_MakeUndefined();
    // The returned flag is ignored: a missing entry leaves the result undefined, and a ScriptError
    // passes through to the caller.
    Run(entry, &r, std::move(args), self);
    return r;
}

std::string TestProgram::ErrorOf(const std::string& entry, std::vector<RValue> args) {
    RValue r = RValue_MakeUndefined();
    try {
        Run(entry, &r, std::move(args));
    } catch (const ScriptError& e) {
        return e.what();
    }
    RValue_Free(&r);
    // Also reached when the entry is missing or the block was refused, so an empty text alone does
    // not prove that the code ran.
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

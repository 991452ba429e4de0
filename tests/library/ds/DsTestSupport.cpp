/*
 * Runs data structure builtins against empty tables, outside a running game. SetUp resets the
 * script state, captures output and registers the builtins, and TearDown takes this apart again,
 * tables first. Call runs a builtin by name, and errors it raises collect in a shared list until
 * TakeErrors empties it.
 */
#include "DsTestSupport.h"

#include "ScriptState.h"

#include "library/ds/Ds.h"
#include "library/ds/DsModule.h"
#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Thread.h"
#include "runtime/GameRun.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

// Static because the recorder is a plain function with no fixture to reach.
std::vector<std::string> DsTest::raised;

namespace {
void RecordRaised(const ScriptErrorInfo& info) { DsTest::raised.push_back(info.message); }
}  // namespace

void DsTest::SetUp() {
    vtest::ResetScriptState(RecordRaised);
    PlatformDialog_ResetScript();
    App_ResetQuit();
    raised.clear();
    VMOutput_SetCapture(&mainOutput, &debugOutput);
    Ds_FreeTables();
    // Tests change the precision, so each starts from the same value.
    g_DsPrecision = 1e-08;
    Runtime_InstallModule(g_DsModule);
    Ds_RegisterBuiltins();
}

void DsTest::TearDown() {
    Ds_FreeTables();
    // The capture points at members of this fixture and must end before they do.
    VMOutput_SetCapture(nullptr, nullptr);
    FrameArena_EndFrame();
    Function_FreeTable();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    VMServices_Reset();
    Error_ResetState();
    PlatformDialog_ResetScript();
}

Val DsTest::Call(const char* name, std::initializer_list<Val> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    if (!entry) return Val();
    std::vector<RValue> argv;
    // Copies the value without taking a reference; the caller's Val keeps the payload alive during
    // the call.
    for (const Val& a : args) argv.push_back(a.v);
    Val result;
    CurrentBuiltinScope scope(entry);
    entry->function(result.v, nullptr, nullptr, int(argv.size()), argv.data());
    return result;
}

std::vector<std::string> DsTest::TakeErrors() {
    std::vector<std::string> out;
    out.swap(raised);
    return out;
}

Val ArrayOf(std::initializer_list<double> reals) {
    Val v;
    std::vector<double> r(reals);
    Array_CreateFromReals(&v.v, int64_t(r.size()), r.data());
    return v;
}

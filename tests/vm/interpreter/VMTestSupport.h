// Runs assembled programs in the interpreter for the tests: the module's
// code entries become code blocks and scripts, names resolve to ids, and
// runtime errors surface as a C++ exception with the error's message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsmRun.h"
#include "Assembler.h"
#include "core/RValue.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

class CScriptObject;

struct ScriptError : std::runtime_error {
    explicit ScriptError(const std::string& m) : std::runtime_error(m) {}
};

class TestProgram {
public:
    // Assembles and loads the text; fails the test on assembly errors.
    explicit TestProgram(const std::string& text);

    // Runs an entry with self/other and arguments. Throws ScriptError when
    // the run raised an error. Returns false when the block was refused.
    bool Run(const std::string& entry, RValue* result, std::vector<RValue> args = {},
             CScriptObject* self = nullptr);
    // Runs and returns the result (undefined when nothing was left).
    RValue Call(const std::string& entry, std::vector<RValue> args = {}, CScriptObject* self = nullptr);
    // Runs expecting an error; returns its message ("" when none).
    std::string ErrorOf(const std::string& entry, std::vector<RValue> args = {});

    vorrel::assembler::AsmProgram program;
};

// Sets up the interpreter's neighbours once: the script layer's start-up,
// builtin variables "argument" and argument0..15, a global struct, error
// delivery as ScriptError, and the test builtins (test_sum, test_int32,
// test_int64, test_argc, test_array, test_undefined, test_struct, and
// test_fail, which raises "test failure").
void VMTest_Init();
CScriptObject* VMTest_Global();
// Variable id of a user variable name (added when new).
int32_t VMTest_UserVariableId(const std::string& name);

// Where the last error raised: the script and the call stack lines.
extern std::string g_LastErrorScript;
extern std::vector<std::string> g_LastErrorStack;

// Values behind the test builtin variables: "test_x" (per instance, id 0)
// and "test_rw" (global); "test_ro" reads g_TestBuiltinRw and has no setter.
extern double g_TestBuiltinX;
// "test_rx" and "test_rx_ro" (per-instance): builtins that hold a real, with
// direct readers and (test_rx) a writer; test_rx's writes are counted.
extern double g_TestBuiltinRx;
extern int g_TestBuiltinRxWrites;
extern double g_TestBuiltinRw;

std::string ValueText(const RValue& v);
RValue Str(const char* text);

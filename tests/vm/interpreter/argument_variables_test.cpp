// The argument variables that start-up registers, read and written through
// the builtin variable table against a running call's arguments.
#include <gtest/gtest.h>

#include "VMTestSupport.h"

#include <string>

#include "core/RValue.h"
#include "platform/Thread.h"
#include "vm/interpreter/ArgumentVariables.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

class ArgumentVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        // The shared set-up registers the per-instance test builtin before
        // the global ones; registering the argument variables first would
        // make it global for every later test of this program.
        // Its error service (errors thrown to the test) is not this test's:
        // errors here are reported, whichever test of the program ran before.
        VMTest_Init();
        savedThrow = g_VMExceptionHooks.throwScriptError;
        g_VMExceptionHooks.throwScriptError = nullptr;
        VM_RegisterArgumentVariables();
        Error_ResetState();
        g_ErrorState.headless = true;
        args[0] = RValue_MakeReal(10);
        args[1] = RValue_MakeReal(20);
        g_VMArgBase = args;
        g_VMArgCount = 2;
    }
    void TearDown() override {
        g_VMArgBase = nullptr;
        g_VMArgCount = 0;
        Error_ResetState();
        g_VMExceptionHooks.throwScriptError = savedThrow;
    }

    // Reads a variable; "fail" when the getter fails, else the value's text.
    std::string Read(const char* name, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        RValue out = RValue_MakeUndefined();
        if (!Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), index, &out)) return "fail";
        std::string text;
        RValue_FormatText(text, &out);
        RValue_Free(&out);
        return text;
    }
    int Write(const char* name, int32_t index, double value) {
        RValue v = RValue_MakeReal(value);
        return Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find(name), index, &v);
    }

    RValue args[2];
    void (*savedThrow)(const ScriptErrorInfo&) = nullptr;
};

TEST_F(ArgumentVariablesTest, RegisteredOnceInTheOrderTheInterpreterExpects) {
    const int32_t base = Variable_BuiltIn_Find("argument");
    ASSERT_GE(base, 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Variable_BuiltIn_Find(("argument" + std::to_string(k)).c_str()), base + 1 + k);
    EXPECT_GE(Variable_BuiltIn_Find("argument_count"), 0);
    const int32_t count = g_BuiltinVariableCount;
    VM_RegisterArgumentVariables();
    EXPECT_EQ(g_BuiltinVariableCount, count);
}

TEST_F(ArgumentVariablesTest, ReadsFollowTheCount) {
    struct Case {
        const char* name;
        int32_t index;
        const char* expected;
    } cases[] = {
        {"argument_count", ARRAY_INDEX_WHOLE_VALUE, "2"},
        {"argument_count", 3, "2"},
        {"argument0", ARRAY_INDEX_WHOLE_VALUE, "10"},
        {"argument1", ARRAY_INDEX_WHOLE_VALUE, "20"},
        {"argument2", ARRAY_INDEX_WHOLE_VALUE, "undefined"},
        {"argument15", ARRAY_INDEX_WHOLE_VALUE, "undefined"},
        {"argument", 1, "20"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.name, c.index), c.expected) << c.name << "[" << c.index << "]";
    EXPECT_FALSE(g_ErrorState.errorOccurred);
}

TEST_F(ArgumentVariablesTest, ArgumentOutsideTheCountIsAnErrorAndFails) {
    for (int32_t index : {2, -1, ARRAY_INDEX_WHOLE_VALUE}) {
        Error_ResetState();
        g_ErrorState.headless = true;
        EXPECT_EQ(Read("argument", index), "fail") << index;
        EXPECT_NE(std::string(Error_LastText()).find("illegal access of argument, argument is not provided to script"),
                  std::string::npos)
            << index << ": " << Error_LastText();
    }
}

TEST_F(ArgumentVariablesTest, WritesStoreInsideTheCountOnly) {
    EXPECT_EQ(Write("argument1", ARRAY_INDEX_WHOLE_VALUE, 5), 0);
    EXPECT_EQ(Read("argument1"), "5");
    // argument[i] with i outside 0..15 writes argument 0.
    EXPECT_EQ(Write("argument", 99, 6), 0);
    EXPECT_EQ(Read("argument0"), "6");
    // Past the count nothing is stored and the write fails.
    EXPECT_EQ(Write("argument3", ARRAY_INDEX_WHOLE_VALUE, 7), 1);
    EXPECT_EQ(Write("argument", 2, 7), 1);
    EXPECT_EQ(Read("argument_count"), "2");
    // argument_count cannot be written.
    EXPECT_EQ(Write("argument_count", ARRAY_INDEX_WHOLE_VALUE, 3), 2);
}

}  // namespace

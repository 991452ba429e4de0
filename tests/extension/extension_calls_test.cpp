// Registration of native functions (limits, the export forms found, reuse)
// and calls of every shape against the test DLL: arguments converted from
// script values, results converted back, wrong counts doing nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "extension/NativeCalls.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"
#include "vm/ArgReaders.h"

namespace {

RValue Real(double d) { return RValue_MakeReal(d); }
RValue Text(const char* t) {
    RValue v;
    RValue_InitString(&v, t);
    return v;
}

class NativeCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        NativeCalls_Reset();
        m_module = NativeLibrary_Open(EXT_CALLS_DLL);
        ASSERT_NE(m_module, nullptr);
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        g_DebugOutputSinks.captureEnabled = false;
        DebugOutput_ClearCapture();
        NativeCalls_Reset();
        g_CommandLine.extensionCallsOff = false;
    }
    // Registers an export; `types` holds 's' for a string argument, 'r' for a real.
    int32_t Register(const char* name, const std::string& types, bool stringResult, int32_t kind = NATIVE_CALL_PLAIN) {
        std::vector<int32_t> flags(types.size() + 1, 0);
        for (size_t i = 0; i < types.size(); ++i) flags[i] = types[i] == 's';
        return Extension_RegisterFunction(m_module, EXT_CALLS_DLL, name, kind, static_cast<int32_t>(types.size()),
                                          flags.data(), stringResult ? 1 : 0);
    }
    // The result of a call, as text.
    std::string Call(int32_t index, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        Extension_CallNative(nullptr, nullptr, index, static_cast<int>(args.size()), args.data(), &result);
        char number[64] = "";
        if (RValue_GetKind(&result) != VALUE_STRING) std::snprintf(number, sizeof number, "%g", ZBGetReal(&result, 0));
        std::string text =
            RValue_GetKind(&result) == VALUE_STRING ? std::string("\"") + ZBGetString(&result, 0) + "\"" : number;
        RValue_Free(&result);
        for (RValue& a : args) RValue_Free(&a);
        return text;
    }
    std::string Captured() { return DebugOutput_CapturedText(); }

    NativeLibraryHandle m_module = nullptr;
};

TEST_F(NativeCallsTest, EveryCallShapeGetsItsArgumentsInPlaceAndItsResultBack) {
    const struct {
        const char* name;
        const char* types;
        bool stringResult;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {"no_arguments", "", false, {}, "42"},
        {"add_numbers", "rr", false, {Real(2), Real(3.5)}, "5.5"},
        {"join_strings", "ss", true, {Text("ab"), Text("cd")}, "\"abcd\""},
        {"describe4", "rsrs", true, {Real(1), Text("b"), Real(3), Text("d")}, "\"1|b|3|d\""},
        {"describe_texts", "sssr", true, {Text("a"), Text("b"), Text("c"), Real(4)}, "\"a,b,c,4\""},
        {"text_length", "s", false, {Text("hello")}, "5"},
        // A number where a text is declared passes a null text; a text where
        // a real is declared passes 0; bools and integers pass as reals.
        {"text_length", "s", false, {Real(7)}, "-1"},
        {"add_numbers", "rr", false, {Text("x"), Real(2)}, "2"},
        {"add_numbers", "rr", false, {RValue_MakeBool(true), RValue_MakeInt64(10)}, "11"},
        {"null_text", "", true, {}, "\"\""},
        {"weighted5", "rrrrr", false, {Real(1), Real(1), Real(1), Real(1), Real(1)}, "15"},
        {"weighted16", "rrrrrrrrrrrrrrrr", false, std::vector<RValue>(16, Real(1)), "136"},
        {"reals_text6", "rrrrrr", true, {Real(1), Real(2), Real(3), Real(4), Real(5), Real(6)}, "\"1 2 3 4 5 6\""},
        // Only under its stdcall-decorated names (_multiply@16, _greet@12).
        {"multiply", "rr", false, {Real(3), Real(4)}, "12"},
        {"greet", "sr", true, {Text("bob"), Real(2)}, "\"hello bob x2\""},
        // Only under the builtin-signature name: any count, values as they are.
        {"builtin_sum", "", false, {Real(1), Real(2), Text("x")}, "1003"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t index = Register(c.name, c.types, c.stringResult);
        ASSERT_GE(index, 0) << Captured();
        EXPECT_EQ(Call(index, c.args), c.expected);
    }
    EXPECT_EQ(NativeCalls_Entry(Register("multiply", "rr", false))->callKind, NATIVE_CALL_STDCALL);
    EXPECT_EQ(NativeCalls_Entry(Register("builtin_sum", "", false))->callKind, NATIVE_CALL_BUILTIN);
    EXPECT_EQ(NativeCalls_Entry(Register("add_numbers", "rr", false))->callKind, NATIVE_CALL_PLAIN);
}

TEST_F(NativeCallsTest, AWrongArgumentCountOrIndexCallsNothing) {
    const int32_t add = Register("add_numbers", "rr", false);
    EXPECT_EQ(Call(add, {Real(1)}), "0");
    EXPECT_EQ(Call(add, {Real(1), Real(2), Real(3)}), "0");
    EXPECT_EQ(Call(-1, {}), "0");
    EXPECT_EQ(Call(1000, {}), "0");
    // With -ext the plain and stdcall calls do nothing; builtin-signature ones still run.
    g_CommandLine.extensionCallsOff = true;
    EXPECT_EQ(Call(add, {Real(1), Real(2)}), "0");
    EXPECT_EQ(Call(Register("builtin_sum", "", false), {Real(5)}), "5");
}

TEST_F(NativeCallsTest, RegistrationRefusesWhatNoCallShapeTakes) {
    EXPECT_EQ(Register("weighted16", "rrrrrrrrrrrrrrrrr", false), -1);
    EXPECT_NE(Captured().find("ERROR :: Extension function weighted16 has too many parameters (limit 16) - has 17"),
              std::string::npos)
        << Captured();
    DebugOutput_ClearCapture();
    EXPECT_EQ(Register("weighted5", "rrsrr", false), -1);
    EXPECT_NE(Captured().find("ERROR :: Extension function weighted5 has more than 4 parameters and they are not all "
                              "numbers"),
              std::string::npos)
        << Captured();
    // The limit is told before a missing export.
    DebugOutput_ClearCapture();
    EXPECT_EQ(Register("absent", "rrrrrrrrrrrrrrrrrrrr", false), -1);
    EXPECT_NE(Captured().find("has too many parameters (limit 16) - has 20"), std::string::npos) << Captured();
    DebugOutput_ClearCapture();
    EXPECT_EQ(Register("absent", "srr", false), -1);
    EXPECT_NE(Captured().find(std::string("Could not find function \"absent\" in \"") + EXT_CALLS_DLL +
                              "\" with argument types [1, 0, 0]."),
              std::string::npos)
        << Captured();
    // Five reals with a string result, and a builtin-signature export with 20.
    EXPECT_GE(Register("reals_text6", "rrrrrr", true), 0);
    EXPECT_GE(Register("builtin_sum", "rrrrrrrrrrrrrrrrrrrr", false), 0);
    EXPECT_EQ(Extension_RegisterFunction(nullptr, "x", "add_numbers", 0, 0, nullptr, 0), -1);
}

TEST_F(NativeCallsTest, ASecondRegistrationReusesTheEntryAndRewritesItsDeclaration) {
    const int32_t first = Register("add_numbers", "rr", false);
    EXPECT_EQ(Call(first, {Real(1), Real(2)}), "3");
    const int32_t again = Register("add_numbers", "rrs", false);
    EXPECT_EQ(first, again);
    EXPECT_EQ(NativeCalls_Count(), 1);
    EXPECT_EQ(NativeCalls_Entry(again)->argumentCount, 3);
    EXPECT_EQ(NativeCalls_Entry(again)->stringFlags[2], 1);
    EXPECT_EQ(Call(again, {Real(1), Real(2)}), "0");  // now declared with three
    // An export whose name holds "RegisterCallbacks" is called at each registration.
    const int32_t counter = Register("callback_registrations", "", false);
    Register("calls_RegisterCallbacks", "rrrr", false);
    Register("calls_RegisterCallbacks", "rrrr", false);
    EXPECT_EQ(Call(counter, {}), "2");
    // A freed module leaves its entries without one: calls give 0.
    NativeCalls_ForgetModule(EXT_CALLS_DLL);
    EXPECT_EQ(NativeCalls_Entry(first)->module, nullptr);
    EXPECT_EQ(Call(first, {Real(1), Real(2), Text("x")}), "0");
    EXPECT_EQ(NativeCalls_ModuleOfPath(EXT_CALLS_DLL), nullptr);
}

}  // namespace

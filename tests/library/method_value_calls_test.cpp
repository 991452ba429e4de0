// Every way a method value gets called (an array callback, string_foreach,
// a time source, callv in bytecode) runs the method with the same argument
// count: a "length" member above the count pads with undefined, up to the
// largest count a code entry can declare; above that the call is refused
// with an error. The barrier audit stays quiet on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GCAudit.h"
#include "VMTestSupport.h"
#include "core/MethodCall.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "library/ArrayBuiltins.h"
#include "library/StringBuiltins.h"
#include "runtime/TimeSource.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

// The argument counts the probe saw, one per call.
std::vector<int32_t> g_seen;

void F_GateSeen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_seen.push_back(argc > 0 ? ZBGetInt32(args, 0) : -1);
    result = RValue_MakeUndefined();
}

// The probe declares one argument and reports argument_count; each caller
// hands it two arguments.
const char* kProgram = R"(
.code probe args=1
push.v builtin.$argument_count$
call.i gate_seen(1)
ret.v

.code by_array args=1
push.v argument.$argument0$
push.d 5
conv.d.v
call.i test_array(1)
call.i array_foreach(2)
ret.v

.code by_string args=1
push.v argument.$argument0$
push.s "a"
conv.s.v
call.i string_foreach(2)
ret.v

.code by_callv args=1
push.d 2
conv.d.v
push.d 1
conv.d.v
push.d -1
conv.d.v
push.v argument.$argument0$
call.v 2
ret.v
)";

enum class Caller { ArrayCallback, StringForeach, TimeSource, Bytecode };

const char* Name(Caller c) {
    switch (c) {
    case Caller::ArrayCallback: return "array_foreach";
    case Caller::StringForeach: return "string_foreach";
    case Caller::TimeSource: return "time source";
    case Caller::Bytecode: return "callv";
    }
    return "?";
}

class MethodValueCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        Library_RegisterArrayBuiltins();
        Library_RegisterStringBuiltins();
        int32_t index = -1;
        if (!Function_Find("gate_seen", &index)) Function_Add("gate_seen", F_GateSeen, 1);
        TimeSource_FreeAll();
        TimeSource_InitBuiltins();
        Error_ResetState();
        g_seen.clear();
    }
    void TearDown() override { TimeSource_FreeAll(); }

    // Calls the method value through one caller; the counts the probe saw,
    // or "error: text".
    std::string CallThrough(Caller caller, TestProgram& program, const RValue& method) {
        g_seen.clear();
        try {
            switch (caller) {
            case Caller::ArrayCallback: RunEntry(program, "by_array", method); break;
            case Caller::StringForeach: RunEntry(program, "by_string", method); break;
            case Caller::Bytecode: RunEntry(program, "by_callv", method); break;
            case Caller::TimeSource: FireTimeSource(method); break;
            }
        } catch (const ScriptError& e) {
            return std::string("error: ") + e.what();
        }
        std::string out;
        for (int32_t n : g_seen) out += (out.empty() ? "" : " ") + std::to_string(n);
        return out;
    }

    static void RunEntry(TestProgram& program, const char* entry, const RValue& method) {
        RValue result = RValue_MakeUndefined();
        program.Run(entry, &result, {method}, VMTest_Global());
        RValue_Free(&result);
    }

    // A one-frame source calling the method with two arguments.
    static void FireTimeSource(const RValue& method) {
        const double values[2] = {1, 2};
        RValue arguments = RValue_MakeUndefined();
        Array_CreateFromReals(&arguments, 2, values);
        TimeSourceSettings s;
        s.period = 1;
        s.units = TIMESOURCE_FRAMES;
        s.callback = &method;
        s.arguments = &arguments;
        const int32_t id = TimeSource_Create(TIMESOURCE_GAME, s);
        RValue_Free(&arguments);
        ASSERT_GE(id, 0);
        static_cast<CUserTimeSource*>(TimeSource_Find(id))->Start();
        TimeSource_FrameUpdate(16666);
        TimeSource_Unregister(id);
    }
};

TEST_F(MethodValueCallsTest, EveryCallerPadsToTheMethodsLengthWithOneLimit) {
    TestProgram program(kProgram);
    int32_t probe = -1;
    for (int32_t i = 0; i < 1000 && probe < 0; ++i)
        if (Script_GetEntry(i) && Script_GetEntry(i)->codeBlock && Script_GetEntry(i)->codeBlock->m_name &&
            std::string(Script_GetEntry(i)->codeBlock->m_name) == "probe")
            probe = i;
    ASSERT_GE(probe, 0);
    RValue methodArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(double(FUNCTION_INDEX_SCRIPT_BASE + probe))};
    RValue method = RValue_MakeUndefined();
    Method_FromArguments(method, nullptr, nullptr, 2, methodArgs);
    ASSERT_EQ(RValue_GetKind(&method), VALUE_OBJECT);
    const int32_t lengthId = Variable_FindOrAddId("length");

    struct Case {
        const char* name;
        RValue length;  // unset: no "length" member
        const char* expected;
    };
    const std::string refused = "error: method declares " + std::to_string(METHOD_MAX_DECLARED_ARGUMENTS + 1) +
                                " arguments, more than " + std::to_string(METHOD_MAX_DECLARED_ARGUMENTS);
    const std::string atLimit = std::to_string(METHOD_MAX_DECLARED_ARGUMENTS);
    const Case cases[] = {
        {"no length member", RValue_MakeUnset(), "2"},
        {"below the count", RValue_MakeReal(1), "2"},
        {"equal to the count", RValue_MakeReal(2), "2"},
        {"one above", RValue_MakeReal(3), "3"},
        {"fraction above (truncated)", RValue_MakeReal(4.75), "4"},
        {"int32 above", RValue_MakeInt32(6), "6"},
        {"negative", RValue_MakeReal(-5), "2"},
        {"not a number", RValue_MakeReal(std::nan("")), "2"},
        {"the largest declarable count", RValue_MakeReal(METHOD_MAX_DECLARED_ARGUMENTS), atLimit.c_str()},
        {"one above the largest", RValue_MakeReal(METHOD_MAX_DECLARED_ARGUMENTS + 1), refused.c_str()},
        {"far above", RValue_MakeReal(1e12), "error: method declares 1000000000000 arguments, more than 8191"},
    };
    for (const Case& c : cases) {
        RValue* member = method.obj->GetOrCreateMember(lengthId);
        ASSERT_NE(member, nullptr);
        *member = c.length;
        for (Caller caller : {Caller::ArrayCallback, Caller::StringForeach, Caller::TimeSource, Caller::Bytecode}) {
            SCOPED_TRACE(std::string(c.name) + " through " + Name(caller));
            GCAuditSession audit;
            Error_ResetState();
            EXPECT_EQ(CallThrough(caller, program, method), c.expected);
            EXPECT_EQ(audit.Check(Name(caller)), "");
        }
    }
}

// A native callee that stores a new struct into its self without pushing an
// owner of its own: the call made self the owner, so the barrier sees the
// store whoever called.
TEST_F(MethodValueCallsTest, NativeCalleesRunWithSelfAsTheOwner) {
    TestProgram program(kProgram);
    CScriptMethod* native = Method_Create();
    ASSERT_NE(native, nullptr);
    native->m_native = [](CInstance* self, CInstance*, RValue* result, int, RValue**) -> RValue* {
        auto* holder = reinterpret_cast<CScriptObject*>(self);
        RValue made;
        made.obj = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        made.flags = 0;
        made.kind = VALUE_OBJECT;
        if (holder) RValue_Copy(holder->GetOrCreateMember(Variable_FindOrAddId("kept")), &made);
        g_seen.push_back(holder == VMTest_Global() ? 1 : 0);
        *result = RValue_MakeUndefined();
        return result;
    };
    RValue method;
    method.obj = native;
    method.flags = 0;
    method.kind = VALUE_OBJECT;
    for (Caller caller : {Caller::ArrayCallback, Caller::StringForeach, Caller::TimeSource, Caller::Bytecode}) {
        SCOPED_TRACE(Name(caller));
        GCAuditSession audit;
        EXPECT_EQ(CallThrough(caller, program, method), "1") << "the callee ran on the global struct";
        EXPECT_EQ(audit.Check(Name(caller)), "");
    }
}

// A function index runs as the method of that index: a builtin callee sees
// the arguments as given, whoever calls it.
TEST_F(MethodValueCallsTest, AFunctionIndexCalleeRunsAsItsMethod) {
    TestProgram program(kProgram);
    int32_t seenIndex = -1;
    ASSERT_TRUE(Function_Find("gate_seen", &seenIndex));
    const RValue byIndex = RValue_MakeReal(double(seenIndex));
    // gate_seen records its first argument: the element, the character's
    // position, the time source's first argument, callv's first argument.
    EXPECT_EQ(CallThrough(Caller::ArrayCallback, program, byIndex), "5");
    EXPECT_EQ(CallThrough(Caller::TimeSource, program, byIndex), "1");
    EXPECT_EQ(CallThrough(Caller::Bytecode, program, byIndex), "1");
}

}  // namespace

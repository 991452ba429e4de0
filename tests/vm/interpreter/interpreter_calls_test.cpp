// Calls, returns, argument padding, locals, arrays across calls, stack growth
// and nested runs.
#include <gtest/gtest.h>

#include "VMTestSupport.h"
#include "core/DebugOutput.h"
#include "core/ScriptObject.h"
#include "platform/Dialog.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/Switches.h"

namespace {

const char* kScripts = R"(
.code main
push.d 7
conv.d.v
call.i three(1)
ret.v

.code three args=3
push.v argument.$argument0$
push.v argument.$argument1$
call.i test_undefined(0)
set.v.v eq
conv.i.v
push.v argument.$argument2$
call.i test_undefined(0)
set.v.v eq
conv.i.v
add.v.v
add.v.v
ret.v

.code noret
push.d 1
conv.d.v
popz.v

.code callnoret
call.i noret(0)
ret.v

.code early
push.d 5
conv.d.v
popz.v
exit.i
push.d 9
conv.d.v
ret.v

.code callearly
call.i early(0)
ret.v

.code fib args=1
push.v argument.$argument0$
push.i 2
set.i.v lt
bf recurse
push.v argument.$argument0$
ret.v
recurse:
push.v argument.$argument0$
push.i 1
sub.i.v
call.i fib(1)
push.v argument.$argument0$
push.i 2
sub.i.v
call.i fib(1)
add.v.v
ret.v

.code dynamic
push.d 5
conv.d.v
push.d 100006
conv.d.v
call.i 499999(2)
ret.v

.code dynamic_text
push.d 5
conv.d.v
push.s "fib"
conv.s.v
call.i 499999(2)
ret.v

.code withlocals locals=2
push.d 3
conv.d.v
pop.v.v local.$a$
push.v argument.$argument0$
push.v local.$a$
mul.v.v
pop.v.v local.$b$
push.v local.$b$
ret.v

.code unsetlocal locals=1
push.l.v local.$never$
ret.v

.code counted
push.s "x"
conv.s.v
push.s "y"
conv.s.v
call.i test_argc(2)
ret.v
)";

TEST(InterpreterCalls, ScriptCallsReturnsAndPadding) {
    TestProgram p(kScripts);
    struct Case {
        const char* entry;
        const char* result;
    };
    const Case cases[] = {
        // 7 + (argument1 is undefined) + (argument2 is undefined)
        {"main", "9"},
        // A called script that runs off its end returns 0.
        {"callnoret", "0"},
        // exit inside a called script returns undefined to the caller.
        {"callearly", "undefined"},
        {"fib", "55"},
        // 499999 takes the function from argument 0: script 6 is fib.
        {"dynamic", "5"},
        {"counted", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<RValue> args;
        if (std::string(c.entry) == "fib") args.push_back(RValue_MakeReal(10));
        RValue r = p.Call(c.entry, args);
        EXPECT_EQ(ValueText(r), c.result);
        RValue_Free(&r);
    }
    // A text naming the function is refused by the checked reader.
    EXPECT_NE(p.ErrorOf("dynamic_text"), "");
    EXPECT_EQ(ValueText(p.Call("withlocals", {RValue_MakeReal(4)})), "12");
}

TEST(InterpreterCalls, ExtraArgumentsAreKeptAndMissingOnesUndefined) {
    TestProgram p(
        ".code f args=3\npush.v argument.$argument4$\nret.v\n"
        ".code g args=3\npush.v argument.$argument2$\nret.v\n");
    std::vector<RValue> five;
    for (int i = 0; i < 5; ++i) five.push_back(RValue_MakeReal(i));
    EXPECT_EQ(ValueText(p.Call("f", five)), "4");
    EXPECT_EQ(ValueText(p.Call("g", {RValue_MakeReal(1)})), "undefined");
}

TEST(InterpreterCalls, ReadingAnUnsetLocalIsAnError) {
    TestProgram p(kScripts);
    EXPECT_EQ(p.ErrorOf("unsetlocal"), "local variable never(" + std::to_string(VMTest_UserVariableId("never")) +
                                           ") not set before reading it.");
}

TEST(InterpreterCalls, CallArgumentsAreReleased) {
    // A string passed to a builtin and to a script is released after the call.
    TestProgram p(
        ".code main\npush.s \"abc\"\nconv.s.v\npop.v.v global.$keep$\n"
        "push.v global.$keep$\ncall.i test_argc(1)\npopz.v\n"
        "push.v global.$keep$\ncall.i id(1)\npopz.v\n"
        "push.v global.$keep$\nret.v\n"
        ".code id args=1\npush.v argument.$argument0$\nret.v\n");
    RValue r = p.Call("main");
    ASSERT_EQ(RValue_GetKind(&r), VALUE_STRING);
    // The global and the result hold the only references.
    EXPECT_EQ(r.str->refCount, 2);
    RValue_Free(&r);
}

TEST(InterpreterCalls, CountedArgumentsAmongPlainOnesAreReleasedOnReturn) {
    // The string sits first, between plain values or last among the first
    // three arguments (the fourth is a number), of a script that returns
    // through each return form.
    struct Case {
        const char* callee;
    } cases[] = {
        {".code pick args=4\npush.v argument.$argument3$\nret.v\n"},                       // fused argument return
        {".code pick args=4\npush.v argument.$argument3$\npush.i 1\nadd.i.v\nret.v\n"},  // fused arithmetic return
        {".code pick args=4\npush.d 7\nconv.d.v\nret.v\n"},                                 // plain return
        {".code pick args=4\npush.d 7\nconv.d.v\npopz.v\n"},                                // runs off its end
    };
    for (const Case& c : cases) {
        for (int at = 0; at < 3; ++at) {
            std::string main = ".code main\npush.s \"abc\"\nconv.s.v\npop.v.v global.$keep$\n";
            for (int i = 3; i >= 0; --i) main += i == at ? "push.v global.$keep$\n" : "push.d 1\nconv.d.v\n";
            main += "call.i pick(4)\npopz.v\npush.v global.$keep$\nret.v\n";
            TestProgram p(main + c.callee);
            RValue r = p.Call("main");
            ASSERT_EQ(RValue_GetKind(&r), VALUE_STRING) << c.callee << " at " << at;
            EXPECT_EQ(r.str->refCount, 2) << c.callee << " at " << at;
            RValue_Free(&r);
        }
    }
}

TEST(InterpreterCalls, ArraysCopyOnWriteAcrossOwners) {
    g_ArrayCopyOnWrite = true;
    TestProgram p(
        ".code make\npush.d 1\nconv.d.v\ncall.i test_array(1)\npop.v.v global.$shared$\n"
        ".code modify locals=1\npush.v global.$shared$\npop.v.v local.$mine$\n"
        "push.d 99\nconv.d.v\npush.i 0\npop.v.v local.$mine$ indexed\n"
        "push.i 0\npush.v local.$mine$ indexed\nret.v\n"
        ".code read\npush.i 0\npush.v global.$shared$ indexed\nret.v\n");
    CScriptObject* a = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* b = CScriptObject::Create(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    p.Call("make", {}, a);
    EXPECT_EQ(ValueText(p.Call("modify", {}, b)), "99");
    EXPECT_EQ(ValueText(p.Call("read", {}, a)), "1");
    g_ArrayCopyOnWrite = false;
}

TEST(InterpreterCalls, ArrayIndexOutOfRangeReportsIndexAndLength) {
    TestProgram p(
        ".code main\npush.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i test_array(3)\n"
        "pop.v.v global.$arr$\npush.i 5\npush.v global.$arr$ indexed\nret.v\n");
    EXPECT_EQ(p.ErrorOf("main"), "Push :: Execution Error - Variable Index [5] out of range [3] - -5.arr(" +
                                     std::to_string(VMTest_UserVariableId("arr")) + ",5)");
}

TEST(InterpreterCalls, DeepValueStackGrowsAndKeepsFrames) {
    // 2500 values (40 KB) pushed inside a called script: the stack moves to a
    // larger block while a frame and the caller's arguments are live.
    std::string deep = ".code main args=1\npush.v argument.$argument0$\ncall.i deep(0)\nadd.v.v\nret.v\n.code deep\n";
    for (int i = 0; i < 2500; ++i) deep += "push.d 1\nconv.d.v\n";
    for (int i = 0; i < 2499; ++i) deep += "add.v.v\n";
    deep += "ret.v\n";
    TestProgram p(deep);
    EXPECT_EQ(ValueText(p.Call("main", {RValue_MakeReal(1000)})), "3500");
}

// A builtin that runs script code again, without end.
TestProgram* g_recursive = nullptr;
void Bi_Reenter(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue r = RValue_MakeUndefined();
    g_recursive->Run("main", &r);
    result = r;
}

TEST(InterpreterCallsDeathTest, UnboundedNestedRunsEndWithTheStackOverflowReport) {
    EXPECT_EXIT(
        {
            // The report's message box is recorded, not shown.
            PlatformDialog_SetScripted(true);
            VMTest_Init();
            Function_Add("test_reenter", Bi_Reenter, 0);
            TestProgram p(".code main\ncall.i test_reenter(0)\nret.v\n");
            g_recursive = &p;
            g_ErrorState.headless = false;
            RValue r = p.Call("main");
            (void)r;
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(InterpreterCalls, NestedRunChainsContextsAndRestoresArguments) {
    static int32_t outerArgCount = -1;
    static VMExecContext* seenOuter = nullptr;
    static TestProgram* inner = nullptr;
    Function_Add("test_nested", [](RValue& result, CInstance*, CInstance*, int, RValue*) {
        VMExecContext* before = g_VMCurrentContext;
        RValue r = RValue_MakeUndefined();
        inner->Run("leaf", &r);
        seenOuter = g_VMCurrentContext == before ? before : nullptr;
        outerArgCount = g_VMArgCount;
        result = r;
    }, 0);
    TestProgram p(
        ".code main args=2\ncall.i test_nested(0)\nret.v\n"
        ".code leaf\npush.d 3\nconv.d.v\nret.v\n");
    inner = &p;
    EXPECT_EQ(ValueText(p.Call("main", {RValue_MakeReal(1), RValue_MakeReal(2)})), "3");
    EXPECT_NE(seenOuter, nullptr);
    EXPECT_EQ(outerArgCount, 2);
    EXPECT_EQ(g_VMCurrentContext, nullptr);
}

}  // namespace

namespace {

// Errors that end a run leave strings, arrays, arguments and locals on the
// value stack of several script calls; the unwinding releases them (the test
// program runs with leak detection on).
const char* kUnwind = R"(
.code outer locals=1
call.i test_array(0)
push.s "typed"
push.s "local"
conv.s.v
pop.v.v local.$kept$
push.s "argument"
conv.s.v
call.i test_array(0)
call.i middle(2)
ret.v
.code middle args=2 locals=1
push.s "mid"
conv.s.v
pop.v.v local.$m$
push.s "slot"
conv.s.v
push.v argument.$argument0$
call.i inner(1)
ret.v
.code inner args=1
push.s "x"
conv.s.v
call.i test_array(0)
call.i test_fail(1)
ret.v
.code pop_readonly
call.i test_array(0)
push.s "v"
conv.s.v
pop.v.v builtin.$test_ro$
.code failing_op
call.i test_array(0)
push.s "a"
conv.s.v
push.d 1
conv.d.v
sub.v.v
ret.v
)";

TEST(InterpreterCalls, ErrorsReleaseWhatTheRunLeftOnTheStack) {
    TestProgram p(kUnwind);
    for (const char* entry : {"outer", "middle", "inner", "pop_readonly", "failing_op"}) {
        SCOPED_TRACE(entry);
        RValue arg = Str("given");
        const std::string error = p.ErrorOf(entry, {arg, arg});
        EXPECT_FALSE(error.empty());
        // The caller's arguments stay the caller's.
        EXPECT_EQ(ValueText(arg), "given");
        RValue_Free(&arg);
    }
    RValue x = Str("x");
    EXPECT_EQ(p.ErrorOf("inner", {x}), "test failure");
    RValue_Free(&x);

    // The report names the running script and the scripts it returns to.
    RValue a = Str("a");
    EXPECT_EQ(p.ErrorOf("outer", {a}), "test failure");
    RValue_Free(&a);
    EXPECT_EQ(g_LastErrorScript, "inner");
    EXPECT_EQ(g_LastErrorStack, (std::vector<std::string>{"inner (line 0)", "middle", "outer"}));
}

}  // namespace

namespace {

TEST(InterpreterCalls, SuppressedErrorEndsTheRunWithoutAResult) {
    TestProgram p(".code main\npush.d 5\nconv.d.v\npush.s \"a\"\nconv.s.v\npush.d 1\nconv.d.v\nsub.v.v\nret.v\n");
    g_ErrorState.suppressed = true;
    RValue r = RValue_MakeUndefined();
    EXPECT_TRUE(p.Run("main", &r));
    g_ErrorState.suppressed = false;
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << ValueText(r);
    RValue_Free(&r);
}

}  // namespace

namespace {

// Code that leaves values on its stack where it ends, returns or exits gives
// their references back (the argument's count returns to where it was).
const char* kLeftovers = R"(
.code fall_off args=1
push.v argument.$argument0$
push.v argument.$argument0$
conv.v.s
.code ret_with_more args=1
push.v argument.$argument0$
push.v argument.$argument0$
ret.v
.code exit_with_more args=1
push.v argument.$argument0$
exit.i
.code caller args=1
push.v argument.$argument0$
call.i fall_off(1)
popz.v
push.v argument.$argument0$
call.i ret_with_more(1)
popz.v
push.v argument.$argument0$
call.i exit_with_more(1)
popz.v
push.d 1
conv.d.v
ret.v
)";

TEST(InterpreterCalls, ValuesLeftOnTheStackAreReleased) {
    TestProgram p(kLeftovers);
    for (const char* entry : {"fall_off", "ret_with_more", "exit_with_more", "caller"}) {
        SCOPED_TRACE(entry);
        RValue arg = Str("shared text");
        RValue r = RValue_MakeUndefined();
        EXPECT_TRUE(p.Run(entry, &r, {arg}));
        RValue_Free(&r);
        EXPECT_EQ(arg.str->refCount, 1);
        RValue_Free(&arg);
    }
}

}  // namespace

namespace {

// With the disassemble switch on, every code block is printed on the
// secondary channel each time it starts, also when a script calls another.
TEST(InterpreterCalls, DisassembleSwitchPrintsEachBlockAsItStarts) {
    TestProgram p(".code inner\npush.i 7\nconv.i.v\nret.v\n"
                  ".code outer\ncall.i inner(0)\nret.v\n");
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_VMDisassemble = true;
    RValue r = p.Call("outer");
    g_VMDisassemble = false;
    const std::string text = DebugOutput_CapturedText();
    DebugOutput_ResetSinks();
    EXPECT_EQ(ValueText(r), "7");
    EXPECT_NE(text.find("call"), std::string::npos) << text;
    EXPECT_NE(text.find("push.i"), std::string::npos) << "the called script is printed too:\n" << text;
    p.Call("outer");
    EXPECT_EQ(DebugOutput_CapturedText(), std::string()) << "nothing once the switch is off";
}

}  // namespace

namespace {

// callv: the callee may be a function index, a script reference or a method
// (with a script, a builtin or a native function); a method's "length"
// member pads the arguments; an invalid index is reported.
TEST(InterpreterCalls, CallvTakesIndexesReferencesAndMethods) {
    TestProgram p(
        ".code add args=2\npush.v argument.$argument0$\npush.v argument.$argument1$\nadd.v.v\nret.v\n"
        ".code count args=0\npush.v builtin.$argument_count$\nret.v\n"
        // add(2, 40) through its function index; the self slot is a number.
        ".code by_index\npush.d 40\nconv.d.v\npush.d 2\nconv.d.v\npush.d -1\nconv.d.v\npush.i @add\nconv.i.v\ncall.v 2\nret.v\n"
        // the callee passed in as argument 0 (a script reference), called with (2, 40)
        ".code by_ref args=1\npush.d 40\nconv.d.v\npush.d 2\nconv.d.v\npush.d -1\nconv.d.v\npush.v argument.$argument0$\ncall.v 2\nret.v\n"
        // a function index that names nothing
        ".code by_bad_index\npush.d -1\nconv.d.v\npush.i 99999\nconv.i.v\ncall.v 0\nret.v\n"
        // the method passed in as argument 0, called with one argument
        ".code by_method args=1\npush.d 7\nconv.d.v\npush.d -1\nconv.d.v\npush.v argument.$argument0$\ncall.v 1\nret.v\n");
    EXPECT_EQ(ValueText(p.Call("by_index")), "42");
    EXPECT_EQ(p.ErrorOf("by_bad_index"), "attempting to call invalid function with script index 99999");

    // A method of the script "count" whose "length" member is 3: the call
    // with one argument is padded to three.
    int32_t countIndex = -1;
    for (int32_t i = 0; i < 1000 && countIndex < 0; ++i)
        if (Script_GetEntry(i) && Script_GetEntry(i)->codeBlock && Script_GetEntry(i)->codeBlock->m_name &&
            std::string(Script_GetEntry(i)->codeBlock->m_name) == "count")
            countIndex = i;
    ASSERT_GE(countIndex, 0);
    int32_t addIndex = -1;
    for (int32_t i = 0; i < 1000 && addIndex < 0; ++i)
        if (Script_GetEntry(i) && Script_GetEntry(i)->codeBlock && Script_GetEntry(i)->codeBlock->m_name &&
            std::string(Script_GetEntry(i)->codeBlock->m_name) == "add")
            addIndex = i;
    EXPECT_EQ(ValueText(p.Call("by_ref", {RValue_MakeRef(REFTAG_SCRIPT, addIndex)})), "42");
    RValue method = RValue_MakeUndefined();
    RValue methodArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(FUNCTION_INDEX_SCRIPT_BASE + countIndex)};
    Method_FromArguments(method, nullptr, nullptr, 2, methodArgs);
    ASSERT_EQ(RValue_GetKind(&method), VALUE_OBJECT);
    EXPECT_EQ(ValueText(p.Call("by_method", {method})), "1");
    *method.obj->GetOrCreateMember(Variable_FindOrAddId("length")) = RValue_MakeReal(3);
    EXPECT_EQ(ValueText(p.Call("by_method", {method})), "3");

    // A method carrying a native function.
    auto* native = new CScriptMethod();
    native->m_native = [](CInstance*, CInstance*, RValue* result, int argc, RValue** args) -> RValue* {
        *result = RValue_MakeReal(argc == 1 ? args[0]->real * 6 : -1);
        return result;
    };
    RValue nativeValue;
    nativeValue.obj = native;
    nativeValue.flags = 0;
    nativeValue.kind = VALUE_OBJECT;
    EXPECT_EQ(ValueText(p.Call("by_method", {nativeValue})), "42");
    CScriptObject::Recycle(native, false);
}

}  // namespace

namespace {

// Calls between scripts that take the run loop's inline call and return
// against the same calls made through the general entry (the trace switch
// sends every call there): the results, what a walk of the running code
// sees from inside and after a call, and the report of an error in a called
// script are the same, with and without the fused sequences.
std::vector<std::string> g_walks;
bool RecordEntry(const VMStackEntry& e, void*) {
    std::string text = e.isContext ? "ctx " : "frame ";
    text += e.code && e.code->m_name ? e.code->m_name : "?";
    text += "@" + std::to_string(e.position) + "/" + std::to_string(e.linePosition);
    if (e.isContext) text += " depth " + std::to_string(e.callDepth) + " argc " + std::to_string(e.argc);
    g_walks.push_back(text);
    return true;
}
void Bi_Walk(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VM_WalkStack(RecordEntry, nullptr, 16);
    g_walks.push_back("|");
    result = RValue_MakeReal(0);
}

const char* kInlineCalls = R"(
.code leaf args=3
push.v argument.$argument0$
push.v argument.$argument2$
add.v.v
push.i 1
push.v builtin.$argument$ indexed
add.v.v
push.v builtin.$argument_count$
add.v.v
call.i test_walk(0)
add.v.v
ret.v

.code zero
call.i test_walk(0)
push.i 40
conv.i.v
add.v.v
ret.v

.code one args=1
push.v argument.$argument0$
call.i zero(0)
add.v.v
call.i test_walk(0)
add.v.v
ret.v

.code two args=2
push.v argument.$argument1$
push.v argument.$argument0$
call.i one(1)
push.v argument.$argument1$
add.v.v
add.v.v
push.v builtin.$argument_count$
add.v.v
ret.v

.code three args=3
push.v argument.$argument2$
push.v argument.$argument1$
push.v argument.$argument0$
call.i leaf(3)
push.v argument.$argument1$
push.i 10
mul.i.v
add.v.v
call.i test_walk(0)
add.v.v
ret.v

.code down args=1
push.v argument.$argument0$
push.i 0
set.i.v eq
bf deeper
call.i test_walk(0)
ret.v
deeper:
push.v argument.$argument0$
push.i 1
sub.i.v
call.i down(1)
push.i 1
add.i.v
ret.v

.code deep args=1
push.v argument.$argument0$
push.i 0
set.i.v eq
bf deeper
push.i 0
conv.i.v
ret.v
deeper:
push.v argument.$argument0$
push.i 1
sub.i.v
call.i deep(1)
push.i 1
add.i.v
ret.v

.code scaled args=1 locals=1
push.v argument.$argument0$
push.i 3
mul.i.v
pop.v.v local.$a$
call.i test_walk(0)
push.v local.$a$
add.v.v
ret.v

.code scaled_twice args=1 locals=1
push.v argument.$argument0$
pop.v.v local.$a$
push.v local.$a$
call.i scaled(1)
push.v local.$a$
call.i scaled(1)
add.v.v
push.v local.$a$
add.v.v
ret.v

.code ret_arg args=1
push.v argument.$argument0$
ret.v

.code ret_sum args=2
push.v argument.$argument0$
push.v argument.$argument1$
add.v.v
ret.v

.code ret_less args=1
push.v argument.$argument0$
push.i 1
sub.i.v
ret.v

.code return_kinds args=1 locals=1
push.v argument.$argument0$
pop.v.v local.$a$
push.v local.$a$
call.i ret_arg(1)
push.v local.$a$
push.v local.$a$
call.i ret_sum(2)
add.v.v
push.v local.$a$
call.i ret_less(1)
add.v.v
call.i test_walk(0)
add.v.v
push.v local.$a$
add.v.v
push.v argument.$argument0$
add.v.v
push.v builtin.$argument_count$
add.v.v
ret.v

.code failing args=1
push.v argument.$argument0$
call.i test_fail(1)
ret.v

.code failing_caller args=2
push.v argument.$argument1$
call.i failing(1)
ret.v
)";

TEST(InterpreterCalls, InlineCallsMatchTheGeneralEntry) {
    Function_Add("test_walk", Bi_Walk, 0);
    TestProgram p(kInlineCalls);
    struct Case {
        const char* entry;
        std::vector<double> args;
        const char* result;
    };
    const Case cases[] = {
        // Arguments 0 to 3; each one reads its own after its call returns.
        {"zero", {}, "40"},
        {"one", {5}, "45"},
        {"two", {5, 7}, "61"},
        // leaf(1, 2, 3): 1 + 3 + argument[1] 2 + argument_count 3, then 2 * 10.
        {"three", {1, 2, 3}, "29"},
        // Recursion: a walk from the innermost of 6 calls.
        {"down", {5}, "5"},
        // 2000 nested calls: the frames outgrow the stack block.
        {"deep", {2000}, "2000"},
        // A callee with locals of its own, twice: 6 + 6 + the caller's local 2.
        {"scaled_twice", {2}, "14"},
        // Each of the returns that end a callee in one step (an argument, a
        // sum of two, an argument less 1) back to a caller that then reads
        // its local, its argument and argument_count:
        // 4 + 8 + 3, + walk 0, + 4 + 4 + 1.
        {"return_kinds", {4}, "24"},
    };
    const bool savedFuse = g_VMFuseSequences;
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<std::string> general;
        std::string generalError;
        std::vector<std::string> generalStack;
        for (const bool fuse : {false, true}) {
            for (const bool trace : {true, false}) {
                SCOPED_TRACE(std::string(fuse ? "fused" : "unfused") + (trace ? " general" : " inline"));
                g_VMFuseSequences = fuse;
                g_VMTrace = trace;
                g_walks.clear();
                std::vector<RValue> args;
                for (double a : c.args) args.push_back(RValue_MakeReal(a));
                RValue r = p.Call(c.entry, args);
                g_VMTrace = false;
                EXPECT_EQ(ValueText(r), c.result);
                RValue_Free(&r);
                if (!fuse && trace) general = g_walks;
                else EXPECT_EQ(g_walks, general);
            }
        }
    }
    // An error in a called script: the same message and report either way.
    for (const bool fuse : {false, true}) {
        for (const bool trace : {true, false}) {
            SCOPED_TRACE(std::string(fuse ? "fused" : "unfused") + (trace ? " general" : " inline"));
            g_VMFuseSequences = fuse;
            g_VMTrace = trace;
            const std::string error = p.ErrorOf("failing_caller", {RValue_MakeReal(1), RValue_MakeReal(2)});
            g_VMTrace = false;
            EXPECT_EQ(error, "test failure");
            EXPECT_EQ(g_LastErrorScript, "failing");
            EXPECT_EQ(g_LastErrorStack, (std::vector<std::string>{"failing (line 0)", "failing_caller"}));
        }
    }
    g_VMFuseSequences = savedFuse;
    DebugOutput_ResetSinks();
    // The calls work on once an error ended a run.
    EXPECT_EQ(ValueText(p.Call("two", {RValue_MakeReal(5), RValue_MakeReal(7)})), "61");
}

}  // namespace

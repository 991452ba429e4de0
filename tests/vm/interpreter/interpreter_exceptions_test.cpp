// Script exceptions from bytecode: throws caught at each depth, rethrown,
// finally blocks on the ways out, exceptions crossing builtins that run
// scripts, runtime errors caught as the exception struct, a try before a
// deep recursion, and the unhandled report and handler.
#include <gtest/gtest.h>
#include "GameEnd.h"

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VMServices.h"

namespace {

int32_t g_exitCode = -1;
void Bi_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) { g_exitCode = argc > 0 ? ZBGetInt32(args, 0) : 0; }

// Fixture for tests that run script bytecode with exceptions. The error hook, the unhandled
// handler, the exception state and the aborting flag are global, so SetUp starts from a reset
// state and TearDown puts each of them back; otherwise one test's handler or error thrower would
// act in the next. A test that needs runtime errors or uncaught throws handled the way a game does
// calls Exception_InstallErrorThrower itself.
class Exceptions : public ::testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        ObjectModel_RegisterBuiltins();
        // Registered only when the name is absent, so builtins still present from an earlier test
        // are not added a second time.
        if (!Function_IsRegistered("method_call")) TypeTest_RegisterBuiltins();
        if (!Function_IsRegistered("game_end")) Function_Add("game_end", Bi_GameEnd, -1);
        // Read before the test body runs, since the body may install its own thrower in this hook.
        saved = g_VMExceptionHooks.throwScriptError;
        Exception_Reset();
        g_exitCode = -1;
    }
    void TearDown() override {
        // Checked ahead of the resets below, so it sees the depth that the test's own scripts
        // left.
        EXPECT_EQ(Exception_TryDepth(), 0) << "a try record outlived its call";
        g_VMExceptionHooks.throwScriptError = saved;
        Exception_ResetUnhandledHandler();
        Exception_Reset();
        // An uncaught exception can leave this flag set, and the next test would then start as if
        // the game were already ending.
        g_ErrorState.aborting = false;
    }
    // The error hook as SetUp found it; TearDown writes it back.
    void (*saved)(const ScriptErrorInfo&) = nullptr;
};

// Arguments are pushed last first, so @@try_hook@@ gets the catch address as argument 0 and the
// finally address as argument 1, with -1 for a part the try does not have. A catch label is
// entered with the thrown value on the stack, which is why its first instruction pops it.
// rethrow_inner throws again before it reaches @@finish_catch@@, so that throw leaves a catch that
// is still open.
const char* kThrows = R"(
; thrower(depth, value): throws value after `depth` nested calls
.code thrower args=2
push.v argument.$argument0$
push.i 0
set.i.v eq
bf deeper
push.v argument.$argument1$
call.i @@throw@@(1)
popz.v
push.i 0
conv.i.v
ret.v
deeper:
push.v argument.$argument1$
push.v argument.$argument0$
push.i 1
sub.i.v
call.i thrower(2)
push.i 1
add.i.v
ret.v

; try { return thrower(depth, value) } catch (e) { return e }, with a
; string below the try that must survive the unwind
.code catch_depth args=2 locals=2
push.s "below"
conv.s.v
push.i -1
conv.i.v
push.i &catch
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.v argument.$argument1$
push.v argument.$argument0$
call.i thrower(2)
pop.v.v local.$r$
call.i @@try_unhook@@(0)
popz.v
push.s "no throw"
conv.s.v
ret.v
catch:
pop.v.v local.$e$
call.i @@finish_catch@@(0)
popz.v
push.v local.$e$
ret.v

; try { throw x } catch (e) { throw e + 1 }
.code rethrow_inner args=1 locals=1
push.i -1
conv.i.v
push.i &c
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.v argument.$argument0$
call.i @@throw@@(1)
popz.v
call.i @@try_unhook@@(0)
popz.v
push.i 0
conv.i.v
ret.v
c:
pop.v.v local.$e$
push.v local.$e$
push.i 1
add.i.v
call.i @@throw@@(1)
popz.v
call.i @@finish_catch@@(0)
popz.v
push.i 0
conv.i.v
ret.v

; try { rethrow_inner(x) } catch (e) { return e * 10 }
.code rethrow_outer args=1 locals=1
push.i -1
conv.i.v
push.i &c2
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.v argument.$argument0$
call.i rethrow_inner(1)
popz.v
call.i @@try_unhook@@(0)
popz.v
push.i 0
conv.i.v
ret.v
c2:
pop.v.v local.$e$
call.i @@finish_catch@@(0)
popz.v
push.v local.$e$
push.i 10
mul.i.v
ret.v
)";

TEST_F(Exceptions, CaughtAtEachDepthWithTheThrownValue) {
    TestProgram p(kThrows);
    Exception_InstallErrorThrower();  // runtime errors are catchable, as in a running game
    struct Case {
        double depth;
        RValue value;
        const char* expected;
    };
    // Depth 0 throws in the script that the try calls directly; 40 has to unwind 40 further calls.
    // The values cover a number, a counted string and a bool, whose text is "1".
    const std::vector<Case> cases = {
        {0, RValue_MakeReal(7), "7"},
        {1, RValue_MakeReal(8), "8"},
        {5, Str("boom"), "boom"},
        {40, RValue_MakeBool(true), "1"},
    };
    for (const Case& c : cases) {
        RValue r = p.Call("catch_depth", {RValue_MakeReal(c.depth), c.value});
        EXPECT_EQ(ValueText(r), c.expected) << c.depth;
        RValue_Free(&r);
        // The cases are const, so the free goes through a local copy. It comes after the
        // comparison because "boom" is still needed for the call.
        RValue value = c.value;
        RValue_Free(&value);
        // A caught exception must not stay pending, or it would show up in the next case.
        EXPECT_FALSE(Exception_Pending());
    }
    // A catch that throws again reaches the caller's try.
    EXPECT_EQ(ValueText(p.Call("rethrow_outer", {RValue_MakeReal(4)})), "50");
}

// A finally label starts by popping one value, and every way in has to supply it: the result of
// @@try_unhook@@ after a normal end, the result of @@finish_catch@@ when a catch falls through,
// and one value from the unwinding when an exception enters. That is why those two calls have no
// popz.v of their own here. @@finish_finally@@ is the point where a pending exception moves on
// outward; in finally_only the return of 0 behind it is reached only if nothing is pending.
const char* kFinally = R"(
; try { log = 1 } finally { log = log * 10 + 2 }; return log
.code normal_path
push.i &fin
conv.i.v
push.i -1
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.i 1
conv.i.v
pop.v.v global.$log$
call.i @@try_unhook@@(0)
b fin
fin:
popz.v
push.v global.$log$
push.i 10
mul.i.v
push.i 2
add.i.v
pop.v.v global.$log$
call.i @@finish_finally@@(0)
popz.v
push.v global.$log$
ret.v

; try { throw x } finally { log = 100 } : the exception goes on outward
.code finally_only args=1
push.i &fin2
conv.i.v
push.i -1
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.v argument.$argument0$
call.i @@throw@@(1)
popz.v
call.i @@try_unhook@@(0)
b fin2
fin2:
popz.v
push.i 100
conv.i.v
pop.v.v global.$log$
call.i @@finish_finally@@(0)
popz.v
push.i 0
conv.i.v
ret.v

; try { throw 1 } catch { throw 2 } finally { log = log + 5 }
.code catch_throws
push.i &fin3
conv.i.v
push.i &c3
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.i 1
conv.i.v
call.i @@throw@@(1)
popz.v
call.i @@try_unhook@@(0)
b fin3
c3:
popz.v
push.i 2
conv.i.v
call.i @@throw@@(1)
popz.v
call.i @@finish_catch@@(0)
fin3:
popz.v
push.v global.$log$
push.i 5
add.i.v
pop.v.v global.$log$
call.i @@finish_finally@@(0)
popz.v
push.i 0
conv.i.v
ret.v

; try { throw 1 } catch { log = 3 } finally { log = log * 10 + 4 }
.code catch_then_finally
push.i &fin4
conv.i.v
push.i &c4
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.i 1
conv.i.v
call.i @@throw@@(1)
popz.v
call.i @@try_unhook@@(0)
b fin4
c4:
popz.v
push.i 3
conv.i.v
pop.v.v global.$log$
call.i @@finish_catch@@(0)
fin4:
popz.v
push.v global.$log$
push.i 10
mul.i.v
push.i 4
add.i.v
pop.v.v global.$log$
call.i @@finish_finally@@(0)
popz.v
push.v global.$log$
ret.v

; returns from inside a try (the compiler copies the finally code before
; the return): the call's try record ends with it
.code returns_inside
push.i -1
conv.i.v
push.i &c5
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.i 6
conv.i.v
ret.v
c5:
popz.v
push.i 0
conv.i.v
ret.v

; try { f(x) } catch (e) { return e + log }
.code catch_around args=2 locals=1
push.i -1
conv.i.v
push.i &c6
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.v argument.$argument1$
call.i argument0_call(1)
popz.v
call.i @@try_unhook@@(0)
popz.v
push.i -1
conv.i.v
ret.v
c6:
pop.v.v local.$e$
call.i @@finish_catch@@(0)
popz.v
push.v local.$e$
push.v global.$log$
add.v.v
ret.v
)";

TEST_F(Exceptions, FinallyRunsOnEveryWayOut) {
    // catch_around calls argument0_call, which is defined here and not in kFinally. Argument 1 of
    // catch_around travels through it and picks the way out: 0 runs catch_throws, another number
    // runs finally_only with 7.
    TestProgram p(std::string(kFinally) + R"(
.code argument0_call args=1
push.v argument.$argument0$
call.i catch_throws_or_finally_only(1)
ret.v
.code catch_throws_or_finally_only args=1
push.v argument.$argument0$
push.i 0
set.i.v eq
bf other
call.i catch_throws(0)
ret.v
other:
push.d 7
conv.d.v
call.i finally_only(1)
ret.v
)");
    Exception_InstallErrorThrower();
    // The body sets log to 1 and the finally makes it 1 * 10 + 2; a finally that was skipped would
    // leave 1, and one that ran twice would give 122.
    EXPECT_EQ(ValueText(p.Call("normal_path")), "12");
    // finally-only: the finally ran (log = 100) and the outer catch got 7.
    EXPECT_EQ(ValueText(p.Call("catch_around", {RValue_MakeReal(0), RValue_MakeReal(1)})), "107");
    // A catch that throws still runs its finally (log 0 + 5), the outer
    // catch gets 2.
    VMTest_Global()->GetOrCreateMember(VMTest_UserVariableId("log"))[0] = RValue_MakeReal(0);
    // 2 caught plus log 5. Without setting log to 0 first, the 100 left by the call before would
    // give 105 + 2 = 107, the same text as the previous check.
    EXPECT_EQ(ValueText(p.Call("catch_around", {RValue_MakeReal(0), RValue_MakeReal(0)})), "7");
    // The catch stores 3 and the finally makes it 3 * 10 + 4, so both ran, in that order.
    EXPECT_EQ(ValueText(p.Call("catch_then_finally")), "34");
    // This script returns without @@try_unhook@@, so the return itself has to drop the try record;
    // the depth check in TearDown fails if it does not.
    EXPECT_EQ(ValueText(p.Call("returns_inside")), "6");
    EXPECT_FALSE(Exception_Pending());
}

TEST_F(Exceptions, CrossBuiltinsThatRunScriptsAndDeepStacks) {
    // The pushes build the array [depth, 9], and method_call spreads it into thrower(depth, 9).
    // The try is in the script outside the builtin, so the exception has to pass through the
    // native call and the script run it started.
    TestProgram p(std::string(kThrows) + R"(
; try { method_call(thrower, [depth, value]) } catch (e) { return e }
.code through_builtin args=1 locals=1
push.i -1
conv.i.v
push.i &c7
conv.i.v
call.i @@try_hook@@(2)
popz.v
push.d 9
conv.d.v
push.v argument.$argument0$
call.i test_array(2)
push.i @thrower
conv.i.v
call.i method_call(2)
popz.v
call.i @@try_unhook@@(0)
popz.v
push.i -1
conv.i.v
ret.v
c7:
pop.v.v local.$e$
call.i @@finish_catch@@(0)
popz.v
push.v local.$e$
ret.v
)");
    Exception_InstallErrorThrower();
    EXPECT_EQ(ValueText(p.Call("through_builtin", {RValue_MakeReal(3)})), "9");
    // A try opened before a recursion deep enough to move the value stack.
    EXPECT_EQ(ValueText(p.Call("catch_depth", {RValue_MakeReal(1500), RValue_MakeReal(11)})), "11");
}

// The throw happens inside two open with blocks and above an extra string. The catch pops the
// exception and then one plain string, "below", so the with records and "above" must be gone by
// then or the pops would take the wrong slots.
TEST_F(Exceptions, AThrowOutOfWithBlocksDropsTheirRecords) {
    // try { with (struct) { with (struct) { "x"; throw 5 } } } catch (e) { return e }
    TestProgram p(R"(
.code main locals=1
push.s "below"
push.i -1
conv.i.v
push.i &c
conv.i.v
call.i @@try_hook@@(2)
popz.v
call.i test_struct(0)
pushenv done struct
outer:
call.i test_struct(0)
pushenv inner_done struct
inner:
push.s "above"
push.d 5
conv.d.v
call.i @@throw@@(1)
popz.v
popz.s
popenv inner
inner_done:
popenv outer
done:
call.i @@try_unhook@@(0)
popz.v
popz.s
push.i 0
conv.i.v
ret.v
c:
pop.v.v local.$e$
popz.s
push.v local.$e$
ret.v
)");
    Exception_InstallErrorThrower();
    EXPECT_EQ(ValueText(p.Call("main")), "5");
}

// test_fail raises the error from native code, with no throw in the script; the catch still gets a
// value, which the script returns for inspection.
TEST_F(Exceptions, RuntimeErrorsAreCaughtAsTheExceptionStruct) {
    TestProgram p(R"(
.code main locals=1
push.i -1
conv.i.v
push.i &c
conv.i.v
call.i @@try_hook@@(2)
popz.v
call.i test_fail(0)
popz.v
call.i @@try_unhook@@(0)
popz.v
push.i 0
conv.i.v
ret.v
c:
pop.v.v local.$e$
call.i @@finish_catch@@(0)
popz.v
push.v local.$e$
ret.v
)");
    Exception_InstallErrorThrower();
    RValue e = p.Call("main");
    // The fatal asserts guard the pointer reads that follow them: the object here, then each
    // member found, then the array before its first element.
    ASSERT_EQ(RValue_GetKind(&e), VALUE_OBJECT);
    ASSERT_NE(e.obj, nullptr);
    EXPECT_STREQ(e.obj->m_className, "ZBLKLException");
    const RValue* message = e.obj->FindMember("message");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(RValue_GetStringText(message), "test failure");
    // For these members only the presence and the kind are checked, not the wording.
    for (const char* name : {"longMessage", "script"}) {
        const RValue* m = e.obj->FindMember(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(RValue_GetKind(m), VALUE_STRING) << name;
    }
    // The line number arrives as a real, like other script numbers, not as an integer kind.
    const RValue* line = e.obj->FindMember("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(RValue_GetKind(line), VALUE_REAL);
    const RValue* stack = e.obj->FindMember("stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(RValue_GetKind(stack), VALUE_ARRAY);
    ASSERT_GE(stack->arr->length, 1);
    EXPECT_EQ(RValue_GetKind(&stack->arr->values[0]), VALUE_STRING);
}

TEST_F(Exceptions, AnUncaughtExceptionEndsTheGameAtOnce) {
    TestProgram p(R"(
.code throw_number
push.d 42
conv.d.v
call.i @@throw@@(1)
popz.v
push.i 1
conv.i.v
pop.v.v global.$after$
push.i 0
conv.i.v
ret.v

.code handler args=1
push.v argument.$argument0$
pop.v.v global.$seen$
push.i 3
conv.i.v
ret.v

.code install
push.i @handler
conv.i.v
call.i exception_unhandled_handler(1)
popz.v
push.i 0
conv.i.v
ret.v
)");
    Exception_InstallErrorThrower();
    vtest::CatchGameEnd();
    // throw_number sets this global right after its throw, so as long as it is unset the script
    // did not go on.
    const int32_t after = VMTest_UserVariableId("after");
    // No handler anywhere: reported, and the game ends with exit code 1
    // before the next statement.
    EXPECT_EQ(vtest::EndsGame([&] { p.Call("throw_number"); }), 1);
    // Copied now, before the second uncaught throw below can replace the text.
    const std::string report = Error_LastText();
    EXPECT_NE(report.find("Unable to find a handler for exception 42\n"), std::string::npos) << report;
    // rfind with start position 0 can match only at the beginning, so this tests that the report
    // opens with a row of 92 '#' characters.
    EXPECT_EQ(report.rfind(std::string(92, '#'), 0), 0u) << report;
    EXPECT_EQ(RValue_GetKind(VMTest_Global()->GetOrCreateMember(after)), VALUE_UNSET) << "the next statement ran";

    // With the game's handler: it gets the exception once, and its result is
    // the exit code.
    g_ErrorState.aborting = false;
    p.Call("install");
    // 3 is what the handler script returns; the 1 of the first run would mean that it was not
    // used.
    EXPECT_EQ(vtest::EndsGame([&] { p.Call("throw_number"); }), 3);
    EXPECT_EQ(RValue_GetKind(VMTest_Global()->GetOrCreateMember(after)), VALUE_UNSET);
    const RValue* seen = VMTest_Global()->GetOrCreateMember(VMTest_UserVariableId("seen"));
    // The script threw the number 42, yet the handler stored an object: an uncaught plain value
    // reaches it wrapped in a struct, whose message names the value.
    ASSERT_EQ(RValue_GetKind(seen), VALUE_OBJECT);
    const RValue* message = seen->obj->FindMember("message");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(RValue_GetStringText(message), "Unable to find a handler for exception 42\n");
}

}  // namespace

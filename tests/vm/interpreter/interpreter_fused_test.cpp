// Fused instruction sequences give exactly what the same instructions give
// one by one: on the fast path (reals) and when the values are of other
// kinds (strings, int64, NaN, undefined, missing arguments).
#include <gtest/gtest.h>

#include "VMTestSupport.h"
#include "vm/interpreter/VMInternal.h"

namespace {

// Each program leaves the local or argument values in place and then runs
// one of the fused sequences.
std::string Program(const std::string& setA, const std::string& setB, const std::string& body) {
    return ".code main locals=3 args=1\n" + setA + "pop.v.v local.$a$\n" + setB + "pop.v.v local.$b$\n" + body;
}

const char* kReal = "push.d 2.5\nconv.d.v\n";
const char* kOther = "push.d 4\nconv.d.v\n";
const char* kString = "push.s \"7\"\nconv.s.v\n";
const char* kInt64 = "push.d 10\nconv.d.v\ncall.i test_int64(1)\n";
const char* kNaN = "push.d nan\nconv.d.v\n";
const char* kUndefined = "call.i test_undefined(0)\n";

const char* kBodies[] = {
    // local + local -> local (and - and *)
    "push.v local.$a$\npush.v local.$b$\nadd.v.v\npop.v.v local.$c$\npush.v local.$c$\nret.v\n",
    "push.v local.$a$\npush.v local.$b$\nsub.v.v\npop.v.v local.$a$\npush.v local.$a$\nret.v\n",
    "push.v local.$b$\npush.v local.$a$\nmul.v.v\npop.v.v local.$c$\npush.v local.$c$\nret.v\n",
    // local +/- int -> local
    "push.v local.$a$\npush.i 3\nadd.i.v\npop.v.v local.$a$\npush.v local.$a$\nret.v\n",
    "push.v local.$a$\npush.i 3\nsub.i.v\npop.v.v local.$c$\npush.v local.$c$\nret.v\n",
    // compare local with int and branch (both senses)
    "push.v local.$a$\npush.i 3\nset.i.v lt\nbt yes\npush.s \"no\"\nconv.s.v\nret.v\nyes:\npush.s \"yes\"\nconv.s.v\nret.v\n",
    "push.v local.$a$\npush.i 3\nset.i.v ge\nbf yes\npush.s \"no\"\nconv.s.v\nret.v\nyes:\npush.s \"yes\"\nconv.s.v\nret.v\n",
    // argument compare and arithmetic
    "push.v argument.$argument0$\npush.i 2\nset.i.v le\nbt yes\npush.s \"no\"\nconv.s.v\nret.v\nyes:\npush.s \"yes\"\nconv.s.v\nret.v\n",
    "push.v argument.$argument0$\npush.i 2\nsub.i.v\nret.v\n",
    "push.v argument.$argument0$\npush.i 2\nadd.i.v\nret.v\n",
    // value op constant, and a constant alone
    "push.v local.$a$\npush.d 1.5\nconv.d.v\nmul.v.v\npush.d 0.25\nconv.d.v\nadd.v.v\npush.d 2\nconv.d.v\ndiv.v.v\n"
    "push.d 1\nconv.d.v\nsub.v.v\nret.v\n",
    "push.d 6.5\nconv.d.v\nret.v\n",
    // local op constant, and value op constant into a local
    "push.v local.$a$\npush.d 1.5\nconv.d.v\nsub.v.v\npush.d 3\nconv.d.v\ndiv.v.v\npop.v.v local.$c$\n"
    "push.v local.$b$\npush.d 0.5\nconv.d.v\nadd.v.v\npush.d 2\nconv.d.v\nmul.v.v\npop.v.v local.$b$\n"
    "push.v local.$c$\npush.v local.$b$\nadd.v.v\nret.v\n",
};

std::string Outcome(const std::string& text, RValue arg, bool withArg) {
    TestProgram p(text);
    RValue copy = arg;
    RValue r = RValue_MakeUndefined();
    std::string out;
    try {
        p.Run("main", &r, withArg ? std::vector<RValue>{copy} : std::vector<RValue>{});
        out = ValueText(r);
    } catch (const ScriptError& e) {
        out = std::string("error: ") + e.what();
    }
    RValue_Free(&r);
    return out;
}

TEST(InterpreterFused, SameResultsAsTheInstructionsOneByOne) {
    const char* values[] = {kReal, kString, kInt64, kNaN, kUndefined};
    RValue args[] = {RValue_MakeReal(1), RValue_MakeReal(5), RValue_MakeInt32(1), RValue_MakeReal(0.0 / 0.0 * 0 + __builtin_nan(""))};
    int fastCases = 0;
    for (const char* body : kBodies) {
        for (const char* a : values) {
            for (size_t k = 0; k < 5; ++k) {
                const bool withArg = k < 4;
                const RValue arg = withArg ? args[k] : RValue_MakeUndefined();
                const std::string text = Program(a, a == kReal ? kOther : a, body);
                g_VMFuseSequences = false;
                const std::string plain = Outcome(text, arg, withArg);
                g_VMFuseSequences = true;
                const std::string fused = Outcome(text, arg, withArg);
                EXPECT_EQ(fused, plain) << text << "argument case " << k;
                if (a == kReal && fused.rfind("error", 0) != 0) ++fastCases;
            }
        }
    }
    EXPECT_GT(fastCases, 0);
}

// Returns from a called script, fused with what computes the value.
const char* kReturnBodies[] = {
    "push.v argument.$argument0$\nret.v\n",
    "push.v argument.$argument0$\npush.i 2\nadd.i.v\nret.v\n",
    "push.v argument.$argument0$\npush.i 2\nsub.i.v\nret.v\n",
    "push.v argument.$argument0$\npush.v argument.$argument0$\nadd.v.v\nret.v\n",
    // a value left below the returned one
    "push.d 1\nconv.d.v\npush.v argument.$argument0$\nret.v\n",
};

TEST(InterpreterFused, ReturnsGiveWhatTheInstructionsGive) {
    const char* calls[] = {"push.v argument.$argument0$\ncall.i helper(1)\n", "call.i helper(0)\n"};
    RValue args[] = {RValue_MakeReal(1.5), Str("text"), RValue_MakeInt32(4)};
    for (const char* body : kReturnBodies) {
        for (const char* call : calls) {
            for (const RValue& arg : args) {
                const std::string text = std::string(".code main args=1\n") + call + "ret.v\n.code helper args=1\n" + body;
                g_VMFuseSequences = false;
                const std::string plain = Outcome(text, arg, true);
                g_VMFuseSequences = true;
                const std::string fused = Outcome(text, arg, true);
                EXPECT_EQ(fused, plain) << text;
            }
        }
    }
    RValue_Free(&args[1]);
}

}  // namespace

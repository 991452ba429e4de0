// Fused instruction sequences give exactly what the same instructions give
// one by one: on the fast path (reals) and when the values are of other
// kinds (strings, int64, NaN, undefined, missing arguments); and both give
// the same with every 16-byte slot at a 4-byte boundary (a 4-byte slot left
// below them), read and written without a misaligned access.
#include <gtest/gtest.h>

#include <regex>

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

// The same program with a 4-byte slot left below everything main pushes:
// each of its 16-byte slots then sits at a 4-byte boundary.
std::string Skewed(const std::string& text) {
    const size_t line = text.find('\n');
    return text.substr(0, line + 1) + "push.i 7\n" + text.substr(line + 1);
}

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
                EXPECT_EQ(Outcome(Skewed(text), arg, withArg), plain) << text << "argument case " << k;
                g_VMFuseSequences = true;
                const std::string fused = Outcome(text, arg, withArg);
                EXPECT_EQ(fused, plain) << text << "argument case " << k;
                EXPECT_EQ(Outcome(Skewed(text), arg, withArg), plain) << text << "argument case " << k;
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
                EXPECT_EQ(Outcome(Skewed(text), arg, true), plain) << text;
                g_VMFuseSequences = true;
                const std::string fused = Outcome(text, arg, true);
                EXPECT_EQ(fused, plain) << text;
                EXPECT_EQ(Outcome(Skewed(text), arg, true), plain) << text;
            }
        }
    }
    RValue_Free(&args[1]);
}

// Elements of arrays read and written with the index on the stack or from a
// local: every index and value kind gives what the general path gives, with
// and without the fused forms.
std::string ElementProgram(const std::string& index, const std::string& body) {
    // a = [10, 20, "s"]; b = a (a second reference); i = <index>
    return ".code main locals=4\n"
           "push.d 30\nconv.d.v\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i test_array(3)\npop.v.v local.$a$\n"
           "push.s \"s\"\nconv.s.v\npush.i 2\npop.v.v local.$a$ indexed\n"
           "push.v local.$a$\npop.v.v local.$b$\n" +
           index + "pop.v.v local.$i$\n" + body;
}

TEST(InterpreterFused, ArrayElementsGiveWhatTheGeneralPathGives) {
    const char* indices[] = {
        "push.d 1\nconv.d.v\n",       "push.d 1.9\nconv.d.v\n",
        "push.d -1\nconv.d.v\n",      "push.d 3\nconv.d.v\n",
        "push.d 2\nconv.d.v\n",       "push.s \"1\"\nconv.s.v\n",
        "call.i test_undefined(0)\n", "push.i 1\npush.i 0\nadd.i.i\nconv.i.v\n",
        "push.d 1e12\nconv.d.v\n",
    };
    const struct {
        const char* body;
        std::vector<std::string> expected;  // per index
    } bodies[] = {
        // read a[i] through a local index
        {"push.v local.$i$\nconv.v.i\npush.v local.$a$ indexed\nret.v\n",
         {"20", "20", "error: Push :: Execution Error - Variable Index [-1] out of range [3] - -7.a(ID,-1)",
          "error: Push :: Execution Error - Variable Index [3] out of range [3] - -7.a(ID,3)", "s", "20",
          "error: DoConv :1: illegal undefined/null use", "20",
          "error: Push :: Execution Error - Variable Index [-727379968] out of range [3] - -7.a(ID,-727379968)"}},
        // a[i] = a[i] + 5, then the element and the other reference's element
        {"push.v local.$i$\nconv.v.i\npush.v local.$a$ indexed\npush.i 5\nadd.i.v\npush.v local.$i$\nconv.v.i\n"
         "pop.v.v local.$a$ indexed\npush.v local.$i$\nconv.v.i\npush.v local.$b$ indexed\npush.v local.$i$\nconv.v.i\n"
         "push.v local.$a$ indexed\nadd.v.v\nret.v\n",
         {"50", "50", "error: Push :: Execution Error - Variable Index [-1] out of range [3] - -7.a(ID,-1)",
          "error: Push :: Execution Error - Variable Index [3] out of range [3] - -7.a(ID,3)",
          "error: DoAdd :: Execution Error", "50", "error: DoConv :1: illegal undefined/null use", "50",
          "error: Push :: Execution Error - Variable Index [-727379968] out of range [3] - -7.a(ID,-727379968)"}},
        // a[i] = 7.5 with the index computed on the stack, then read back
        {"push.d 7.5\nconv.d.v\npush.v local.$i$\npush.i 0\nadd.i.v\nconv.v.i\npop.v.v local.$a$ indexed\n"
         "push.v local.$i$\npush.i 0\nadd.i.v\nconv.v.i\npush.v local.$a$ indexed\nret.v\n",
         {"7.50", "7.50", "error: Pop :: Execution Error - Variable Index [-1] out of range [3] - -7.a(ID,-1)", "7.50",
          "7.50", "error: DoAdd :: Execution Error", "error: DoAdd :2: undefined value", "7.50",
          "error: Pop :: Execution Error - Variable Index [-727379968] out of range [3] - -7.a(ID,-727379968)"}},
        // a string stored over a number and a number over a string
        {"push.s \"t\"\nconv.s.v\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ indexed\npush.d 4\nconv.d.v\npush.i 2\n"
         "pop.v.v local.$a$ indexed\npush.v local.$i$\nconv.v.i\npush.v local.$a$ indexed\npush.i 2\npush.v local.$a$ "
         "indexed\n"
         "add.v.v\nret.v\n",
         {"error: DoAdd :: Execution Error", "error: DoAdd :: Execution Error",
          "error: Pop :: Execution Error - Variable Index [-1] out of range [3] - -7.a(ID,-1)",
          "error: DoAdd :: Execution Error", "8", "error: DoAdd :: Execution Error",
          "error: DoConv :1: illegal undefined/null use", "error: DoAdd :: Execution Error",
          "error: Pop :: Execution Error - Variable Index [-727379968] out of range [3] - -7.a(ID,-727379968)"}},
    };
    for (const auto& b : bodies) {
        for (size_t k = 0; k < std::size(indices); ++k) {
            const std::string text = ElementProgram(indices[k], b.body);
            g_VMFuseSequences = false;
            const std::string plain = Outcome(text, RValue_MakeUndefined(), false);
            EXPECT_EQ(Outcome(Skewed(text), RValue_MakeUndefined(), false), plain) << text;
            g_VMFuseSequences = true;
            const std::string fused = Outcome(text, RValue_MakeUndefined(), false);
            EXPECT_EQ(fused, plain) << text;
            EXPECT_EQ(Outcome(Skewed(text), RValue_MakeUndefined(), false), plain) << text;
            if (k < b.expected.size() && b.expected[k] != "?") {
                // The variable's id depends on what the test program named before.
                const std::string shown = std::regex_replace(plain, std::regex(R"(\.a\(\d+,)"), ".a(ID,");
                EXPECT_EQ(shown, b.expected[k]) << text;
            }
        }
    }
}

}  // namespace

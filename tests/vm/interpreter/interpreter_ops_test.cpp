// Operators: exact results, result kinds and the exact error texts.
#include <gtest/gtest.h>

#include <cmath>

#include "VMTestSupport.h"
#include "core/RValue.h"
#include "core/Truncation.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"
#include "vm/interpreter/VMInternal.h"

namespace {

// An operand as a line of assembly that pushes it as a whole value.
std::string PushValue(const std::string& spec) {
    // A spec is one kind letter, a colon and the operand's text, so the text starts at position 2:
    // "d:7.5" becomes push.d 7.5 and a conversion to a whole value.
    const char kind = spec[0];
    const std::string body = spec.substr(2);
    switch (kind) {
    case 'd': return "push.d " + body + "\nconv.d.v\n";
    case 'l': return "push.l " + body + "\nconv.l.v\n";
    case 's': return "push.s \"" + body + "\"\nconv.s.v\n";
    // The number goes through test_int32 to become a value of int32 kind. The detour over a double
    // loses nothing, since a double holds each int32 exactly, -2147483648 included.
    case 'i': return "push.d " + body + "\nconv.d.v\ncall.i test_int32(1)\n";
    // For undefined and for arrays the text after the colon is ignored. The array always holds the
    // single element 1.
    case 'u': return "call.i test_undefined(0)\n";
    case 'a': return "push.d 1\nconv.d.v\ncall.i test_array(1)\n";
    // An unknown letter yields no code, which would leave the operator one operand short, so
    // tables must keep to the letters above.
    default: return "";
    }
}

// One operator applied to two specs in the form PushValue reads. The kind is compared only for
// results without a leading "!", and error rows leave it 0.
struct OpCase {
    const char* op;
    const char* left;
    const char* right;
    const char* result;  // text form and kind, or "!error text"
    uint32_t kind;
};

// The left operand is pushed first and so lies below the right one. For sub with "s:10" and "d:1"
// the program computes 10 - 1 = 9, not -9.
std::string BinaryProgram(const OpCase& c) {
    return PushValue(c.left) + PushValue(c.right) + c.op + ".v.v\nret.v\n";
}

TEST(InterpreterOps, TwoOperandOperatorsOnValues) {
    // Operand order matters with strings: 5 + "3.7" is 8 as the string counts as 3, while "3" + 5
    // is an error, and 3 * "ab" repeats the text. rem is the integer quotient, 7 rem 2 = 3, and
    // mod keeps the sign of the dividend, -7 mod 3 = -1. The lowest int32 divided by -1 overflows,
    // which C++ leaves undefined, so the operators need fixed answers for it. The real shift of -8
    // gives -4, which read as unsigned is 2^64 - 4 and rounds to 2^64 as a double.
    const OpCase cases[] = {
        {"add", "d:1", "d:2", "3", VALUE_REAL},
        {"add", "i:2147483647", "i:1", "-2147483648", VALUE_INT32},
        {"add", "d:5", "s:3.7", "8", VALUE_REAL},
        {"add", "s:3", "d:5", "!DoAdd :: Execution Error", 0},
        {"add", "s:ab", "s:cd", "abcd", VALUE_STRING},
        {"add", "i:2", "s:40", "42", VALUE_INT32},
        {"add", "l:2", "i:3", "5", VALUE_INT64},
        {"add", "a:0", "d:1", "!DoAdd :2: illegal array use", 0},
        {"add", "d:1", "u:0", "!DoAdd :1: undefined value", 0},
        {"sub", "d:1", "u:0", "!DoSub :1: undefined value", 0},
        {"sub", "s:x", "d:1", "!unable to convert string \"x\" to float", 0},
        {"sub", "s:10", "d:1", "9", VALUE_REAL},
        {"mul", "d:3", "s:ab", "ababab", VALUE_STRING},
        {"mul", "d:0", "s:ab", "", VALUE_STRING},
        {"mul", "s:ab", "d:3", "!DoMul :: Execution Error", 0},
        {"mul", "a:0", "d:3", "!Variable is malformed", 0},
        {"mul", "d:3", "a:0", "!illegal array use", 0},
        {"div", "d:1", "d:4", "0.25", VALUE_REAL},
        {"div", "d:1", "d:0", "inf", VALUE_REAL},
        {"div", "i:7", "i:2", "3", VALUE_INT32},
        {"div", "i:1", "i:0", "!DoDiv :: Divide by zero", 0},
        {"div", "d:1", "s:x", "!unable to convert string \"x\" to float", 0},
        {"rem", "d:7", "d:2", "3", VALUE_REAL},
        {"rem", "d:7.5", "d:0.5", "!DoRem :: Divide by zero", 0},
        {"rem", "i:7", "i:0", "!DoRem :: Divide by zero", 0},
        {"mod", "d:7", "d:-3", "1", VALUE_REAL},
        {"mod", "d:-7", "d:3", "-1", VALUE_REAL},
        {"mod", "d:5.5", "d:2", "1.50", VALUE_REAL},
        {"mod", "i:7", "i:0", "!DoMod :: Divide by zero", 0},
        {"mod", "i:-2147483648", "i:-1", "0", VALUE_INT32},
        {"div", "i:-2147483648", "i:-1", "-2147483648", VALUE_INT32},
        {"and", "d:6", "d:3", "2", VALUE_REAL},
        {"or", "i:4", "i:1", "5", VALUE_INT32},
        {"xor", "l:5", "d:1", "4", VALUE_INT64},
        {"shl", "d:1", "d:4", "16", VALUE_REAL},
        {"shl", "d:1", "u:0", "!DoShl :: undefined value", 0},
        {"shr", "d:-8", "d:1", "18446744073709551616.00", VALUE_REAL},
        {"shr", "i:-8", "i:1", "-4", VALUE_INT32},
        {"and", "a:0", "d:1", "!DoAnd :2: illegal array use", 0},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.left + " " + c.right);
        // Each row gets a program of its own, so an error in one leaves no stack or state to the
        // next.
        TestProgram p(BinaryProgram(c));
        // The leading "!" marks an error text and is skipped by adding 1 to the pointer.
        if (c.result[0] == '!') {
            EXPECT_EQ(p.ErrorOf("main"), c.result + 1);
            continue;
        }
        RValue r = p.Call("main");
        // The text alone would not do: a real 5, an int32 5 and an int64 5 all print as "5".
        EXPECT_EQ(RValue_GetKind(&r), c.kind);
        EXPECT_EQ(ValueText(r), c.result);
        // Some results are strings, which hold a reference that has to be released.
        RValue_Free(&r);
    }
}

// A row with a whole program, for operands that cannot be written as a simple spec, such as a NaN
// computed on the stack.
struct ProgramCase {
    const char* program;
    const char* result;  // text form, or "!error text"
    uint32_t kind;
};

// Runs each program's main and compares either the error text or both kind and text. As with
// OpCase, the kind of an error row is not looked at.
void RunProgramCases(const ProgramCase* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const ProgramCase& c = cases[k];
        SCOPED_TRACE(c.program);
        TestProgram p(c.program);
        if (c.result[0] == '!') {
            EXPECT_EQ(p.ErrorOf("main"), c.result + 1);
            continue;
        }
        RValue r = p.Call("main");
        EXPECT_EQ(RValue_GetKind(&r), c.kind);
        EXPECT_EQ(ValueText(r), c.result);
        RValue_Free(&r);
    }
}

TEST(InterpreterOps, IntegerQuotientOfLargeAndInvalidRealDivisors) {
    // 17179869184 is 2^34, and divided by 2^32 it gives 4. The -1 row shows that a divisor is
    // refused for lying close to zero, not for being below 1, and 0.999 is refused as it truncates
    // to 0.
    const ProgramCase cases[] = {
        // 2^32 truncates to an int32 0 but is far from zero: a quotient, no error.
        {"push.d 17179869184\nconv.d.v\npush.d 4294967296\nconv.d.v\nrem.v.v\nret.v\n", "4", VALUE_REAL},
        {"push.d 9\nconv.d.v\npush.d -1\nconv.d.v\nrem.v.v\nret.v\n", "-9", VALUE_REAL},
        {"push.d 9\nconv.d.v\npush.d 0.999\nconv.d.v\nrem.v.v\nret.v\n", "!DoRem :: Divide by zero", 0},
        // inf - inf is NaN: a NaN divisor is no divisor at all.
        {"push.d 9\nconv.d.v\npush.d 1\npush.d 0\ndiv.d.d\npush.d 1\npush.d 0\ndiv.d.d\nsub.d.d\nconv.d.v\nrem.v.v\nret.v\n",
         "!DoRem :: Divide by zero", 0},
    };
    RunProgramCases(cases, std::size(cases));
}

TEST(InterpreterOps, TypedSlotsWrapAndKeepTheirWidth) {
    // Typed int32 arithmetic wraps; the slot widths line up with the
    // following instructions.
    TestProgram p(
        "push.d 0.5\nconv.d.v\n"  // a whole value below the int32 result
        "push.i 2147483647\npush.i 1\nadd.i.i\n"
        "conv.i.v\nadd.v.v\nret.v\n");
    // The int32 sum 2147483647 + 1 wraps to -2147483648, and adding the 0.5 below it gives
    // -2147483647.5. Had the typed instructions left the stack off by a slot's width, the final
    // add would not find the 0.5.
    RValue r = p.Call("main");
    EXPECT_EQ(ValueText(r), "-2147483647.50");
}

// Two specs for PushValue, the comparison's name and the truth value expected, 0 or 1.
struct CmpCase {
    const char* left;
    const char* right;
    const char* cmp;
    int expected;
};

TEST(InterpreterOps, Comparisons) {
    // Reals are equal within a small tolerance: 0.30000000000000004 matches 0.3, while a gap of
    // 0.00002 counts as different. Infinity equals itself although inf - inf is NaN, so a rule
    // based on the difference alone would not do. A number against a non-numeric string is
    // unequal, not an error, and NaN differs even from itself.
    const CmpCase cases[] = {
        {"d:0.30000000000000004", "d:0.3", "eq", 1},
        {"d:1", "d:1.00002", "eq", 0},
        {"d:1", "d:1.00002", "lt", 1},
        {"s:abc", "s:abd", "lt", 1},
        {"s:b", "s:abc", "gt", 1},
        {"s:abc", "s:abc", "eq", 1},
        {"d:5", "s:5", "eq", 1},
        {"d:5", "s:x", "eq", 0},
        {"d:5", "s:x", "ne", 1},
        {"u:0", "u:0", "eq", 1},
        {"u:0", "d:0", "eq", 0},
        {"i:3", "d:3", "ge", 1},
        {"l:4", "i:3", "gt", 1},
        {"d:inf", "d:inf", "eq", 1},
        {"d:nan", "d:nan", "eq", 0},
        {"d:nan", "d:1", "ne", 1},
    };
    for (const CmpCase& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.cmp + " " + c.right);
        // The comparison leaves a typed slot on the stack, so it is converted to a whole value
        // before ret.v can return it.
        TestProgram p(PushValue(c.left) + PushValue(c.right) + "set.v.v " + c.cmp + "\nconv.i.v\nret.v\n");
        RValue r = p.Call("main");
        EXPECT_EQ(ValueText(r), c.expected ? "1" : "0");
    }
}

// The typed comparisons decide by where the difference lies against the
// tolerance band; each kind must give the general rule's answer for every
// difference, the band's edges included, at any tolerance the game can set.
TEST(InterpreterOps, TypedComparisonsMatchTheGeneralRuleAtTheToleranceBand) {
    // All tolerances lie below 1, which the nextafter calls in the list of differences rely on:
    // stepping from e towards 1, or from -e towards -1, moves just outside the band.
    const double tolerances[] = {0.00001, 0.00000000001, 0.25, 0.999};
    for (double e : tolerances) {
        const double diffs[] = {0.0,
                                -0.0,
                                e,
                                -e,
                                e / 2,
                                -e / 2,
                                2 * e,
                                -2 * e,
                                std::nextafter(e, 1.0),
                                std::nextafter(-e, -1.0),
                                1e300,
                                -1e300,
                                INFINITY,
                                -INFINITY};
        for (double t : diffs) {
            // Each kind number from 0 to 15 is tried, so the two functions must agree on each of
            // them and not only on those the programs below use.
            for (unsigned kind = 0; kind < 16; ++kind) {
                // CompareReal is the reference here. The check is that both give the same answer,
                // not which answer that is; the next test pins the answers down.
                EXPECT_EQ(CompareRealBand(t, kind, e), CompareReal(t, kind, e))
                    << "t " << t << " kind " << kind << " e " << e;
            }
        }
    }
}

// The same through whole programs: values one tolerance apart and just
// beyond it, compared as two values (set.v.v), a value with an int32
// (set.i.v) and two int32s (set.i.i), with a tolerance set as a game would.
TEST(InterpreterOps, ComparisonsAtTheToleranceEdges) {
    // The tolerance is a global that all comparisons read, so it is kept here and put back at the
    // end.
    const double saved = g_VMCompareEpsilon;
    // 0.5 and the operands 3.5, 2.5 and 3 are exact in binary, so a difference falls exactly on
    // the edge of the band with no rounding.
    g_VMCompareEpsilon = 0.5;
    // A difference inside the band, edge included, counts as equal: 3.5 against 3 is eq and ge but
    // not gt, and 2.5 against 3 is le but not lt. Past the edge the order counts again, as with
    // 3.5000001.
    const struct {
        const char* code;  // leaves left and right on the stack
        const char* cmp;
        const char* expected;
    } cases[] = {
        // 3.5 against 3: the difference is the tolerance itself (inside the band)
        {"push.d 3.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "eq", "1"},
        {"push.d 3.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "gt", "0"},
        {"push.d 3.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "ge", "1"},
        {"push.d 2.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "lt", "0"},
        {"push.d 2.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "le", "1"},
        {"push.d 2.5\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "ne", "0"},
        // just beyond it
        {"push.d 3.5000001\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "gt", "1"},
        {"push.d 3.5000001\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "ne", "1"},
        {"push.d 3.5000001\nconv.d.v\npush.d 3\nconv.d.v\nset.v.v ", "le", "0"},
        {"push.d 2.4999999\nconv.d.v\npush.i 3\nset.i.v ", "lt", "1"},
        {"push.d 2.4999999\nconv.d.v\npush.i 3\nset.i.v ", "ge", "0"},
        {"push.d 3.4\nconv.d.v\npush.i 3\nset.i.v ", "eq", "1"},
        {"push.d 3.4\nconv.d.v\npush.i 3\nset.i.v ", "le", "1"},
        // two int32s one apart are outside any tolerance below 1
        {"push.i 4\npush.i 3\nset.i.i ", "gt", "1"},
        {"push.i 4\npush.i 3\nset.i.i ", "eq", "0"},
        {"push.i 3\npush.i 3\nset.i.i ", "le", "1"},
        {"push.i 3\npush.i 3\nset.i.i ", "ne", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + c.cmp);
        // The code of each row ends in a blank after the comparison instruction, so the
        // condition's name completes that line.
        TestProgram p(std::string(c.code) + c.cmp + "\nconv.i.v\nret.v\n");
        RValue r = p.Call("main");
        EXPECT_EQ(ValueText(r), c.expected);
    }
    // Left at 0.5, the tolerance would make later tests take numbers half apart for equal.
    g_VMCompareEpsilon = saved;
}

// A value converted to a 32-bit integer (an index, mostly): reals at and
// beyond the edges of the range give the low 32 bits of the truncated value,
// as every other conversion path does.
TEST(InterpreterOps, ValuesToInt32AtTheEdgesOfTheRange) {
    // The list holds values on both sides of each edge, fractions that must be cut before the
    // range matters, and NaN and the infinities. For example 4294967301.5 is cut to 4294967301,
    // which is 2^32 + 5, and its low 32 bits are 5.
    const char* reals[] = {"2147483647.9",  "2147483648", "2147483648.5", "-2147483648.9", "-2147483649",
                           "-2147483649.5", "-0.5",       "1e12",         "-1e12",         "4294967301.5",
                           "nan",           "inf",        "-inf"};
    for (const char* r : reals) {
        SCOPED_TRACE(r);
        // The expected result is computed from the same text the program pushes, so both sides
        // start from the same double.
        const double x = std::strtod(r, nullptr);
        TestProgram p(std::string("push.d ") + r + "\nconv.d.v\nconv.v.i\nconv.i.v\nret.v\n");
        RValue v = p.Call("main");
        // Compares the bytecode path with the shared truncation function. A faster path inside the
        // interpreter would have to match it here.
        EXPECT_EQ(ValueText(v), std::to_string(Real_TruncToInt32Low(x)));
    }
}

TEST(InterpreterOps, StructsCompareByIdentity) {
    TestProgram p(
        ".code same\ncall.i test_struct(0)\ndup.v\nset.v.v eq\nconv.i.v\nret.v\n"
        ".code distinct\ncall.i test_struct(0)\ncall.i test_struct(0)\nset.v.v eq\nconv.i.v\nret.v\n");
    // dup.v copies the reference, so both operands are one struct. The second program builds two
    // structs with nothing in them to tell apart, and they still compare unequal.
    EXPECT_EQ(ValueText(p.Call("same")), "1");
    EXPECT_EQ(ValueText(p.Call("distinct")), "0");
}

TEST(InterpreterOps, UnaryOperatorsAndConversions) {
    struct Case {
        const char* text;
        const char* result;
    };
    // Converting a typed double to a string gives "2.5", while the text form of a real value has
    // two decimals, as in "-2.50". Undefined is an error when converted to a number but simply
    // false as a bool. not.i flips the bits, so 5 becomes -6, and 0.6 counts as true rather than
    // being cut to 0 first.
    const Case cases[] = {
        {"push.d 2.5\nneg.d\nconv.d.v\nret.v\n", "-2.50"},
        {"push.s \"4\"\nconv.s.v\nneg.v\nret.v\n", "-4"},
        {"call.i test_undefined(0)\nneg.v\nret.v\n", "!DoNeg :1: undefined value"},
        {"push.d 1\nconv.d.v\ncall.i test_array(1)\nnot.v\nret.v\n", "!DoNot :: illegal array use"},
        {"push.i 5\nnot.i\nconv.i.v\nret.v\n", "-6"},
        {"push.b true\nnot.b\nconv.b.v\nret.v\n", "0"},
        {"push.d 0.6\nconv.d.b\nconv.b.v\nret.v\n", "1"},
        {"push.d 2.5\nconv.d.s\nconv.s.v\nret.v\n", "2.5"},
        {"push.i 42\nconv.i.s\nconv.s.v\nret.v\n", "42"},
        {"push.s \"12\"\nconv.s.i\nconv.i.v\nret.v\n", "12"},
        {"push.s \"true\"\nconv.s.v\nconv.v.b\nconv.b.v\nret.v\n", "1"},
        {"call.i test_undefined(0)\nconv.v.i\nconv.i.v\nret.v\n", "!DoConv :1: illegal undefined/null use"},
        {"call.i test_undefined(0)\nconv.v.b\nconv.b.v\nret.v\n", "0"},
        {"push.d 1\nconv.d.v\ncall.i test_array(1)\nconv.v.d\nconv.d.v\nret.v\n", "!DoConv :1: illegal array use"},
        {"push.d 1\nconv.d.v\ncall.i test_array(1)\nconv.v.s\nconv.s.v\nret.v\n", "[ 1 ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestProgram p(c.text);
        if (c.result[0] == '!') {
            EXPECT_EQ(p.ErrorOf("main"), c.result + 1);
            continue;
        }
        RValue r = p.Call("main");
        EXPECT_EQ(ValueText(r), c.result);
        RValue_Free(&r);
    }
}

TEST(InterpreterOps, StackShuffles) {
    // dup.v 1 copies the top two values; the copies hold their own references.
    TestProgram dup("push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\ndup.v 1\nadd.v.v\nadd.v.v\nadd.v.v\nret.v\n");
    // The stack holds a, b, a, b. The adds join from the top: "ab", then "bab", then "abab". A
    // copy that did not hold its own reference would be released too early on the way.
    RValue joined = dup.Call("main");
    EXPECT_EQ(ValueText(joined), "abab");
    RValue_Free(&joined);
    // dup.i swap 1 2: the two int32 slots under the top one come to the top.
    TestProgram swap(
        ".code main locals=1\npush.i 1\npush.i 2\npush.i 3\ndup.i swap 1 2\n"
        "conv.i.v\npush.d 100\nconv.d.v\nmul.v.v\n"  // top * 100
        "pop.v.v local.$t$\nadd.i.i\nconv.i.v\npush.v local.$t$\nadd.v.v\nret.v\n");
    // After the swap the stack is (top first) 2, 1, 3: 200 + (1 + 3).
    EXPECT_EQ(ValueText(swap.Call("main")), "204");
}

TEST(InterpreterOps, BranchesRunTheMessagePumpEvery4096) {
    // Static because the hook is a lambda without captures and can reach only static storage.
    static int pumps = 0;
    // The variable keeps its value if the test runs again in the same process, so it is set back
    // by hand.
    pumps = 0;
    g_VMHooks.messagePump = [] { ++pumps; };
    // Branches run by earlier tests would otherwise move the point at which the pump is due.
    g_VMBranchCounter = 0;
    TestProgram p(
        ".code main locals=1\npush.d 0\nconv.d.v\npop.v.v local.$i$\n"
        "top:\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n"
        "push.v local.$i$\npush.i 4096\nset.i.v lt\nbt top\npush.v local.$i$\nret.v\n");
    EXPECT_EQ(ValueText(p.Call("main")), "4096");
    // The loop adds 1 and then tests against 4096, so it reaches its branch 4096 times, and the
    // pump must have run exactly once by then.
    EXPECT_EQ(pumps, 1);
    // Drops the hook that points at this test's counter. VMTest_Init afterwards sets the test
    // environment up again for the tests that follow.
    VMHooks_Reset();
    VMTest_Init();
}

}  // namespace

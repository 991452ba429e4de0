// Rounding, powers, trigonometry, aggregates and conversions: a table of
// calls with exact results, and the domain errors.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "core/Random.h"
#include "library/MathsBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Calls the maths builtins by registered name and checks exact results, result kinds, reported
// errors, handle texts and the random generator. CallRaw takes values of any kind and frees them
// after the call. Call builds on it for plain doubles and accepts a real or bool result; any other
// kind becomes -12345, a number no test expects, so a wrong kind fails the comparison. Tests that
// provoke an error do so inside an ErrorSuppressScope and then read errorWhileSuppressed from the
// error state, which is reset before each test.
RValue CallRaw(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    RValue result = RValue_MakeUndefined();
    entry->function(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

double Call(const char* name, std::vector<double> args) {
    std::vector<RValue> values;
    for (double a : args) values.push_back(RValue_MakeReal(a));
    RValue r = CallRaw(name, values);
    return RValue_GetKind(&r) == VALUE_REAL || RValue_GetKind(&r) == VALUE_BOOL ? r.real : -12345;
}

struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
};

class MathsBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Library_RegisterMathsBuiltins();
        Error_ResetState();
    }
};

TEST_F(MathsBuiltinsTest, Results) {
    const double pi = 3.14159265358979323846;
    const Case cases[] = {
        {"round", {0.5}, 0}, {"round", {1.5}, 2}, {"round", {2.5}, 2}, {"round", {-0.5}, 0}, {"round", {1e300}, 0},
        {"abs", {-3}, 3}, {"sign", {NAN}, -1}, {"sign", {-0.0}, 0}, {"sign", {4}, 1}, {"frac", {-2.75}, -0.75},
        {"floor", {-1.5}, -2}, {"ceil", {1.2}, 2}, {"sqr", {3}, 9}, {"sqrt", {-0.000001}, 0}, {"sqrt", {16}, 4},
        {"log2", {8}, 3}, {"logn", {3, 81}, 4}, {"power", {2, 10}, 1024}, {"dsin", {90}, 1}, {"dcos", {0}, 1},
        {"arcsin", {1.000001}, pi / 2}, {"darccos", {-1}, 180}, {"darctan2", {1, 1}, 45}, {"degtorad", {180}, pi},
        {"radtodeg", {pi}, 180}, {"median", {1, 2, 3, 4}, 3}, {"median", {5}, 5}, {"median", {}, 0},
        {"min", {}, 0}, {"min", {3, 1, 2}, 1}, {"max", {3, 1, 2}, 3},
        {"mean", {1, 2, 3, 6}, 3}, {"clamp", {5, 0, 3}, 3}, {"clamp", {-1, 0, 3}, 0}, {"lerp", {10, 20, 0.25}, 12.5},
    };
    // Rows worth knowing before a change: round sends halves to the even neighbour (0.5 to 0, 2.5
    // to 2) and gives 0 for 1e300. The median of four values is the upper middle one, 3 of 1, 2,
    // 3, 4. Arguments just outside a domain are pulled in, so sqrt of -0.000001 is 0 and arcsin of
    // 1.000001 is pi / 2.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Call(c.name, c.args), c.expected) << c.name;
}

TEST_F(MathsBuiltinsTest, MinAndMaxKeepTheWinnersKind) {
    RValue r = CallRaw("min", {RValue_MakeInt64(3), RValue_MakeReal(4)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_INT64);
    EXPECT_EQ(r.v64, 3);
    // A NaN in first place is kept, although no comparison with 4 can hold for it.
    r = CallRaw("max", {RValue_MakeReal(NAN), RValue_MakeReal(4)});
    EXPECT_TRUE(std::isnan(r.real));
    r = CallRaw("bool", {RValue_MakeReal(0.7)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
    EXPECT_EQ(r.real, 1.0);
}

TEST_F(MathsBuiltinsTest, MeanReadsNumericTextAndReportsOtherText) {
    RValue five = RValue_MakeUndefined();
    RValue_InitString(&five, "5");
    five.flags = 0;
    RValue r = CallRaw("mean", {five, RValue_MakeReal(1)});
    // The text "5" counts as a number: (5 + 1) / 2 = 3.
    EXPECT_EQ(r.real, 3);
    RValue minus = RValue_MakeUndefined();
    RValue_InitString(&minus, "-5");
    minus.flags = 0;
    {
        ErrorSuppressScope quiet;
        r = CallRaw("mean", {minus, RValue_MakeReal(1)});
    }
    // The text "-5" is not read as a number. It is reported and counts as 0, but still as one of
    // the two values: (0 + 1) / 2 = 0.5.
    EXPECT_EQ(r.real, 0.5);
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
}

TEST_F(MathsBuiltinsTest, DomainErrorsAreReported) {
    for (const char* name : {"sqrt", "arcsin", "arccos", "darcsin", "darccos"}) {
        // Clears the flag left by the previous name; otherwise one reported error would satisfy
        // the check for all that follow.
        Error_ResetState();
        {
            ErrorSuppressScope quiet;
            Call(name, {-2});
        }
        EXPECT_TRUE(g_ErrorState.errorWhileSuppressed) << name;
    }
    ErrorSuppressScope quiet;
    // After the report the builtin still returns a plain 0, not a NaN.
    EXPECT_EQ(Call("arccos", {5}), 0);
}

TEST_F(MathsBuiltinsTest, HandleParseReadsOnlyReferenceTexts) {
    auto parse = [](const char* text) {
        RValue arg = RValue_MakeUndefined();
        RValue_InitString(&arg, text);
        arg.flags = 0;
        return CallRaw("handle_parse", {arg});
    };
    // Each text breaks the form in one way: the "ref" word is missing, the type or the number is
    // missing, or the type is unknown. The result is then undefined.
    for (const char* ignored : {"instance 5", "ref", "ref instance", "ref nosuchtype 5"}) {
        RValue r = parse(ignored);
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << ignored;
    }
    // No instance lives in this test: the no-instance reference comes back.
    RValue r = parse("ref instance 100005");
    ASSERT_EQ(RValue_GetKind(&r), VALUE_REF);
    // A reference packs two halves into its 64 bits: the upper 32 hold the type part, the lower 32
    // the signed index, here -4.
    EXPECT_EQ(r.bits >> 32, 0x04000001u);
    EXPECT_EQ(int32_t(uint32_t(r.bits)), -4);
    // The number does not fit in 32 bits, yet the text still yields a reference; only the kind is
    // checked.
    r = parse("ref instance 99999999999999");
    ASSERT_EQ(RValue_GetKind(&r), VALUE_REF);
}

TEST_F(MathsBuiltinsTest, GeneratorStartsAsSeededWithZeroAndReplaysASeed) {
    const RandomState saved = g_RandomState;
    // Drawn before any seeding, so the generator must still be in its start state here. A test
    // that draws numbers has to run after this one or restore the state.
    const uint32_t fromStart = Random_Next();
    Random_Seed16(0);
    EXPECT_EQ(g_RandomState.words[0], 38u);
    EXPECT_EQ(g_RandomState.words[4], 6210u);
    EXPECT_EQ(Random_Next(), fromStart);
    // Runs once with the seed alone and once with a second argument of 1. In both forms the same
    // seed must replay the same draws, and the seed must read back as 77.
    for (bool wide : {false, true}) {
        std::vector<double> seedArgs = wide ? std::vector<double>{77, 1} : std::vector<double>{77};
        Call("random_set_seed", seedArgs);
        const double first = Call("random", {100});
        const double second = Call("irandom_range", {-5, 5});
        Call("random_set_seed", seedArgs);
        EXPECT_EQ(Call("random", {100}), first);
        EXPECT_EQ(Call("irandom_range", {-5, 5}), second);
        EXPECT_EQ(Call("random_get_seed", {}), 77);
    }
    g_RandomState = saved;
}

// Bounds may come in either order: irandom_range of 5 and 3 draws from 3 to 5 with both ends
// included, while random_range of 2 and -2 stays below 2. A negative limit for irandom draws from
// that limit up to 0. The draws are random, hence the 200 rounds.
TEST_F(MathsBuiltinsTest, RandomIntegersStayInTheirRanges) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Random_IntBelow(1), 0);
        EXPECT_EQ(Random_IntBelow(-1), 0);
        EXPECT_EQ(Call("irandom", {0}), 0);
        const double below = Call("irandom", {-3});
        EXPECT_TRUE(below >= -3 && below <= 0) << below;
        const double range = Call("irandom_range", {5, 3});
        EXPECT_TRUE(range >= 3 && range <= 5 && range == std::floor(range)) << range;
        const double real = Call("random_range", {2, -2});
        EXPECT_TRUE(real >= -2 && real < 2) << real;
        const double chosen = Call("choose", {4, 5, 6});
        EXPECT_TRUE(chosen == 4 || chosen == 5 || chosen == 6) << chosen;
    }
    // The widest spans neither overflow nor leave the range.
    RValue r = CallRaw("irandom_range", {RValue_MakeInt64(INT64_MIN), RValue_MakeInt64(INT64_MAX)});
    // Integer bounds still give a real result.
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
    r = CallRaw("irandom", {RValue_MakeInt64(INT64_MIN)});
    EXPECT_LE(r.real, 0);
}

}  // namespace

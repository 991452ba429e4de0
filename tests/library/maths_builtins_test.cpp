// Rounding, powers, trigonometry, aggregates and conversions: a table of
// calls with exact results, and the domain errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "library/MathsBuiltins.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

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
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Call(c.name, c.args), c.expected) << c.name;
}

TEST_F(MathsBuiltinsTest, MinAndMaxKeepTheWinnersKind) {
    RValue r = CallRaw("min", {RValue_MakeInt64(3), RValue_MakeReal(4)});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_INT64);
    EXPECT_EQ(r.v64, 3);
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
    EXPECT_EQ(r.real, 3);
    RValue minus = RValue_MakeUndefined();
    RValue_InitString(&minus, "-5");
    minus.flags = 0;
    {
        ErrorSuppressScope quiet;
        r = CallRaw("mean", {minus, RValue_MakeReal(1)});
    }
    EXPECT_EQ(r.real, 0.5);
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
}

TEST_F(MathsBuiltinsTest, DomainErrorsAreReported) {
    for (const char* name : {"sqrt", "arcsin", "arccos", "darcsin", "darccos"}) {
        Error_ResetState();
        {
            ErrorSuppressScope quiet;
            Call(name, {-2});
        }
        EXPECT_TRUE(g_ErrorState.errorWhileSuppressed) << name;
    }
    ErrorSuppressScope quiet;
    EXPECT_EQ(Call("arccos", {5}), 0);
}

}  // namespace

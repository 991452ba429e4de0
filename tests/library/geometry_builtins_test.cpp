// Distance, direction, dot-product and angle builtins and the comparison
// epsilon: a table of calls with exact results.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/RValue.h"
#include "library/GeometryBuiltins.h"
#include "vm/Function.h"
#include "vm/interpreter/Switches.h"

namespace {

// Calls the geometry builtins through the function table: a name gives an index, the index an
// entry, and the entry is called with an argument array. Call wraps plain doubles as real values
// and unwraps a real result; a result of another kind becomes NAN, which fails the equality
// checks. The table must be filled before a lookup, so each test registers the builtins first.
double Call(const char* name, std::vector<double> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    std::vector<RValue> values;
    for (double a : args) values.push_back(RValue_MakeReal(a));
    RValue result = RValue_MakeUndefined();
    entry->function(result, nullptr, nullptr, int(values.size()), values.data());
    return RValue_GetKind(&result) == VALUE_REAL ? result.real : NAN;
}

struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
};

TEST(GeometryBuiltins, Results) {
    Library_RegisterGeometryBuiltins();
    const Case cases[] = {
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance_3d", {1, 1, 1, 3, 4, 7}, 7},
        {"point_direction", {0, 0, 10, 0}, 0},
        {"point_direction", {0, 0, 0, 10}, 270},
        {"point_direction", {0, 0, -10, 0}, 180},
        {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {5, 5, 5, 5}, 0},
        {"point_direction", {0, 0, 1, -1}, 45},
        {"lengthdir_x", {10, 90}, 0},
        {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {1.00005, 0}, 1},
        {"lengthdir_x", {0.99995, 0}, double(0.99995f)},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {2, 0, 0, 3}, 0},
        {"dot_product_normalized", {2, 0, -5, 0}, -1},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, 7}, 1},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {180, 0}, -180},
    };
    // The comparison is made in float precision, yet still tells the two near-one rows apart:
    // lengthdir_x of 1.00005 must snap to 1, while 0.99995 must stay 0.99995.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Call(c.name, c.args), c.expected) << c.name;
    // The float comparison takes 0 and -0 as equal, so the sign of this result needs its own
    // check.
    EXPECT_TRUE(std::signbit(Call("point_direction", {0, 0, 10, 0})));
}

TEST(GeometryBuiltins, EpsilonAcceptsOnlyZeroToOne) {
    Library_RegisterGeometryBuiltins();
    const double saved = g_VMCompareEpsilon;
    Call("math_set_epsilon", {0});
    // Zero is accepted but reads back as 1e-11.
    EXPECT_EQ(Call("math_get_epsilon", {}), 0.00000000001);
    Call("math_set_epsilon", {0.25});
    EXPECT_EQ(Call("math_get_epsilon", {}), 0.25);
    for (double ignored : {1.0, -0.5, double(NAN)}) {
        Call("math_set_epsilon", {ignored});
        EXPECT_EQ(Call("math_get_epsilon", {}), 0.25) << ignored;
    }
    // The epsilon is a global, so the value found at the start is put back.
    g_VMCompareEpsilon = saved;
}

}  // namespace

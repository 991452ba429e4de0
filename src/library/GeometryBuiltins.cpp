// Distance, direction, dot-product and angle builtins for 2D and 3D points,
// and the accessors of the comparison epsilon. Directions are degrees
// counter-clockwise as seen on screen (y grows downwards).
#include "library/GeometryBuiltins.h"

#include <cmath>

#include "core/RValue.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/interpreter/Switches.h"

namespace {

// The single-precision pi of the direction builtins.
constexpr float kPi = 3.1415927f;

// F narrows an argument to single precision and D keeps it double; which of the two a builtin uses
// decides the rounding of its result.
float F(const RValue* args, int i) { return ZBGetFloat(args, i); }
double D(const RValue* args, int i) { return ZBGetReal(args, i); }

void F_PointDistance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // With too few arguments the result stays as the caller set it; the other builtins here that
    // check argc do the same.
    if (argc < 4) return;
    const float dx = F(args, 2) - F(args, 0);
    const float dy = F(args, 3) - F(args, 1);
    // The arithmetic stays in float until the result is made: (0, 0) to (3, 4) gives sqrt(16 + 9)
    // = 5.
    result = RValue_MakeReal(std::sqrt(dy * dy + dx * dx));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    const float dx = F(args, 3) - F(args, 0);
    const float dy = F(args, 4) - F(args, 1);
    const float dz = F(args, 5) - F(args, 2);
    result = RValue_MakeReal(std::sqrt(dx * dx + dy * dy + dz * dz));
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    const float dx = F(args, 2) - F(args, 0);
    const float dy = F(args, 3) - F(args, 1);
    if (dx == 0.0f) {
        // Vertical lines are answered exactly, without the rounding of atan2. As y grows
        // downwards, a positive dy points down, at 270 degrees. Two equal points give 0.
        result = RValue_MakeReal(dy > 0 ? 270.0 : dy < 0 ? 90.0 : 0.0);
        return;
    }
    const float r = std::atan2(dy, dx) * 180.0f / kPi;
    // atan2 measures clockwise on screen, in -180 to 180, so the sign is turned and the result
    // brought into 0 to 360. From (0, 0) to (1, 1), r is 45 and the result 315; to (1, -1), r is
    // -45 and the result 45.
    result = RValue_MakeReal(r <= 0 ? -r : 360.0f - r);
}

// The integer part when the fraction is below 0.0001 in magnitude.
float Snap(float v) {
    float whole = 0;
    // The fraction carries the sign of v, hence the fabs. Only values slightly further from zero
    // than a whole number are cut: 3.00005 becomes 3, while 2.99995 has the fraction 0.99995 and
    // stays.
    const float fraction = std::modf(v, &whole);
    return std::fabs(fraction) < 0.0001f ? whole : v;
}

void F_LengthDirX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    // The float pi makes cos(90 degrees) slightly off zero; Snap turns such a leftover into zero
    // for lengths of ordinary size.
    result = RValue_MakeReal(Snap(F(args, 0) * std::cos(F(args, 1) * kPi / 180.0f)));
}

void F_LengthDirY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    // The minus sign follows the downward y axis: length 10 at 90 degrees gives -10, which is up.
    result = RValue_MakeReal(Snap(-(F(args, 0) * std::sin(F(args, 1) * kPi / 180.0f))));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    // Unlike the normalised forms, the plain dot products are computed in double: (1, 2) and (3,
    // 4) give 3 + 8 = 11.
    result = RValue_MakeReal(D(args, 2) * D(args, 0) + D(args, 3) * D(args, 1));
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    result = RValue_MakeReal(D(args, 5) * D(args, 2) + (D(args, 4) * D(args, 1) + D(args, 3) * D(args, 0)));
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const float lengths = std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1);
    // Dividing by both lengths leaves the cosine of the angle between the vectors, so parallel
    // vectors give about 1 and perpendicular ones about 0.
    result = RValue_MakeReal((x2 * x1 + y2 * y1) / lengths);
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    const float x1 = F(args, 0), y1 = F(args, 1), z1 = F(args, 2);
    const float x2 = F(args, 3), y2 = F(args, 4), z2 = F(args, 5);
    const float lengths = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    result = RValue_MakeReal((x2 * x1 + y2 * y1 + z2 * z1) / lengths);
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const float a = F(args, 0);
    const float b = F(args, 1);
    // Gives the signed turn from b to a in [-180, 180). The inner fmod lies above -360, so adding
    // 540 makes it positive before the outer one. For a = 10 and b = 350: -340 + 540 = 200, and
    // 200 - 180 = 20. Exactly opposite angles give -180.
    result = RValue_MakeReal(std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const double x = D(args, 0);
    // Written as a negated range test so that NaN is refused too; a refused value leaves the
    // epsilon unchanged.
    if (!(x >= 0 && x < 1)) return;
    // Zero is stored as a tiny positive value, so math_get_epsilon does not read back 0 after it.
    g_VMCompareEpsilon = x == 0 ? 0.00000000001 : x;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_VMCompareEpsilon);
}

}  // namespace

void Library_RegisterGeometryBuiltins() {
    if (Function_IsRegistered("point_distance")) return;
    Function_Add("point_distance", F_PointDistance, 4);
    Function_Add("point_distance_3d", F_PointDistance3D, 6);
    Function_Add("point_direction", F_PointDirection, 4);
    Function_Add("lengthdir_x", F_LengthDirX, 2);
    Function_Add("lengthdir_y", F_LengthDirY, 2);
    Function_Add("dot_product", F_DotProduct, 4);
    Function_Add("dot_product_3d", F_DotProduct3D, 6);
    // Both spellings are bound to the same function.
    Function_Add("dot_product_normalised", F_DotProductNormalised, 4);
    Function_Add("dot_product_normalized", F_DotProductNormalised, 4);
    Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6);
    Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6);
    Function_Add("angle_difference", F_AngleDifference, 1);
    Function_Add("math_set_epsilon", F_MathSetEpsilon, 1);
    Function_Add("math_get_epsilon", F_MathGetEpsilon, 0);
}

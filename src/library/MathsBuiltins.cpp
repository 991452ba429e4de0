// Rounding, powers, logarithms, trigonometry, aggregates (min, max, mean,
// median, clamp, lerp) and the conversions to number, bool, int64 and
// pointer. Domain checks of sqrt and the arc functions widen by the
// comparison epsilon.
#include "library/MathsBuiltins.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <climits>
#include <cmath>
#include <vector>

#include "core/RValue.h"
#include "core/Random.h"
#include "core/Sort.h"
#include "core/ValueConvert.h"
#include "platform/Timing.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/Switches.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double D(const RValue* args, int i) { return ZBGetReal(args, i); }

using Unary = double (*)(double);

// One builtin per unary function of a double argument.
template <Unary fn>
void F_Unary(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Without an argument the result stays as the caller set it.
    if (argc < 1) return;
    result = RValue_MakeReal(fn(D(args, 0)));
}

double Abs(double x) { return std::fabs(x); }
double Round(double x) {
    // NaN and the infinities are returned unchanged, since llrint has no defined result for them.
    if (!std::isfinite(x)) return x;
    // Outside the 64-bit integer range the rounding gives 0.
    const double r = std::nearbyint(x);
    // The upper bound is exclusive because 2^63 itself does not fit in int64_t, though the largest
    // doubles below it do.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0;
    // Rounds by the current floating-point mode; in the default mode halves go to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4.
    return double(std::llrint(x));
}
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Sign(double x) { return x > 0 ? 1 : x == 0 ? 0 : -1; }
// The fraction keeps the sign of x: -1.25 gives -0.25.
double Frac(double x) {
    double whole = 0;
    return std::modf(x, &whole);
}
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
// A quotient of two rounded logarithms, so its last digits can differ from those of std::log2.
double Log2(double x) { return std::log(x) / std::log(2.0); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
// Since kPi is rounded, angles such as 180 give a tiny non-zero sine rather than exactly 0.
double DSin(double d) { return std::sin(d * kPi / 180); }
double DCos(double d) { return std::cos(d * kPi / 180); }
double DTan(double d) { return std::tan(d * kPi / 180); }
double ArcTan(double x) { return std::atan(x); }
double DArcTan(double x) { return std::atan(x) * 180 / kPi; }
double DegToRad(double d) { return d * kPi / 180; }
double RadToDeg(double r) { return r * 180 / kPi; }

void F_Sqrt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const double x = D(args, 0);
    // A value below zero by no more than the epsilon counts as rounding noise and gives 0: with an
    // epsilon of 0.00001, -0.000001 is accepted and raised to 0 by the max. NaN fails this
    // comparison and falls through to the errors.
    if (x >= -g_VMCompareEpsilon) {
        result = RValue_MakeReal(std::sqrt(std::max(x, 0.0)));
        return;
    }
    if (std::isnan(x)) Error_Raise("Cannot apply sqrt to NaN");
    else Error_Raise("Cannot apply sqrt to negative number.");
}

// asin or acos of x when it lies within [-1, 1] widened by the epsilon.
bool ArcInRange(double x, bool sine, double* out) {
    const double e = g_VMCompareEpsilon;
    // The negated test also catches NaN, which fails both comparisons.
    if (!(x >= -1 - e && x <= 1 + e)) {
        if (sine) Error_Raise("Error in function arcsin().");
        else Error_Raise("Error in function arccos().");
        // The output is left unwritten here; callers set their result only when true comes back.
        return false;
    }
    // A value such as 1.000001 can pass the widened test, but asin and acos give NaN outside [-1,
    // 1], so it is brought back to the edge first.
    x = std::clamp(x, -1.0, 1.0);
    *out = sine ? std::asin(x) : std::acos(x);
    return true;
}

void F_ArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double r = 0;
    // The argument passes through float, unlike in the other arc functions: 0.1 is taken as the
    // float nearest to it, which shifts the later digits of the result.
    if (argc >= 1 && ArcInRange(double(ZBGetFloat(args, 0)), true, &r)) result = RValue_MakeReal(r);
}
void F_ArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so that a missing or refused argument leaves 0. The arcsine builtins leave the
    // result untouched in that case.
    result = RValue_MakeReal(0);
    double r = 0;
    if (argc >= 1 && ArcInRange(D(args, 0), false, &r)) result = RValue_MakeReal(r);
}
void F_DArcSin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double r = 0;
    // The range check applies to the ratio, and only the angle is converted to degrees: 1 gives
    // 90.
    if (argc >= 1 && ArcInRange(D(args, 0), true, &r)) result = RValue_MakeReal(r * 180 / kPi);
}
void F_DArcCos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    double r = 0;
    if (argc >= 1 && ArcInRange(D(args, 0), false, &r)) result = RValue_MakeReal(r * 180 / kPi);
}

void F_Logn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    // The base is the first argument and the value the second: logn(2, 8) is ln 8 / ln 2, about 3.
    result = RValue_MakeReal(std::log(D(args, 1)) / std::log(D(args, 0)));
}
void F_Power(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    result = RValue_MakeReal(std::pow(D(args, 0), D(args, 1)));
}
void F_ArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    // The arguments come in the order y, x: arctan2(1, 0) is half of pi.
    result = RValue_MakeReal(std::atan2(D(args, 0), D(args, 1)));
}
void F_DArcTan2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    result = RValue_MakeReal(std::atan2(D(args, 0), D(args, 1)) * 180 / kPi);
}
void F_Clamp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const double x = D(args, 0), lo = D(args, 1), hi = D(args, 2);
    // The lower bound is applied first and the upper one last, so the upper bound wins when they
    // are crossed: x = 5, lo = 10, hi = 0 gives m = 10 and then 0.
    const double m = lo > x ? lo : x;
    result = RValue_MakeReal(hi < m ? hi : m);
}
void F_Lerp(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const double a = D(args, 0), b = D(args, 1), t = D(args, 2);
    // The factor t is not limited to 0..1: from 0 to 10 with t = 1.5 the result is 15.
    result = RValue_MakeReal(t * (b - a) + a);
}

// min and max: a copy of the winning argument, with its own kind.
void Extreme(RValue& result, int argc, RValue* args, bool smallest) {
    if (argc < 1) {
        result = RValue_MakeReal(0);
        return;
    }
    int best = 0;
    double bestValue = D(args, 0);
    for (int i = 1; i < argc; ++i) {
        const double v = D(args, i);
        // The comparison is strict, so the first of several equal arguments wins. A NaN in a later
        // position never replaces the current best, and one in first place is never replaced.
        if (smallest ? v < bestValue : v > bestValue) {
            best = i;
            bestValue = v;
        }
    }
    RValue_Copy(&result, &args[best]);
}
void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Extreme(result, argc, args, true); }
void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Extreme(result, argc, args, false); }

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (argc < 1) return;
    double sum = 0;
    for (int i = 0; i < argc; ++i) {
        const RValue* v = &args[i];
        // Accepted kinds end in continue and go on to the next argument; whatever leaves the
        // switch by break reaches the error below.
        switch (RValue_GetKind(v)) {
        case VALUE_REAL:
        // Bools keep their value in the same field as reals, so both are added alike.
        case VALUE_BOOL: sum += v->real; continue;
        case VALUE_INT32: sum += v->v32; continue;
        // A reference counts by its low 32 bits, read as a signed number.
        case VALUE_REF: sum += int32_t(uint32_t(v->bits)); continue;
        case VALUE_INT64: sum += double(v->v64); continue;
        case VALUE_STRING: {
            const char* text = RValue_GetStringText(v);
            // Only text that begins with a digit is converted; "-5" or ".5" ends in the type
            // error.
            if (text[0] >= '0' && text[0] <= '9') {
                RValue number = RValue_MakeUndefined();
                Value_StringToNumber(&number, v, false);
                sum += RValue_ToReal(&number);
                // The temporary is released before the loop moves on, because the continue skips
                // everything after the switch.
                RValue_Free(&number);
                continue;
            }
            break;
        }
        default: break;
        }
        // Arguments are numbered from 1 in the message.
        Error_Raise("%s argument %d incorrect type (%s) expecting a Number (ZBGR)", Function_CurrentName(), i + 1,
                    RValue_KindName(v));
    }
    result = RValue_MakeReal(sum / argc);
}

void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (argc < 1) return;
    std::vector<double> values;
    values.reserve(size_t(argc));
    // The sort works on these copies, so the order of the script's arguments is not disturbed.
    for (int i = 0; i < argc; ++i) values.push_back(D(args, i));
    // A NaN difference counts as "greater" both ways: the engine sort stays
    // inside the values whatever the comparison answers.
    Sort_InPlace(values.data(), int64_t(values.size()), [](double a, double b) { return a - b < 0; });
    // With an even count the upper of the two middle values is taken, with no averaging: 1, 2, 3,
    // 4 gives index 2, which is 3. Three values give index 1.
    result = RValue_MakeReal(values[size_t(argc / 2)]);
}

void F_Real(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // A value that is already a real is copied directly; only the other kinds go through the
    // conversion.
    result = RValue_MakeReal(RValue_GetKind(&args[0]) == VALUE_REAL ? args[0].real : RValue_ToReal(&args[0]));
}
void F_Bool(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    result = RValue_MakeBool(RValue_ToBool(&args[0]));
}
void F_Int64(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    result = RValue_MakeInt64(RValue_ToInt64(&args[0]));
}
void F_Ptr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    RValue v;
    // The whole payload is cleared before the pointer is stored, so a pointer narrower than bits
    // leaves no stray upper bytes.
    v.bits = 0;
    v.ptr = reinterpret_cast<void*>(RValue_ToPtr(&args[0]));
    v.flags = 0;
    v.kind = VALUE_PTR;
    result = v;
}

// ---- random numbers -----------------------------------------------------------

void F_Random(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // The factor 2^-32 scales the 32-bit draw into [0, 1), so the argument itself is excluded
    // before rounding: with 10 as the argument, a draw of 2147483648 gives 5.
    result = RValue_MakeReal(D(args, 0) * (double(Random_Next()) * (1.0 / 4294967296.0)));
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const double a = D(args, 0), b = D(args, 1);
    // The bounds may come in either order: the smaller is the start and their distance the width,
    // so (5, 2) and (2, 5) cover the same range.
    result = RValue_MakeReal(std::min(a, b) + double(Random_Next()) * (1.0 / 4294967296.0) * std::fabs(a - b));
}

// n + 1 or n - 1 away from zero, saturating at the 64-bit ends.
int64_t AwayFromZero(int64_t n) {
    // The extra step makes the script's bound inclusive: 5 becomes 6 and -5 becomes -6, as
    // Random_IntBelow is given a limit to stay below. Adding 1 at INT64_MAX would overflow, so the
    // ends stay put.
    if (n >= 0) return n == INT64_MAX ? n : n + 1;
    return n == INT64_MIN ? n : n - 1;
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    result = RValue_MakeReal(double(Random_IntBelow(AwayFromZero(ZBGetInt64(args, 0)))));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int64_t a = ZBGetInt64(args, 0), b = ZBGetInt64(args, 1);
    // The span is taken in unsigned 64 bits: a span beyond the signed range
    // draws from the whole range instead of overflowing.
    const uint64_t span = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
    // The added 1 includes the upper end: for 3 and 7 the span is 4 and the limit 5, so a draw of
    // 4 gives 4 + 3 = 7.
    const int64_t below = span >= uint64_t(INT64_MAX) ? INT64_MAX : int64_t(span) + 1;
    // The sum is formed in unsigned arithmetic, where wrapping is defined, and then read back as
    // signed. As the result is a real, whole numbers beyond 2^53 may be rounded.
    result = RValue_MakeReal(double(int64_t(uint64_t(Random_IntBelow(below)) + uint64_t(std::min(a, b)))));
}

void F_RandomSetSeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const uint32_t seed = ZBGetUint32(args, 0);
    // Only the presence of a second argument matters: it selects the other seeding routine, and
    // its value is not read.
    if (argc >= 2) Random_Seed31(seed);
    else Random_Seed16(seed);
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(double(Random_GetSeed()));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Added as unsigned so that a large sum wraps instead of overflowing a signed type.
    const int64_t t = int64_t(uint64_t(Timing_GetTime()) + uint64_t(Timing_GetStartValue()));
    // Mixes the upper and lower parts of the time by adding and xor-ing shifted copies, then keeps
    // the low 32 bits.
    const uint32_t seed = uint32_t(int64_t(uint64_t(t >> 32) + uint64_t(t)) ^ ((t >> 16) & 0xFFFF) ^
                                   int64_t(uint64_t(t) << 16));
    // This is the routine that random_set_seed uses when given two arguments; with one argument it
    // seeds through Random_Seed16 instead. The seed is also returned, so a script can keep it.
    Random_Seed31(seed);
    result = RValue_MakeReal(double(seed));
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        result = RValue_MakeReal(0);
        return;
    }
    const uint32_t r = Random_Next() % uint32_t(argc);
    // The remainder is already below argc. The conversion to float can round it up only above
    // 2^24, and the min keeps even that case inside the arguments.
    const int index = std::min(int(std::floor(float(r))), argc - 1);
    RValue_Copy(&result, &args[index]);
}

// ---- references -----------------------------------------------------------------

// The leading signed decimal integer of a text, as atoi reads it, with
// values beyond 32 bits saturated instead of undefined.
int32_t LeadingInteger(const char* text) {
    errno = 0;
    // strtoll itself saturates at the 64-bit ends, so the two tests below cover numbers of any
    // length. "12abc" gives 12, and text without leading digits gives 0.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// "ref <type> <index or asset name>" back into a reference; anything else
// leaves the result as it is.
void F_HandleParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* text = ZBGetString(args, 0);
    if (!text || std::strncmp(text, "ref ", 4) != 0) return;
    const std::string rest(text + 4);
    const size_t space = rest.find(' ');
    // Both a type and an index part are required, so a text with nothing after the type is
    // ignored.
    if (space == std::string::npos) return;
    const int64_t tag = RefType_FromName(rest.substr(0, space).c_str());
    if (tag < 0) return;
    std::string indexText = rest.substr(space + 1);
    // Anything after a further space is dropped: "12 extra" becomes "12". Without a space, find
    // returns npos and substr keeps the whole text.
    indexText = indexText.substr(0, indexText.find(' '));
    int32_t index = LeadingInteger(indexText.c_str());
    const char first = indexText.empty() ? '\0' : indexText[0];
    // Tells a written 0 from a name, which LeadingInteger also reads as 0.
    const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-';
    // The bits of the tag from 24 upwards hold its family. Names are looked up only for assets,
    // and only when the game data has installed the hook.
    if (index == 0 && !numeric && (uint64_t(tag) >> 24) == REFFAMILY_ASSET && g_VMGameDataHooks.assetFind) {
        int32_t found = -1;
        int32_t kind = -1;
        // The index is replaced only when the lookup succeeds; otherwise it stays 0 and goes on to
        // the existence check.
        if (g_VMGameDataHooks.assetFind(indexText.c_str(), &found, &kind)) index = found;
    }
    const uint32_t t = uint32_t(tag);
    // A reference to something that does not exist keeps its type but gets the index for "none",
    // which for instances is a constant of its own.
    if (Ref_Exists(t, index)) result = RValue_MakeRef(t, index);
    else result = RValue_MakeRef(t, t == REFTAG_INSTANCE ? REF_INDEX_NO_INSTANCE : -1);
}

}  // namespace

void Library_RegisterMathsBuiltins() {
    // One name stands for the whole table, so repeated calls do nothing.
    if (Function_IsRegistered("sqrt")) return;
    Function_Add("random", F_Random, 1);
    Function_Add("random_range", F_RandomRange, 2);
    Function_Add("irandom", F_IRandom, 1);
    Function_Add("irandom_range", F_IRandomRange, 2);
    Function_Add("random_set_seed", F_RandomSetSeed, 1);
    Function_Add("random_get_seed", F_RandomGetSeed, 0);
    // Both spellings share one handler.
    Function_Add("randomize", F_Randomize, 0);
    Function_Add("randomise", F_Randomize, 0);
    // The count -1 goes with the handlers that work from argc: choose here, and min, max, mean and
    // median below.
    Function_Add("choose", F_Choose, -1);
    Function_Add("abs", F_Unary<Abs>, 1);
    Function_Add("round", F_Unary<Round>, 1);
    Function_Add("floor", F_Unary<Floor>, 1);
    Function_Add("ceil", F_Unary<Ceil>, 1);
    Function_Add("sign", F_Unary<Sign>, 1);
    Function_Add("frac", F_Unary<Frac>, 1);
    Function_Add("sqrt", F_Sqrt, 1);
    Function_Add("sqr", F_Unary<Sqr>, 1);
    Function_Add("exp", F_Unary<Exp>, 1);
    Function_Add("ln", F_Unary<Ln>, 1);
    Function_Add("log10", F_Unary<Log10>, 1);
    Function_Add("log2", F_Unary<Log2>, 1);
    Function_Add("logn", F_Logn, 2);
    Function_Add("power", F_Power, 2);
    Function_Add("sin", F_Unary<Sin>, 1);
    Function_Add("cos", F_Unary<Cos>, 1);
    Function_Add("tan", F_Unary<Tan>, 1);
    Function_Add("dsin", F_Unary<DSin>, 1);
    Function_Add("dcos", F_Unary<DCos>, 1);
    Function_Add("dtan", F_Unary<DTan>, 1);
    Function_Add("arcsin", F_ArcSin, 1);
    Function_Add("arccos", F_ArcCos, 1);
    Function_Add("darcsin", F_DArcSin, 1);
    Function_Add("darccos", F_DArcCos, 1);
    Function_Add("arctan", F_Unary<ArcTan>, 1);
    Function_Add("darctan", F_Unary<DArcTan>, 1);
    Function_Add("arctan2", F_ArcTan2, 2);
    Function_Add("darctan2", F_DArcTan2, 2);
    Function_Add("degtorad", F_Unary<DegToRad>, 1);
    Function_Add("radtodeg", F_Unary<RadToDeg>, 1);
    Function_Add("min", F_Min, -1);
    Function_Add("max", F_Max, -1);
    Function_Add("mean", F_Mean, -1);
    Function_Add("median", F_Median, -1);
    Function_Add("clamp", F_Clamp, 3);
    Function_Add("lerp", F_Lerp, 3);
    Function_Add("real", F_Real, 1);
    Function_Add("bool", F_Bool, 1);
    Function_Add("int64", F_Int64, 1);
    Function_Add("ptr", F_Ptr, 1);
    Function_Add("handle_parse", F_HandleParse, 1);
}

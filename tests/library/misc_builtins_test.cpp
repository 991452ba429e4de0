// The colour builtins over hue, saturation and value, the game speed, the
// external-call argument checks and case mapping through the system's
// tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Colour.h"
#include "core/RValue.h"
#include "library/ColourBuiltins.h"
#include "library/MiscBuiltins.h"
#include "library/Registrars.h"
#include "runtime/MainLoop.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Exercises the colour, game speed, external call and case mapping builtins the way a script
// reaches them: by name, with an argument vector. Real, TextOf and Raised go through this helper,
// which finds the function, runs it and then frees the arguments, so callers must not free what
// they passed. An unknown name is reported but does not end the test, and the result then stays
// undefined. Error state, the external call hooks and the game clock are global, so the fixture or
// the test itself has to put them back.
RValue Call(const char* name, std::vector<RValue> args) {
    RValue result = RValue_MakeUndefined();
    // The colour builtins are registered by the drawing group.
    if (BuiltinFunction colour = Library_ColourBuiltin(name)) {
        colour(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    if (BuiltinFunctionEntry* entry = Function_GetEntry(index))
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// Only a VALUE_REAL result is read. Another kind gives -12345, a number no case here expects, so
// the comparison fails instead of reading a field that was not set.
double Real(const char* name, std::vector<double> args) {
    std::vector<RValue> values;
    for (double a : args) values.push_back(RValue_MakeReal(a));
    RValue r = Call(name, values);
    return RValue_GetKind(&r) == VALUE_REAL ? r.real : -12345;
}

// The value holds a counted string, which Call releases after the builtin has run, so a new one is
// needed for each call.
RValue Str(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    return v;
}

// The text is copied into a std::string before the result is freed, because the characters belong
// to the result.
std::string TextOf(const char* name, const char* text) {
    RValue r = Call(name, {Str(text)});
    std::string out = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : "<none>";
    RValue_Free(&r);
    return out;
}

class MiscBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Library_RegisterAll();
        Fresh();
    }
    // The external call test installs its own define hook. Without this reset the hook would still
    // answer in whichever test runs next.
    void TearDown() override { ExternalCallHooks_Reset(); }
    static void Fresh() {
        // The headless flag is set after the reset, so the reset cannot undo it.
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    // The error text a call raised ("" when none), with the call's result.
    static std::string Raised(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
        // Starting from a fresh error state means the text returned below comes from this call and
        // not from an earlier one.
        Fresh();
        RValue r = Call(name, std::move(args));
        // With a result pointer, ownership moves to the caller; without one the value is freed
        // here.
        if (result) *result = r;
        else RValue_Free(&r);
        return Error_LastText();
    }
};

// ---- colours ---------------------------------------------------------------------------

TEST_F(MiscBuiltinsTest, ColoursSplitIntoHueSaturationAndValue) {
    struct Case {
        uint32_t colour;
        float hue, saturation, value;
    };
    // Colours are packed with red in the low byte and blue in the high one. All three parts run
    // from 0 to 255, so hue is degrees * 255 / 360: green at 120 degrees is 85 and blue at 240 is
    // 170. Black and grey have no hue, and 0 is expected for them.
    const Case cases[] = {
        {0x0000FF, 0, 255, 255},                   // red
        {0x00FF00, 85, 255, 255},                  // green
        {0xFF0000, 170, 255, 255},                 // blue
        {0x000000, 0, 0, 0},                       // black
        {0x808080, 0, 0, 128},                     // grey
        {0xFF00FF, 255.0f * 300 / 360, 255, 255},  // magenta: red and blue tie, red wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        ColourHSV hsv;
        Colour_ToHSV(&hsv, c.colour);
        EXPECT_FLOAT_EQ(hsv.hue, c.hue);
        EXPECT_FLOAT_EQ(hsv.saturation, c.saturation);
        EXPECT_FLOAT_EQ(hsv.value, c.value);
        // The builtins must agree with the direct conversion above. One of the three is called by
        // its "color" spelling, so both spellings are covered.
        EXPECT_FLOAT_EQ(Real("colour_get_hue", {double(c.colour)}), c.hue);
        EXPECT_FLOAT_EQ(Real("color_get_saturation", {double(c.colour)}), c.saturation);
        EXPECT_FLOAT_EQ(Real("colour_get_value", {double(c.colour)}), c.value);
    }
}

TEST_F(MiscBuiltinsTest, ColoursFromHueSaturationAndValueAndMerged) {
    const struct {
        std::vector<double> hsv;
        double colour;
    } fromHsv[] = {
        {{0, 0, 128}, 0x808080},
        {{0, 255, 255}, 0x0000FF},
        {{170, 255, 255}, 0xFF0000},
        // Hue 255 is 360 degrees, which is 0: red again; out-of-range parts are clamped.
        {{255, 255, 255}, 0x0000FF},
        {{-5, 300, 300}, 0x0000FF},
        {{85, 255, 0}, 0},
    };
    // Both spellings run on each row. For {-5, 300, 300} the parts clamp to 0, 255, 255, which is
    // pure red, and {170, 255, 255} is 170 * 360 / 255 = 240 degrees, which is blue.
    for (const auto& c : fromHsv) {
        EXPECT_EQ(Real("make_colour_hsv", c.hsv), c.colour) << c.hsv[0] << "," << c.hsv[1] << "," << c.hsv[2];
        EXPECT_EQ(Real("make_color_hsv", c.hsv), c.colour);
    }
    // Each channel is mixed separately as a * (1 - amount) + b * amount and then rounded. For
    // 0x0000FF and 0xFF0000 at 0.25, red is 191.25, giving 0xBF, and blue is 63.75, giving 0x40,
    // hence 0x4000BF.
    const struct {
        double a, b, amount, colour;
    } merged[] = {
        {0x000000, 0xFFFFFF, 0.5, 0x808080},  // 127.5 rounds to the even 128
        {0x0000FF, 0xFF0000, 0.25, 0x4000BF}, {0x102030, 0x405060, 0, 0x102030},
        {0x000000, 0x000001, 2, 0x000002},   // the amount is not clamped
        {0x0000FF, 0x000000, -1, 0x0000FE},  // 510 keeps its low 8 bits
    };
    for (const auto& m : merged) {
        EXPECT_EQ(Real("merge_colour", {m.a, m.b, m.amount}), m.colour) << m.amount;
        EXPECT_EQ(Real("merge_color", {m.a, m.b, m.amount}), m.colour);
    }
}

// ---- game speed -----------------------------------------------------------------------------

TEST_F(MiscBuiltinsTest, GameSpeedInFramesOrMicroseconds) {
    // The second argument picks the unit: 0 is frames per second, 1 is microseconds per frame. One
    // converts to the other through 1000000, so 60 frames read back as 16666.67 and 20000
    // microseconds as 50 frames.
    g_GameClock.pacing.store(true);
    Real("game_set_speed", {60, 0});
    EXPECT_NEAR(Real("game_get_speed", {1}), 16666.67, 0.01);
    EXPECT_EQ(Real("game_get_speed", {0}), 60);
    Real("game_set_speed", {20000, 1});
    EXPECT_EQ(Real("game_get_speed", {0}), 50);
    Real("game_set_speed", {30, 7});  // another type: nothing
    EXPECT_EQ(Real("game_get_speed", {0}), 50);
    EXPECT_NE(Raised("game_set_speed", {RValue_MakeReal(-1), RValue_MakeReal(0)})
                  .find("game_set_speed() - game time can't run backwards"),
              std::string::npos);
    EXPECT_EQ(Real("game_get_speed", {0}), 50) << "a refused speed keeps the target";
    // Zero microseconds must not turn into a division by zero; the stored target simply becomes 0.
    Real("game_set_speed", {0, 1});
    // The condition is false only if GameSpeed_Get is non-zero and pacing is still on, so this one
    // line checks both.
    EXPECT_EQ(GameSpeed_Get() == 0 || !g_GameClock.pacing.load(), false) << "pacing keeps its target";
    EXPECT_EQ(g_GameClock.targetSpeed.load(), 0);
    // The clock is global, so the speed and the pacing flag are set back here for later tests. The
    // checks above are EXPECTs, which do not return early, so these lines are reached even after a
    // failure.
    GameSpeed_Set(60);
    g_GameClock.pacing.store(false);
}

// ---- external calls and extension packages ----------------------------------------------------

TEST_F(MiscBuiltinsTest, ExternalDefineChecksItsArgumentsAndReportsAFailedLibrary) {
    // Builds a whole argument list, with library and function name first and the numbers after.
    // The strings are made anew on each call because Raised frees them.
    auto define = [](std::vector<double> tail, const char* library = "lib.dll") {
        std::vector<RValue> args{Str(library), Str("fn")};
        for (double d : tail) args.push_back(RValue_MakeReal(d));
        return args;
    };
    struct Case {
        std::vector<double> tail;  // call type, result type, argument count, argument types
        const char* error;
    };
    // The first row announces two arguments but lists one type, and the second stops before the
    // count. The third has five arguments, of which the third is a string (type 1), so it breaks
    // the limit of 4 that holds once a string is present.
    const Case cases[] = {
        {{0, 0, 2, 0}, "Wrong number of arguments to external_define()"},
        {{0, 0}, "Wrong number of arguments to external_define()"},
        {{0, 0, 5, 0, 0, 1, 0, 0}, "DLL functions with more than 4 arguments cannot have string arguments"},
        {{0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "DLL functions can have at most 16 arguments"},
        // Well-formed: libraries cannot be opened yet.
        {{0, 1, 2, 1, 0}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        RValue r = RValue_MakeUndefined();
        EXPECT_NE(Raised("external_define", define(c.tail), &r).find(c.error), std::string::npos) << c.error;
        // Whatever the reason for the refusal, the id handed back is -1.
        EXPECT_EQ(r.real, -1) << c.error;
    }
    // An extension layer that defines the function: its id, and the string
    // flags it was given.
    static bool s_flags[16];
    // The lambda captures nothing, so it writes to a static array. Its 16 entries are enough
    // because a definition with more than 16 arguments is refused, as the cases above show.
    g_ExternalCallHooks.define = [](const char*, const char*, int32_t, int32_t n, const bool* strings, bool) {
        for (int32_t i = 0; i < n; ++i) s_flags[i] = strings[i];
        return int32_t(4);
    };
    RValue id = RValue_MakeUndefined();
    EXPECT_EQ(Raised("external_define", define({0, 0, 3, 1, 0, 1}), &id), "");
    EXPECT_EQ(id.real, 4);
    EXPECT_TRUE(s_flags[0] && !s_flags[1] && s_flags[2]);
    // Calling the failed id -1 gives -1 again. Id 4 came from the define hook, which is the only
    // hook set here, so that call gives 0.
    EXPECT_EQ(Real("external_call", {-1}), -1);
    EXPECT_EQ(Real("external_call", {4, 1, 2}), 0) << "no function behind the id";
}

// ---- case mapping --------------------------------------------------------------------------------

TEST_F(MiscBuiltinsTest, CaseMappingUsesTheSystemTables) {
    struct Case {
        const char* builtin;
        const char* in;
        const char* out;
    };
    // The literals are split because a hex escape swallows every hex digit after it: "\x80B" would
    // be one escape, not the byte 0x80 followed by B.
    const Case cases[] = {
        {"string_lower",
         "\xC3\x80"
         "B",
         "\xC3\xA0"
         "b"},  // À B -> à b
        {"string_upper",
         "\xC3\xA0"
         "b",
         "\xC3\x80"
         "B"},  // à b -> À B
        {"string_upper",
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},  // ß has no one-letter capital
        {"string_lower",
         "\xCE\xA9"
         "MEGA",
         "\xCF\x89"
         "mega"},                                                  // Ω -> ω
        {"string_upper", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // above U+FFFF: unchanged
        {"string_upper",
         "\xC5\xBF"
         "x",
         "SX"},                                        // long s (2 bytes) -> S (1 byte)
        {"string_lower", "\xC8\xBA", "\xE2\xB1\xA5"},  // U+023A (2 bytes) -> U+2C65 (3 bytes)
        {"string_lower", "\xE2\x84\xAA", "k"},         // Kelvin sign -> k
        {"string_lower", "ABC-123", "abc-123"},
    };
    // The comparison is on UTF-8 bytes, so cases whose length changes matter most: the Kelvin sign
    // shrinks from 3 bytes to 1, and U+023A grows from 2 to 3. Output sized from the input would
    // not fit the second.
    for (const Case& c : cases) EXPECT_EQ(TextOf(c.builtin, c.in), c.out) << c.builtin << " " << c.in;
    // The filters keep ASCII letters and digits only.
    EXPECT_EQ(TextOf("string_letters", "a1\xC3\xA9_B"), "aB");
    // The two-byte letter must vanish as a whole, leaving neither of its bytes behind.
    EXPECT_EQ(TextOf("string_digits",
                     "a1\xC3\xA9"
                     "2"),
              "12");
}

}  // namespace

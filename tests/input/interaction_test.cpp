// The "Interaction.." builtins of the input subsystem: their argument
// counts, the key queries' special codes and draw_highscore's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/Highscore.h"
#include "input/Input.h"
#include "input/InputBuiltins.h"
#include "platform/WindowInput.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Function.h"

namespace {

// Each test starts from reset hooks and freshly initialised input state, and reaches the builtins
// by name through the function table.
class InteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The function table outlives a single test, so one name of the group tells whether the
        // group is already registered.
        if (!Function_IsRegistered("highscore_clear")) Input_RegisterBuiltins();
        SubsystemHooks_Reset();
        Input_Install();
        WindowInput_Reset();
        Input_Init();
        Input_Update();
    }
    void TearDown() override { SubsystemHooks_Reset(); }

    // Calls a builtin with its arguments as reals and returns the real it leaves. The result
    // starts at -99, which no test expects, so a builtin that sets nothing, or an index without an
    // entry, fails the caller's comparison.
    static double Real(const char* name, std::vector<double> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        std::vector<RValue> values;
        for (double a : args) values.push_back(RValue_MakeReal(a));
        RValue result = RValue_MakeReal(-99);
        if (BuiltinFunctionEntry* entry = Function_GetEntry(index))
            entry->function(result, nullptr, nullptr, int(values.size()), values.data());
        return result.real;
    }
};

TEST_F(InteractionTest, GroupNamesTakeTheirArgumentCounts) {
    const std::vector<std::pair<const char*, int32_t>> names = {
        {"highscore_clear", 0},
        {"highscore_add", 2},
        {"highscore_value", 1},
        {"highscore_name", 1},
        {"draw_highscore", 4},
        {"keyboard_get_numlock", 0},
        {"keyboard_set_numlock", 1},
        {"keyboard_key_press", 1},
        {"keyboard_key_release", 1},
        {"keyboard_set_map", 2},
        {"keyboard_get_map", 1},
        {"keyboard_unset_map", 0},
        {"keyboard_check", 1},
        {"keyboard_check_pressed", 1},
        {"keyboard_check_released", 1},
        {"keyboard_check_direct", 1},
        {"mouse_check_button", 1},
        {"mouse_check_button_pressed", 1},
        {"mouse_check_button_released", 1},
        {"mouse_wheel_up", 0},
        {"mouse_wheel_down", 0},
        {"keyboard_virtual_show", 4},
        {"keyboard_virtual_hide", 0},
        {"keyboard_virtual_status", 0},
        {"keyboard_virtual_height", 0},
        {"keyboard_virtual_set_position", 2},
        {"keyboard_clear", 1},
        {"mouse_clear", 1},
        {"io_clear", 0},
        {"device_mouse_dbclick_enable", 0},
        {"browser_input_capture", 1},
    };
    for (const auto& [name, argumentCount] : names) {
        SCOPED_TRACE(name);
        int32_t index = -1;
        // Fatal, because the entry is dereferenced next; a wrong count fails just its own name and
        // the loop goes on.
        ASSERT_TRUE(Function_Find(name, &index));
        EXPECT_EQ(Function_GetEntry(index)->argumentCount, argumentCount);
    }
}

// Key 0 gives 1 while nothing is held and 0 once 65 is held; key 1 gives the opposite. Keys -3 and
// 256 answer 0, as does 66, which is not held.
TEST_F(InteractionTest, KeyQueriesTakeZeroAsNoKeyAndOneAsAnyKey) {
    struct Case {
        bool held;  // key 65 held
        double key;
        double expected;
    } cases[] = {
        {false, 0, 1}, {false, 1, 0}, {false, 65, 0}, {true, 0, 0},  {true, 1, 1},
        {true, 65, 1}, {true, -3, 0}, {true, 256, 0}, {true, 66, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " key " + std::to_string(c.key));
        g_Input.keyHeld[65] = c.held ? 1 : 0;
        EXPECT_EQ(Real("keyboard_check", {c.key}), c.expected);
    }
    g_Input.keyHeld[65] = 0;
    g_Input.keyPressed[65] = 1;
    EXPECT_EQ(Real("keyboard_check_pressed", {1}), 1);
    // Key 65 is still marked pressed here, yet no key was released, so key 0 answers 1.
    EXPECT_EQ(Real("keyboard_check_released", {0}), 1);
    g_Input.keyPressed[65] = 0;
}

// The draw replacement below captures nothing, so it collects its rows here.
std::vector<std::string> g_drawn;

TEST_F(InteractionTest, HighscoreRowsPutNamesLeftAndScoresEndingAtTheRightEdge) {
    const HighscoreTextSeam saved = g_HighscoreText;
    g_HighscoreText.draw = [](float x, float y, const char* text) {
        g_drawn.push_back(std::to_string(int(x)) + "," + std::to_string(int(y)) + " " + text);
    };
    // Eight pixels a character: "1200" is 32 wide and starts at 300 - 32 = 268, while "0" starts
    // at 292.
    g_HighscoreText.measureWidth = [](const char* text) { return float(std::string(text).size() * 8); };
    g_Highscores.loaded = true;
    Highscore_Clear();
    g_Highscores.places[0] = HighscoreEntry{"Ada", 1200};
    g_drawn.clear();
    // The height of 105 over ten places is 10.5, cut to 10, which puts the last row at 20 + 9 * 10
    // = 110.
    Real("draw_highscore", {10, 20, 300, 125});  // rows of 10 pixels
    // Restored before the checks, since a failing ASSERT_EQ leaves the test at once and would keep
    // the replacements installed.
    g_HighscoreText = saved;
    ASSERT_EQ(g_drawn.size(), 20u);
    EXPECT_EQ(g_drawn[0], "10,20 Ada");
    EXPECT_EQ(g_drawn[1], "268,20 1200");
    EXPECT_EQ(g_drawn[2], "10,30 <nobody>");
    EXPECT_EQ(g_drawn[3], "292,30 0");
    EXPECT_EQ(g_drawn[19], "292,110 0");
}

}  // namespace

// The legacy joystick events of a built game, from the test host's
// scripted joysticks.
#include <gtest/gtest.h>

#include <string>

#include "RuntimeTestSupport.h"
#include "input/Input.h"
#include "input/Joystick.h"
#include "platform/CommandLine.h"
#include "runtime/Frame.h"

namespace {

using namespace rttest;

// Runs a built game's legacy joystick events against scripted joysticks and compares the logged
// event numbers. LoadWithEvents builds and starts a game with the chosen events, a test then
// scripts presence and readings, and RunFrame fires the joystick hook once and returns what was
// logged. The joystick state, host script, install hook and command line are globals, so SetUp and
// TearDown put them back around each test.
class JoystickTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        Joystick_Reset();
        LegacyJoystick_Host() = HostJoysticks();
        g_installSubsystems = Input_Install;
    }
    void TearDown() override {
        Unload();
        g_installSubsystems = nullptr;
        g_CommandLine.noDirectInput = false;
        Joystick_Reset();
    }
    // A game whose object logs the number of each joystick event it has.
    void LoadWithEvents(std::initializer_list<int> subtypes) {
        // Each subtype gets its own code entry that logs its number: 16 becomes code j16, bound by
        // "event mouse 16 = j16".
        std::string text, object = "[object o]\n";
        for (int s : subtypes) {
            const std::string name = "j" + std::to_string(s);
            text += LogCode(name, std::to_string(s));
            object += "event mouse " + std::to_string(s) + " = " + name + "\n";
        }
        Load(game, text + object + "[room r]\ninstance o 0 0\n");
        ASSERT_TRUE(Start());
    }
    std::string RunFrame() {
        g_log.clear();
        g_InputHooks.legacyJoystickEvents();
        return LogText();
    }
    LoadedGame game;
};

TEST_F(JoystickTest, SticksAndButtonsRunTheirEventsInOrder) {
    LoadWithEvents({16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 31, 32, 33, 34, 36, 43});
    HostJoysticks& j = LegacyJoystick_Host();
    j.present[0] = j.present[1] = true;
    // An axis acts below 20000 or above 44000, so 19999 as x gives 16 and 44001 as y gives 19. One
    // set button bit raises the whole button range: mask 1 logs 21 to 28.
    struct Case {
        const char* what;
        JoystickReading one, two;
        const char* events;
    } cases[] = {
        {"left, down and a button", {10000, 50000, 1}, {32768, 32768, 0}, "16 19 21 22 23 24 25 26 27 28"},
        {"exactly on the edges", {20000, 44000, 0}, {44000, 20000, 0}, ""},
        {"one past the edges", {19999, 44001, 0}, {44001, 19999, 0}, "16 19 32 33"},
        {"joystick 2's buttons", {32768, 32768, 0}, {32768, 32768, 0x80}, "36 43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        j.reading[0] = c.one;
        j.reading[1] = c.two;
        EXPECT_EQ(RunFrame(), c.events);
    }
    // A joystick that stops answering makes no events; its presence stays
    // until the next detection.
    j.present[0] = false;
    j.reading[1] = {10000, 32768, 0};
    EXPECT_EQ(RunFrame(), "31");
}

TEST_F(JoystickTest, WithoutJoystickEventsNoJoystickIsAsked) {
    // 53 is the left-press mouse event, so the game has events but none for a joystick.
    LoadWithEvents({53});
    LegacyJoystick_Host().present[0] = true;
    EXPECT_EQ(RunFrame(), "");
    Joystick_Poll();  // a device change
    EXPECT_EQ(LegacyJoystick_Host().asked, 0);
}

TEST_F(JoystickTest, NoDirectInputRunsNoJoystickEvents) {
    LoadWithEvents({16});
    g_CommandLine.noDirectInput = true;
    LegacyJoystick_Host().present[0] = true;
    // An x of 0 lies far below the left edge and would raise 16 if it were read.
    LegacyJoystick_Host().reading[0] = {0, 32768, 0};
    EXPECT_EQ(RunFrame(), "");
    EXPECT_EQ(LegacyJoystick_Host().asked, 0);
}

}  // namespace

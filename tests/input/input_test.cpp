// Input: what a frame sees after the commit of the window's pending state,
// and the keyboard and mouse events a built game receives, driven by the
// same calls the window procedure makes.
#include <gtest/gtest.h>

#include <string>

#include "RuntimeTestSupport.h"
#include "input/Input.h"
#include "platform/WindowInput.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"

namespace {

using namespace rttest;

class InputStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowInput_Reset();
        Input_Init();
    }
};

TEST_F(InputStateTest, EdgesLastOneFrameAndAKeyTappedBetweenFramesShowsBoth) {
    struct Step {
        const char* what;
        void (*input)();
        uint8_t held, pressed, released;
    } steps[] = {
        {"down", [] { Window_KeyDown(65, false); }, 1, 1, 0},
        {"still down", [] {}, 1, 0, 0},
        {"up", [] { Window_KeyUp(65); }, 0, 0, 1},
        {"nothing", [] {}, 0, 0, 0},
        {"tapped between frames", [] { Window_KeyDown(65, false); Window_KeyUp(65); }, 0, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.input();
        Input_Update();
        EXPECT_EQ(g_Input.keyHeld[65], s.held);
        EXPECT_EQ(g_Input.keyPressed[65], s.pressed);
        EXPECT_EQ(g_Input.keyReleased[65], s.released);
    }
    EXPECT_EQ(g_Input.vars.lastKey, 65);
    EXPECT_FALSE(Input_IsKeyDown(-1));
    EXPECT_FALSE(Input_IsKeyDown(256));
    Window_KeyDown(300, false);  // codes past 255 are ignored
    Window_KeyDown(-5, false);
    Input_Update();
    EXPECT_EQ(g_Input.vars.lastKey, 65);
}

TEST_F(InputStateTest, ValuesWrittenBeforeTheFirstFrameSurviveIt) {
    g_Input.vars.lastKey = 42;
    g_Input.vars.text[0] = 'h';
    g_Input.vars.text[1] = 0;
    g_Input.vars.textLength = 1;
    Input_Update();
    EXPECT_EQ(g_Input.vars.lastKey, 42);
    EXPECT_EQ(g_Input.vars.textLength, 1);
    Window_Char('i');
    Input_Update();
    EXPECT_EQ(g_Input.vars.textLength, 2);
    EXPECT_EQ(g_Input.vars.text[1], uint32_t('i'));
    EXPECT_EQ(g_Input.vars.lastChar, int32_t('i'));
}

TEST_F(InputStateTest, MouseButtonsWheelPositionAndClear) {
    Input_OnMouseButtonDown(1, 10, 20);
    Window_MouseWheel(-120);
    Input_Update();
    EXPECT_EQ(g_Input.mousePressed[0][0], 1);
    EXPECT_EQ(g_Input.mouseDown[0][0], 1);
    EXPECT_EQ(g_Input.vars.mouseButton, 1);
    EXPECT_EQ(g_Input.vars.mouseLastButton, 1);
    EXPECT_EQ(g_Input.wheelDown[0], 1);
    EXPECT_EQ(g_Input.deviceX[0], 10);
    EXPECT_EQ(g_Input.deviceY[0], 20);
    // mouse_clear while held: no release edge when the button is let go.
    Input_ClearMouseButton(1);
    Input_OnMouseButtonUp(1, 12, 22);
    Input_Update();
    EXPECT_EQ(g_Input.mouseReleased[0][0], 0);
    EXPECT_EQ(g_Input.wheelDown[0], 0) << "the wheel edge lasted one frame";
    EXPECT_EQ(g_Input.mouseDeltaX, 2);
    EXPECT_EQ(g_Input.vars.mouseButton, 0);
}

// ---- a built game ----

const char* kGame = R"([code on_press]
push.s "press"
conv.s.v
call.i t_log(1)
popz.v
[code on_hold]
push.s "hold"
conv.s.v
call.i t_log(1)
popz.v
[code on_release]
push.s "release"
conv.s.v
call.i t_log(1)
popz.v
[code on_any]
push.s "any"
conv.s.v
call.i t_log(1)
popz.v
[code on_none]
push.s "none"
conv.s.v
call.i t_log(1)
popz.v
[code on_click]
push.s "click"
conv.s.v
call.i t_log(1)
popz.v
[code on_wheel]
push.s "wheel"
conv.s.v
call.i t_log(1)
popz.v
[object o]
event keypress 65 = on_press
event keyboard 65 = on_hold
event keyrelease 65 = on_release
event keypress 1 = on_any
event keyboard 0 = on_none
event mouse 53 = on_click
event mouse 60 = on_wheel
[room r]
instance o 0 0
)";

class InputGameTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        WindowInput_Reset();
        g_installSubsystems = Input_Install;
    }
    void TearDown() override {
        Unload();
        g_installSubsystems = nullptr;
    }
    std::string RunFrame() {
        g_log.clear();
        // As the frame does: input first, then the update.
        Input_Update();
        Frame_Update();
        return LogText();
    }
    LoadedGame game;
};

TEST_F(InputGameTest, KeyAndMouseEventsArriveInTheirFrames) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    Input_Init();
    EXPECT_EQ(RunFrame(), "none") << "no key: the no-key keyboard event";
    Window_KeyDown(65, false);
    EXPECT_EQ(RunFrame(), "hold press any");
    EXPECT_EQ(RunFrame(), "hold");
    Window_KeyUp(65);
    EXPECT_EQ(RunFrame(), "release none");
    Input_OnMouseButtonDown(1, 5, 5);
    Window_MouseWheel(120);
    EXPECT_EQ(RunFrame(), "none click wheel");
}

}  // namespace

// The left and right shift keys: the window's messages only say "shift",
// each side's state comes from the system (the input source on the test
// host) while shift is held.
#include <gtest/gtest.h>

#include "input/Input.h"
#include "platform/WindowInput.h"
#include "platform/host/HostKeys.h"

namespace {

constexpr int kShift = 16, kLeft = 160, kRight = 161;

class ShiftTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowInput_Reset();
        Input_Init();
        HostKeys_SetSystemKeyDown(kLeft, false);
        HostKeys_SetSystemKeyDown(kRight, false);
    }
    void TearDown() override {
        HostKeys_SetSystemKeyDown(kLeft, false);
        HostKeys_SetSystemKeyDown(kRight, false);
    }
    // A shift message for one side, as Windows sends it (key 16), with the
    // system's state of that side.
    static void Side(int side, bool down) {
        HostKeys_SetSystemKeyDown(side, down);
        if (down) Window_KeyDown(kShift, false);
        else Window_KeyUp(kShift);
    }
};

TEST_F(ShiftTest, EachSideFollowsTheSystemWhileShiftIsHeld) {
    // held, pressed, released of the left and right side after each frame.
    struct Step {
        const char* what;
        void (*input)();
        uint8_t left[3], right[3];
    } steps[] = {
        {"left down", [] { Side(kLeft, true); }, {1, 1, 0}, {0, 0, 0}},
        {"left held", [] {}, {1, 0, 0}, {0, 0, 0}},
        {"right down too", [] { Side(kRight, true); }, {1, 0, 0}, {1, 1, 0}},
        // Windows sends a shift key-up for the left side only; the right
        // side stays held after the autorepeat's shift key-down.
        {"left up, right repeats",
         [] {
             Side(kLeft, false);
             Window_KeyDown(kShift, true);
         },
         {0, 0, 1},
         {1, 0, 0}},
        {"right up", [] { Side(kRight, false); }, {0, 0, 0}, {0, 0, 1}},
        {"nothing", [] {}, {0, 0, 0}, {0, 0, 0}},
        // The system says down but no shift message came: not held, and no
        // release edge for a side that was never held.
        {"system only", [] { HostKeys_SetSystemKeyDown(kLeft, true); }, {0, 0, 0}, {0, 0, 0}},
        {"still system only", [] {}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.input();
        Input_Update();
        EXPECT_EQ(g_Input.keyHeld[kLeft], s.left[0]);
        EXPECT_EQ(g_Input.keyPressed[kLeft], s.left[1]);
        EXPECT_EQ(g_Input.keyReleased[kLeft], s.left[2]);
        EXPECT_EQ(g_Input.keyHeld[kRight], s.right[0]);
        EXPECT_EQ(g_Input.keyPressed[kRight], s.right[1]);
        EXPECT_EQ(g_Input.keyReleased[kRight], s.right[2]);
    }
}

TEST_F(ShiftTest, ClearedKeyboardForgetsTheSides) {
    Side(kLeft, true);
    Input_Update();
    ASSERT_EQ(g_Input.keyHeld[kLeft], 1);
    // Focus lost: the keyboard is cleared while the key is still down in
    // the system; with no shift message the side is not held.
    Input_ClearKeyboard();
    Input_Update();
    EXPECT_EQ(g_Input.keyHeld[kLeft], 0);
    EXPECT_EQ(g_Input.keyReleased[kLeft], 0);
    // The autorepeat's shift message brings it back as a new press.
    Window_KeyDown(kShift, true);
    Input_Update();
    EXPECT_EQ(g_Input.keyHeld[kLeft], 1);
    EXPECT_EQ(g_Input.keyPressed[kLeft], 1);
}

}  // namespace

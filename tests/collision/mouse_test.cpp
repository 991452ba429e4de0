// Mouse events at the cursor on built games: pressed, held, released and
// "No Button" only for instances under the cursor (per pixel), in order with
// the global events, and Mouse Enter / Mouse Leave as the cursor crosses.
#include <gtest/gtest.h>

#include <cstring>

#include "CollisionGame.h"
#include "input/Input.h"
#include "runtime/CameraHooks.h"

using namespace coltest;

namespace {

class MouseTest : public CollisionGameTest {
protected:
    void SetUp() override {
        CollisionGameTest::SetUp();
        std::memset(g_Input.mouseDown, 0, sizeof g_Input.mouseDown);
        std::memset(g_Input.mousePressed, 0, sizeof g_Input.mousePressed);
        std::memset(g_Input.mouseReleased, 0, sizeof g_Input.mouseReleased);
    }
    // One mouse pass with the cursor at (x, y) and the left button in a state.
    static std::string Pass(int32_t x, int32_t y, uint8_t down, uint8_t pressed, uint8_t released) {
        g_Input.deviceX[0] = x, g_Input.deviceY[0] = y;
        g_Input.mouseDown[0][0] = down, g_Input.mousePressed[0][0] = pressed, g_Input.mouseReleased[0][0] = released;
        rttest::g_log.clear();
        Input_DispatchMouseEvents();
        return rttest::LogText();
    }
};

// A round button (precise mask) 16x16 at (40, 40); its corner pixels are clear.
const std::string kButton = rttest::LogCode("lp", "LeftPressed") + rttest::LogCode("glp", "GlobLeftPressed") +
                            rttest::LogCode("lb", "LeftButton") + rttest::LogCode("lr", "LeftReleased") +
                            rttest::LogCode("nb", "NoButton") + rttest::LogCode("enter", "Enter") +
                            rttest::LogCode("leave", "Leave") + R"(
[object o_button]
sprite = 0
event mouse 4 = lp
event mouse 53 = glp
event mouse 0 = lb
event mouse 7 = lr
event mouse 3 = nb
event mouse 10 = enter
event mouse 11 = leave

[room r0]
instance o_button 40 40 id=100001
)";

TEST_F(MouseTest, ClickOnTheButtonInOrderAndNothingBesideIt) {
    rttest::Load(game, kButton);
    std::vector<std::string> disc(16, std::string(16, '#'));
    disc[0] = "...##########...";  // the top-left corner is clear
    table.Add(MakeSprite({.width = 16, .height = 16, .frames = {disc}}));
    ASSERT_TRUE(rttest::Start());
    struct Step {
        int32_t x, y;
        uint8_t down, pressed, released;
        const char* events;
    } steps[] = {
        {10, 10, 0, 0, 0, ""},
        {41, 40, 1, 1, 0, "GlobLeftPressed"},  // on a clear pixel of the box: beside it
        {48, 48, 0, 0, 1, "NoButton LeftReleased Enter"},
        {48, 48, 1, 1, 0, "LeftPressed GlobLeftPressed LeftButton"},
        {48, 48, 1, 0, 0, "LeftButton"},
        {48, 48, 0, 0, 1, "NoButton LeftReleased"},
        {100, 100, 0, 0, 0, "Leave"},
        {100, 100, 0, 0, 0, ""},
    };
    for (const Step& s : steps) EXPECT_EQ(Pass(s.x, s.y, s.down, s.pressed, s.released), s.events) << s.x << "," << s.y;
}

// An instance on a UI layer of views (collision space 1) meets the cursor
// in view space: here the views scroll the room 100 pixels right, and view
// space is the window itself.
TEST_F(MouseTest, AButtonOnAViewLayerMeetsTheCursorInViewSpace) {
    rttest::Load(game, kButton);
    table.Add(MakeSprite({.width = 16, .height = 16}));
    ASSERT_TRUE(rttest::Start());
    CInstance* button = Instance_Find(100001);
    ASSERT_NE(button, nullptr);
    button->flags |= INSTFLAG_UI_LAYER;
    const CameraHooks saved = g_CameraHooks;
    g_CameraHooks.windowToRoom = [](float x, float y, int32_t* rx, int32_t* ry) {
        *rx = int32_t(x) + 100, *ry = int32_t(y);
    };
    g_CameraHooks.windowToViewSpace = [](float x, float y, float* vx, float* vy) { *vx = x, *vy = y; };
    EXPECT_EQ(Pass(48, 48, 1, 1, 0), "LeftPressed GlobLeftPressed LeftButton Enter");
    EXPECT_EQ(Pass(48, 48, 0, 0, 1), "NoButton LeftReleased");
    button->flags &= ~INSTFLAG_UI_LAYER;  // in the room it is 100 pixels left of the cursor
    EXPECT_EQ(Pass(48, 48, 1, 1, 0), "GlobLeftPressed Leave");
    g_CameraHooks = saved;
}

}  // namespace

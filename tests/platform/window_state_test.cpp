// The window's portable halves: key, character and mouse state from window
// messages, fitting the window to the screen, the cursor table and the
// shared block's layout.
#include <gtest/gtest.h>

#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"

namespace {

class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override { WindowInput_Reset(); }
    void TearDown() override { WindowInput_Reset(); }
};

// A captured drag left of or above the window arrives as negative halves of
// lParam; read unsigned they would be near 65,535.
TEST_F(WindowInputTest, MouseMessagesCarrySignedCoordinates) {
    auto pack = [](int x, int y) {
        return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                     static_cast<uint16_t>(x));
    };
    const struct {
        int x, y;
    } points[] = {{10, 20}, {-5, 7}, {3, -40}, {-32768, 32767}};
    for (const auto& p : points) {
        Window_MouseMove(pack(p.x, p.y));
        EXPECT_EQ(g_WindowInput.mouseX, p.x);
        EXPECT_EQ(g_WindowInput.mouseY, p.y);
        Input_OnMouseButtonDown(1, Window_LParamX(pack(p.x, p.y)), Window_LParamY(pack(p.x, p.y)));
        EXPECT_EQ(g_WindowInput.mouseX, p.x);
        EXPECT_EQ(g_WindowInput.mouseY, p.y);
    }
}

// The current key falls back to an earlier key only while that one is still down.
TEST_F(WindowInputTest, KeyDownAndUpKeepCurrentPressedAndReleased) {
    Window_KeyDown('A', false);
    Window_KeyDown('B', false);
    EXPECT_EQ(g_WindowInput.currentKey, 'B');
    EXPECT_EQ(g_WindowInput.pressed['A'], 1);
    Window_KeyUp('B');
    EXPECT_EQ(g_WindowInput.currentKey, 'A');
    EXPECT_EQ(g_WindowInput.released['B'], 1);
    Window_KeyUp('A');
    EXPECT_EQ(g_WindowInput.currentKey, 0);

    // A repeat or a key given without its pressed event sets only the down state.
    std::fill(std::begin(g_WindowInput.pressed), std::end(g_WindowInput.pressed), 0);
    Window_KeyDown('C', true);
    EXPECT_EQ(g_WindowInput.down['C'], 1);
    EXPECT_EQ(g_WindowInput.pressed['C'], 0);
    Window_KeyDown(300, false);  // outside the key arrays: ignored
    EXPECT_EQ(g_WindowInput.currentKey, 'C');
}

TEST_F(WindowInputTest, KeyboardStringStaysTerminatedWhenFullAndBackspaceWorksFromItsLength) {
    Window_Char(8);  // backspace on an empty string
    EXPECT_EQ(g_WindowInput.keyboardLength, 0);
    Window_Char('h');
    Window_Char(9);  // a control character is dropped
    Window_Char('i');
    EXPECT_EQ(g_WindowInput.keyboardLength, 2);
    EXPECT_EQ(g_WindowInput.keyboardString[1], static_cast<uint32_t>('i'));
    for (int i = 0; i < 2000; ++i) Window_Char('x');
    EXPECT_LE(g_WindowInput.keyboardLength, kKeyboardStringCapacity - 1);
    EXPECT_EQ(g_WindowInput.keyboardString[g_WindowInput.keyboardLength], 0u);
    const int32_t before = g_WindowInput.keyboardLength;
    Window_Char(8);
    EXPECT_EQ(g_WindowInput.keyboardLength, before - 1);
    EXPECT_EQ(g_WindowInput.keyboardString[before - 1], 0u);
    EXPECT_EQ(g_WindowInput.lastChar, 8u);
}

// Eleven contacts are all tracked; only the first ten records feed the
// device arrays. Unknown ids fall through; losing focus frees every record.
TEST_F(WindowInputTest, PointerTableTracksContactsAndTheFirstTenDevices) {
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(Pointer_Down(100 + i, i * 10, i * 20));
    int inUse = 0;
    for (const PointerRecord& r : g_WindowInput.pointers) inUse += r.flags < 0;
    EXPECT_EQ(inUse, 11);
    EXPECT_EQ(g_WindowInput.touchDown[9], 1);
    EXPECT_EQ(g_WindowInput.touchX[9], 90);
    EXPECT_TRUE(Pointer_Update(110, 5, 6));  // the eleventh: record 10, no device
    EXPECT_EQ(g_WindowInput.pointers[10].flags, kPointerMoved);
    EXPECT_FALSE(Pointer_Update(999, 1, 1));
    EXPECT_FALSE(Pointer_Up(999, 1, 1));
    EXPECT_TRUE(Pointer_Up(103, 7, 8));
    EXPECT_EQ(g_WindowInput.touchDown[3], 0);
    EXPECT_EQ(g_WindowInput.pointers[3].id, -1);
    EXPECT_TRUE(Pointer_Down(200, 1, 2));  // takes the freed record
    EXPECT_EQ(g_WindowInput.pointers[3].id, 200);
    Pointer_TakeSnapshot();
    Pointer_ReleaseAll();
    for (const PointerRecord& r : g_WindowInput.pointers) EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(g_WindowInput.previousPointers[3].id, 200);
}

TEST(WindowLayout, FitToScreen) {
    const struct {
        int w, h, screenW, screenH, allowance;
        bool keep;
        int wantW, wantH;
    } cases[] = {
        {800, 600, 1920, 1080, 30, true, 800, 600},       // fits
        {3000, 2000, 1920, 1080, 0, false, 1920, 1080},   // both sides cut
        {3000, 2000, 1920, 10000, 0, true, 1920, 1280},   // the aspect kept when shrinking
        {3000, 2000, 1920, 1080, 30, true, 1575, 1050},   // then the height limit applies
        {640, 2000, 1920, 1080, 30, false, 640, 1050},
        {0, 0, 1920, 1080, 30, true, 0, 0},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        Window_FitToScreen(&w, &h, c.screenW, c.screenH, c.allowance, c.keep);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST(WindowLayout, CursorValuesPickTheirTableEntry) {
    const struct {
        int value, index;
    } cases[] = {{0, 0},   {-2, 0},   {-1, 1},   {-5, 1},   {-3, 2},   {-4, 3},   {-6, 4},   {-7, 5},  {-8, 6},
                 {-9, 7},  {-10, 8},  {-11, 9},  {-12, 10}, {-21, 10}, {-13, 11}, {-18, 11}, {-19, 12}, {-22, 14},
                 {-20, -1}, {5, -1}};
    for (const auto& c : cases) EXPECT_EQ(Cursor_TableIndex(c.value, false), c.index) << c.value;
    EXPECT_EQ(Cursor_TableIndex(0, true), 1);  // a locked mouse hides the cursor
}

TEST(WindowLayout, SharedBlockDefaults) {
    const SharedVorrelBlock b = SharedBlock_Default();
    EXPECT_EQ(b.clientWidth, 640);
    EXPECT_EQ(b.clientHeight, 480);
    EXPECT_EQ(b.windowedWidth, -1);
    EXPECT_EQ(b.minWidth, -1);
    EXPECT_EQ(b.maxHeight, -1);
    EXPECT_EQ(b.focus, 1);
    EXPECT_EQ(b.fullscreen, 0);
}

}  // namespace

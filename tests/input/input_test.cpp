// Input: what a frame sees after the commit of the window's pending state,
// and the keyboard and mouse events a built game receives, driven by the
// same calls the window procedure makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "input/Input.h"
#include "input/InputFile.h"
#include "platform/CommandLine.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"
#include "runtime/CameraHooks.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/InputHooks.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"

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

// Each button, and the wheel, by frame: held, pressed, released of device 0.
TEST_F(InputStateTest, ButtonsAndWheelByFrame) {
    for (int32_t b = 1; b <= INPUT_BUTTON_COUNT; ++b) {
        SCOPED_TRACE(b);
        struct Step {
            const char* what;
            int action;  // 1 down, 2 up, 3 down and up, 0 nothing
            uint8_t held, pressed, released;
        } steps[] = {
            {"down", 1, 1, 1, 0},
            {"held", 0, 1, 0, 0},
            {"up", 2, 0, 0, 1},
            {"idle", 0, 0, 0, 0},
            {"clicked between frames: held and pressed", 3, 1, 1, 0},
            {"released the frame after", 0, 0, 0, 1},
            {"idle again", 0, 0, 0, 0},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            if (s.action & 1) Input_OnMouseButtonDown(b, 30, 40);
            if (s.action & 2) Input_OnMouseButtonUp(b, 30, 40);
            Input_Update();
            EXPECT_EQ(g_Input.mouseDown[0][b - 1], s.held);
            EXPECT_EQ(g_Input.mousePressed[0][b - 1], s.pressed);
            EXPECT_EQ(g_Input.mouseReleased[0][b - 1], s.released);
        }
    }
    Window_MouseWheel(240);
    Window_MouseWheel(-120);
    Input_Update();
    EXPECT_EQ(g_Input.wheelUp[0], 1);
    EXPECT_EQ(g_Input.wheelDown[0], 1);
    EXPECT_FLOAT_EQ(g_Input.wheelNotches, -1.0f) << "the last message's notches";
    Input_Update();
    EXPECT_EQ(g_Input.wheelUp[0] + g_Input.wheelDown[0], 0);
    EXPECT_FLOAT_EQ(g_Input.wheelNotches, 0.0f);
}

// Quick clicks and taps between two frames: every one raises its press
// (with mouse_button naming it for that frame) and its release the frame
// after; mouse_clear in the press frame leaves no release; a touch contact
// tapped between frames does the same on its device.
TEST_F(InputStateTest, QuickClicksAndTapsBetweenFramesAreNotLost) {
    int presses = 0, releases = 0;
    for (int click = 0; click < 5; ++click) {
        Input_OnMouseButtonDown(1, 30, 40);
        Input_OnMouseButtonUp(1, 30, 40);
        Input_Update();
        presses += g_Input.mousePressed[0][0];
        EXPECT_EQ(g_Input.mouseDown[0][0], 1) << click;
        EXPECT_EQ(g_Input.mouseReleased[0][0], 0) << click;
        EXPECT_EQ(g_Input.vars.mouseButton, 1) << click;
        Input_Update();
        releases += g_Input.mouseReleased[0][0];
        EXPECT_EQ(g_Input.mouseDown[0][0], 0) << click;
        EXPECT_EQ(g_Input.vars.mouseButton, 0) << click;
    }
    EXPECT_EQ(presses, 5);
    EXPECT_EQ(releases, 5);

    for (int32_t b : {1, 2}) {
        SCOPED_TRACE(b);
        Input_OnMouseButtonDown(b, 1, 1);
        Input_OnMouseButtonUp(b, 1, 1);
        Input_Update();
        EXPECT_EQ(g_Input.mousePressed[0][b - 1], 1);
        Input_ClearMouseButton(b);
        Input_Update();
        EXPECT_EQ(g_Input.mouseReleased[0][b - 1], 0) << "mouse_clear took the release";
        EXPECT_EQ(g_Input.mouseDown[0][b - 1], 0);
    }

    ASSERT_TRUE(Pointer_Down(9, 70, 80));  // a touch tapped between frames
    ASSERT_TRUE(Pointer_Up(9, 71, 81));
    Input_Update();
    EXPECT_EQ(g_Input.mousePressed[0][0], 1);
    EXPECT_EQ(g_Input.mouseDown[0][0], 1);
    Input_Update();
    EXPECT_EQ(g_Input.mouseReleased[0][0], 1);
    EXPECT_EQ(g_Input.mouseDown[0][0], 0);
    Input_Update();
    EXPECT_EQ(g_Input.mouseReleased[0][0] | g_Input.mousePressed[0][0] | g_Input.mouseDown[0][0], 0);
}

// The left button is pointer 0 in the device records: a touch that holds
// record 0 pushes the mouse to device 1, and with record 0 held and the
// mouse not pressed the mouse reaches no device.
TEST_F(InputStateTest, TouchInRecordZeroMovesTheMouseToAnotherDevice) {
    ASSERT_TRUE(Pointer_Down(7, 100, 110));  // a touch takes record 0
    Input_Update();
    EXPECT_EQ(g_Input.mouseDown[0][0], 1);
    EXPECT_EQ(g_Input.mousePressed[0][0], 1);
    EXPECT_EQ(g_Input.deviceX[0], 100);
    EXPECT_EQ(g_Input.deviceY[0], 110);

    // The mouse moves and presses its right button: no device gets either.
    Window_MouseMove((20 << 16) | 10);
    Input_OnMouseButtonDown(2, 10, 20);
    Input_Update();
    for (int d = 0; d < INPUT_DEVICE_COUNT; ++d) EXPECT_EQ(g_Input.mousePressed[d][1], 0) << d;
    EXPECT_EQ(g_Input.deviceX[0], 100) << "device 0 stays the touch";
    Input_OnMouseButtonUp(2, 10, 20);

    // The left button takes record 1: device 1 is the mouse.
    Input_OnMouseButtonDown(1, 50, 60);
    Input_Update();
    EXPECT_EQ(g_WindowInput.pointers[1].id, kSystemMousePointer);
    EXPECT_EQ(g_WindowInput.pointers[1].flags, kPointerMoved);
    EXPECT_EQ(g_Input.mousePressed[1][0], 1);
    EXPECT_EQ(g_Input.mouseDown[1][0], 1);
    EXPECT_EQ(g_Input.deviceX[1], 50);
    EXPECT_EQ(g_Input.deviceY[1], 60);
    EXPECT_EQ(g_Input.deviceX[0], 100);
    EXPECT_EQ(g_Input.mousePressed[0][0], 0);

    ASSERT_TRUE(Pointer_Up(7, 100, 110));
    Input_OnMouseButtonUp(1, 55, 65);
    Input_Update();
    EXPECT_EQ(g_Input.mouseReleased[0][0], 1) << "the touch";
    EXPECT_EQ(g_Input.mouseReleased[1][0], 1) << "the mouse";
    EXPECT_EQ(g_WindowInput.pointers[1].flags, 0);
    // With both records free the mouse is device 0 again; device 1 keeps
    // its last position.
    EXPECT_EQ(g_Input.deviceX[0], 55);
    EXPECT_EQ(g_Input.deviceX[1], 50);
}

// Focus lost while the left button is held (records freed, the mouse
// state cleared): the button is let go in the next frame, and the next
// press is device 0 again.
TEST_F(InputStateTest, FocusLostWhileHeldLetsTheButtonGo) {
    Input_OnMouseButtonDown(1, 5, 6);
    Input_Update();
    ASSERT_EQ(g_Input.mouseDown[0][0], 1);
    Pointer_ReleaseAll();
    WindowInput_ClearMouse();
    Input_Update();
    EXPECT_EQ(g_Input.mouseDown[0][0], 0);
    EXPECT_EQ(g_Input.mouseReleased[0][0], 1);
    Input_Update();
    EXPECT_EQ(g_Input.mouseDown[0][0], 0) << "no stuck button";
    Input_OnMouseButtonDown(1, 7, 8);
    Input_Update();
    EXPECT_EQ(g_Input.mousePressed[0][0], 1);
    EXPECT_EQ(g_Input.deviceX[0], 7);
    EXPECT_EQ(g_Input.mousePressed[1][0], 0);
}

// A script's key map entry outside 0..255 makes the key do nothing.
TEST_F(InputStateTest, KeyMappedOutsideTheTableIsIgnored) {
    for (int32_t mapped : {-1, -256, 256, 1 << 30}) {
        SCOPED_TRACE(mapped);
        g_WindowInput.keyMap[65] = mapped;
        Window_KeyDown(65, false);
        Window_KeyUp(65);
        Input_Update();
        for (int k = 0; k < 256; ++k) ASSERT_EQ(g_Input.keyPressed[k] | g_Input.keyReleased[k], 0) << k;
        EXPECT_EQ(g_Input.vars.lastKey, 0);
    }
    g_WindowInput.keyMap[65] = 66;
    Window_KeyDown(65, false);
    Input_Update();
    EXPECT_EQ(g_Input.keyPressed[66], 1);
    EXPECT_EQ(g_Input.vars.key, 66);
    g_WindowInput.keyMap[65] = 65;
}

// mouse_button is the button pressed last while held; any release leaves
// none held, even with another button still down.
TEST_F(InputStateTest, AnyButtonReleaseLeavesNoButtonHeld) {
    Input_OnMouseButtonDown(1, 0, 0);
    Input_Update();
    EXPECT_EQ(g_Input.vars.mouseButton, 1);
    Input_OnMouseButtonDown(2, 0, 0);
    Input_Update();
    EXPECT_EQ(g_Input.vars.mouseButton, 2);
    Input_OnMouseButtonUp(2, 0, 0);
    Input_Update();
    EXPECT_EQ(g_Input.vars.mouseButton, 0);
    EXPECT_EQ(g_Input.vars.mouseLastButton, 2);
    EXPECT_EQ(g_Input.mouseDown[0][0], 1) << "the left button is still held";
}

// The typed text holds 1024 code points and its terminator; typing at 1023
// or more restarts it from its last code point instead of dropping keys.
TEST_F(InputStateTest, KeyboardStringRestartsFromItsLastCodePointWhenLong) {
    Input_Update();  // the first commit takes the committed text
    for (int i = 0; i < 1022; ++i) Window_Char('a');
    Window_Char('b');
    Input_Update();
    ASSERT_EQ(g_Input.vars.textLength, 1023);
    EXPECT_EQ(g_Input.vars.text[1022], uint32_t('b'));
    Window_Char('c');
    Input_Update();
    ASSERT_EQ(g_Input.vars.textLength, 2);
    EXPECT_EQ(g_Input.vars.text[0], uint32_t('b'));
    EXPECT_EQ(g_Input.vars.text[1], uint32_t('c'));
    EXPECT_EQ(g_Input.vars.text[2], 0u);
    // A script's text of the full 1024 survives the commit whole.
    for (int i = 0; i < 1024; ++i) g_Input.vars.text[i] = 'z';
    g_Input.vars.text[1024] = 0;
    g_Input.vars.textLength = 1024;
    Input_Install();
    g_InputHooks.variablesWritten();
    Input_Update();
    EXPECT_EQ(g_Input.vars.textLength, 1024);
    EXPECT_EQ(g_Input.vars.text[1023], uint32_t('z'));
    EXPECT_EQ(g_Input.vars.text[1024], 0u);
}

// Key queries: 0 is "no key", 1 "any key", codes outside 0..255 are 0.
TEST_F(InputStateTest, KeyQueriesOfNoKeyAnyKeyAndOutOfRangeCodes) {
    struct Case {
        int32_t key;
        bool idle, held;  // with no key down; with key 65 down
    } cases[] = {{0, true, false},   {1, false, true},    {65, false, true},        {66, false, false},
                 {-3, false, false}, {256, false, false}, {INT32_MIN, false, false}};
    for (const Case& c : cases) EXPECT_EQ(Input_CheckKey(g_Input.keyHeld, c.key), c.idle) << c.key;
    Window_KeyDown(65, false);
    Input_Update();
    for (const Case& c : cases) EXPECT_EQ(Input_CheckKey(g_Input.keyHeld, c.key), c.held) << c.key;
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
    // Tapped between two frames: its keyboard, press and release events run
    // in one frame, in that order.
    Window_KeyDown(65, false);
    Window_KeyUp(65);
    EXPECT_EQ(RunFrame(), "hold press release any");
    // Backspace is a key; codes below 8 never are.
    Window_KeyDown(7, false);
    EXPECT_EQ(RunFrame(), "none");
    Window_KeyUp(7);
    RunFrame();
}

// ---- input files ----

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("vorrel_input_") + name)).string();
}

// Requests file recording or playback of a file as the command line does,
// and drops the request at the end.
struct InputFileRequest {
    InputFileRequest(bool playback, const std::string& path) {
        g_CommandLine.record = !playback;
        g_CommandLine.playback = playback;
        g_CommandLine.inputFile = path;
        Input_Init();
    }
    ~InputFileRequest() {
        InputFile_Close();
        g_CommandLine.record = g_CommandLine.playback = false;
        g_CommandLine.inputFile.clear();
    }
};

// Frames recorded from live input play back into the same committed state;
// in playback live input is never committed, a cut-off last record is not
// played, and an exhausted file leaves only cleared edges.
TEST_F(InputGameTest, RecordedFramesDriveTheGameOnPlayback) {
    Load(game, kGame);
    ASSERT_TRUE(Start());
    const std::string path = TempPath("frames.bin");
    {
        InputFileRequest record(false, path);
        Input_Update();
        Window_KeyDown(65, false);
        Window_Char('q');
        EXPECT_EQ(RunFrame(), "hold press any");
        EXPECT_EQ(RunFrame(), "hold");
        Window_KeyUp(65);
        Input_OnMouseButtonDown(1, 5, 5);
        EXPECT_EQ(RunFrame(), "release none click");
    }
    EXPECT_EQ(std::filesystem::file_size(path), 4u * kInputFileFrameSize);
    {
        std::FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fwrite(std::vector<uint8_t>(100, 1).data(), 1, 100, f);  // a cut-off record
        std::fclose(f);
    }
    WindowInput_Reset();
    {
        InputFileRequest playback(true, path);
        Window_KeyDown(66, false);  // live input: never seen
        EXPECT_EQ(RunFrame(), "none") << "the first frame, before any key";
        EXPECT_EQ(RunFrame(), "hold press any");
        EXPECT_EQ(g_Input.vars.textLength, 1);
        EXPECT_EQ(g_Input.vars.text[0], uint32_t('q'));
        EXPECT_EQ(RunFrame(), "hold");
        EXPECT_EQ(RunFrame(), "release none click");
        EXPECT_EQ(RunFrame(), "none") << "the cut-off record is not played";
        EXPECT_EQ(g_Input.keyHeld[66], 0);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

TEST_F(InputStateTest, PlayedTextsEndAtTheirTerminatorOrAt1024AndAMissingFileKeepsLiveInputOut) {
    const std::string path = TempPath("text.bin");
    uint8_t frame[kInputFileFrameSize];
    for (uint32_t& c : g_Input.vars.text) c = 'w';  // no terminator in the record
    InputFile_EncodeFrame(frame);
    g_Input.vars.text[3] = 0;
    uint8_t shortText[kInputFileFrameSize];
    InputFile_EncodeFrame(shortText);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(frame, 1, sizeof frame, f);
        std::fwrite(shortText, 1, sizeof shortText, f);
        std::fclose(f);
    }
    {
        InputFileRequest playback(true, path);
        Input_Update();
        EXPECT_EQ(g_Input.vars.textLength, 1024);
        EXPECT_EQ(g_Input.vars.text[1024], 0u);
        Input_Update();
        EXPECT_EQ(g_Input.vars.textLength, 3);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    InputFileRequest missing(true, TempPath("no/such/file.bin"));
    Window_KeyDown(65, false);
    Input_Update();
    EXPECT_EQ(g_Input.keyHeld[65], 0) << "a playback run ignores live input even without its file";
}

// A room change starts the new room with no typed text, key or button
// from the old one.
TEST_F(InputGameTest, RoomChangeStartsWithClearedInput) {
    Load(game, R"([code log_input]
push.v builtin.$keyboard_string$
call.i t_log(1)
popz.v
push.v builtin.$keyboard_lastkey$
call.i t_log_num(1)
popz.v
push.v builtin.$mouse_button$
call.i t_log_num(1)
popz.v
[object o]
event create = log_input
[room r0]
[room r1]
instance o 0 0
)");
    g_installSubsystems = Input_Install;
    ASSERT_TRUE(Start());
    Input_Init();
    Input_Update();
    for (const char c : std::string("hello")) Window_Char(static_cast<uint32_t>(c));
    Window_KeyDown(65, false);
    Input_OnMouseButtonDown(1, 3, 3);
    Input_Update();
    ASSERT_EQ(g_Input.vars.textLength, 5);
    g_log.clear();
    Room_Goto(1);
    Game_ProcessRoomChange();
    EXPECT_EQ(LogText(), "0 0") << "an empty text, no last key, no button";
    EXPECT_EQ(g_Input.keyHeld[65], 0);
    Input_Update();
    EXPECT_EQ(g_Input.vars.textLength, 0) << "the pending text was cleared too";
    EXPECT_EQ(g_Input.mouseDown[0][0], 0);
}

// The mouse pass runs pressed, held and released by button, then the
// wheel; the side buttons raise no events.
TEST_F(InputGameTest, MouseEventsRunInTheirOrder) {
    std::string text = "[code name]\ncall.i t_log_event(0)\npopz.v\n[object o]\n";
    for (int subtype : {50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61})
        text += "event mouse " + std::to_string(subtype) + " = name\n";
    Load(game, text + "[room r]\ninstance o 0 0\n");
    ASSERT_TRUE(Start());
    Input_Init();
    struct Step {
        const char* what;
        void (*input)();
        const char* events;
    } steps[] = {
        {"right down", [] { Input_OnMouseButtonDown(2, 1, 1); }, "Glob Right Pressed Glob Right Button"},
        {"left down, right held", [] { Input_OnMouseButtonDown(1, 1, 1); },
         "Glob Left Pressed Glob Left Button Glob Right Button"},
        {"both up and the wheel turned down",
         [] {
             Input_OnMouseButtonUp(1, 1, 1);
             Input_OnMouseButtonUp(2, 1, 1);
             Window_MouseWheel(-120);
         },
         "Glob Left Released Glob Right Released Mouse Wheel Down"},
        {"side buttons",
         [] {
             Input_OnMouseButtonDown(4, 1, 1);
             Input_OnMouseButtonDown(5, 1, 1);
         },
         ""},
        {"middle clicked between frames",
         [] {
             Input_OnMouseButtonDown(3, 1, 1);
             Input_OnMouseButtonUp(3, 1, 1);
         },
         "Glob Middle Pressed Glob Middle Button"},
        {"and its release the frame after", [] {}, "Glob Middle Released"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.input();
        // The names as the engine shows them, without "Mouse Event for ".
        std::string names = RunFrame();
        for (size_t at; (at = names.find("Mouse Event for ")) != std::string::npos;) names.erase(at, 16);
        EXPECT_EQ(names, s.events);
    }
}

// mouse_x and mouse_y in a left-press event: an instance in room space sees
// the window position through the room mapping, one in GUI space through
// the GUI matrix. The mouse pass keeps both cursors.
TEST_F(InputGameTest, CursorInRoomAndGuiSpace) {
    const char* game = R"([code log_cursor]
push.v builtin.$mouse_x$
call.i t_log_num(1)
popz.v
push.v builtin.$mouse_y$
call.i t_log_num(1)
popz.v
[object o_room]
event mouse 53 = log_cursor
[object o_gui]
event mouse 53 = log_cursor
[room r]
instance o_room 0 0
instance o_gui 0 0
)";
    g_installSubsystems = [] {
        Input_Install();
        // Room = window * 2 + (5, 7); GUI = window / 4 + (1, 3).
        g_CameraHooks.windowToRoom = [](float x, float y, int32_t* rx, int32_t* ry) {
            *rx = static_cast<int32_t>(x * 2 + 5);
            *ry = static_cast<int32_t>(y * 2 + 7);
        };
        g_GraphicsHooks.guiMatrix = [](float* m) {
            for (int i = 0; i < 16; ++i) m[i] = 0;
            m[0] = m[5] = 0.25f;
            m[10] = m[15] = 1;
            m[12] = 1;
            m[13] = 3;
        };
    };
    Load(this->game, game);
    ASSERT_TRUE(Start());
    Input_Init();
    for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next)
        if (i->object_index == 1) i->flags |= INSTFLAG_SPACE2;
    Window_MouseMove((40 << 16) | 20);
    Input_OnMouseButtonDown(1, 20, 40);
    EXPECT_EQ(RunFrame(), "45 87 6 13");
    EXPECT_FLOAT_EQ(g_Input.cursorRoomX, 45);
    EXPECT_FLOAT_EQ(g_Input.cursorRoomY, 87);
    EXPECT_FLOAT_EQ(g_Input.cursorWindowX, 20);
    EXPECT_FLOAT_EQ(g_Input.cursorWindowY, 40);
}

// A locked mouse reports its movement from the client centre (none
// without a window), none for the frames after the lock changed.
TEST_F(InputStateTest, LockedMouseReportsMovementFromTheCentre) {
    g_WindowState.mouseLocked = true;
    g_Input.mouseLockSkipFrames = 2;
    Window_MouseMove((9 << 16) | 30);
    for (int frame = 0; frame < 2; ++frame) {
        Input_Update();
        EXPECT_EQ(g_Input.mouseDeltaX, 0) << frame;
        EXPECT_EQ(g_Input.mouseDeltaY, 0) << frame;
    }
    Input_Update();
    EXPECT_EQ(g_Input.mouseDeltaX, 30);
    EXPECT_EQ(g_Input.mouseDeltaY, 9);
    g_WindowState.mouseLocked = false;
    Window_MouseMove((10 << 16) | 35);
    Input_Update();
    EXPECT_EQ(g_Input.mouseDeltaX, 5) << "unlocked: from the previous frame";
    EXPECT_EQ(g_Input.mouseDeltaY, 1);
}

}  // namespace

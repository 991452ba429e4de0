// The keyboard and mouse state that the frame and the scripts see. Input
// arrives from the window's messages at any time between two frames into the
// pending state (platform/WindowInput.h); Input_Update, first thing in a
// frame, commits it, so the whole frame sees one state. Pressed and released
// flags last exactly one frame. A key tapped between two frames shows its
// press and release in one frame; a mouse button or contact pressed and let
// go between two frames is held and pressed in one frame and released in
// the next, so no quick click or tap goes unseen.
#pragma once

#include <cstdint>

#include "runtime/InputHooks.h"

constexpr int32_t INPUT_DEVICE_COUNT = 10;
constexpr int32_t INPUT_BUTTON_COUNT = 5;  // 1 left, 2 right, 3 middle, 4 and 5 the extra buttons

struct InputState {
    uint8_t keyHeld[256] = {};
    uint8_t keyPressed[256] = {};
    uint8_t keyReleased[256] = {};
    // keyboard_key, keyboard_lastkey, keyboard_lastchar, keyboard_string,
    // mouse_button, mouse_lastbutton (device 0).
    InputVariables vars;
    uint8_t anyKeyPressedFlag = 0, anyKeyReleasedFlag = 0, anyKeyHeldFlag = 0;
    int32_t lastButton[INPUT_DEVICE_COUNT] = {};
    int32_t button[INPUT_DEVICE_COUNT] = {};
    uint8_t mouseDown[INPUT_DEVICE_COUNT][INPUT_BUTTON_COUNT] = {};
    uint8_t mousePressed[INPUT_DEVICE_COUNT][INPUT_BUTTON_COUNT] = {};
    uint8_t mouseReleased[INPUT_DEVICE_COUNT][INPUT_BUTTON_COUNT] = {};
    uint8_t wheelUp[INPUT_DEVICE_COUNT] = {};
    uint8_t wheelDown[INPUT_DEVICE_COUNT] = {};
    int32_t deviceX[INPUT_DEVICE_COUNT] = {};
    int32_t deviceY[INPUT_DEVICE_COUNT] = {};
    int32_t mouseWindowX = 0, mouseWindowY = 0;
    int32_t mousePreviousX = 0, mousePreviousY = 0;
    int32_t mouseDeltaX = 0, mouseDeltaY = 0;
    // Frames for which a locked mouse reports no movement (set when the
    // lock changes).
    int32_t mouseLockSkipFrames = 0;
    // The mouse pass's cursor: device 0 in room space and in the window.
    float cursorRoomX = 0, cursorRoomY = 0;
    float cursorWindowX = 0, cursorWindowY = 0;
    float wheelNotches = 0, wheelNotchesHorizontal = 0;
    // Per device: button 1 or the contact was down at the last commit, and
    // mouse_clear of button 1 asks that its next release raise no edge.
    uint8_t contactDownPrevious[INPUT_DEVICE_COUNT] = {};
    uint8_t contactReleaseCleared[INPUT_DEVICE_COUNT] = {};
    // A button clicked between two frames is seen pressed (and held) in one
    // frame and released in the next, on this device + 1 (0: none due).
    int8_t clickReleaseDevice[INPUT_BUTTON_COUNT] = {};
    bool syncOnFirstCommit = true;
};
extern InputState g_Input;

void Input_Init();
// Once per frame, before any event: edges cleared, the pending state committed.
void Input_Update();
void Input_CommitPending();
// io_clear: the keyboard string, every key and device 0's mouse state.
void Input_ClearAll();
void Input_ClearKeyboard();
void Input_ClearMouseState();
// mouse_clear of one button (1..5): no release edge follows while it is held.
void Input_ClearMouseButton(int32_t button);
// keyHeld for 0..255; false for any other code.
bool Input_IsKeyDown(int32_t key);
// A key query over one of the per-key arrays: key 0 is "no key" (true when
// no entry is set), key 1 "any key", 2..255 the key's entry; false for any
// other code.
bool Input_CheckKey(const uint8_t (&keys)[256], int32_t key);

// Keyboard (type 5), key press (9) and key release (10) events of a key on
// every live instance of every object that has it.
void Input_DispatchKeyEvent(int32_t type, int32_t key);
// Mouse event (type 6) of a subtype on every live instance of the objects that have it.
void Input_DispatchMouseEvent(int32_t subtype);
// The frame's mouse pass: the cursor in room and window space, then the
// global button and wheel events.
void Input_DispatchMouseEvents();

// Fills the runtime's input calls (the input hook table).
void Input_Install();

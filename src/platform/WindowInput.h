#pragma once
// Key, character, mouse-button and wheel state that the window procedure
// writes and the frame reads: the input back end of the main window.
// Everything here runs on the main thread.

#include <cstdint>

constexpr int32_t kKeyboardStringCapacity = 1025;   // 1024 values and the NUL
constexpr int32_t kMouseButtons = 6;                // 1 left .. 5 second extra button
constexpr int32_t kPointerRecords = 128;
constexpr int32_t kTouchDevices = 10;              // pointer records 0..9 also feed the device arrays

// One touch or pen contact. flags: kPointerWentDown / kPointerMoved while in
// use (negative), 0 free.
constexpr int32_t kPointerWentDown = static_cast<int32_t>(0x80000003u);
constexpr int32_t kPointerMoved = static_cast<int32_t>(0x80000002u);
constexpr int32_t kSystemMousePointer = 0;  // the pointer id of the left mouse button
struct PointerRecord {
    int32_t flags;
    int32_t x;  // client pixels
    int32_t y;
    int32_t spare;
    int32_t id;  // -1 none
};

struct WindowInputState {
    // virtual key -> game key (identity unless remapped); a mapped code
    // outside 0..255 makes the key do nothing.
    int32_t keyMap[256];
    uint8_t down[256];
    uint8_t pressed[256];
    uint8_t released[256];
    int32_t currentKey;
    int32_t previousKey;
    int32_t lastKey;
    uint32_t lastChar;
    // UTF-16 units as WM_CHAR delivers them, NUL-terminated; length counts
    // the values before the NUL.
    uint32_t keyboardString[kKeyboardStringCapacity];
    int32_t keyboardLength;
    int32_t mouseX;  // client pixels; negative left of / above the window
    int32_t mouseY;
    float wheelDelta;  // notches of the last wheel message (delta / 120)
    bool wheelUp;
    bool wheelDown;
    uint8_t mouseDown[kMouseButtons];
    uint8_t mousePressed[kMouseButtons];
    uint8_t mouseReleased[kMouseButtons];
    int32_t lastMouseButton;
    int32_t mouseButton;  // the button held now: set by a press, 0 after any release
    PointerRecord pointers[kPointerRecords];
    // The previous frame's copy of the table (taken before every frame).
    PointerRecord previousPointers[kPointerRecords];
    // Devices 0..9 as their pointer records left them: the left mouse button
    // or a touch or pen contact down, and where it was.
    int32_t touchX[kTouchDevices];
    int32_t touchY[kTouchDevices];
    uint8_t touchDown[kTouchDevices];
    // Devices 0..9 whose contact went down since the last commit: a contact
    // that is up again by then still counts as down for that one frame.
    uint8_t touchWentDown[kTouchDevices];
};

extern WindowInputState g_WindowInput;

// Identity key map, everything up and empty.
void WindowInput_Reset();

// Key down (noPressedEvent: a repeat or a key given without its pressed
// event) and key up, by virtual key; keys above 255 are ignored.
void Window_KeyDown(int32_t key, bool noPressedEvent);
void Window_KeyUp(int32_t key);
// One WM_CHAR unit: a text of 1023 values or more is first cut to its
// last value; then backspace removes the last value, a value >= 32 is
// appended, other control characters are dropped.
void Window_Char(uint32_t unit);
// Mouse position from a message's lParam, signed in each half.
void Window_MouseMove(intptr_t lParam);
// Wheel turn in WM_MOUSEWHEEL units (120 = one notch).
void Window_MouseWheel(int32_t delta);
void Input_OnMouseButtonDown(int32_t button, int32_t x, int32_t y);
void Input_OnMouseButtonUp(int32_t button, int32_t x, int32_t y);
// Forget the pending key or mouse button states, device 0's contact
// included (the window lost the keyboard or the mouse capture).
void WindowInput_ClearKeyboard();
void WindowInput_ClearMouse();

// A key's down state as the system sees it right now (the left and right
// shift keys, which the window's messages only report as shift).
bool Window_SystemKeyDown(int32_t key);

// The system cursor in the main window's client pixels; false without a
// window or when the system cannot say (the test host has no cursor).
bool Window_CursorClientPosition(int32_t* x, int32_t* y);

// Pointer contacts (WM_POINTERDOWN / UPDATE / UP): false when no record is
// free (down) or the id is unknown (update, up), so the message goes on to
// the default handling.
bool Pointer_Down(int32_t id, int32_t x, int32_t y);
bool Pointer_Update(int32_t id, int32_t x, int32_t y);
bool Pointer_Up(int32_t id, int32_t x, int32_t y);
// Frees every record in use (focus lost, capture taken).
void Pointer_ReleaseAll();
// Clears the table (process set-up) and snapshots it before a frame.
void Pointer_ClearTable();
void Pointer_TakeSnapshot();

// The signed x and y halves of a mouse message's lParam: a captured drag
// left of or above the client area gives negative values.
int32_t Window_LParamX(intptr_t lParam);
int32_t Window_LParamY(intptr_t lParam);

// What the input builtins ask of the system keyboard directly: the toggle
// and down state of a key now, synthetic key presses, and the input-method
// context that serves as the on-screen keyboard. On Windows these are
// system calls (win32/); the test host keeps a scripted keyboard.
#pragma once

#include <cstdint>

// GetKeyState: bit 15 down, bit 0 toggled.
int16_t InputSystem_KeyState(int32_t key);
// GetAsyncKeyState: the key is down right now.
bool InputSystem_AsyncKeyDown(int32_t key);
// A synthetic key press (up false) or release (up true).
void InputSystem_SendKey(int32_t key, bool up);
// Reattaches the saved input context to the main window, when one is saved.
void InputSystem_ImeAttach();
// Detaches the main window's input context, keeping the first one detached.
void InputSystem_ImeDetach();
// Moves the composition window of the saved context (nothing without one).
void InputSystem_ImeSetPosition(int32_t x, int32_t y);

// The test host's keyboard: what the calls above see and what they sent.
struct HostKeyboard {
    int16_t keyState[256] = {};
    bool asyncDown[256] = {};
    // Keys sent, in order: + code for a press, - code for a release.
    int32_t sent[64] = {};
    int32_t sentCount = 0;
    int32_t imeAttached = 0, imeDetached = 0, imeMoved = 0;
};
HostKeyboard& InputSystem_HostKeyboard();

// Test host: a scripted keyboard. Synthetic presses reach the system key
// state as a real keyboard would (Num Lock toggles on its press).
#include "input/InputSystem.h"

namespace {
HostKeyboard g_keyboard;
constexpr int32_t kNumLock = 0x90;
}  // namespace

HostKeyboard& InputSystem_HostKeyboard() { return g_keyboard; }

int16_t InputSystem_KeyState(int32_t key) {
    return static_cast<uint32_t>(key) < 256 ? g_keyboard.keyState[key] : int16_t(0);
}

bool InputSystem_AsyncKeyDown(int32_t key) { return static_cast<uint32_t>(key) < 256 && g_keyboard.asyncDown[key]; }

void InputSystem_SendKey(int32_t key, bool up) {
    if (static_cast<uint32_t>(key) >= 256) return;
    if (g_keyboard.sentCount < 64) g_keyboard.sent[g_keyboard.sentCount++] = up ? -key : key;
    g_keyboard.asyncDown[key] = !up;
    int16_t& s = g_keyboard.keyState[key];
    if (!up && key == kNumLock && !(s & int16_t(0x8000))) s = static_cast<int16_t>(s ^ 1);
    s = static_cast<int16_t>(up ? (s & 1) : (s | int16_t(0x8000)));
}

void InputSystem_ImeAttach() { ++g_keyboard.imeAttached; }
void InputSystem_ImeDetach() { ++g_keyboard.imeDetached; }
void InputSystem_ImeSetPosition(int32_t, int32_t) { ++g_keyboard.imeMoved; }

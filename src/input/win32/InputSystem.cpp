// The system keyboard through user32 and the input-method manager.
#include "input/InputSystem.h"

#include <windows.h>

// Needs the types of windows.h.
#include <imm.h>

#include "platform/Window.h"

namespace {
// The window's own input context, kept from the first detach that returned one; until then attach
// and positioning do nothing.
HIMC g_savedContext = nullptr;
HostKeyboard g_unused;

HWND MainWindow() { return static_cast<HWND>(PlatformWindow_Handle()); }
}  // namespace

HostKeyboard& InputSystem_HostKeyboard() { return g_unused; }

int16_t InputSystem_KeyState(int32_t key) { return static_cast<int16_t>(GetKeyState(key)); }

// The top bit of the result means the key is down now and makes the value negative; the low bit is
// ignored.
bool InputSystem_AsyncKeyDown(int32_t key) { return GetAsyncKeyState(key) < 0; }

void InputSystem_SendKey(int32_t key, bool up) { keybd_event(static_cast<BYTE>(key), 0, up ? KEYEVENTF_KEYUP : 0, 0); }

void InputSystem_ImeAttach() {
    HWND window = MainWindow();
    if (window && g_savedContext) ImmAssociateContext(window, g_savedContext);
}

void InputSystem_ImeDetach() {
    HWND window = MainWindow();
    if (!window) return;
    HIMC detached = ImmAssociateContext(window, nullptr);
    // Only the first context is kept: a repeated detach gets null back, which would otherwise
    // overwrite the one attach has to restore.
    if (!g_savedContext) g_savedContext = detached;
}

void InputSystem_ImeSetPosition(int32_t x, int32_t y) {
    if (!g_savedContext) return;
    COMPOSITIONFORM form = {};
    form.dwStyle = CFS_FORCE_POSITION;
    form.ptCurrentPos.x = x;
    form.ptCurrentPos.y = y;
    ImmSetCompositionWindow(g_savedContext, &form);
}

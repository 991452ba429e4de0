// Test host: no window. The stand-in keeps the window state that the
// engine reads (client size, caption, cursor value) so that windowless runs
// and tests see the same values a window would give.
#include "platform/Window.h"

#include <string>

#include "platform/Dialog.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/SharedBlock.h"
#include "platform/WindowInput.h"
#include "platform/host/HostKeys.h"
#include "platform/host/HostWindow.h"

namespace {
std::string g_caption;
bool g_created = false;
// The stand-in's cursor in screen coordinates and its window frame (the
// client area is the whole frame: there is no border).
int32_t g_cursorX = 0, g_cursorY = 0;
// What the input source says the system's key state is.
bool g_systemKeys[256] = {};
}  // namespace

bool Window_SystemKeyDown(int32_t key) { return key >= 0 && key <= 255 && g_systemKeys[key]; }

bool Window_CursorClientPosition(int32_t*, int32_t*) { return false; }

void HostKeys_SetSystemKeyDown(int32_t key, bool down) {
    if (key >= 0 && key <= 255) g_systemKeys[key] = down;
}

bool Window_Create(const WindowCreateRequest& request) {
    SharedVorrelBlock& b = SharedBlock();
    b.clientWidth = request.width > 0 ? request.width : 800;
    b.clientHeight = request.height > 0 ? request.height : 480;
    b.windowWidth = b.clientWidth;
    b.windowHeight = b.clientHeight;
    g_WindowState.resizable = (request.flags & kWindowFlagResizable) != 0;
    // The styles a window would have, so that border changes read back.
    b.borderlessStyle = kStyleBorderless;
    b.normalStyle = g_WindowState.resizable ? kStyleResizable : kStyleFixed;
    g_WindowState.windowedStyle =
        (request.flags & kWindowFlagBorderless) || request.wallpaper ? b.borderlessStyle : b.normalStyle;
    b.windowedStyle = g_WindowState.windowedStyle;
    g_WindowState.showCursor = request.showCursor;
    g_WindowState.cursorValue = request.showCursor ? 0 : -1;
    g_WindowState.destroyed = false;
    g_WindowState.minimised = false;
    g_created = true;
    Window_SetCaption(request.caption, true);
    return true;
}

void Window_Destroy() {
    g_created = false;
    g_WindowState.destroyed = true;
}

void* PlatformWindow_Handle() { return nullptr; }

bool PlatformWindow_ClientSize(int32_t* width, int32_t* height) {
    *width = g_created ? SharedBlock().clientWidth : 0;
    *height = g_created ? SharedBlock().clientHeight : 0;
    return g_created;
}

void Window_Focus() {}

void Window_Reveal() {}

bool Window_IsForeground() { return true; }

void Window_SetCaption(const char* text, bool) {
    g_caption = text ? text : "";
    Platform_SetCaption(g_caption.c_str());
}

const char* Window_GetCaption() { return g_caption.c_str(); }

void Window_SetFullscreen(bool on) { SharedBlock().fullscreen = on; }

void Window_SetShowBorder(bool show) {
    SharedVorrelBlock& b = SharedBlock();
    g_WindowState.windowedStyle = show ? b.normalStyle : b.borderlessStyle;
}

void Window_SetPosition(int32_t x, int32_t y) {
    SharedBlock().x = x;
    SharedBlock().y = y;
}

void Window_SetSize(int32_t width, int32_t height) {
    SharedVorrelBlock& b = SharedBlock();
    if (width <= 0 || height <= 0 || (width == b.clientWidth && height == b.clientHeight)) return;
    b.clientWidth = width;
    b.clientHeight = height;
}

int32_t Window_GetClientWidth() { return g_created ? SharedBlock().clientWidth : 0; }

void Window_SetMousePosition(int32_t, int32_t) {}

void Cursor_Set(int32_t value) { g_WindowState.cursorValue = value; }

int32_t Window_GetClientHeight() { return g_created ? SharedBlock().clientHeight : 0; }

bool Window_GetClientOrigin(int32_t* x, int32_t* y) {
    *x = g_created ? SharedBlock().x : 0;
    *y = g_created ? SharedBlock().y : 0;
    return g_created;
}

bool Window_GetOuterRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    if (!g_created) return false;
    const SharedVorrelBlock& b = SharedBlock();
    *x = b.x, *y = b.y, *width = b.clientWidth, *height = b.clientHeight;
    return true;
}

void Window_MoveOuter(int32_t x, int32_t y) {
    if (!g_created) return;
    SharedBlock().x = x;
    SharedBlock().y = y;
}

// A minimised window loses the activation: the game gets its pause event.
void Window_Minimise() {
    if (!g_created || g_WindowState.minimised) return;
    g_WindowState.minimised = true;
    g_PlatformEngineHooks.focusLostPause();
}

void Window_Restore() { g_WindowState.minimised = false; }

bool Window_IsMinimised() { return g_created && g_WindowState.minimised; }

bool Display_GetCursorPos(int32_t* x, int32_t* y) {
    *x = g_cursorX;
    *y = g_cursorY;
    return true;
}

void Display_SetCursorPos(int32_t x, int32_t y) {
    if (!SharedBlock().focus) return;
    g_cursorX = x;
    g_cursorY = y;
}

int32_t Display_GetFrequency() { return 60; }

void HostWindow_SetCursorScreenPos(int32_t x, int32_t y) {
    g_cursorX = x;
    g_cursorY = y;
}

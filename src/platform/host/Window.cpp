// Test host: no window. The stand-in keeps the window state that the
// engine reads (client size, caption, cursor value) so that windowless runs
// and tests see the same values a window would give.
#include "platform/Window.h"

#include <string>

#include "platform/Dialog.h"
#include "platform/SharedBlock.h"
#include "platform/WindowInput.h"
#include "platform/host/HostKeys.h"

namespace {
std::string g_caption;
bool g_created = false;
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
    g_WindowState.showCursor = request.showCursor;
    g_WindowState.cursorValue = request.showCursor ? 0 : -1;
    g_WindowState.destroyed = false;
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

// The window's monitor and placing the window over it for full screen.
#include <windows.h>

#include "graphics/Device.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"

void Display_GetMonitorSize(void* window, int32_t* width, int32_t* height) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoW(monitor, &info)) {
        *width = info.rcMonitor.right - info.rcMonitor.left;
        *height = info.rcMonitor.bottom - info.rcMonitor.top;
        return;
    }
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

void Display_PlaceWindow(void* window, bool fullscreen, int32_t width, int32_t height) {
    HWND hwnd = static_cast<HWND>(window);
    if (!hwnd || width < 1 || height < 1) return;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT monitor{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) monitor = info.rcMonitor;
    const SharedVorrelBlock& b = SharedBlock();
    const DWORD style = fullscreen ? (b.borderlessFullscreen ? kStyleBorderless : kStyleFullscreen)
                                   : g_WindowState.windowedStyle;
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style | WS_VISIBLE));
    // The window rectangle for a client area of width x height, centred on
    // the monitor (a full-screen window has no frame: it covers the monitor).
    RECT r{0, 0, width, height};
    if (!fullscreen) AdjustWindowRectEx(&r, style, FALSE, 0);
    const int32_t outerW = r.right - r.left, outerH = r.bottom - r.top;
    const int32_t x = monitor.left + (monitor.right - monitor.left - outerW + 1) / 2;
    const int32_t y = monitor.top + (monitor.bottom - monitor.top - outerH + 1) / 2;
    SetWindowPos(hwnd, HWND_NOTOPMOST, x, y, outerW, outerH, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

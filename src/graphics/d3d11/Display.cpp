// The window's monitor and placing the window over it for full screen.
#include <windows.h>

#include "graphics/Device.h"
#include "platform/Monitors.h"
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
    // The monitor that holds most of the window, else the nearest one.
    RECT monitor{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT current{};
    std::vector<MonitorRecord> records;
    const int32_t count = Display_GetVisibleRects(0, 0, 0, 0, &records);
    if (GetWindowRect(hwnd, &current)) {
        const int32_t best = Display_FindBestMonitor(current.left, current.top, current.right - current.left,
                                                     current.bottom - current.top, count, records.data(), true);
        if (best >= 0) {
            const double* m = records[static_cast<size_t>(best)].monitor;
            monitor = RECT{static_cast<LONG>(m[0]), static_cast<LONG>(m[1]), static_cast<LONG>(m[2]),
                           static_cast<LONG>(m[3])};
        }
    }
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

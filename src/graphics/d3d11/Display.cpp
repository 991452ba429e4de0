// The size of the monitor that holds the window.
#include <windows.h>

#include "graphics/Device.h"

void Display_GetMonitorSize(void* window, int32_t* width, int32_t* height) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless cbSize is filled in first.
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
    // rcMonitor is in virtual-screen coordinates, which can be negative, so the size is a
    // difference: left -1920 and right 0 give 1920.
    if (monitor && GetMonitorInfoW(monitor, &info)) {
        *width = info.rcMonitor.right - info.rcMonitor.left;
        *height = info.rcMonitor.bottom - info.rcMonitor.top;
        return;
    }
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

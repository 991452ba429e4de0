// The display devices attached to the desktop, placed where the display
// settings put them.
#include <windows.h>

#include "platform/Monitors.h"

std::vector<MonitorRect> Display_ListMonitors() {
    std::vector<MonitorRect> monitors;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        // The stored settings are asked first and the active mode only when they can't be read; a
        // device with neither is left out.
        if (!EnumDisplaySettingsW(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode) &&
            !EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
            continue;
        // Right and bottom are one past the last pixel: a 1920 by 1080 display at (1920, 0)
        // becomes {1920, 0, 3840, 1080}.
        const int32_t x = mode.dmPosition.x, y = mode.dmPosition.y;
        monitors.push_back(
            {x, y, x + static_cast<int32_t>(mode.dmPelsWidth), y + static_cast<int32_t>(mode.dmPelsHeight)});
    }
    // The list is never empty: the primary screen at the origin stands in.
    if (monitors.empty()) monitors.push_back({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    return monitors;
}

// A window outside all displays still gets the closest one; the primary screen's size is used only
// if the query fails.
MonitorRect Display_NearestMonitorRect(void* handle) {
    HWND window = static_cast<HWND>(handle);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoW(monitor, &info))
        return {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

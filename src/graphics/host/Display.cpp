// Without a display the monitor is the window's client area (or the one a
// test names), and windows are not moved.
#include "graphics/Device.h"
#include "platform/Monitors.h"

void Display_GetMonitorSize(void* window, int32_t* width, int32_t* height) {
    const MonitorRect m = Display_NearestMonitorRect(window);
    *width = m.right - m.left;
    *height = m.bottom - m.top;
}

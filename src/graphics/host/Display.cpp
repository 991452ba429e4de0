// Without a display the monitor is the window's client area, and windows
// are not moved.
#include "graphics/Device.h"
#include "platform/SharedBlock.h"

void Display_GetMonitorSize(void*, int32_t* width, int32_t* height) {
    *width = SharedBlock().clientWidth;
    *height = SharedBlock().clientHeight;
}

void Display_PlaceWindow(void*, bool, int32_t, int32_t) {}

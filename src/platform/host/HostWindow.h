// Test host: what the input source says about the pointer on the screen
// (the display_mouse_* builtins read it as they read the system cursor on
// Windows).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Monitors.h"

void HostWindow_SetCursorScreenPos(int32_t x, int32_t y);
// The monitors the stand-in reports (empty: one monitor the size of the
// client area).
void HostWindow_SetMonitors(const std::vector<MonitorRect>& monitors);

// Test host: what the input source says about the pointer on the screen
// (the display_mouse_* builtins read it as they read the system cursor on
// Windows).
#pragma once

#include <cstdint>

void HostWindow_SetCursorScreenPos(int32_t x, int32_t y);

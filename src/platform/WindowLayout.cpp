// Window arithmetic shared by both builds: fitting the game's window to the
// screen and the cursor table lookup.
#include "platform/Window.h"

// The one shared window state object, defined here.
WindowState g_WindowState;

// Width is fitted first, then height against the room left under the caption. For example,
// 2000x1000 on a 1000x300 screen with an allowance of 50 becomes 1000x500, then 500x250.
void Window_FitToScreen(int32_t* width, int32_t* height, int32_t screenWidth, int32_t screenHeight,
                        int32_t captionAllowance, bool keepAspect) {
    if (*width > screenWidth && *width > 0) {
        // Must run before the width is overwritten, since the factor needs the old width.
        if (keepAspect) *height = static_cast<int32_t>(static_cast<float>(*height) * (static_cast<float>(screenWidth) / static_cast<float>(*width)));
        *width = screenWidth;
    }
    const int32_t room = screenHeight - captionAllowance;
    if (*height > room && *height > 0) {
        if (keepAspect) *width = static_cast<int32_t>(static_cast<float>(*width) * (static_cast<float>(room) / static_cast<float>(*height)));
        *height = room;
    }
}

// A locked mouse overrides the value with entry 1, the same as -1 and -5. Values without a case,
// such as -20 or 3, give -1.
int32_t Cursor_TableIndex(int32_t value, bool mouseLocked) {
    if (mouseLocked) return 1;
    switch (value) {
    case 0:
    case -2: return 0;
    case -1:
    case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12:
    case -21: return 10;
    case -13:
    case -14:
    case -15:
    case -16:
    case -17:
    case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
    }
}

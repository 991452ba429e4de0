/*
 * Reads the screen's logical density on one axis, falling back to 96 without a usable value.
 */
#include <windows.h>

#include "input/Gestures.h"

int32_t GestureScreen_PixelsPerInch(bool vertical) {
    HDC dc = GetDC(nullptr);
    if (!dc) return 96;
    const int value = GetDeviceCaps(dc, vertical ? LOGPIXELSY : LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return value > 0 ? value : 96;
}

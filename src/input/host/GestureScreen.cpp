#include "input/Gestures.h"

// The test host has no screen device: the standard logical density.
int32_t GestureScreen_PixelsPerInch(bool) { return 96; }

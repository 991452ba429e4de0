// The test host has no desktop, no mouse hook and no waitable timer: the hook
// is only noted (so the subscription logic runs as on Windows) and the frames
// stay in the main loop.
#include "platform/Wallpaper.h"

namespace {
bool g_hooked = false;
}

bool WallpaperInput_Start() {
    g_hooked = true;
    return true;
}
void WallpaperInput_Stop() { g_hooked = false; }
bool WallpaperInput_Active() { return g_hooked; }
bool WallpaperInput_TimerDriven() { return false; }
void WallpaperTimer_Arm(int64_t) {}
void WallpaperTimer_Wait() {}
void Wallpaper_SetCovered(bool) {}
bool Window_FullyCovered() { return false; }

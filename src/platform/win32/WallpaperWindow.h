// The desktop layer a wallpaper window goes into, found as the window code
// creates the window (Windows only).
#pragma once

#include <windows.h>

struct WallpaperParent {
    HWND parent = nullptr;  // the WorkerW behind the desktop icons, none when the shell has none
    HWND shell = nullptr;   // the top-level window that holds SHELLDLL_DefView
};

// Asks the shell (Progman) for its wallpaper layer and finds it: the next
// top-level WorkerW after the window that holds SHELLDLL_DefView, or a WorkerW
// child of that window. Without a shell both stay none and the window stays
// a top-level window covering the wallpaper area.
WallpaperParent Wallpaper_FindParent();
// The parent found at creation (the occlusion test stops there).
void Wallpaper_SetParentWindow(HWND parent);

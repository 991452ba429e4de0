// Wallpaper mode's mouse and frame clock: a low-level mouse hook hands every
// mouse message to the game window (its point made relative to the window),
// and a waitable timer, one period a frame, runs the frames while the main
// loop waits for it. Windows only: on the test host the hook is only
// noted, no timer exists and the frames stay in the main loop.
#pragma once

#include <cstdint>

// Installs the hook and creates the timer (the timer is armed by
// WallpaperTimer_Arm). True when the hook is in place.
bool WallpaperInput_Start();
// Removes the hook and closes the timer; nothing when neither exists.
void WallpaperInput_Stop();
// True while the hook is installed.
bool WallpaperInput_Active();
// True while the timer drives the frames (the main loop waits instead).
bool WallpaperInput_TimerDriven();
// Arms the timer to fire once, a period (microseconds) after it last fired
// (after now for the first, or when it fell more than a period behind);
// nothing without a timer. A failure prints "Unable to setup timer %08x\n".
void WallpaperTimer_Arm(int64_t periodMicros);
// The main loop's wait while the timer drives the frames: returns when
// messages arrive, when the timer fired and its frame has run (through
// g_PlatformEngineHooks.wallpaperFrame), or after 33 ms.
void WallpaperTimer_Wait();
// The game loop found the window fully covered (or uncovered): the mouse
// hook passes nothing on while it is covered.
void Wallpaper_SetCovered(bool covered);
// The occlusion test of wallpaper mode: true when the visible windows above
// the game window cover all of its parts on every monitor.
bool Window_FullyCovered();

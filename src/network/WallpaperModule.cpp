#include "network/WallpaperModule.h"

#include "network/Wallpaper.h"
#include "runtime/WindowHooks.h"

namespace {
void InstallHooks() { g_WindowHooks.wallpaperLink = Wallpaper_FrameStep; }
// In wallpaper mode the link opens after the interpreter is set up, before
// the chunks are read; a game loaded again keeps the connection.
void LoadStart(const ModuleGame&) { Wallpaper_OpenLink(); }
}  // namespace

// The wallpaper host link: its two builtins and variables (registered last,
// after the operating-system ones), the frame's wallpaper phase and the
// connection made at start-up. The settings and subscriptions a game
// declared go with its unload.
extern const Module g_WallpaperModule = {
    .name = "wallpaper",
    .installHooks = InstallHooks,
    .rootProvider = Wallpaper_MarkRoots,
    .registerVariables = Wallpaper_RegisterVariables,
    .registerBuiltins = Wallpaper_RegisterBuiltins,
    .loadStart = LoadStart,
    .unload = Wallpaper_ResetState,
};

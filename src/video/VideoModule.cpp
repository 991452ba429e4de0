#include "video/VideoModule.h"

#include "runtime/GraphicsHooks.h"
#include "video/VideoBuiltins.h"
#include "video/VideoPlayer.h"

namespace {
void InstallHooks() { g_GraphicsHooks.videoUpdate = VideoPlayer_Update; }
// The player and what video_draw keeps go with the game.
void Unload() {
    Video_ResetDrawState();
    VideoPlayer_Shutdown();
}
}  // namespace

// Video playback: the player's per-frame step after the frame is drawn, the
// video_* builtins, and the player's release when the game is unloaded.
extern const Module g_VideoModule = {
    .name = "video",
    .installHooks = InstallHooks,
    .registerBuiltins = Video_RegisterBuiltins,
    .unload = Unload,
};

#include "audio/bridge/AudioModule.h"

#include "audio/bridge/AudioBridge.h"

namespace {

void Loaded(const ModuleGame&) { Audio_Init(); }

}  // namespace

extern const Module g_AudioModule = {
    .name = "audio",
    .builtinGroup = "sound",
    .installHooks = Audio_InstallHooks,
    .registerBuiltins = Audio_RegisterSoundBuiltins,
    .loadBegin = Audio_BeginRun,
    .gameLoaded = Loaded,
    .gameStart = Audio_GameStarted,
    .gameEnd = Audio_EndRun,
    // The sounds of group 0 point into the image, which is freed after.
    .unload = Audio_Quit,
};

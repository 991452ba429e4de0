/*
 * Registers layer effects as an engine module: FEDS reader, hooks, manager shutdown at game and
 * run end, and definition clearing at process end.
 */
#include "graphics/EffectsModule.h"

#include "graphics/EffectDefinitions.h"
#include "graphics/Effects.h"

namespace {
const ModuleChunkReader kReaders[] = {
    {"FEDS", Effects_ReadChunk},
    {nullptr, nullptr},
};
}  // namespace

extern const Module g_EffectsModule = {
    .name = "layer effects",
    .installHooks = Effects_InstallHooks,
    .chunkReaders = kReaders,
    .gameEnd = EffectsManager_Shutdown,
    .runEnd = EffectsManager_Shutdown,
    .processEnd = FxDefinition_Clear,
};

#include "graphics/EffectsModule.h"

#include "graphics/EffectDefinitions.h"

namespace {
const ModuleChunkReader kReaders[] = {
    {"FEDS", Effects_ReadChunk},
    {nullptr, nullptr},
};
}  // namespace

extern const Module g_EffectsModule = {
    .name = "layer effects",
    .chunkReaders = kReaders,
    .processEnd = FxDefinition_Clear,
};

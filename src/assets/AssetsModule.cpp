#include "assets/AssetsModule.h"

#include "assets/SpriteInstall.h"
#include "assets/TilesetInstall.h"

namespace {

void InstallHooks() {
    Sprites_AttachToLoader();
    Tilesets_Install();
}

const ModuleChunkReader kChunkReaders[] = {
    {"BGND", Tilesets_ReadChunk},
    {nullptr, nullptr},
};

}  // namespace

extern const Module g_AssetsModule = {
    .name = "assets",
    .builtinGroup = "sprite",
    // The SPRT and BGND readers, the texture page decoders, the sprite hooks
    // and the tileset calls of the layer code.
    .installHooks = InstallHooks,
    .chunkReaders = kChunkReaders,
    .registerBuiltins = Sprites_RegisterBuiltins,
};

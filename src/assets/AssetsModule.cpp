#include "assets/AssetsModule.h"

#include "assets/Background.h"
#include "assets/RoomElementDraw.h"
#include "assets/SpriteInstall.h"
#include "assets/TilesetInstall.h"

namespace {

void InstallHooks() {
    Sprites_AttachToLoader();
    Tilesets_Install();
    RoomElementDraw_Install();
}

const ModuleChunkReader kChunkReaders[] = {
    {"SPRT", Sprites_ReadChunk},
    {"BGND", Tilesets_ReadChunk},
    {nullptr, nullptr},
};

// The sprites and tilesets of the last image: dropped at the loader's reset
// and when the image is freed.
void FreeAll() {
    Sprites_Unload();
    Background_FreeAll();
}

void RegisterBuiltins() {
    Sprites_RegisterBuiltins();
    Tilesets_RegisterBuiltins();
}

}  // namespace

extern const Module g_AssetsModule = {
    .name = "assets",
    // The SPRT and BGND readers, the texture page decoders, the sprite hooks,
    // the tileset calls of the layer code and the room renderer's element draws.
    .installHooks = InstallHooks,
    .chunkReaders = kChunkReaders,
    .registerBuiltins = RegisterBuiltins,
    .loaderReset = FreeAll,
    .imageFreed = FreeAll,
};

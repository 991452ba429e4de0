#include "assets/AssetsModule.h"

#include "assets/RoomElementDraw.h"
#include "assets/SpriteInstall.h"

namespace {
void InstallHooks() {
    Sprites_AttachToLoader();
    RoomElementDraw_Install();
}
}  // namespace

extern const Module g_AssetsModule = {
    .name = "assets",
    .builtinGroup = "sprite",
    // The SPRT reader, the texture page decoders and the sprite hooks.
    .installHooks = InstallHooks,
    .registerBuiltins = Sprites_RegisterBuiltins,
};

#include "assets/AssetsModule.h"

#include "assets/SpriteInstall.h"

extern const Module g_AssetsModule = {
    .name = "assets",
    .builtinGroup = "sprite",
    // The SPRT reader, the texture page decoders and the sprite hooks.
    .installHooks = Sprites_AttachToLoader,
    .registerBuiltins = Sprites_RegisterBuiltins,
};

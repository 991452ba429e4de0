// The sprite subsystem's place in the engine: the SPRT chunk reader, the
// texture page decoders, the runtime's sprite calls and the draw_sprite and
// sprite_* builtins.
#pragma once

#include <cstdint>

// The SPRT chunk's reader (the assets record's).
bool Sprites_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart);
// The texture page decoders and the runtime's sprite calls.
void Sprites_AttachToLoader();
// Game end and the next load: the sprites, then the nine-slice class.
void Sprites_Unload();
// The draw_sprite and sprite_* builtins.
void Sprites_RegisterBuiltins();
// Its two parts: the sprite drawing builtins, and the sprite and
// texture-group builtins of the resource group.
void Sprites_RegisterDrawBuiltins();
void Sprites_RegisterResourceBuiltins();
// The sprite calls and builtins (no chunk reader: that is the record's).
void Sprites_Install();

class CInstance;
struct RValue;
// The builtin sphere_is_visible(x, y, z, radius): whether the sphere may be
// seen through the current view's frustum. The Game group registers it.
void Sprite_SphereIsVisible(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

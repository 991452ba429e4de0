// The sprite subsystem's place in the engine: the SPRT chunk reader, the
// texture page decoders, the runtime's sprite calls and the draw_sprite and
// sprite_* builtins.
#pragma once

// The SPRT reader, the texture page decoders and the runtime's sprite calls.
void Sprites_AttachToLoader();
// The draw_sprite and sprite_* builtins.
void Sprites_RegisterBuiltins();
// Both of the above.
void Sprites_Install();

// The sprite subsystem's place in the engine: the SPRT chunk reader, the
// texture page decoders, the runtime's sprite calls and the draw_sprite and
// sprite_* builtins.
#pragma once

void Sprites_Install();

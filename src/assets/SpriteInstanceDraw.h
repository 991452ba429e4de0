// The default drawing of an instance that has no Draw event: its sprite at
// its position, image index, scales, angle, blend and alpha (the unscaled
// route when the instance's transform is plain). Main thread, inside a
// frame's drawing; the room renderer reaches it through
// g_SpriteHooks.drawInstance.
#pragma once

class CInstance;

void Sprite_DrawInstance(CInstance* instance);

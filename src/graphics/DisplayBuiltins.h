#pragma once
// The display, window, mouse, frame-timing and vector-sprite builtins of
// the "Graphic.." group: thin readers and writers of the window block, the
// window code, the device state, the pacing settings, the input state and
// the vector-sprite cache.

#include <cstdint>

// Registers the display and window run of the group (its first 67 names).
void Display_RegisterWindowBuiltins();
// Registers the vector-sprite run of the group (its 15 names after the
// skeleton run).
void Display_RegisterVectorSpriteBuiltins();

// The antialias level display_reset takes for a requested value: the low
// byte when it is not 0 and shares a bit with the supported levels (2, 4,
// 8, 16 as their own values), else 0.
int32_t Display_AntialiasLevelFor(int32_t requested, int32_t supportedLevels);
// The supported sample counts of the device as a sum of their values (the
// display_aa figure): 2 + 4 + 8 when 2, 4 and 8 samples work.
int32_t Display_SupportedAntialiasLevels();

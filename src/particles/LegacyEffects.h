// The ready-made effects (explosions, rings, fireworks, smoke, rain, ...)
// and the two shared systems behind and in front of the usual depths.
#pragma once

#include <cstdint>

// Kinds 0..11; sizes 0 small, 2 large, others medium.
void LegacyEffect_Create(int32_t systemId, int32_t kind, float x, float y, int32_t size, int32_t colour);
void LegacyEffects_EnsureSystems();
// Keeps the effects alike at frame rates above 30.
float LegacyEffect_SpeedFactor();
int32_t LegacyEffects_BelowSystem();
int32_t LegacyEffects_AboveSystem();
// Frees the particles of the two shared systems.
void LegacyEffects_Clear();
// Forgets the effect types (the type table was freed).
void LegacyEffects_ForgetTypes();
// Forgets the shared systems (every system was destroyed): their ids may
// name other systems later.
void LegacyEffects_ForgetSystems();

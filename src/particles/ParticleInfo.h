// The struct form of running systems and particle-system assets.
#pragma once

#include <cstdint>

#include "core/RValue.h"

// Argument i as a particle-system asset; reports a missing one unless
// noCheck. The index as read.
int32_t Particle_GetAssetArg(const RValue* args, int i, bool noCheck);
// Fills the result with the info struct of a running system (ofSystem) or
// an asset; leaves it undefined after reporting a missing one.
void ParticleInfo_ToStruct(RValue& result, const RValue* args, bool ofSystem);

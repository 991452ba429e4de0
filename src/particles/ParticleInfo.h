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
// particle_add: a new asset from a struct (its result a reference to it);
// a refused struct leaves nothing behind and the result as it was.
void Particle_AddFromStruct(RValue& result, int argc, const RValue* args);

#pragma once
// Spatialisation: listener-space mapping, distance models, sound cones,
// doppler and panning of one source into per-channel gains.

#include <cstdint>

struct MixerSource;
struct MixerContext;
struct ALCdevice_struct;
struct SourceGains;

void CalcSourceGains(const MixerSource* source, const MixerContext* context, const ALCdevice_struct* device,
                     float gain, SourceGains* out, bool pan);
// Scales to unit length; a zero (or non-finite) vector becomes zero.
void NormalizeVector3(float* v);
// Distance attenuation of a model (0xD001..0xD008; others give 1) at distance
// d with reference distance r, maximum distance m and rolloff factor f.
float DistanceAttenuation(std::uint32_t model, float d, float r, float m, float f);
// Cone gain at an angle (degrees) between the source direction and the listener.
float ConeGain(float angle, float inner, float outer, float outerGain);

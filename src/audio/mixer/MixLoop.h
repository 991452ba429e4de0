#pragma once
// Pieces of the mix loop that tests and the benchmark reach directly.

#include <cstdint>

struct ALCdevice_struct;

// Read-position step in 1/16384 frames per output frame.
std::uint32_t MixStep(float pitchFactor, float pitch, std::uint32_t bufferRate, std::uint32_t deviceRate);
// Fixed gain from a stereo source channel to an output speaker.
float StereoChannelGain(int outputChannels, int sourceChannel, std::int32_t speaker);
// Adds a resampled block into a target block with gains ramped from start to end.
void MixSourceGains(const ALCdevice_struct* device, int sourceChannels, const float* scratch, int outputChannels,
                    float* target, const float* start, const float* end, int ramp, int offset, int frames);

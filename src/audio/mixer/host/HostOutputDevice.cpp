// The test host has no sound output: opening reports that no endpoint can be
// used, and zbalcOpenDevice falls back to the null device.

#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

namespace {
struct HostOutputDevice : ALCdevice_struct {
    void Open(const char*) override { Mixer_SetProcessError(mixer::kInvalidValue); }
    const char* KindName() const override { return "host"; }
};
}  // namespace

ALCdevice_struct* MixerDevice_NewOutput() { return new HostOutputDevice(); }

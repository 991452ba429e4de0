// libFuzzer entry: every input is an audio-group file, handed to the bridge
// as audio_group_load hands it the file it read: the file is checked, its
// sounds are attached to the group and prepared on the group's loader
// thread (a WAV, an Ogg Vorbis decoded on preparing and one decoded while
// playing), each sound of a loaded group plays for a few mixed blocks on
// the mixer's memory device, and the group is unloaded again.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "audio/bridge/AudioBridge.h"
#include "audio/lib/Zbal.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameHeader.h"
#include "platform/CommandLine.h"
#include "platform/Thread.h"

namespace {

constexpr std::int32_t kGroup = 1;
constexpr std::int32_t kKinds[] = {kZbalKindWav, kZbalKindOggDecodeOnPrepare, kZbalKindOggDecodeWhilePlaying};
std::int32_t g_sounds[3] = {-1, -1, -1};
ALCdevice_memory* g_device = nullptr;

void NoLog(int, const char*) {}

std::int32_t GroupState() {
    std::int32_t state = -1;
    ZBAL_GroupGetState(kGroup, &state);
    return state;
}

// Ticks the bridge until the group leaves `state` (at most about 2 s).
void TickWhile(std::int32_t state) {
    for (int i = 0; i < 2000 && GroupState() == state; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Audio_Tick();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    static const ZBAL_LoggerFunctions logger{NoLog};
    ZBAL_SetLogger(&logger);
    g_CommandLine.audioOff = false;
    std::int32_t group = -1;
    if (ZBAL_GroupCreate("audiogroup_default", "", &group) != ZBAL_OK ||
        ZBAL_GroupCreate("music", "music.dat", &group) != ZBAL_OK)
        __builtin_trap();
    for (std::uint32_t i = 0; i < 3; ++i) {
        AudioAssetDesc d;
        d.name = "snd";
        d.kind = kKinds[i];
        d.groupId = kGroup;
        d.indexInGroup = i;
        if (ZBAL_AudioCreate(&d, &g_sounds[i]) != ZBAL_OK) __builtin_trap();
    }
    Audio_Init();
    MixerContext* c = zbalcGetCurrentContext();
    if (!c) __builtin_trap();
    zbalcCloseDevice(c->device);
    g_device = new ALCdevice_memory(mixer::kFormatStereoFloat, 48000);
    c->SetDevice(g_device);
    Audio_Tick();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    auto* image = static_cast<std::uint8_t*>(MemoryManager_Alloc(size ? size : 1, __FILE__, __LINE__, false));
    if (size) std::memcpy(image, data, size);
    // The bridge owns the image from here (it frees a refused one).
    if (Audio_LoadGroupImage(kGroup, "music.dat", image, size)) {
        TickWhile(1);
        if (GroupState() == 2) {
            for (const std::int32_t sound : g_sounds) {
                AudioPlayOptions o;
                o.sound = sound;
                std::uint32_t id = 0;
                ZBAL_AudioPlay(&o, &id);
            }
            for (int i = 0; i < 4; ++i) {
                g_device->Render(512);
                Audio_Tick();
            }
            ZBAL_AudioStopAll(true);
            g_device->Render(64);
            ZBAL_GroupUnload(kGroup);
            TickWhile(3);
        }
    }
    Audio_Tick();
    return 0;
}

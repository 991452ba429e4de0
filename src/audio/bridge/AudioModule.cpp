// The audio bridge's record: its hooks, the sound builtins, the readers of
// the sound, audio group and audio data chunks, and its part of each level
// of a run.
#include "audio/bridge/AudioModule.h"

#include <cstdint>
#include <vector>

#include "audio/bridge/AudioBridge.h"
#include "audio/lib/Zbal.h"
#include "gamedata/AssetChunks.h"

namespace {

// ---- chunk readers: the loader checks each chunk whole, the library gets it entry by entry

bool ReadSounds(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    std::vector<GameSoundDescriptor> sounds;
    if (!GameData_ReadSounds(body, length, imageStart, &sounds)) return false;
    for (const GameSoundDescriptor& d : sounds) {
        AudioAssetDesc desc;
        desc.name = d.name ? d.name : "";
        desc.filePath = d.file;
        desc.kind = d.kind;
        desc.gain = d.volume;
        desc.groupId = static_cast<std::uint32_t>(d.group < 0 ? 0 : d.group);
        desc.indexInGroup = static_cast<std::uint32_t>(d.index < 0 ? 0 : d.index);
        desc.duration = d.length;
        std::int32_t id = -1;
        Audio_CheckResult(ZBAL_AudioCreate(&desc, &id));
    }
    return true;
}

bool ReadGroups(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    std::vector<GameAudioGroupDescriptor> groups;
    if (!GameData_ReadAudioGroups(body, length, imageStart, &groups)) return false;
    for (const GameAudioGroupDescriptor& g : groups) {
        std::int32_t id = -1;
        Audio_CheckResult(ZBAL_GroupCreate(g.name, g.file, &id));
    }
    return true;
}

bool ReadAudioData(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    std::vector<GameAudioBlock> blocks;
    if (!GameData_ReadAudioBlocks(body, length, imageStart, &blocks)) return false;
    // Blocks start 4-aligned in the image (the loader checks the list).
    for (const GameAudioBlock& b : blocks)
        Audio_CheckResult(
            ZBAL_GroupSetAssetData(0, b.index, reinterpret_cast<const std::uint32_t*>(b.block), b.available));
    return true;
}

const ModuleChunkReader kReaders[] = {
    {"SOND", ReadSounds},
    {"AGRP", ReadGroups},
    {"AUDO", ReadAudioData},
    {nullptr, nullptr},
};

void Loaded(const ModuleGame&) { Audio_Init(); }

}  // namespace

extern const Module g_AudioModule = {
    .name = "audio",
    .installHooks = Audio_InstallHooks,
    .chunkReaders = kReaders,
    .registerBuiltins = Audio_RegisterSoundBuiltins,
    .loadBegin = Audio_BeginRun,
    .gameLoaded = Loaded,
    .gameStart = Audio_GameStarted,
    .gameEnd = Audio_EndRun,
    .runEnd = Audio_EndRun,
    // The sounds of group 0 point into the image, which is freed after.
    .unload = Audio_Quit,
};

// Chunks that the loader checks and another subsystem takes entry by entry:
// sounds, audio groups and audio data (the audio engine) and the filter and
// effect definitions (layer effects). The owning subsystem installs a chunk
// reader for the tag (GameData_SetChunkReader) that reads the chunk through
// these functions; a chunk whose owner is not part of the build is checked
// the same way and skipped with one log line naming it.
#pragma once

#include <cstdint>
#include <vector>

#include "gamedata/GameDataImage.h"

// A sound as the sound chunk describes it; texts point into the image.
struct GameSoundDescriptor {
    const char* name;
    const char* file;  // the file name of an external sound (kind 100), else null
    int32_t kind;
    float volume;
    int32_t group;
    int32_t index;
    float length;  // seconds
};

struct GameAudioGroupDescriptor {
    const char* name;
    const char* file;
};

// Audio data block `index` of group 0: null for an absent block; `available`
// is the number of image bytes from the block to the end of the image, which
// the engine's read of the block must stay within.
struct GameAudioBlock {
    int32_t index;
    const uint8_t* block;
    uint64_t available;
};

struct GameEffectDefinition {
    const char* name;
    const char* text;
};

// Each checks the whole chunk (a chunk reader's body, length and image
// start) before it hands back anything; false after the refusal when it is
// malformed. `out` may be null (the check alone).
bool GameData_ReadSounds(uint8_t* body, uint32_t length, uint8_t* imageStart, std::vector<GameSoundDescriptor>* out);
bool GameData_ReadAudioGroups(uint8_t* body, uint32_t length, uint8_t* imageStart,
                              std::vector<GameAudioGroupDescriptor>* out);
bool GameData_ReadAudioBlocks(uint8_t* body, uint32_t length, uint8_t* imageStart, std::vector<GameAudioBlock>* out);
bool GameData_ReadEffectDefinitions(uint8_t* body, uint32_t length, uint8_t* imageStart,
                                    std::vector<GameEffectDefinition>* out);

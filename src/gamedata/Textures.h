// The texture chunk: one texture page record per TXTR entry, and the rewrite
// of the texture-page references that TPAG items and texture groups hold from
// file page numbers to runtime texture ids. Pixels come later: embedded
// images are decoded and external pages loaded by the texture subsystem.
#pragma once

#include <cstdint>
#include <vector>

#include "gamedata/GameDataImage.h"

// A texture page record as this chunk fills it.
struct GameTexturePage {
    void* texture = nullptr;      // none until the image is decoded or the group loaded
    const uint8_t* data = nullptr;  // embedded image inside the game data image
    uint32_t dataLength = 0;
    uint32_t loaderFlag = 0;      // entry flags bit 0, for the image loader
    int32_t width = 0, height = 0;
    float texelWidth = 0, texelHeight = 0;
    int32_t deviceWidth = 0, deviceHeight = 0;
    uint32_t mipCount = 0;
    int32_t txtrIndex = -1;
    int32_t indexInGroup = 0;
    int32_t groupIndex = -1;
    int32_t loadError = 0;        // -1 when its image could not be read or decoded
    bool inUse = false;
    bool borrowed = false;        // texture is another page's, lent while this one is missing
    bool internal = false;
};

// A texture group as the group chunk reader left it.
struct GameTextureGroup {
    const char* name = nullptr;
    bool valid = false;
    std::vector<int32_t> pages;
};

// Page records and groups (the texture subsystem takes them over).
std::vector<GameTexturePage>& TexturePages();
std::vector<GameTextureGroup>& TextureGroups();
// file page number -> runtime texture id, kept after loading.
const std::vector<int32_t>& Texture_Remap();
void Textures_Reset();

// The TPAG body kept by the main walk for TXTR.
bool TPAG_Keep(const GameChunk& chunk);
bool TXTR_Load(const GameChunk& chunk);

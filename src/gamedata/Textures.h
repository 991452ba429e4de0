// The texture chunk: one texture page record per TXTR entry, and the rewrite
// of the texture-page references that TPAG items and texture groups hold from
// file page numbers to runtime texture ids. Pixels come later: embedded
// images are decoded and external pages loaded by the texture subsystem.
#pragma once

#include <cstdint>
#include <string>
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
    // Times the slot was emptied for another page: a holder that keeps a
    // page id (a skeleton's custom attachment) sees that its page is gone.
    uint32_t serial = 0;
};

// Load types of texture groups.
enum TextureGroupLoadType : int32_t {
    TEXTUREGROUP_DEFAULT = 0,        // pages in the game data
    TEXTUREGROUP_DYNAMIC = 1,        // external page files, loaded as a whole group
    TEXTUREGROUP_DYNAMIC_PAGES = 2,  // external page files, loaded page by page
    TEXTUREGROUP_ADDED = 3,          // added by a script (files or buffers per page)
};

class CBuffer;

// A texture group: the TGIN chunk's groups first, then groups scripts add.
// The first three fields keep their place (tests build records in order).
struct GameTextureGroup {
    const char* name = nullptr;  // into the game data for TGIN groups; nameStorage for added ones
    bool valid = false;
    std::vector<int32_t> pages;       // texture ids (TXTR indices until TXTR has run)
    const char* directory = nullptr;  // folder of the external page files (may be empty)
    const char* extension = nullptr;  // appended to the external page file names
    int32_t loadType = TEXTUREGROUP_DEFAULT;
    bool loaded = false;     // every page resident
    bool fetched = false;    // every page resident with its device texture
    bool pageError = false;  // a page file could not be read or decoded
    std::vector<int32_t> sprites, fonts, tilesets;
    // Added groups: one file path ("" for none) and one buffer (null for
    // none; the group holds a reference on it) per page, and owned texts.
    std::vector<std::string> pageFiles;
    std::vector<CBuffer*> pageBuffers;
    std::vector<int32_t> pageBufferSlots;         // the buffers' table slots (-1 none)
    std::vector<uint32_t> pageBufferGenerations;  // and their slots' generations when taken
    std::string nameStorage, extensionStorage;
};

// Page records and groups (the texture subsystem takes them over).
std::vector<GameTexturePage>& TexturePages();
std::vector<GameTextureGroup>& TextureGroups();
// file page number -> runtime texture id, kept after loading.
const std::vector<int32_t>& Texture_Remap();
void Textures_Reset();

// The TGIN chunk: the game's texture groups (it precedes TXTR, which turns
// their TXTR indices into texture ids). False for a version above 1 or a
// broken chunk.
bool TGIN_Load(const GameChunk& chunk);
// A fresh valid group slot (the lowest free id; the table grows by 5 when
// full); its id.
int32_t TextureGroup_AllocSlot();
// Hands a deleted group's id back: it is the next one handed out.
void TextureGroup_ReleaseSlot(int32_t id);
int32_t TextureGroup_Count();
// The valid group of an id, or null.
GameTextureGroup* TextureGroup_Get(int32_t id);
// The first valid group of the name (any letter case), -1 for none or a null
// name.
int32_t TextureGroup_Find(const char* name);

// The TPAG body kept by the main walk for TXTR.
bool TPAG_Keep(const GameChunk& chunk);
bool TXTR_Load(const GameChunk& chunk);

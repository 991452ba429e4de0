// Backgrounds and tilesets: the BGND chunk's records (an image region on a
// texture page plus the tile grid that tilemaps and the tileset builtins
// read) and the table that holds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/TexturePages.h"

class CRGBABitmap;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Makes the texture page of a background that carries its own bitmap,
    // and makes a preloaded page resident.
    void CreateTexture();
    // Gives a background with a bitmap an entry of its own over its page.
    void CreateTexturePageItem();
    // Draws a part (left, top, width, height) at (x, y); angle in degrees.
    void Draw(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
              float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
    // Releases what the record owns and resets it.
    void Free();

    // Frame `frame` of tile `tile` from the animation table; 0 when the
    // table has no such entry. Without frames per tile a tile shows itself.
    uint32_t TileFrame(int64_t tile, int64_t frame) const {
        if (tile < 0 || frame < 0 || tile >= tileCount) return 0;
        if (frameCount <= 0) return uint32_t(tile);
        if (!tileFrames || frame >= frameCount) return 0;
        uint32_t v;
        std::memcpy(&v, tileFrames + (tile * frameCount + frame) * 4, 4);
        return v;
    }

    int32_t width = 0, height = 0;
    uint8_t flag1 = 0, flag2 = 0, preload = 0;
    int32_t texture = -1;
    CRGBABitmap* bitmap = nullptr;
    TexturePageEntry* entry = nullptr;
    uint8_t ownsEntry = 0;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileSeparationX = 0, tileSeparationY = 0;
    int32_t tileBorderX = 0, tileBorderY = 0;
    int32_t tileColumns = 0;
    int32_t frameCount = 0;  // animation frames per tile
    int32_t tileCount = 0;
    int32_t spriteIndex = -1;             // the tiles' collision sprite
    int64_t frameLength = 0;              // microseconds per animation frame
    const uint8_t* tileFrames = nullptr;  // tileCount x frameCount uint32 tile ids, inside the game data
};

// The background table (the tileset asset kind).
extern std::vector<CBackground*> g_Backgrounds;
int32_t Background_Count();
// The record of an index; null outside the table or for an empty slot.
CBackground* Background_Get(int32_t index);
// The name, "<undefined>" outside the table or for an empty slot.
const char* Background_GetName(int32_t index);
// Reads the BGND chunk; false after the refusal of a malformed chunk (the
// table is then empty).
bool BGND_Load(const uint8_t* body, uint32_t length, const uint8_t* imageStart, uint64_t imageSize);
void Background_FreeAll();

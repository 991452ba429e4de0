// What the tilemap code reads of the tileset records and of sprites, and the
// tile drawing it asks for: the records, the sprite table and the drawing
// live above the layers, and their owner fills this table when it starts.
#pragma once

#include <cstdint>

class CRoom;
struct LayerTilemap;

// The tile fields of one tileset record.
struct TilesetView {
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileCount = 0;
    int32_t framesPerTile = 0;
    int32_t collisionSprite = -1;
    int64_t frameLength = 0;  // microseconds per animation frame
};

struct TilesetHooks {
    // The record of a tileset index; false when the index names none.
    // Default: false (no tilesets).
    bool (*find)(int32_t tileset, TilesetView* out);
    // The number of sprite slots. Default: 0.
    int32_t (*spriteCount)();
    // Whether a sprite slot holds a sprite, and its size. Default: false.
    bool (*spriteSize)(int32_t sprite, int32_t* width, int32_t* height);
    // Draws a whole tilemap at (x, y) (its own position and layer are not
    // used). Default: nothing drawn.
    void (*drawTilemap)(const LayerTilemap* tilemap, float x, float y, float depth);
    // Draws one tile word of a tileset at (x, y). Default: nothing drawn.
    void (*drawTile)(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth);
    // The renderer's current draw depth. Default: 0.
    float (*currentDrawDepth)();
};
extern TilesetHooks g_TilesetHooks;
void TilesetHooks_Reset();

// Step U: a tilemap whose cells still lie packed inside the game data gets
// an unpacked array of its own. The cell count is bounded by what the packed
// bytes left in the file can describe; a larger count prints the
// size-mismatch line and leaves the tilemap empty (0 x 0, no cells).
void Tilemap_EnsureUnpacked(LayerTilemap* tilemap);
// Unpacked words for a copy of `source` (its packed or unpacked cells), with
// the same bound; null with *count 0 when there are none.
uint32_t* Tilemap_CopyCells(const LayerTilemap* source, int64_t* count);
// Cells a packed stream of `bytes` bytes can describe at most.
int64_t Tilemap_PackedCellBound(uint64_t bytes);
// Tile animation: advances the frame of every tilemap of the room whose
// tileset animates (the frame update's layer pass).
void Tilemap_AnimateRoom(CRoom* room);

// Enters the tilemap, tileset query and tile word rows of the layer table.
void Layer_RegisterTilemapBuiltins();

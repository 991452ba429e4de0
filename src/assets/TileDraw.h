// Tile and tilemap drawing: tile words turned into textured quads of their
// tileset, with the tile animation, the masks and the mirror, flip and
// rotate bits applied.
#pragma once

#include <cstdint>

struct LayerTilemap;

// Draws a whole tilemap with its top-left corner at (x, y) (the tilemap's
// own position and its layer are not used); viewBounds (left, top, right,
// bottom) culls the cells when sprite culling is on, null draws them all.
void Tilemap_Draw(const float* viewBounds, const LayerTilemap* tilemap, float x, float y, float depth);
// Draws one tile word of a tileset at (x, y) in the current draw colour and
// alpha; the frame is taken modulo the frames per tile (frame 0 when the
// tileset has none).
void Tileset_DrawTile(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth);

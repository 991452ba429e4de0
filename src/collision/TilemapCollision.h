// Tilemaps as collision targets: whether a point, a rectangle, an ellipse, a
// line or the calling instance placed somewhere meets a solid tile of a
// tilemap (its element id). A cell is solid when its masked, animated tile
// is not 0; with a precise collision sprite only the solid pixels of that
// tile's mask count, mirrored, flipped and rotated as the cell says.
#pragma once

#include <cstdint>

class CInstance;

bool Tilemap_PointPlace(float x, float y, int32_t tilemap);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t tilemap, bool prec);
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t tilemap, bool prec);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t tilemap, bool prec);
// The instance placed at (x, y); its position and box are back as they were
// afterwards, hit or not.
bool Tilemap_InstancePlace(CInstance* self, float x, float y, int32_t tilemap);

// Corners in the collision sprite that a cell's top-left, top-right,
// bottom-right and bottom-left corners map to, for a tile whose mask
// rectangle starts at (x0, y0), with the word's mirror, flip and rotate bits.
struct TileQuad {
    float p[4][2];
};
TileQuad Tile_MaskQuad(uint32_t word, float x0, float y0, float tileWidth, float tileHeight);

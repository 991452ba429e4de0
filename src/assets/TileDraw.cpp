/*
 * Turns tile words into textured quads. Both entry points look the tileset up, mask the word, take
 * its index bits, ask the tileset which tile to show for the frame and pass that to DrawOne, which
 * finds the tile's rectangle in the image and submits one quad. Index 0 is an empty cell, and a
 * shown tile of 0 draws nothing either. Tilemap_Draw walks a range of cells in white at full
 * alpha; Tileset_DrawTile draws one word in the current draw colour and alpha.
 */
#include "assets/TileDraw.h"

#include <algorithm>
#include <cmath>

#include "assets/Background.h"
#include "assets/Sprite.h"
#include "core/Truncation.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "layers/Layers.h"

namespace {

// One tile of page tile index `shown` with its cell's flag bits, its
// top-left corner at (x, y): the tile's part of the tileset image, scaled by
// -1 for mirror and flip and turned a quarter for rotate.
void DrawOne(const CBackground* b, uint32_t word, uint32_t shown, float x, float y, const uint32_t colours[4],
             float alpha) {
    const int32_t columns = b->tileColumns > 0 ? b->tileColumns : 1;
    const TexturePageEntry* e = b->entry;
    // The page may hold the image at another size than its crop: source positions are multiplied
    // by sx and sy, and the draw scale is divided by them, so the quad keeps the tile's own size.
    const float sx = e && e->crop_width > 0 ? float(e->w) / float(e->crop_width) : 1.0f;
    const float sy = e && e->crop_height > 0 ? float(e->h) / float(e->crop_height) : 1.0f;
    const float tw = float(b->tileWidth), th = float(b->tileHeight);
    const float hs = float(b->tileSeparationX), vs = float(b->tileSeparationY);
    const int64_t column = int64_t(shown) % columns, row = int64_t(shown) / columns;
    // The separation lies on both sides of a tile: width 16, separation 2, scale 1 and column 3
    // give (4 + 16) * 3 + 2 = 62.
    const float left = (2 * hs * sx + tw * sx) * float(column) + hs * sx;
    const float top = (2 * vs * sy + th * sy) * float(row) + vs * sy;
    const bool mirror = word & TILE_MIRROR, flip = word & TILE_FLIP, rotate = word & TILE_ROTATE;
    const float m = mirror ? -1.0f : 1.0f, f = flip ? -1.0f : 1.0f;
    float ox, oy;
    // A negative scale or the quarter turn swings the quad to the other side of its anchor, so the
    // anchor moves by a tile side to keep it in the cell. Turned, the height lies along x, so flip
    // decides ox and mirror oy.
    if (!rotate) {
        ox = mirror ? tw : 0;
        oy = flip ? th : 0;
    } else {
        ox = flip ? 0 : th;
        oy = mirror ? tw : 0;
    }
    b->Draw(left, top, tw * sx, th * sy, x + ox, y + oy, m / sx, f / sy, rotate ? -90.0f : 0.0f, colours[0], colours[1],
            colours[2], colours[3], alpha);
}

}  // namespace

void Tilemap_Draw(const float* viewBounds, const LayerTilemap* t, float x, float y, float) {
    const CBackground* b = t ? Background_Get(t->tileset) : nullptr;
    if (!b || !t->cells || b->tileWidth <= 0 || b->tileHeight <= 0) return;
    const uint32_t mask = t->mask & g_LayerSystem.tilemapGlobalMask;
    const int64_t frame = Real_TruncToInt64(double(t->frame));
    int64_t c0 = 0, c1 = t->width, r0 = 0, r1 = t->height;
    if (viewBounds && g_SpriteCulling) {
        const int64_t xi = Real_TruncToInt64(double(x)), yi = Real_TruncToInt64(double(y));
        // Tile width 32, x 0 and a view from 100 to 420 give c0 = 3 and c1 = trunc(452 / 32) = 14,
        // so columns 3 to 13 are drawn. The added tile width keeps the partly visible last column,
        // and the clamps keep the indices inside the cell array.
        c0 = std::max<int64_t>(0, Real_TruncToInt64((viewBounds[0] - double(xi)) / b->tileWidth));
        c1 = std::min<int64_t>(t->width, Real_TruncToInt64((viewBounds[2] - double(xi) + b->tileWidth) / b->tileWidth));
        r0 = std::max<int64_t>(0, Real_TruncToInt64((viewBounds[1] - double(yi)) / b->tileHeight));
        r1 = std::min<int64_t>(t->height,
                               Real_TruncToInt64((viewBounds[3] - double(yi) + b->tileHeight) / b->tileHeight));
    }
    const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c) {
            const uint32_t word = t->cells[c + r * t->width] & mask;
            const uint32_t index = word & TILE_INDEX_MASK;
            if (index == 0) continue;
            const uint32_t shown = b->TileFrame(index, frame);
            if (shown == 0) continue;
            DrawOne(b, word, shown, float(c) * float(b->tileWidth) + x, float(r) * float(b->tileHeight) + y, white,
                    1.0f);
        }
}

void Tileset_DrawTile(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float) {
    const CBackground* b = Background_Get(tileset);
    if (!b || b->tileWidth <= 0 || b->tileHeight <= 0) return;
    // A tileset without frames per tile shows frame 0.
    const int64_t f = b->frameCount > 0 ? int64_t(frame) % b->frameCount : 0;
    word &= g_LayerSystem.tilemapGlobalMask;
    const uint32_t index = word & TILE_INDEX_MASK;
    if (index == 0) return;
    const uint32_t shown = b->TileFrame(index, f);
    if (shown == 0) return;
    const uint32_t colour = g_DrawState.colour & 0xFFFFFF;
    const uint32_t colours[4] = {colour, colour, colour, colour};
    DrawOne(b, word, shown, x, y, colours, float(g_DrawState.alpha) / 255.0f);
}

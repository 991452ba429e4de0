#include "assets/TileDraw.h"

#include <algorithm>
#include <cmath>

#include "assets/Background.h"
#include "assets/Sprite.h"
#include "core/Truncation.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "layers/Layers.h"

namespace {

constexpr int64_t kTilesPerAllocation = 2730;

// One tile of page tile index `shown` with its cell's flag bits, its
// top-left corner at (x, y): the tile's part of the tileset image, scaled by
// -1 for mirror and flip and turned a quarter for rotate.
void DrawOne(const CBackground* b, uint32_t word, uint32_t shown, float x, float y, const uint32_t colours[4],
             float alpha) {
    const int32_t columns = b->tileColumns > 0 ? b->tileColumns : 1;
    const TexturePageEntry* e = b->entry;
    const float sx = e && e->crop_width > 0 ? float(e->w) / float(e->crop_width) : 1.0f;
    const float sy = e && e->crop_height > 0 ? float(e->h) / float(e->crop_height) : 1.0f;
    const float tw = float(b->tileWidth), th = float(b->tileHeight);
    const float hs = float(b->tileSeparationX), vs = float(b->tileSeparationY);
    const int64_t column = int64_t(shown) % columns, row = int64_t(shown) / columns;
    const float left = (2 * hs * sx + tw * sx) * float(column) + hs * sx;
    const float top = (2 * vs * sy + th * sy) * float(row) + vs * sy;
    const bool mirror = word & TILE_MIRROR, flip = word & TILE_FLIP, rotate = word & TILE_ROTATE;
    const float m = mirror ? -1.0f : 1.0f, f = flip ? -1.0f : 1.0f;
    float ox, oy;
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

// A non-negative remainder: negative frames count back from the last.
int64_t FrameOf(int64_t frame, int32_t frames) {
    if (frames <= 0) return 0;
    const int64_t f = frame % frames;
    return f < 0 ? f + frames : f;
}

// The quad of page tile `shown` at (x0, y0): six vertices of a triangle
// list, mirror and flip swapping the texture coordinates, rotate turning
// the tile a quarter clockwise.
void WriteQuad(VertexUVCXYZ* v, const TileLayout& l, int32_t columns, uint32_t word, uint32_t shown, float x0, float y0,
               float tw, float th, float z, const uint32_t c[4]) {
    const float column = float(shown % uint32_t(columns)), row = float(shown / uint32_t(columns));
    float u0 = column * l.uStep + l.uOffset, u1 = u0 + l.uWidth;
    float v0 = row * l.vStep + l.vOffset, v1 = v0 + l.vHeight;
    if (word & TILE_MIRROR) std::swap(u0, u1);
    if (word & TILE_FLIP) std::swap(v0, v1);
    // Corners top-left, top-right, bottom-left, bottom-right.
    float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
    if (word & TILE_ROTATE) {
        const float ru[4] = {u0, u0, u1, u1}, rv[4] = {v1, v0, v1, v0};
        std::copy(ru, ru + 4, cu);
        std::copy(rv, rv + 4, cv);
    }
    const float x1 = x0 + tw, y1 = y0 + th;
    // Colours in the order top-left, top-right, bottom-right, bottom-left.
    const VertexUVCXYZ tl{cu[0], cv[0], c[0], x0, y0, z}, tr{cu[1], cv[1], c[1], x1, y0, z};
    const VertexUVCXYZ bl{cu[2], cv[2], c[3], x0, y1, z}, br{cu[3], cv[3], c[2], x1, y1, z};
    v[0] = tl, v[1] = tr, v[2] = bl, v[3] = bl, v[4] = tr, v[5] = br;
}

}  // namespace

bool Tileset_GetTileLayout(const CBackground* b, TileLayout* out) {
    *out = TileLayout();
    if (!b) return false;
    const TexturePageEntry* e = b->entry;
    if (!e) {
        // A whole page.
        if (b->texture < 0 || !TexturePage_EnsureLoaded(b->texture, false, false, false, true)) return false;
        CTexturePage* p = TexturePage_Get(b->texture);
        if (!p || !p->texture || p->width <= 0 || p->height <= 0) return false;
        const float pw = float(p->width), ph = float(p->height);
        out->texture = static_cast<CTexture*>(p->texture);
        out->uWidth = float(b->tileWidth) / pw, out->uOffset = float(b->tileSeparationX) / pw;
        out->vHeight = float(b->tileHeight) / ph, out->vOffset = float(b->tileSeparationY) / ph;
        out->uStep = 2 * out->uOffset + out->uWidth;
        out->vStep = 2 * out->vOffset + out->vHeight;
        out->addressable = true;
        return true;
    }
    out->sx = e->crop_width > 0 ? float(e->w) / float(e->crop_width) : 1.0f;
    out->sy = e->crop_height > 0 ? float(e->h) / float(e->crop_height) : 1.0f;
    const bool trimmed = e->x_offset != 0 || e->y_offset != 0 || e->crop_width != e->original_width ||
                         e->crop_height != e->original_height;
    if (trimmed || !TexturePage_EnsureLoaded(e->texture, false, false, false, true)) return false;
    CTexturePage* p = TexturePage_Get(e->texture);
    if (!p || !p->texture || p->width <= 0 || p->height <= 0) return false;
    const float tu = 1.0f / float(p->width), tv = 1.0f / float(p->height);
    out->texture = static_cast<CTexture*>(p->texture);
    out->uWidth = float(b->tileWidth) * tu * out->sx;
    out->vHeight = float(b->tileHeight) * tv * out->sy;
    out->uOffset = float(e->x) * tu + float(b->tileSeparationX) * tu * out->sx;
    out->vOffset = float(e->y) * tv + float(b->tileSeparationY) * tv * out->sy;
    out->uStep = 2 * float(b->tileSeparationX) * tu * out->sx + out->uWidth;
    out->vStep = 2 * float(b->tileSeparationY) * tv * out->sy + out->vHeight;
    out->addressable = true;
    return true;
}

void Tilemap_Draw(const float* viewBounds, const LayerTilemap* t, float x, float y, float depth) {
    const CBackground* b = t ? Background_Get(t->tileset) : nullptr;
    if (!b || !t->cells || b->tileWidth <= 0 || b->tileHeight <= 0) return;
    const uint32_t mask = t->mask & g_LayerSystem.tilemapGlobalMask;
    const int64_t frame = Real_TruncToInt64(double(t->frame));
    int64_t c0 = 0, c1 = t->width, r0 = 0, r1 = t->height;
    if (viewBounds && g_SpriteCulling) {
        const int64_t xi = Real_TruncToInt64(double(x)), yi = Real_TruncToInt64(double(y));
        c0 = std::max<int64_t>(0, Real_TruncToInt64((viewBounds[0] - double(xi)) / b->tileWidth));
        c1 = std::min<int64_t>(t->width, Real_TruncToInt64((viewBounds[2] - double(xi) + b->tileWidth) / b->tileWidth));
        r0 = std::max<int64_t>(0, Real_TruncToInt64((viewBounds[1] - double(yi)) / b->tileHeight));
        r1 = std::min<int64_t>(t->height,
                               Real_TruncToInt64((viewBounds[3] - double(yi) + b->tileHeight) / b->tileHeight));
    }
    TileLayout layout;
    if (Tileset_GetTileLayout(b, &layout)) {
        const uint32_t* colours = Draw_GetQuadColours(0xFFFFFF, 1.0f);
        const uint32_t corner[4] = {colours[0], colours[1], colours[2], colours[3]};
        const int32_t columns = b->tileColumns > 0 ? b->tileColumns : 1;
        const float tw = float(b->tileWidth), th = float(b->tileHeight);
        const int64_t cells = std::max<int64_t>(0, c1 - c0) * std::max<int64_t>(0, r1 - r0);
        int64_t left = cells;
        VertexUVCXYZ* v = nullptr;
        int64_t room = 0;
        for (int64_t r = r0; r < r1; ++r)
            for (int64_t c = c0; c < c1; ++c, --left) {
                const uint32_t word = t->cells[c + r * t->width] & mask;
                const uint32_t index = word & TILE_INDEX_MASK;
                if (index == 0) continue;
                const uint32_t shown = b->TileFrame(index, FrameOf(frame, b->frameCount));
                if (shown == 0) continue;
                if (room == 0) {
                    // Vertices are asked for lazily, up to 2730 tiles at a time.
                    const int64_t n = std::min<int64_t>(left, kTilesPerAllocation);
                    v = static_cast<VertexUVCXYZ*>(Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, layout.texture,
                                                                               VERTEX_FORMAT_UVCXYZ, int32_t(n * 6)));
                    if (!v) return;
                    room = n;
                }
                WriteQuad(v, layout, columns, word, shown, float(c) * tw + x, float(r) * th + y, tw, th, depth, corner);
                v += 6;
                --room;
            }
        // Vertices asked for and not used go back to the batch.
        Graphics_ReturnBatchVertices(uint32_t(room * 6));
        return;
    }
    const uint32_t white[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    for (int64_t r = 0; r < t->height; ++r)
        for (int64_t c = 0; c < t->width; ++c) {
            // A trimmed tileset draws every cell, each by itself.
            const uint32_t word = t->cells[c + r * t->width] & mask;
            const uint32_t index = word & TILE_INDEX_MASK;
            if (index == 0) continue;
            const uint32_t shown = b->TileFrame(index, FrameOf(frame, b->frameCount));
            if (shown == 0) continue;
            DrawOne(b, word, shown, float(c) * float(b->tileWidth) + x, float(r) * float(b->tileHeight) + y, white,
                    1.0f);
        }
}

void Tileset_DrawTile(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth) {
    const CBackground* b = Background_Get(tileset);
    if (!b || b->tileWidth <= 0 || b->tileHeight <= 0) return;
    // A tileset without frames per tile shows frame 0; a negative frame
    // counts back from the last.
    const int64_t f = FrameOf(frame, b->frameCount);
    word &= g_LayerSystem.tilemapGlobalMask;
    const uint32_t index = word & TILE_INDEX_MASK;
    if (index == 0) return;
    const uint32_t shown = b->TileFrame(index, f);
    if (shown == 0) return;
    const uint32_t colour = g_DrawState.colour & 0xFFFFFF;
    const float alpha = float(g_DrawState.alpha) / 255.0f;
    TileLayout layout;
    if (Tileset_GetTileLayout(b, &layout)) {
        const uint32_t* q = Draw_GetQuadColours(colour, alpha);
        const uint32_t c[4] = {q[0], q[1], q[2], q[3]};
        auto* v = static_cast<VertexUVCXYZ*>(
            Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, layout.texture, VERTEX_FORMAT_UVCXYZ, 6));
        if (v)
            WriteQuad(v, layout, b->tileColumns > 0 ? b->tileColumns : 1, word, shown, x, y, float(b->tileWidth),
                      float(b->tileHeight), depth, c);
        return;
    }
    const uint32_t colours[4] = {colour, colour, colour, colour};
    DrawOne(b, word, shown, x, y, colours, float(g_DrawState.alpha) / 255.0f);
}

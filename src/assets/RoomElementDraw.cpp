/*
 * Draws the contents of room layers (background sprites, sprite elements, legacy tiles, tilemaps)
 * and the cursor. The functions are reached through g_RoomElementHooks, which
 * RoomElementDraw_Install fills, so that must run before anything is drawn through the hooks.
 * Sprites are looked up by index at each draw, and a missing one draws nothing. Where a sprite's
 * origin or the global culling flag is changed for a draw, it is put back afterwards.
 */
#include "assets/RoomElementDraw.h"

#include <cmath>

#include "assets/Sprite.h"
#include "assets/TileDraw.h"
#include "graphics/Draw.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

bool DrawBackgroundSprite(const float bounds[4], CLayer* layer, CLayerElement* element) {
    const BackgroundInfo* b = element->background;
    CSprite* s = b ? Sprite_Get(b->sprite) : nullptr;
    if (!s) return false;
    float xs = b->xscale, ys = b->yscale;
    // Stretching replaces the element's own scale: a 320 wide sprite in a 1280 wide room gets 4.
    // The size tests prevent a division by zero.
    if (b->stretch && g_CurrentRoom && s->m_width > 0 && s->m_height > 0) {
        xs = float(g_CurrentRoom->width) / float(s->m_width);
        ys = float(g_CurrentRoom->height) / float(s->m_height);
    }
    if (s->m_nineSlice && s->m_nineSlice->m_enabled) {
        Error_Raise("Background can't draw sprites that have nine-slice drawing enabled\n");
        return true;
    }
    const int32_t ox = s->m_xOrigin, oy = s->m_yOrigin;
    // Tiling has to start from the image's corner, not its origin. The sprite is shared with its
    // other users, so the origin is restored after the draw.
    s->m_xOrigin = s->m_yOrigin = 0;
    s->DrawTiled(std::trunc(b->index), layer->x, layer->y, xs, ys, b->htiled != 0, b->vtiled != 0, bounds[0], bounds[1],
                 bounds[2] - bounds[0], bounds[3] - bounds[1], uint32_t(b->blend) & 0xFFFFFF, b->alpha);
    s->m_xOrigin = ox, s->m_yOrigin = oy;
    return true;
}

void DrawSpriteElement(CLayer* layer, CLayerElement* element) {
    const LayerSprite& e = element->sprite;
    CSprite* s = Sprite_Get(e.sprite);
    if (!s) return;
    const float x = e.x + layer->x, y = e.y + layer->y;
    if (!e.tileH && !e.tileV) s->Draw(e.index, x, y, e.xscale, e.yscale, e.angle, e.blend & 0xFFFFFF, e.alpha);
    else
        s->DrawTiled(e.index, x, y, e.xscale, e.yscale, e.tileH != 0, e.tileV != 0, e.tileBounds[0], e.tileBounds[1],
                     e.tileBounds[2], e.tileBounds[3], e.blend & 0xFFFFFF, e.alpha);
}

// A legacy tile: a part of its sprite's first image, culled by its extent.
void DrawTile(const float bounds[4], CLayer* layer, CLayerElement* element) {
    const LayerTile& t = element->tile;
    if (!t.tileVisible) return;
    // A negative scale puts the far edge first: x 100, width 32 and scale -1 give 68, hence the
    // min and max below.
    const float x2 = t.x + t.width * t.xscale, y2 = t.y + t.height * t.yscale;
    const float left = std::min(t.x, x2), right = std::max(t.x, x2);
    const float top = std::min(t.y, y2), bottom = std::max(t.y, y2);
    if (left > bounds[2] || top > bounds[3] || right < bounds[0] || bottom < bounds[1]) return;
    CSprite* s = Sprite_Get(t.sprite);
    if (!s) return;
    s->DrawPart(0, float(t.left), float(t.top), float(t.width), float(t.height), t.x + layer->x, t.y + layer->y,
                t.xscale, t.yscale, t.blend & 0xFFFFFF, t.alpha);
}

void DrawTilemap(const float bounds[4], CLayer* layer, CLayerElement* element) {
    const LayerTilemap& t = element->tilemap;
    Tilemap_Draw(bounds, &t, layer->x + t.x, layer->y + t.y, g_DrawState.depth);
}

bool DrawCursor(int32_t sprite, float image, float x, float y) {
    CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    // Culling is switched off so the cursor is drawn wherever it is.
    const bool cull = g_SpriteCulling;
    g_SpriteCulling = false;
    s->Draw(image, x, y, 1, 1, 0, 0xFFFFFF, 1);
    g_SpriteCulling = cull;
    return true;
}

}  // namespace

void RoomElementDraw_Install() {
    g_RoomElementHooks.backgroundSprite = DrawBackgroundSprite;
    g_RoomElementHooks.sprite = DrawSpriteElement;
    g_RoomElementHooks.tile = DrawTile;
    g_RoomElementHooks.tilemap = DrawTilemap;
    g_RoomElementHooks.cursor = DrawCursor;
    // Surface code receives the flag's address, so it works on the same variable that DrawCursor
    // saves and restores.
    g_SurfaceSpriteCullFlag = &g_SpriteCulling;
}

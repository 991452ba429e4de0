/*
 * Finds out whether a point, rectangle, ellipse, line or an instance's sprite touches a solid tile
 * of a tilemap. Prepare gathers the map, tileset and collision sprite into a Target, the shape's
 * bounds become a clamped range of cells, and the solid cells in it are tried until one hits.
 * Precise cells are sampled pixel by pixel, with a Mapper leading from the world into the tile's
 * place in the collision sprite; other cells count as whole rectangles. The instance query moves
 * the instance for the length of the test and then puts its position and box back.
 */
#include "collision/TilemapCollision.h"

#include <algorithm>
#include <cmath>

#include "assets/Background.h"
#include "assets/Sprite.h"
#include "collision/InstanceCollision.h"
#include "collision/SpriteCollide.h"
#include "collision/Trees.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Instance.h"
#include "runtime/ProfilerHooks.h"
#include "vm/Error.h"

namespace {

// The m_maskType value that asks for sampling of mask bits; with other values a tile or sprite
// counts as a box.
constexpr int32_t kMaskPrecise = 1;
constexpr float kPi = 3.1415927f;

// Truncation toward zero that stays defined for NaN and huge values.
int64_t TruncL(double v) {
    if (!(v == v)) return 0;
    // The limit is below 2 to the 53rd, so a double holds it exactly, and it leaves ample room in
    // 64 bits for the sums made with the result.
    if (v >= 9.0e15) return int64_t(9.0e15);
    if (v <= -9.0e15) return -int64_t(9.0e15);
    return int64_t(v);
}
int64_t FloorL(double v) { return TruncL(std::floor(v)); }
// floor and ceil through a 32768 offset, as the instance sampling steps them.
float FloorOff(float v) { return float(TruncL(double(v) + 32768.0) - 32768); }
float CeilOff(float v) { return float(32768 - TruncL(32768.0 - double(v))); }
bool Finite(float a, float b, float c, float d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Calls f at start, start + 1, ... while below end (or up to end when
// inclusive) until f says true; the integer count keeps the walk finite
// where large floats stop growing by 1.
template <typename F>
bool Samples(float start, float end, bool inclusive, F&& f) {
    for (int64_t i = 0;; ++i) {
        // Computed from the start each time rather than by adding 1 to the last value, so the
        // rising count gets past a finite end even where adding 1 to a large float changes
        // nothing.
        const float v = start + float(i);
        if (inclusive ? !(v <= end) : !(v < end)) return false;
        if (f(v)) return true;
    }
}

// One tilemap made ready for a query.
struct Target {
    // The pointers are borrowed from the room and the assets, so a Target is good for one query
    // and must not be kept.
    const LayerTilemap* map = nullptr;
    const CBackground* tiles = nullptr;
    const CSprite* sprite = nullptr;  // the tiles' collision sprite
    const uint8_t* bits = nullptr;    // its frame-0 mask
    bool precise = false;
    // World position of the top-left corner of cell (0, 0), with the layer's offset included.
    float ox = 0, oy = 0;
    int32_t tw = 0, th = 0;
    // A tile and its separator on each axis: sums of file and script values,
    // taken in 64 bits.
    int64_t perRow = 0, stepX = 0, stepY = 0;
    // Applied to a cell's word before anything is read from it, so a cleared bit can switch off a
    // mirror, flip or rotate flag as well as parts of the tile index.
    uint32_t mask = 0;
    int64_t frame = 0;

    // The product is taken in 64 bits and only then turned into a float.
    float CellLeft(int64_t c) const { return ox + float(c * tw); }
    float CellTop(int64_t r) const { return oy + float(r * th); }
    // The animated tile of a solid cell (0: not solid) and the cell's word.
    uint32_t Solid(int64_t c, int64_t r, uint32_t* word) const {
        *word = map->cells[c + r * map->width] & mask;
        // The cell position is not checked here: callers must pass a column and row inside the
        // grid. The masked word goes back to the caller because its orientation bits are needed
        // for the quad.
        const uint32_t index = *word & TILE_INDEX_MASK;
        // An index at or past the tile count is empty (TileFrame gives 0).
        return index ? tiles->TileFrame(index, frame) : 0;
    }
    // The top-left corner of a tile in the collision sprite.
    float TileX(uint32_t tile) const { return float(int64_t(tile % uint64_t(perRow)) * stepX); }
    // With 4 tiles per row and steps of 18 on both axes, tile 6 starts at (36, 18). Prepare turns
    // down a perRow below 1, so the division is defined.
    float TileY(uint32_t tile) const { return float(int64_t(tile / uint64_t(perRow)) * stepY); }
    TileQuad Quad(uint32_t tile, uint32_t word) const {
        return Tile_MaskQuad(word, TileX(tile), TileY(tile), float(tw), float(th));
    }
};

// The common first steps: the tilemap in the layer target room (on a layer,
// with cells), its tileset (a missing one raises `message`) and a collision
// sprite with frames. False when any of it is missing.
bool Prepare(int32_t id, const char* message, Target* t) {
    // On false the Target may be filled in part, so callers leave at once without using it.
    CRoom* room = Room_GetLayerTarget();
    if (!room) return false;
    CLayer* layer = nullptr;
    CLayerElement* e = Room_FindElement(room, id, &layer);
    if (!e || e->type != LAYER_ELEMENT_TILEMAP || !layer) return false;
    // Has to come before cells is looked at, since null cells are taken as no tilemap.
    Tilemap_EnsureUnpacked(&e->tilemap);
    const LayerTilemap& m = e->tilemap;
    if (!m.cells) return false;
    const CBackground* b = Background_Get(m.tileset);
    if (!b) {
        Error_Raise("%s", message);
        return false;
    }
    // The map's own collision sprite, when set, takes precedence over the tileset's.
    const CSprite* sp = Sprite_Get(m.colMask >= 0 ? m.colMask : b->spriteIndex);
    if (!sp || sp->m_numFrames <= 0) return false;
    t->map = &m;
    t->tiles = b;
    t->sprite = sp;
    t->tw = b->tileWidth, t->th = b->tileHeight;
    t->stepX = int64_t(t->tw) + b->tileSeparationX, t->stepY = int64_t(t->th) + b->tileSeparationY;
    // A sprite narrower than one tile holds no tile masks.
    if (t->tw <= 0 || t->th <= 0 || t->stepX <= 0 || t->stepY <= 0) return false;
    t->perRow = sp->m_width / t->stepX;
    if (t->perRow <= 0) return false;
    t->precise = sp->m_maskType == kMaskPrecise;
    // May be null; the pixel test then takes the tile's whole rectangle as solid.
    t->bits = Sprite_GetFrameMask(sp, 0);
    t->ox = m.x + layer->x, t->oy = m.y + layer->y;
    t->mask = m.mask & g_LayerSystem.tilemapGlobalMask;
    const int64_t frames = b->frameCount;
    // The remainder keeps the sign of the map's frame, so a negative one is moved up by a whole
    // cycle: -1 with 4 frames becomes 3.
    t->frame = frames > 0 ? TruncL(double(m.frame)) % frames : 0;
    if (t->frame < 0) t->frame += frames;
    return true;
}

// Cells from the cell holding `lo` to the one holding `hi` on one axis,
// clamped to the grid; false when none.
bool CellRange(double lo, double hi, double origin, int32_t size, int32_t count, int64_t* first, int64_t* last) {
    *first = std::max<int64_t>(0, FloorL((lo - origin) / size));
    *last = std::min<int64_t>(int64_t(count) - 1, FloorL((hi - origin) / size));
    // Both ends are inclusive. With origin 0, size 16 and 10 cells, 20 to 40 gives cells 1 to 2,
    // while -40 to -5 gives first 0 and last -1, which is no cell. A high end exactly on a border
    // takes in the next cell, so the finer tests must decide about touching.
    return *first <= *last;
}

// A sprite-space point of the tile's mask: inside the tile's rectangle
// (upper bounds exclusive) and solid.
struct Mapper {
    // Held by reference: the Target has to outlive the Mapper.
    const Target& t;
    TileQuad q;
    float cx, cy;
    float lox, hix, loy, hiy;

    Mapper(const Target& target, uint32_t tile, uint32_t word, float cellX, float cellY)
        : t(target), q(target.Quad(tile, word)), cx(cellX), cy(cellY) {
        // Corners 0 and 2 lie opposite each other in a rectangle with upright sides, so three
        // corners are enough for its bounds in any orientation.
        lox = std::min({q.p[0][0], q.p[1][0], q.p[2][0]});
        hix = std::max({q.p[0][0], q.p[1][0], q.p[2][0]});
        loy = std::min({q.p[0][1], q.p[1][1], q.p[2][1]});
        hiy = std::max({q.p[0][1], q.p[1][1], q.p[2][1]});
    }
    void Map(float wx, float wy, float* sx, float* sy) const {
        // u and v are the fractions of the way across and down the cell, followed along the quad's
        // top and left edges. For a mirrored 16-pixel tile at 32, the top edge runs from 48 to 32,
        // so half a pixel into the cell lands on 47.5.
        const float u = (wx - cx) / float(t.tw), v = (wy - cy) / float(t.th);
        *sx = q.p[0][0] + u * (q.p[1][0] - q.p[0][0]) + v * (q.p[3][0] - q.p[0][0]);
        *sy = q.p[0][1] + u * (q.p[1][1] - q.p[0][1]) + v * (q.p[3][1] - q.p[0][1]);
    }
    // The upper bounds are left out because they are the first pixels after the tile, which may
    // belong to its neighbour in the sprite.
    bool Inside(float sx, float sy) const { return sx >= lox && sx < hix && sy >= loy && sy < hiy; }
    bool Solid(float sx, float sy) const { return Sprite_TestMaskPixel(t.sprite, sx, sy, t.bits, 1, 1, false); }
    // A world pixel centre.
    bool Hit(float wx, float wy) const {
        float sx, sy;
        Map(wx, wy, &sx, &sy);
        return Inside(sx, sy) && Solid(sx, sy);
    }
};

// Visits the solid cells of a column and row range, column by column; stops
// when visit says so.
template <typename F>
bool AnyCell(const Target& t, int64_t c0, int64_t c1, int64_t r0, int64_t r1, F&& visit) {
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r) {
            uint32_t word;
            const uint32_t tile = t.Solid(c, r, &word);
            // The tile passed on is the animated one, so the mask tested is that of the current
            // frame.
            if (tile && visit(c, r, tile, word)) return true;
        }
    return false;
}

// The line's samples inside one precise cell: the clipped line mapped into
// the tile, both bounds inclusive, a coordinate on the upper bound moved
// one pixel in.
bool LineInCell(const Mapper& m, float x1, float y1, float x2, float y2, float L, float R, float T0, float B) {
    auto test = [&](float wx, float wy) {
        float sx, sy;
        m.Map(wx, wy, &sx, &sy);
        if (!(sx >= m.lox && sx <= m.hix && sy >= m.loy && sy <= m.hiy)) return false;
        // A line clipped at the cell's far side maps right onto the upper bound, a pixel beyond
        // the tile: with hix 48, 48.0 is read as 47.
        if (TruncL(sx) == TruncL(m.hix)) sx = m.hix - 1;
        if (TruncL(sy) == TruncL(m.hiy)) sy = m.hiy - 1;
        return m.Solid(sx, sy);
    };
    const float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return test(x1, y1);
    if (std::fabs(dx) >= std::fabs(dy)) {
        // The walk goes up in x and there is no swap for it, so the caller must pass x1 <= x2.
        // Samples fall on whole x positions.
        const int64_t k1 = TruncL(std::min(R, x2));
        for (int64_t k = TruncL(std::max(L, x1)); k <= k1; ++k)
            if (test(float(k), y1 + (float(k) - x1) * dy / dx)) return true;
        return false;
    }
    // dx and dy were taken before this swap, so the formula below forms its differences again from
    // the end points.
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    const float end = std::min(B, y2);
    return Samples(std::max(T0, y1), end, true,
                   [&](float y) { return test(x1 + (y - y1) * (x2 - x1) / (y2 - y1), y); });
}

// The whole line against a whole (not precise) cell.
bool LineHitsCell(float x1, float y1, float x2, float y2, float L, float R, float T0, float B) {
    const float dx = x2 - x1, dy = y2 - y1;
    // A point uses exclusive far edges, so on a shared border it belongs to just one of the two
    // cells.
    if (dx == 0 && dy == 0) return L <= x1 && x1 < R && T0 <= y1 && y1 < B;
    if (std::fabs(dx) >= std::fabs(dy)) {
        const int64_t k1 = TruncL(std::min(R, x2));
        for (int64_t k = TruncL(std::max(L, x1)); k <= k1; ++k) {
            // Hits on the far edges count for longer lines. From (0, 0) to (40, 20), against a
            // cell from 16 to 32 on both axes, y is 8 at x = 16 and reaches 16 only at x = 32,
            // which is still a hit.
            const float y = y1 + (float(k) - x1) * dy / dx;
            if (T0 <= y && y <= B) return true;
        }
        return false;
    }
    if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
    const int64_t k1 = TruncL(std::min(B, y2));
    for (int64_t k = TruncL(std::max(T0, y1)); k <= k1; ++k) {
        const float x = x1 + (float(k) - y1) * (x2 - x1) / (y2 - y1);
        if (L <= x && x <= R) return true;
    }
    return false;
}

// One solid cell against a line whose end points are ordered by x.
bool LineCell(const Target& t, int64_t c, int64_t r, uint32_t tile, uint32_t word, float x1, float y1, float x2,
              float y2, bool precise) {
    const float L = t.CellLeft(c), R = L + float(t.tw), T0 = t.CellTop(r), B = T0 + float(t.th);
    if (!precise) return LineHitsCell(x1, y1, x2, y2, L, R, T0, B);
    // The cell range covers the line's whole bounding box, so many of its cells are ruled out here
    // before any clipping.
    if (!(R > x1 && L <= x2 && B > std::min(y1, y2) && T0 <= std::max(y1, y2))) return false;
    float sx1 = x1, sy1 = y1, sx2 = x2, sy2 = y2;
    // A vertical line has no slope to clip with; LineInCell limits it to the cell's height by
    // itself.
    if (x1 != x2) {
        const float slope = (y2 - y1) / (x2 - x1);
        if (x1 < L) sx1 = L, sy1 = y1 + (L - x1) * slope;
        // Starts from the clipped first end, so that one must be done before it. For (0, 0) to
        // (64, 32) and a cell from 16 to 32, the slope is 0.5, the start becomes (16, 8) and the
        // end (32, 16).
        if (x2 > R) sx2 = R, sy2 = sy1 + (R - sx1) * slope;
        if ((sy1 < T0 && sy2 < T0) || (sy1 >= B && sy2 >= B)) return false;
    }
    return LineInCell(Mapper(t, tile, word, L, T0), sx1, sy1, sx2, sy2, L, R, T0, B);
}

bool RectOrEllipse(float x1, float y1, float x2, float y2, int32_t id, bool prec, bool ellipse) {
    Target t;
    // Runs before the coordinates are checked, so a missing tileset is reported even for a query
    // with non-finite ones.
    if (!Prepare(id, "Tilemap_CollisionRect() - could not find tileset for this map", &t)) return false;
    if (!Finite(x1, y1, x2, y2)) return false;
    // The corners may come in any order; from here on the ordered bounds are used.
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    int64_t c0, c1, r0, r1;
    if (!CellRange(minX, maxX, t.ox, t.tw, t.map->width, &c0, &c1) ||
        !CellRange(minY, maxY, t.oy, t.th, t.map->height, &r0, &r1))
        return false;
    const float ecx = (x1 + x2) / 2, ecy = (y1 + y2) / 2, rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
    // A flat ellipse is the line or point it collapses to.
    const bool flat = ellipse && (rx == 0 || ry == 0);
    auto inEllipse = [&](float sx, float sy) {
        // Divides by both radii, so it must not be called for a flat ellipse; that case leaves
        // through LineCell first.
        const float u = (sx - ecx) / rx, v = (sy - ecy) / ry;
        return u * u + v * v <= 1;
    };
    const bool precise = t.precise && prec;
    return AnyCell(t, c0, c1, r0, r1, [&](int64_t c, int64_t r, uint32_t tile, uint32_t word) {
        // LineCell wants its ends ordered by x, so each y is picked to stay with its own x.
        if (flat) return LineCell(t, c, r, tile, word, minX, x1 <= x2 ? y1 : y2, maxX, x1 <= x2 ? y2 : y1, precise);
        const float L = t.CellLeft(c), R = L + float(t.tw), T0 = t.CellTop(r), B = T0 + float(t.th);
        if (!ellipse) {
            if (!precise) {
                // With inclusive whole-pixel edges, being in the cell range is already an overlap.
                if (g_IntegerCollisionBoxes) return true;
                // The overlap must span a rounded pixel border on both axes. Against a cell
                // starting at 32, a rectangle ending at 32.4 rounds to 32 and 32 and misses, while
                // one ending at 32.6 rounds to 32 and 33 and hits.
                return std::floor(std::max(minX, L) + 0.5f) != std::floor(std::min(maxX, R) + 0.5f) &&
                       std::floor(std::max(minY, T0) + 0.5f) != std::floor(std::min(maxY, B) + 0.5f);
            }
            if (!(R > minX && L <= maxX && B > minY && T0 <= maxY)) return false;
            const ProfileSection sample(PROFILE_SECTION_PRECISE_COLLISION);
            const Mapper m(t, tile, word, L, T0);
            // A pixel covered only in part is sampled at its centre all the same: 10.2 to 12 gives
            // samples at 10.5 and 11.5.
            const float xe = std::ceil(std::min(maxX, R)), ye = std::ceil(std::min(maxY, B));
            return Samples(std::floor(std::max(minX, L)) + 0.5f, xe, false, [&](float x) {
                return Samples(std::floor(std::max(minY, T0)) + 0.5f, ye, false, [&](float y) { return m.Hit(x, y); });
            });
        }
        if (precise && !(R > minX && L <= maxX && B > minY && T0 <= maxY)) return false;
        const ProfileSection sample(PROFILE_SECTION_PRECISE_COLLISION);
        const Mapper m(t, tile, word, L, T0);
        const float xe = std::ceil(std::min(maxX, R)), ye = std::ceil(std::min(maxY, B));
        // For a cell that is not precise, one pixel centre inside the ellipse is enough; the
        // tile's mask is not asked.
        return Samples(std::floor(std::max(minX, L)) + 0.5f, xe, true, [&](float x) {
            return Samples(std::floor(std::max(minY, T0)) + 0.5f, ye, true,
                           [&](float y) { return inEllipse(x, y) && (!precise || m.Hit(x, y)); });
        });
    });
}

// The calling instance's sprite against one tile.
struct SelfShape {
    // Filled in by Tilemap_InstancePlace, and only when the instance's sprite or the tiles are
    // precise.
    const CSprite* sprite;
    const uint8_t* bits;
    float ix, iy, sx, sy, s, c;
    bool rotate;
    float ul, ur, vt, vb;  // the valid local area

    bool Solid(float wx, float wy) const {
        // The same inverse mapping as in the sprite tests: position, angle and scale undone in
        // that order, then the origin added.
        const float dx = wx - ix, dy = wy - iy;
        float lx, ly;
        if (rotate) {
            lx = (dx * c + dy * s) / sx + float(sprite->m_xOrigin);
            ly = (dy * c - dx * s) / sy + float(sprite->m_yOrigin);
        } else {
            lx = dx / sx + float(sprite->m_xOrigin);
            ly = dy / sy + float(sprite->m_yOrigin);
        }
        // This area check is what bounds a sprite without mask bits, since the pixel test would
        // call any point solid.
        if (!(ul <= lx && lx < ur && vt <= ly && ly < vb)) return false;
        return Sprite_TestMaskPixel(sprite, lx, ly, bits, sx, sy, false);
    }
};

bool CollideTileMask(const SelfShape& self, const CollisionBox& box, const Mapper& tile, float L, float T0, float R,
                     float B) {
    const ProfileSection sample(PROFILE_SECTION_PRECISE_COLLISION);
    // Only the overlap of the instance's box and the cell is walked. Both masks are asked at the
    // same world pixel centre, so a hit means one shared solid pixel.
    const float xe = CeilOff(std::min(box.right, R)), ye = CeilOff(std::min(box.bottom, B));
    return Samples(FloorOff(std::max(box.left, L)) + 0.5f, xe, false, [&](float x) {
        return Samples(FloorOff(std::max(box.top, T0)) + 0.5f, ye, false,
                       [&](float y) { return self.Solid(x, y) && tile.Hit(x, y); });
    });
}

void MoveTo(CInstance* self, float x, float y) {
    // An unchanged position leaves the box valid, so neither the flag nor the tree is touched.
    if (self->x == x && self->y == y) return;
    self->x = x, self->y = y;
    self->flags |= INSTFLAG_BBOX_DIRTY;
    Collision_MarkTreeDirty(self);
}

}  // namespace

TileQuad Tile_MaskQuad(uint32_t word, float x0, float y0, float tw, float th) {
    // Corner k of the quad is the sprite point shown at the cell's corner k, counted from top left
    // through top right and bottom right to bottom left. Mapper and Tilemap_PointPlace rely on
    // this order.
    TileQuad q{{{x0, y0}, {x0 + tw, y0}, {x0 + tw, y0 + th}, {x0, y0 + th}}};
    if (word & TILE_MIRROR) q = {{{x0 + tw, y0}, {x0, y0}, {x0, y0 + th}, {x0 + tw, y0 + th}}};
    // Exchanges the top and bottom pairs and keeps what the mirror did: an unmirrored 16-pixel
    // tile at (0, 0) gets (0, 16) as its first corner and (0, 0) as its last.
    if (word & TILE_FLIP) {
        const TileQuad o = q;
        q.p[0][0] = o.p[0][0], q.p[0][1] = o.p[3][1];
        q.p[1][0] = o.p[2][0], q.p[1][1] = o.p[2][1];
        q.p[2][0] = o.p[1][0], q.p[2][1] = o.p[1][1];
        q.p[3][0] = o.p[0][0], q.p[3][1] = o.p[0][1];
    }
    // A quarter turn clockwise: the cell's top left shows what was at the bottom left. It has to
    // come after mirror and flip, since turning first would give a different orientation. The copy
    // is needed as corners are overwritten while others still read them.
    if (word & TILE_ROTATE) {
        const TileQuad o = q;
        for (int i = 0; i < 2; ++i) {
            q.p[0][i] = o.p[3][i];
            q.p[1][i] = o.p[0][i];
            q.p[2][i] = o.p[1][i];
            q.p[3][i] = o.p[2][i];
        }
    }
    return q;
}

bool Tilemap_PointPlace(float x, float y, int32_t id) {
    Target t;
    if (!Prepare(id, "Tilemap_PointPlace() - could not find tileset for this map", &t)) return false;
    const double u = (double(x) - t.ox) / t.tw, v = (double(y) - t.oy) / t.th;
    // The negated form turns away NaN as well, and the bounds guarantee the grid position that
    // Solid expects. As u and v are not negative, the casts below act as floor.
    if (!(u >= 0 && v >= 0 && u < t.map->width && v < t.map->height)) return false;
    const int64_t c = int64_t(u), r = int64_t(v);
    uint32_t word;
    const uint32_t tile = t.Solid(c, r, &word);
    if (!tile) return false;
    if (!t.precise) return true;
    const TileQuad q = t.Quad(tile, word);
    const float fx = (x - (float(c * t.tw) + t.ox)) / float(t.tw), fy = (y - (float(r * t.th) + t.oy)) / float(t.th);
    // Rounds to the nearest pixel, unlike the other queries, which truncate: 14.6 pixels into the
    // tile reads pixel 15.
    float sx = std::nearbyint(q.p[0][0] + (q.p[1][0] - q.p[0][0]) * fx + (q.p[3][0] - q.p[0][0]) * fy);
    float sy = std::nearbyint(q.p[0][1] + (q.p[1][1] - q.p[0][1]) * fx + (q.p[3][1] - q.p[0][1]) * fy);
    const float x0 = t.TileX(tile), y0 = t.TileY(tile);
    // Rounding can step out of the tile, and a mirrored tile maps its left edge to x0 + tw, so
    // both are held to the tile's own pixels: for a tile at 0 that is 16 wide, 16 becomes 15.
    sx = std::clamp(sx, x0, x0 + float(t.tw - 1));
    sy = std::clamp(sy, y0, y0 + float(t.th - 1));
    return Sprite_TestMaskPixel(t.sprite, sx, sy, t.bits, 1, 1, false);
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t id, bool prec) {
    return RectOrEllipse(x1, y1, x2, y2, id, prec, false);
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t id, bool prec) {
    return RectOrEllipse(x1, y1, x2, y2, id, prec, true);
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t id, bool prec) {
    Target t;
    if (!Prepare(id, "Tilemap_CollisionLine() - could not find tileset for this map", &t)) return false;
    if (!Finite(x1, y1, x2, y2)) return false;
    // LineCell and the walks below it step upward in x; the y values move along so that the line
    // stays the same.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    int64_t c0, c1, r0, r1;
    if (!CellRange(x1, x2, t.ox, t.tw, t.map->width, &c0, &c1) ||
        !CellRange(std::min(y1, y2), std::max(y1, y2), t.oy, t.th, t.map->height, &r0, &r1))
        return false;
    const bool precise = t.precise && prec;
    return AnyCell(t, c0, c1, r0, r1, [&](int64_t c, int64_t r, uint32_t tile, uint32_t word) {
        return LineCell(t, c, r, tile, word, x1, y1, x2, y2, precise);
    });
}

bool Tilemap_InstancePlace(CInstance* self, float x, float y, int32_t id) {
    if (!self) return false;
    // A stale box is brought up to date first, because the values kept below are written back at
    // the end and must fit the old position.
    if (self->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(self, true);
    const float kx = self->x, ky = self->y;
    const float kept[4] = {self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom};
    MoveTo(self, x, y);
    // The box must be worked out after the move, as the cell range and the sampling both start
    // from it.
    if (self->flags & INSTFLAG_BBOX_DIRTY) Collision_ComputeBoundingBox(self, false);
    const CollisionBox box{self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom};
    bool hit = false;
    const CSprite* own = Collision_MaskSprite(self);
    Target t;
    // The sprite is checked first, so an instance without a usable one gets false and no tileset
    // error.
    if (own && own->m_numFrames > 0 &&
        Prepare(id, "Tilemap_InstancePlace() - could not find tileset for this map", &t)) {
        int64_t c0, c1, r0, r1;
        const double right = std::min(double(box.right), double(t.ox) + double(t.map->width) * t.tw);
        const double bottom = std::min(double(box.bottom), double(t.oy) + double(t.map->height) * t.th);
        // The four range values are set only when this is true, so the walk below has to test
        // cells before it uses them.
        const bool cells = Finite(box.left, box.top, box.right, box.bottom) &&
                           CellRange(std::max(box.left, t.ox), right, t.ox, t.tw, t.map->width, &c0, &c1) &&
                           CellRange(std::max(box.top, t.oy), bottom, t.oy, t.th, t.map->height, &r0, &r1);
        const bool ownPrecise = own->m_maskType == kMaskPrecise;
        SelfShape shape{};
        if (cells && (t.precise || ownPrecise)) {
            const bool nine = own->m_nineSlice && own->m_nineSlice->m_enabled;
            shape.sprite = own;
            shape.bits = Sprite_GetFrameMask(own, own->WrapFrame(int32_t(TruncL(self->image_index))));
            shape.ix = self->x, shape.iy = self->y, shape.sx = self->image_xscale, shape.sy = self->image_yscale;
            const float a = -self->image_angle * kPi / 180.0f;
            shape.s = std::sin(a), shape.c = std::cos(a);
            shape.rotate = std::fabs(double(self->image_angle)) > Collision_MathEpsilon();
            shape.ul = nine ? 0 : own->m_bboxLeft, shape.ur = nine ? float(own->m_width) : own->m_bboxRight + 1;
            shape.vt = nine ? 0 : own->m_bboxTop, shape.vb = nine ? float(own->m_height) : own->m_bboxBottom + 1;
            // A mask box may reach past the sprite; a precise one is cut back to the sprite's own
            // rectangle.
            if (ownPrecise) {
                shape.ul = std::max(shape.ul, 0.0f), shape.ur = std::min(shape.ur, float(own->m_width));
                shape.vt = std::max(shape.vt, 0.0f), shape.vb = std::min(shape.vb, float(own->m_height));
            }
        }
        hit = cells && AnyCell(t, c0, c1, r0, r1, [&](int64_t c, int64_t r, uint32_t tile, uint32_t word) {
                  const float L = t.CellLeft(c), T0 = t.CellTop(r), R = L + float(t.tw), B = T0 + float(t.th);
                  // One precise side is enough to sample both; the side that is not precise is
                  // still read through its bits if it has them.
                  if (t.precise || ownPrecise)
                      return CollideTileMask(shape, box, Mapper(t, tile, word, L, T0), L, T0, R, B);
                  // The two offsets differ so that an edge on a half rounds outward: a left edge
                  // at 10.5 becomes 10 and a right edge at 10.5 becomes 11.
                  return std::floor(std::max(box.left, L) + 0.49999f) != std::floor(std::min(box.right, R) + 0.5f) &&
                         std::floor(std::max(box.top, T0) + 0.49999f) != std::floor(std::min(box.bottom, B) + 0.5f);
              });
    }
    // Every path after the first move must come through here, so no return may be added above.
    // Moving back sets the dirty flag again if the position had changed, and the box fields are
    // restored by hand because nothing recomputes them before the caller goes on.
    MoveTo(self, kx, ky);
    self->bbox_left = kept[0], self->bbox_top = kept[1], self->bbox_right = kept[2], self->bbox_bottom = kept[3];
    return hit;
}

// Tilemap elements from script: finding, creating and destroying tilemaps,
// their tileset, position, size, cells (by cell or by room pixel), masks,
// animation frame and collision sprite, drawing them, and the tile word
// builtins that build and take apart tile words.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameDataImage.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Implements tilemaps for scripts and the engine: a grid of 32-bit tile words, row by row, placed
// on a layer. Cells may still lie packed in the loaded game data, so code that reads or writes
// them first calls Tilemap_EnsureUnpacked, which swaps in a heap copy. Tileset and sprite facts
// and the drawing itself come through the hook table, whose defaults find nothing and draw
// nothing. The tile word builtins work on plain numbers and need no tilemap, while the per-room
// animation step advances the frame that scripts can read.
bool NoTileset(int32_t, TilesetView*) { return false; }
int32_t NoSprites() { return 0; }
bool NoSprite(int32_t, int32_t*, int32_t*) { return false; }
void NoTilemapDraw(const LayerTilemap*, float, float, float) {}
void NoTileDraw(int32_t, uint32_t, int32_t, float, float, float) {}
float NoDrawDepth() { return 0; }

// No member is left null, so callers invoke hooks without testing them. Under these defaults
// tileset lookups fail, and with a sprite count of 0 each sprite id is out of range.
constexpr TilesetHooks kDefaults = {
    .find = NoTileset,
    .spriteCount = NoSprites,
    .spriteSize = NoSprite,
    .drawTilemap = NoTilemapDraw,
    .drawTile = NoTileDraw,
    .currentDrawDepth = NoDrawDepth,
};

}  // namespace

TilesetHooks g_TilesetHooks = kDefaults;

void TilesetHooks_Reset() { g_TilesetHooks = kDefaults; }

namespace {

using Args = RValue*;

// The largest cell count a tilemap may have: its cell indices fit in 32 bits.
constexpr int64_t kMaxCells = int64_t{0x7FFFFFFF} / 4;

// Four bytes per cell. A negative product is printed unsigned: -1 by 2 cells shows as
// 18446744073709551608 bytes.
void RaiseAllocation(int64_t width, int64_t height) {
    Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(width * height * 4));
}

// A new zeroed cell block of width x height words; null (after the
// allocation error) for a negative or oversized grid or a failed allocation.
uint32_t* NewCells(int64_t width, int64_t height) {
    // Each side is tested alone because two negatives would multiply to a positive count. The
    // limit is 536870911 cells, so 32768 by 16384 is refused by a single cell. The sides arrive as
    // 64-bit values, so this product of two 32-bit sizes cannot wrap.
    if (width < 0 || height < 0 || width * height > kMaxCells) {
        RaiseAllocation(width, height);
        return nullptr;
    }
    auto* cells =
        static_cast<uint32_t*>(MemoryManager_AllocBlock(uint64_t(width * height) * 4, __FILE__, __LINE__, true));
    if (!cells) RaiseAllocation(width, height);
    return cells;
}

// When asked for, the element is written even on failure, as null. Callers must therefore test the
// returned tilemap before they use the element.
LayerTilemap* TilemapArg(const RValue* args, int index, CLayerElement** element = nullptr) {
    CLayerElement* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, index, LAYER_ELEMENT_TILEMAP);
    if (element) *element = e;
    return e ? &e->tilemap : nullptr;
}

// A bit counts only if both the tilemap's own mask and the global mask have it, so clearing it in
// either one is enough to drop it.
uint32_t EffectiveMask(const LayerTilemap* t) { return t->mask & g_LayerSystem.tilemapGlobalMask; }

// Keeps a depth taken from an instance or the drawing state within 16000 either side of zero;
// 20000 becomes 16000.
float ClampDepth(float d) { return std::clamp(d, -16000.0f, 16000.0f); }

// ---- finding, creating and destroying --------------------------------------------------

void F_LayerTilemapGetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Failure is a tilemap reference holding -1, not a plain number, so scripts get the same kind
    // of value either way.
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILEMAP, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return Error_Warn("layer_tilemap_get_id() - specified tilemap not found\n");
    CLayerElement* found = nullptr;
    // An element that shares the layer's name is preferred, but only if it is a tilemap; otherwise
    // the scan below decides.
    if (layer->name) {
        CLayerElement* named = LayerBuiltin_ElementByName(layer, layer->name);
        if (named && named->type == LAYER_ELEMENT_TILEMAP) found = named;
    }
    // Walks from the end, so the last tilemap on the layer wins. The test on found both skips the
    // walk after a match by name and stops it at the first hit.
    for (CLayerElement* e = layer->elements.last; e && !found; e = e->prev)
        if (e->type == LAYER_ELEMENT_TILEMAP) found = e;
    if (!found) return;
    // Unpacked before the id is handed out. If that fails, the tilemap becomes 0 by 0 but its id
    // is still returned.
    Tilemap_EnsureUnpacked(&found->tilemap);
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILEMAP, found->id));
}

void F_LayerTilemapExists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return Error_Warn("layer_tilemap_exists() - specified tilemap not found\n");
    const int32_t id = ZBGetInt32(args, 1);
    // Both kind and id must match, and only on the given layer: a tilemap on another layer answers
    // 0.
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->type == LAYER_ELEMENT_TILEMAP && e->id == id) return LayerBuiltin_SetReal(result, 1.0);
}

void F_LayerTilemapCreate(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILEMAP, -1));
    if (!LayerBuiltin_Count(argc, 6)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return Error_Raise("layer_tilemap_create() - could not find specified layer in current room\n");
    const int32_t tileset = ZBGetInt32(args, 3);
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    const int32_t width = ZBGetInt32(args, 4), height = ZBGetInt32(args, 5);
    uint32_t* cells = nullptr;
    // A grid with no area is allowed and keeps a null cell pointer, while negative sizes go on to
    // NewCells for its error. The 64-bit product matters: 65536 by 65536 does not fit in 32 bits
    // and could pass for empty.
    if (width < 0 || height < 0 || int64_t(width) * height != 0) {
        cells = NewCells(width, height);
        // Cells are allocated before the element is taken from the pool, so a failure here leaves
        // no half-built tilemap behind.
        if (!cells) return;
    }
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
    LayerTilemap& t = e->tilemap;
    t.tileset = tileset;
    t.x = x, t.y = y;
    t.width = width, t.height = height;
    // The tilemap now owns the block; Resize later frees it when it replaces the grid.
    t.cells = cells;
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILEMAP, LayerBuiltin_AddElement(room, layer, e)));
}

void F_LayerTilemapDestroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // The result stays -1 whether or not an element was destroyed.
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t id = ZBGetInt32(args, 0);
    LayerBuiltin_DestroyElement(LayerBuiltin_TargetRoom(), id);
}

// The tilemap of a 64-bit id argument that is on a layer and has cells.
LayerTilemap* ColmaskTilemap(const RValue* args) {
    // Only the low 32 bits form the id: 0x100000005 looks up element 5.
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(ZBGetInt64(args, 0)));
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return nullptr;
    CLayerElement* e = Room_FindElement(room, id, nullptr);
    if (!e || e->type != LAYER_ELEMENT_TILEMAP || !e->layer) return nullptr;
    Tilemap_EnsureUnpacked(&e->tilemap);
    // Tested after unpacking, because a failed unpack also leaves null cells. An empty grid
    // therefore counts as no tilemap for the collision builtins.
    return e->tilemap.cells ? &e->tilemap : nullptr;
}

void F_LayerTilemapSetColmask(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (argc < 2) return;
    LayerTilemap* t = ColmaskTilemap(args);
    if (!t) return;
    const int32_t sprite = ZBGetRef(args, 1, REFTAG_SPRITE, true);
    const int32_t count = g_TilesetHooks.spriteCount();
    int32_t nw = 0, nh = 0;
    // The range is tested first, so the size hook is asked only about ids inside the table. The
    // count is one past the last valid id.
    if (sprite < 0 || sprite >= count || !g_TilesetHooks.spriteSize(sprite, &nw, &nh)) {
        const char* name = Function_CurrentName();
        return Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d",
                           name ? name : "Unknown Function", 2, "sprite", sprite, count);
    }
    TilesetView ts;
    int32_t tw = 0, th = 0;
    // The size to match is that of the tileset's own collision sprite. Without a tileset or that
    // sprite there is nothing to compare with, and the call ends quietly with -1.
    if (!g_TilesetHooks.find(t->tileset, &ts) || !g_TilesetHooks.spriteSize(ts.collisionSprite, &tw, &th)) return;
    if (nw != tw || nh != th)
        Error_Raise("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", tw, th, nw,
                    nh);
    t->colMask = sprite;
    // Zero signals success here; the early exits leave -1.
    LayerBuiltin_SetReal(result, 0.0);
}

void F_LayerTilemapGetColmask(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, -1));
    if (argc < 1) return;
    const LayerTilemap* t = ColmaskTilemap(args);
    if (!t) return;
    // A sprite set on the tilemap overrides the tileset's collision sprite. A negative value means
    // none was set, and the tileset's is reported instead.
    if (t->colMask >= 0) return LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, t->colMask));
    TilesetView ts;
    if (g_TilesetHooks.find(t->tileset, &ts))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, ts.collisionSprite));
}

// ---- fields ------------------------------------------------------------------------------

void F_TilemapTileset(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    // The tileset id is stored without a lookup; whether it exists shows only when a later call
    // asks the hook for it.
    if (LayerTilemap* t = TilemapArg(args, 0)) t->tileset = ZBGetInt32(args, 1);
}

template <float LayerTilemap::*Field>
void F_SetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    // The value argument is read only after the tilemap has been found.
    if (LayerTilemap* t = TilemapArg(args, 0)) t->*Field = ZBGetFloat(args, 1);
}

template <typename T, T LayerTilemap::*Field>
void F_Get(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    // Both 32-bit integers and floats fit a double exactly, so the script sees the stored value
    // unchanged.
    if (const LayerTilemap* t = TilemapArg(args, 0)) LayerBuiltin_SetReal(result, double(t->*Field));
}

void F_TilemapGetTileset(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    // Set after the count check, so a wrong count leaves the number -1 while a missing tilemap
    // answers a tileset reference of -1.
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILESET, -1));
    if (const LayerTilemap* t = TilemapArg(args, 0))
        LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_TILESET, t->tileset));
}

template <bool Width>
void F_TilemapGetTileSize(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return;
    TilesetView ts;
    // A tilemap whose tileset cannot be found raises an error, while a missing tilemap just
    // answers -1.
    if (!g_TilesetHooks.find(t->tileset, &ts))
        return Error_Raise(Width ? "tilemap_get_tile_width() - could not find tileset for this map"
                                 : "tilemap_get_tile_height() - could not find tileset for this map");
    LayerBuiltin_SetReal(result, Width ? ts.tileWidth : ts.tileHeight);
}

// Resizes the grid; kept cells stay at their column and row.
void Resize(LayerTilemap* t, int32_t requestedWidth, int32_t requestedHeight) {
    // An unchanged size returns before anything is unpacked or allocated.
    if (requestedWidth == t->width && requestedHeight == t->height) return;
    Tilemap_EnsureUnpacked(t);
    // Neither side goes below 1. Setting the width of a 0 by 0 tilemap to 4 therefore gives 4 by
    // 1, since the untouched height of 0 is raised too.
    const int32_t w = std::max(1, requestedWidth), h = std::max(1, requestedHeight);
    // The block comes zeroed, so cells added by growth hold the word 0. If the allocation fails,
    // the old grid stays as it was.
    uint32_t* cells = NewCells(w, h);
    if (!cells) return;
    if (t->cells) {
        const int32_t rows = std::min(h, t->height), columns = std::min(w, t->width);
        // Rows are copied one at a time because the row length changes. Growing 3 by 2 to 5 by 2
        // moves column 1, row 1 from index 4 to index 6.
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(cells + int64_t(r) * w, t->cells + int64_t(r) * t->width, size_t(std::max(columns, 0)) * 4);
    }
    // Released only after its rows were copied, and only if it is not part of the game data.
    if (t->cells && !Layers_InGameData(t->cells)) MemoryManager_Free(t->cells);
    t->cells = cells;
    t->width = w;
    t->height = h;
}

template <bool Width>
void F_TilemapSetSize(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return;
    const int32_t v = ZBGetInt32(args, 1);
    // The side that is not being set is passed with its stored value, so Resize sees one change at
    // most.
    Resize(t, Width ? v : t->width, Width ? t->height : v);
}

// ---- cells -------------------------------------------------------------------------------------

void F_TilemapGet(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 3)) return;
    LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("tilemap_get() - couldn't find specified tilemap\n");
    Tilemap_EnsureUnpacked(t);
    if (!t->cells) return Error_Raise("tilemap_get() - tilemap element corrupted");
    const int32_t c = ZBGetInt32(args, 1), r = ZBGetInt32(args, 2);
    // Rows follow each other in memory: at width 10, column 3 of row 2 is index 23. Words are
    // returned unsigned, so a stored word cannot be mistaken for the -1 given outside the grid.
    if (c >= 0 && c < t->width && r >= 0 && r < t->height)
        LayerBuiltin_SetReal(result, double(t->cells[c + int64_t(r) * t->width]));
}

// Whether a word's masked tile index lies inside the tileset.
bool IndexFits(const LayerTilemap* t, uint32_t word, const TilesetView& ts) {
    // Mask bits that hide part of the index also hide it from this test. The 64-bit comparison
    // keeps the unsigned index and the tile count from mixing signs.
    return int64_t(word & EffectiveMask(t) & TILE_INDEX_MASK) < int64_t(ts.tileCount);
}

void F_TilemapSet(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeBool(false));
    if (!LayerBuiltin_CountIs(argc, 4, "tilemap_set() - wrong number of arguments\n")) return;
    LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("tilemap_set() - couldn't find specified tilemap\n");
    Tilemap_EnsureUnpacked(t);
    if (!t->cells) return Error_Warn("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    // The word comes before the cell in the argument list, so column and row sit one place later
    // than in tilemap_get.
    const int32_t c = ZBGetInt32(args, 2), r = ZBGetInt32(args, 3);
    if (!(c >= 0 && c < t->width && r >= 0 && r < t->height)) return;
    const uint32_t word = static_cast<uint32_t>(ZBGetInt32(args, 1));
    TilesetView ts;
    // The index is checked only when the tileset is known; without one, the word is stored
    // unchecked.
    if (g_TilesetHooks.find(t->tileset, &ts) && !IndexFits(t, word, ts))
        return Error_Warn("tilemap_set() - tile index outside tile set size\n");
    // Stored in full. The masks took part in the check above but do not alter the word.
    t->cells[c + int64_t(r) * t->width] = word;
    LayerBuiltin_Set(result, RValue_MakeBool(true));
}

// The four pixel builtins' shared steps: the tilemap on a layer, its cells
// and tileset, and the cell under the pixel (false outside the grid).
enum class PixelOp { Get, Set, CellX, CellY };
// The messages of one pixel builtin: no tilemap, no cells, no tileset.
struct PixelNames {
    const char* missing;
    const char* corrupted;
    const char* noTileset;
};
// Indexed by the value of PixelOp, so the rows must keep the order of the enumerators.
constexpr PixelNames kPixelNames[] = {
    {"tilemap_get_at_pixel() - couldn't find specified tilemap\n", "tilemap_get_at_pixel() - tilemap element corrupted",
     "tilemap_get_at_pixel() - could not find tileset for this map"},
    {"tilemap_set_at_pixel() - couldn't find specified tilemap\n",
     "tilemap_set_at_pixel() - tilemap element corrupted\n",
     "tilemap_set_at_pixel() - could not find tileset for this map\n"},
    {"tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n",
     "tilemap_get_cell_x_at_pixel() - tilemap element corrupted",
     "tilemap_get_cell_x_at_pixel() - could not find tileset for this map"},
    {"tilemap_get_cell_y_at_pixel() - couldn't find specified tilemap\n",
     "tilemap_get_cell_y_at_pixel() - tilemap element corrupted",
     "tilemap_get_cell_y_at_pixel() - could not find tileset for this map"},
};

template <PixelOp Op>
void F_TilemapPixel(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    const PixelNames& names = kPixelNames[int(Op)];
    // The setter reports success as a boolean, the three readers a number with -1 for no answer.
    if (Op == PixelOp::Set) LayerBuiltin_Set(result, RValue_MakeBool(false));
    else LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, Op == PixelOp::Set ? 4 : 3)) return;
    CLayerElement* e = nullptr;
    LayerTilemap* t = TilemapArg(args, 0, &e);
    // The tilemap is tested first because the element is null whenever the tilemap is.
    if (!t || !e->layer) return Error_Warn("%s", names.missing);
    Tilemap_EnsureUnpacked(t);
    if (!t->cells) return Error_Raise("%s", names.corrupted);
    TilesetView ts;
    if (!g_TilesetHooks.find(t->tileset, &ts)) return Error_Raise("%s", names.noTileset);
    // The tilemap's position is relative to its layer, so both offsets are taken off the room
    // pixel.
    const float ox = t->x + e->layer->x, oy = t->y + e->layer->y;
    // The setter carries the tile word at index 1, which pushes its pixel to 2 and 3; the others
    // have it at 1 and 2.
    const int xi = Op == PixelOp::Set ? 2 : 1;
    const float dx = ZBGetFloat(args, xi) - ox, dy = ZBGetFloat(args, xi + 1) - oy;
    const auto spanX = static_cast<float>(int64_t(ts.tileWidth) * t->width);
    const auto spanY = static_cast<float>(int64_t(ts.tileHeight) * t->height);
    // Written as a negated in-range test so that NaN is turned away as well. The far edge is
    // outside: with 10 columns of 16 pixels, 159 passes and 160 does not. A tile size of 0 gives
    // an empty span, so the division below is not reached.
    if (!(dx >= 0 && dx < spanX && dy >= 0 && dy < spanY)) return;
    // A pixel 35 to the right of the origin with 16-pixel tiles gives 2.1875, hence column 2.
    const int32_t column = static_cast<int32_t>(std::floor(dx * (1.0f / float(ts.tileWidth))));
    const int32_t row = static_cast<int32_t>(std::floor(dy * (1.0f / float(ts.tileHeight))));
    if (Op == PixelOp::CellX) return LayerBuiltin_SetReal(result, column);
    if (Op == PixelOp::CellY) return LayerBuiltin_SetReal(result, row);
    // Multiplying by a rounded reciprocal can land on the next cell at an edge, so the indices are
    // clamped to the grid before memory is touched.
    uint32_t& cell =
        t->cells[std::clamp(column, 0, t->width - 1) + int64_t(std::clamp(row, 0, t->height - 1)) * t->width];
    if (Op == PixelOp::Get) return LayerBuiltin_SetReal(result, double(cell));
    const uint32_t word = static_cast<uint32_t>(ZBGetInt32(args, 1));
    // The tileset is known to exist by now, so unlike tilemap_set this check applies to each
    // write.
    if (!IndexFits(t, word, ts)) return Error_Warn("tilemap_set_at_pixel() - tile index outside tile set count\n");
    cell = word;
    LayerBuiltin_Set(result, RValue_MakeBool(true));
}

void F_TilemapClear(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = nullptr;
    LayerTilemap* t = TilemapArg(args, 0, &e);
    if (!t || !e->layer) return;
    Tilemap_EnsureUnpacked(t);
    if (!t->cells) return Error_Raise("tilemap_clear() - tilemap element corrupted");
    const auto word = static_cast<uint32_t>(ZBGetInt32(args, 1));
    // The size is computed in 64 bits, and the word goes into each cell without a check against
    // the tileset.
    std::fill(t->cells, t->cells + int64_t(t->width) * t->height, word);
}

// ---- drawing ---------------------------------------------------------------------------------------

void F_DrawTilemap(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 3)) return;
    LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("draw_tilemap() - couldn't find specified tilemap\n");
    Tilemap_EnsureUnpacked(t);
    if (!t->cells) return Error_Raise("draw_tilemap() - tilemap element corrupted");
    const float x = ZBGetFloat(args, 1), y = ZBGetFloat(args, 2);
    // A forced depth is used exactly as set; only the current drawing depth is clamped.
    const float depth = g_LayerSystem.forcedDrawDepthEnabled ? g_LayerSystem.forcedDrawDepth
                                                             : ClampDepth(g_TilesetHooks.currentDrawDepth());
    g_TilesetHooks.drawTilemap(t, x, y, depth);
}

void F_DrawTile(RValue& result, CInstance* self, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 5)) return;
    const int32_t tileset = ZBGetInt32(args, 0);
    TilesetView ts;
    if (!g_TilesetHooks.find(tileset, &ts)) return Error_Warn("draw_tile() - couldn't find specified tilemap\n");
    const auto word = static_cast<uint32_t>(ZBGetInt32(args, 1));
    // Only the index bits are compared. No tilemap is involved, so neither the tilemap mask nor
    // the global one applies.
    if (int64_t(word & TILE_INDEX_MASK) >= ts.tileCount)
        return Error_Warn("draw_tile() - tile index outside tile set count\n");
    const int32_t frame = ZBGetInt32(args, 2);
    const float x = ZBGetFloat(args, 3), y = ZBGetFloat(args, 4);
    float depth;
    // A forced depth comes first, then the calling instance's own depth. The current drawing depth
    // serves when the caller is not an instance, and these last two are clamped.
    if (g_LayerSystem.forcedDrawDepthEnabled) depth = g_LayerSystem.forcedDrawDepth;
    else depth = ClampDepth(Event_IsInstanceObject(self) ? self->depth : g_TilesetHooks.currentDrawDepth());
    g_TilesetHooks.drawTile(tileset, word, frame, x, y, depth);
}

// ---- masks and the frame ---------------------------------------------------------------------------

void F_TilemapSetGlobalMask(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    // Affects the effective mask of all tilemaps at once, without changing the words in their
    // cells.
    g_LayerSystem.tilemapGlobalMask = ZBGetUint32(args, 0);
}

void F_TilemapGetGlobalMask(RValue& result, CInstance*, CInstance*, int, Args) {
    LayerBuiltin_SetReal(result, double(g_LayerSystem.tilemapGlobalMask));
}

void F_TilemapSetMask(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("tilemap_set_mask() - couldn't find specified tilemap\n");
    // Replaces the whole mask rather than adding bits; the cells keep their words.
    t->mask = ZBGetUint32(args, 1);
}

void F_TilemapGetMask(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("tilemap_get_mask() - couldn't find specified tilemap\n");
    LayerBuiltin_SetReal(result, double(t->mask));
}

void F_TilemapGetFrame(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerTilemap* t = TilemapArg(args, 0);
    if (!t) return Error_Warn("tilemap_get_frame() - couldn't find specified tilemap\n");
    // May be fractional, since the animation step adds parts of a frame.
    LayerBuiltin_SetReal(result, double(t->frame));
}

// ---- tile words ------------------------------------------------------------------------------------------

constexpr uint32_t kFlagsOnly = ~TILE_INDEX_MASK;

// Tile words are returned signed: 0x80000000 comes out as -2147483648. tilemap_get returns cells
// unsigned, so the same word can look different to a script.
void SetWord(RValue& result, uint32_t word) { LayerBuiltin_SetReal(result, double(static_cast<int32_t>(word))); }

void F_TileSetEmpty(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    // Only the index is cleared; flip, mirror, rotate and other high bits stay.
    SetWord(result, static_cast<uint32_t>(ZBGetInt32(args, 0)) & kFlagsOnly);
}

void F_TileSetIndex(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    const auto word = static_cast<uint32_t>(ZBGetInt32(args, 0));
    // The old index has to be cleared first because OR can only add bits: 5 put over 2 would
    // otherwise read as 7.
    SetWord(result, (word & kFlagsOnly) | static_cast<uint32_t>(ZBGetInt32(args, 1)));
}

template <uint32_t Bit>
void F_TileSetFlag(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    // The switch must be above one half: 0.5 clears the flag and 1 sets it.
    const bool on = ZBGetFloat(args, 1) > 0.5f;
    const auto word = static_cast<uint32_t>(ZBGetInt32(args, 0));
    SetWord(result, on ? word | Bit : word & ~Bit);
}

// The getters' count messages name them tilemap_tile_get_*.
template <uint32_t Bit, bool Empty>
void F_TileGet(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (argc != 1) {
        const char* name = Function_CurrentName();
        return Error_Raise("tilemap_%s() - wrong number of arguments", name ? name : "tile_get");
    }
    const auto word = static_cast<uint32_t>(ZBGetInt32(args, 0));
    // Index 0 is the empty tile, whatever flags the word carries.
    if (Empty) return LayerBuiltin_SetReal(result, (word & TILE_INDEX_MASK) == 0 ? 1.0 : 0.0);
    // The instance made for the index mask returns the index itself; the flag instances fall
    // through to a 0 or 1 answer.
    if (Bit == TILE_INDEX_MASK) return LayerBuiltin_SetReal(result, double(word & TILE_INDEX_MASK));
    LayerBuiltin_SetReal(result, (word & Bit) ? 1.0 : 0.0);
}

}  // namespace

// ---- cells of room resources ------------------------------------------------------------------------------

int64_t Tilemap_PackedCellBound(uint64_t bytes) { return int64_t(bytes / 5) * 128; }

// Returns a new heap block of plain words that the caller owns, unpacking if the source lies in
// the game data. The count is zeroed first, so a null return comes with a count of 0. Null covers
// negative or empty grids, missing cells, packed data that is too short and failed allocation.
uint32_t* Tilemap_CopyCells(const LayerTilemap* s, int64_t* count) {
    *count = 0;
    if (s->width < 0 || s->height < 0) {
        g_DebugOutputChannel.Printf("size mismatch got %d expected %lld - sz=%d\n", 0,
                                    static_cast<long long>(int64_t(s->width) * s->height), 0);
        return nullptr;
    }
    const int64_t n = int64_t(s->width) * s->height;
    if (n == 0 || !s->cells) return nullptr;
    const auto* packed = reinterpret_cast<const uint8_t*>(s->cells);
    const bool isPacked = Layers_InGameData(s->cells);
    if (isPacked) {
        // The available bytes are measured to the end of the whole image, not of this tilemap's
        // data. The bound allows 128 cells per 5 bytes, rounded down: 12 bytes give 2 groups, or
        // 256 cells. Larger grids are refused before memory is allocated for them.
        const int64_t bound = Tilemap_PackedCellBound(uint64_t(g_GameImage.end - packed));
        if (n > bound) {
            g_DebugOutputChannel.Printf("size mismatch got %lld expected %lld - sz=%lld\n",
                                        static_cast<long long>(bound), static_cast<long long>(n),
                                        static_cast<long long>(n - bound));
            return nullptr;
        }
    }
    auto* words = static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(n) * 4, __FILE__, __LINE__, true));
    if (!words) return nullptr;
    // The unpacker receives the image end along with the cell count. Cells outside the image are
    // already plain words and are copied directly.
    if (isPacked) Tilemap_UnpackCells(packed, g_GameImage.end, words, n);
    else std::memcpy(words, s->cells, size_t(n) * 4);
    *count = n;
    return words;
}

// Must run before cells are read as words. After a successful call the pointer lies outside the
// image, so later calls return at once.
void Tilemap_EnsureUnpacked(LayerTilemap* t) {
    if (!t || !Layers_InGameData(t->cells)) return;
    int64_t n = 0;
    // The old pointer is overwritten without a free because it points into the game data.
    t->cells = Tilemap_CopyCells(t, &n);
    // Without cells the size drops to 0 by 0, so the bounds tests agree that there is nothing to
    // read.
    if (!t->cells) t->width = t->height = 0;
}

void Tilemap_AnimateRoom(CRoom* room) {
    const RoomLayers* rl = Room_LayersIfAny(room);
    // Skips the walk over all elements when the pool holds no live tilemap.
    if (!rl || LayerElementPool_LiveTilemaps() == 0) return;
    const double speed = GameSpeed_Get();
    for (CLayer* l = rl->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next) {
            if (e->type != LAYER_ELEMENT_TILEMAP) continue;
            TilesetView ts;
            // A frame length of 0 would make the frame NaN.
            if (!g_TilesetHooks.find(e->tilemap.tileset, &ts) || ts.framesPerTile <= 0 || ts.frameLength <= 0 ||
                !(speed > 0))
                continue;
            // Each call advances by 1000000 / frameLength / speed. A length of 100000 at speed 50
            // adds 0.2, so a tile frame lasts five calls.
            const double frame = e->tilemap.frame + (1000000.0 / double(ts.frameLength)) / speed;
            // The wrap keeps the fraction: with 4 frames, 3.9 plus 0.2 becomes 0.1 instead of
            // restarting at 0, so the pace stays even.
            e->tilemap.frame = static_cast<float>(std::fmod(frame, double(ts.framesPerTile)));
        }
}

// ---- registration --------------------------------------------------------------------------------------------

void Layer_RegisterTilemapBuiltins() {
    Function_Add("layer_tilemap_get_id", F_LayerTilemapGetId, 1);
    Function_Add("layer_tilemap_exists", F_LayerTilemapExists, 2);
    Function_Add("layer_tilemap_get_colmask", F_LayerTilemapGetColmask, 1);
    Function_Add("layer_tilemap_set_colmask", F_LayerTilemapSetColmask, 2);
    Function_Add("layer_tilemap_create", F_LayerTilemapCreate, 6);
    Function_Add("layer_tilemap_destroy", F_LayerTilemapDestroy, 1);
    Function_Add("tilemap_tileset", F_TilemapTileset, 2);
    Function_Add("tilemap_x", F_SetFloat<&LayerTilemap::x>, 2);
    Function_Add("tilemap_y", F_SetFloat<&LayerTilemap::y>, 2);
    Function_Add("tilemap_set", F_TilemapSet, 4);
    Function_Add("tilemap_set_at_pixel", F_TilemapPixel<PixelOp::Set>, 4);
    Function_Add("tilemap_get_tileset", F_TilemapGetTileset, 1);
    Function_Add("tilemap_get_tile_width", F_TilemapGetTileSize<true>, 1);
    Function_Add("tilemap_get_tile_height", F_TilemapGetTileSize<false>, 1);
    // Width and height are read without unpacking, so asking for the size does not make a heap
    // copy.
    Function_Add("tilemap_get_width", F_Get<int32_t, &LayerTilemap::width>, 1);
    Function_Add("tilemap_get_height", F_Get<int32_t, &LayerTilemap::height>, 1);
    Function_Add("tilemap_set_width", F_TilemapSetSize<true>, 2);
    Function_Add("tilemap_set_height", F_TilemapSetSize<false>, 2);
    Function_Add("tilemap_get_x", F_Get<float, &LayerTilemap::x>, 1);
    Function_Add("tilemap_get_y", F_Get<float, &LayerTilemap::y>, 1);
    Function_Add("tilemap_get", F_TilemapGet, 3);
    Function_Add("tilemap_get_at_pixel", F_TilemapPixel<PixelOp::Get>, 3);
    Function_Add("tilemap_get_cell_x_at_pixel", F_TilemapPixel<PixelOp::CellX>, 3);
    Function_Add("tilemap_get_cell_y_at_pixel", F_TilemapPixel<PixelOp::CellY>, 3);
    Function_Add("tilemap_clear", F_TilemapClear, 2);
    Function_Add("draw_tilemap", F_DrawTilemap, 3);
    Function_Add("draw_tile", F_DrawTile, 5);
    Function_Add("tilemap_set_global_mask", F_TilemapSetGlobalMask, 1);
    // Registered with no arguments, so its handler reads none and has no count check.
    Function_Add("tilemap_get_global_mask", F_TilemapGetGlobalMask, 0);
    Function_Add("tilemap_set_mask", F_TilemapSetMask, 2);
    Function_Add("tilemap_get_mask", F_TilemapGetMask, 1);
    Function_Add("tilemap_get_frame", F_TilemapGetFrame, 1);
    Function_Add("tile_set_empty", F_TileSetEmpty, 1);
    Function_Add("tile_set_index", F_TileSetIndex, 2);
    Function_Add("tile_set_flip", F_TileSetFlag<TILE_FLIP>, 2);
    Function_Add("tile_set_mirror", F_TileSetFlag<TILE_MIRROR>, 2);
    Function_Add("tile_set_rotate", F_TileSetFlag<TILE_ROTATE>, 2);
    // The bit is unused in this instance, since the empty test looks at the index alone.
    Function_Add("tile_get_empty", F_TileGet<0, true>, 1);
    Function_Add("tile_get_index", F_TileGet<TILE_INDEX_MASK, false>, 1);
    Function_Add("tile_get_flip", F_TileGet<TILE_FLIP, false>, 1);
    Function_Add("tile_get_mirror", F_TileGet<TILE_MIRROR, false>, 1);
    Function_Add("tile_get_rotate", F_TileGet<TILE_ROTATE, false>, 1);
}

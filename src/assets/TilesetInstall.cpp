/*
 * Connects the tileset table to the rest of the engine. Tilesets_Install fills the layer code's
 * hook table and the asset lookup's tileset entry with small adapters over Background_Get and the
 * sprite table, and Tilesets_RegisterBuiltins adds the script queries. The queries share one
 * pattern: the first argument is read as an index, the tileset is looked up, and a fresh value
 * replaces the result. Tilesets_ReadChunk passes the chunk on to the background loader.
 */
#include "assets/TilesetInstall.h"

#include <cstring>
#include <string>
#include <vector>

#include "assets/AssetLookup.h"
#include "assets/Background.h"
#include "assets/Sprite.h"
#include "assets/TileDraw.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

// ---- the layer code's tileset calls ------------------------------------------------------

bool FindTileset(int32_t index, TilesetView* out) {
    const CBackground* b = Background_Get(index);
    // On an empty or invalid index out stays as the caller left it, so its fields mean something
    // only after a true return.
    if (!b) return false;
    out->tileWidth = b->tileWidth;
    out->tileHeight = b->tileHeight;
    out->tileCount = b->tileCount;
    out->framesPerTile = b->frameCount;
    out->collisionSprite = b->spriteIndex;
    out->frameLength = b->frameLength;
    return true;
}

int32_t SpriteCount() { return Sprite_Count(); }

bool SpriteSize(int32_t index, int32_t* width, int32_t* height) {
    const CSprite* s = Sprite_Get(index);
    // Neither width nor height is written for a sprite that does not exist.
    if (!s) return false;
    *width = s->m_width;
    *height = s->m_height;
    return true;
}

void DrawTilemap(const LayerTilemap* tilemap, float x, float y, float depth) {
    // The bounds of the current view are read at the moment of the call, so the cells are culled
    // against the view being drawn.
    Tilemap_Draw(g_View.viewBounds, tilemap, x, y, depth);
}

float CurrentDrawDepth() { return g_DrawState.depth; }

// ---- tileset queries ------------------------------------------------------------------------------

RValue PointerValue(int64_t value) {
    RValue v;
    v.bits = 0;
    v.flags = 0;
    v.kind = VALUE_PTR;
    v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    return v;
}

void Set(RValue& result, RValue value) {
    // The old content is released first, then the value is taken over by plain assignment. What it
    // refers to now belongs to result, so the caller must not free its own copy afterwards.
    RValue_Free(&result);
    result = value;
}

// The tileset's texture value: its entry, or its own texture id.
int64_t TextureValue(const CBackground* b) { return b->entry ? TextureValue_FromEntry(b->entry) : int64_t(b->texture); }

void F_TilesetGetTexture(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    const CBackground* b = argc > 0 ? Background_Get(ZBGetInt32(args, 0)) : nullptr;
    if (!b) return Error_Raise("Trying to get texture from non-existing tileset.");
    Set(result, PointerValue(TextureValue(b)));
}

void F_TilesetGetUvs(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    const CBackground* b = argc > 0 ? Background_Get(ZBGetInt32(args, 0)) : nullptr;
    if (!b) return Error_Raise("Trying to get texture from non-existing tileset.");
    // These values stand when the tileset has no entry or the entry's page is not found: the full
    // 0 to 1 range, no offset and an uncropped size.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const TexturePageEntry* e = b->entry;
    const CTexturePage* page = e ? TexturePage_Get(e->texture) : nullptr;
    if (page) {
        // Page pixels times the texel size: on a page 1024 wide, x 256 and w 512 give 0.25 and
        // 0.75.
        uvs[0] = double(float(e->x) * page->texelWidth);
        uvs[1] = double(float(e->y) * page->texelHeight);
        uvs[2] = double(float(e->x + e->w) * page->texelWidth);
        uvs[3] = double(float(e->y + e->h) * page->texelHeight);
        uvs[4] = e->x_offset;
        uvs[5] = e->y_offset;
        // The share of the original size left after cropping: 60 of 64 gives 0.9375. A zero
        // original size gives 1 instead of a division by zero.
        uvs[6] = e->original_width ? double(e->crop_width) / double(e->original_width) : 1.0;
        uvs[7] = e->original_height ? double(e->crop_height) / double(e->original_height) : 1.0;
    }
    RValue array = RValue_MakeUndefined();
    if (Array_CreateFromReals(&array, 8, uvs)) Set(result, array);
}

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    RValue_Free(&result);
    RValue_InitString(&result, Background_GetName(argc > 0 ? ZBGetInt32(args, 0) : -1));
}

CScriptObject* NewStruct(RValue* out) {
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) return nullptr;
    Struct_InitPlain(obj);
    obj->m_className = "___struct___";
    out->obj = obj;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return obj;
}

// A tile is animated unless its first frame is 0, or every frame before the
// first 0 is the tile itself.
void PutFrames(CScriptObject* frames, const CBackground* b) {
    for (int32_t t = 0; t < b->tileCount; ++t) {
        // n becomes the number of frames before the first 0. With four frames per tile, tile 5
        // with frames 5, 6, 7, 0 is stored under "5" as [5, 6, 7], while 5, 5, 5, 5 is left out
        // because other stays false.
        int32_t n = 0;
        bool other = false;
        while (n < b->frameCount && b->TileFrame(t, n) != 0) {
            if (b->TileFrame(t, n) != uint32_t(t)) other = true;
            ++n;
        }
        if (n == 0 || !other) continue;
        std::vector<double> entries;
        for (int32_t f = 0; f < n; ++f) entries.push_back(double(b->TileFrame(t, f)));
        RValue array = RValue_MakeUndefined();
        if (!Array_CreateFromReals(&array, n, entries.data())) continue;
        frames->SetMemberValue(std::to_string(t).c_str(), &array, RVALUE_FLAGS_DEFAULT);
        // The local array is released here once the member has been set, unlike values given to
        // Set.
        RValue_Free(&array);
    }
}

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    const CBackground* b = argc > 0 ? Background_Get(ZBGetInt32(args, 0)) : nullptr;
    // Unlike the texture and uvs queries this raises no error: result stays as it came in.
    if (!b) return;
    RValue info = RValue_MakeUndefined();
    CScriptObject* o = NewStruct(&info);
    if (!o) return;
    // The struct is handed to result before its members are set; o still points to the same
    // object, so the puts below fill what the script receives.
    Set(result, info);
    auto put = [&](const char* name, double v) { o->SetMemberReal(name, v); };
    put("width", b->width);
    put("height", b->height);
    // A plain number here, the entry's page id or the tileset's own texture id, not the pointer
    // value that tileset_get_texture gives.
    put("texture", b->entry ? double(b->entry->texture) : double(b->texture));
    put("tile_width", b->tileWidth);
    put("tile_height", b->tileHeight);
    put("tile_horizontal_separator", b->tileSeparationX);
    put("tile_vertical_separator", b->tileSeparationY);
    put("tile_border_x", b->tileBorderX);
    put("tile_border_y", b->tileBorderY);
    put("tile_columns", b->tileColumns);
    put("tile_count", b->tileCount);
    put("frame_count", b->frameCount);
    // The stored length is a thousand times the reported one: 33333 is given as 33.333.
    put("frame_length_ms", double(b->frameLength) / 1000.0);
    RValue frames = RValue_MakeUndefined();
    if (CScriptObject* f = NewStruct(&frames)) {
        PutFrames(f, b);
        o->SetMemberValue("frames", &frames, RVALUE_FLAGS_DEFAULT);
        RValue_Free(&frames);
    }
    put("sprite_index", b->spriteIndex);
}

// The tileset table as the asset lookup sees it.
int32_t FindTilesetByName(const char* name) {
    if (!name) return -1;
    // Slots without a tileset are skipped and the comparison is case-sensitive. With duplicate
    // names the lowest index wins.
    for (int32_t i = 0; i < Background_Count(); ++i)
        if (Background_Get(i) && std::strcmp(Background_GetName(i), name) == 0) return i;
    return -1;
}
const char* TilesetName(int32_t index) { return Background_Get(index) ? Background_GetName(index) : nullptr; }
void ListTilesets(std::vector<int32_t>& out) {
    // Appends in index order and does not clear what out already holds.
    for (int32_t i = 0; i < Background_Count(); ++i)
        if (Background_Get(i)) out.push_back(i);
}

}  // namespace

void Tilesets_RegisterBuiltins() {
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1);
    Function_Add("tileset_get_uvs", F_TilesetGetUvs, 1);
    Function_Add("tileset_get_name", F_TilesetGetName, 1);
    Function_Add("tileset_get_info", F_TilesetGetInfo, 1);
}

bool Tilesets_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    // The size of the whole game image goes along with the chunk's own length, so g_GameImage has
    // to be set before this runs.
    return BGND_Load(body, length, imageStart, g_GameImage.size);
}

void Tilesets_Install() {
    // These are plain assignments, so a repeated call at a later load leaves the same tables.
    g_TilesetHooks.find = FindTileset;
    g_TilesetHooks.spriteCount = SpriteCount;
    g_TilesetHooks.spriteSize = SpriteSize;
    g_TilesetHooks.drawTilemap = DrawTilemap;
    g_TilesetHooks.drawTile = Tileset_DrawTile;
    g_TilesetHooks.currentDrawDepth = CurrentDrawDepth;
    g_AssetTableHooks.tileset = {FindTilesetByName, TilesetName, ListTilesets};
}

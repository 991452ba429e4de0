// The layers of a room in a game save: written in list order with their
// backgrounds, tilemaps, sprites and legacy tiles, and rebuilt from the
// parsed records of a load (the save code has checked every count and
// size against the bytes before anything is rebuilt).
#include <cstring>
#include <vector>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/GameDataImage.h"
#include "io/buffer/BufferStream.h"
#include "layers/Layers.h"
#include "runtime/GameSave.h"
#include "runtime/Room.h"
#include "vm/Values.h"

namespace {

// A script slot as saved: -1 for a struct or method, else its integer reading.
int32_t SavedScript(const RValue& v) { return RValue_GetKind(&v) == VALUE_OBJECT ? -1 : RValue_ToInt32(&v); }
// The effect slot: -1 for undefined or a struct.
int32_t SavedEffect(const RValue& v) {
    const uint32_t kind = RValue_GetKind(&v);
    // A struct effect is not kept by a save: it is written as -1, and the restored layer gets the
    // number -1 in its slot.
    return kind == VALUE_UNDEFINED || kind == VALUE_OBJECT ? -1 : RValue_ToInt32(&v);
}

// Calls each for the elements of one type, in list order, and returns how many there were.
// SaveLayer runs it twice per type, first with an empty callback to write the count and then to
// write the records, so both passes select the same elements.
template <typename Each>
int32_t CountKind(const CLayer* l, uint32_t kind, Each each) {
    int32_t n = 0;
    for (const CLayerElement* e = l->elements.first; e; e = e->next)
        if (e->type == kind) {
            ++n;
            each(e);
        }
    return n;
}

// The order and width of these writes are the save format, so a change here needs the same change
// on the reading side. The layer's kind is not written, and neither are elements of types other
// than the four below.
void SaveLayer(const CLayer* l, BufferValueStream& s) {
    s.WriteInt32(l->id);
    s.WriteString(l->name ? l->name : "");
    s.WriteInt32(l->depth);
    for (float f : {l->x, l->y, l->hspeed, l->vspeed}) s.WriteFloat(f);
    s.WriteInt32(l->visible ? 1 : 0);
    s.WriteInt32(l->dynamic ? 1 : 0);
    s.WriteInt32(SavedScript(l->scriptBegin));
    s.WriteInt32(SavedScript(l->scriptEnd));
    s.WriteInt32(SavedEffect(l->fx));
    s.WriteInt32(l->shader);
    auto none = [](const CLayerElement*) {};
    s.WriteInt32(CountKind(l, LAYER_ELEMENT_BACKGROUND, none));
    CountKind(l, LAYER_ELEMENT_BACKGROUND, [&](const CLayerElement* e) {
        // A background without data is written with default values, because the count ahead of it
        // already includes it.
        const BackgroundInfo b = e->background ? *e->background : BackgroundInfo();
        s.WriteInt32(b.visible);
        s.WriteInt32(b.extraFlag);
        s.WriteInt32(b.sprite);
        s.WriteInt32(b.htiled);
        s.WriteInt32(b.vtiled);
        s.WriteFloat(b.xscale);
        s.WriteFloat(b.yscale);
        s.WriteInt32(b.stretch);
        s.WriteInt32(b.blend);
        s.WriteFloat(b.alpha);
        s.WriteFloat(b.index);
        s.WriteFloat(b.speed);
        s.WriteInt32(b.speedType);
    });
    s.WriteInt32(CountKind(l, LAYER_ELEMENT_TILEMAP, none));
    CountKind(l, LAYER_ELEMENT_TILEMAP, [&](const CLayerElement* e) {
        const LayerTilemap& t = e->tilemap;
        s.WriteInt32(t.tileset);
        s.WriteString(e->name ? e->name : "");
        s.WriteFloat(t.x);
        s.WriteFloat(t.y);
        // Cells still packed in the game data are written unpacked; a size
        // that cannot be had is written as empty.
        const bool packed = Layers_InGameData(t.cells);
        // The product is taken in 64 bits, and a negative side gives -1, which the next line
        // rejects.
        const int64_t count = t.width >= 0 && t.height >= 0 ? int64_t(t.width) * t.height : -1;
        // The limit is 268435456 cells, or 1 GiB at four bytes each. A 20000 by 20000 map has
        // 400000000 and is saved as 0 by 0. An area of zero is accepted without cells.
        const bool usable = count >= 0 && count <= (int64_t{1} << 28) && (count == 0 || t.cells);
        // Both sides become 0 together, so that width times height always equals the number of
        // cells that follow.
        s.WriteInt32(usable ? t.width : 0);
        s.WriteInt32(usable ? t.height : 0);
        s.WriteFloat(t.frame);
        if (usable && count > 0) {
            std::vector<uint32_t> words;
            const uint32_t* cells = t.cells;
            // Unpacking goes into a temporary buffer, so saving does not alter the element. The
            // buffer starts zeroed, and the end of the game image is passed along with the packed
            // data.
            if (packed) {
                words.assign(size_t(count), 0);
                Tilemap_UnpackCells(reinterpret_cast<const uint8_t*>(t.cells), g_GameImage.end, words.data(), count);
                cells = words.data();
            }
            for (int64_t i = 0; i < count; ++i) s.WriteUInt32(cells[i]);
        }
        // Written after the cells, and for an empty tilemap as well.
        s.WriteUInt32(t.mask);
    });
    s.WriteInt32(CountKind(l, LAYER_ELEMENT_SPRITE, none));
    CountKind(l, LAYER_ELEMENT_SPRITE, [&](const CLayerElement* e) {
        const LayerSprite& p = e->sprite;
        s.WriteInt32(p.sprite);
        s.WriteFloat(p.speed);
        s.WriteInt32(p.speedType);
        s.WriteFloat(p.xscale);
        s.WriteFloat(p.yscale);
        s.WriteFloat(p.angle);
        s.WriteUInt32(p.blend);
        s.WriteFloat(p.alpha);
        s.WriteFloat(p.x);
        s.WriteFloat(p.y);
    });
    s.WriteInt32(CountKind(l, LAYER_ELEMENT_TILE, none));
    CountKind(l, LAYER_ELEMENT_TILE, [&](const CLayerElement* e) {
        const LayerTile& t = e->tile;
        s.WriteInt32(t.tileVisible);
        s.WriteInt32(t.sprite);
        s.WriteFloat(t.x);
        s.WriteFloat(t.y);
        s.WriteInt32(t.width);
        s.WriteInt32(t.height);
        s.WriteFloat(t.xscale);
        s.WriteFloat(t.yscale);
        // A constant fills this place in the record; Room_RestoreLayers sets no tile field from
        // it.
        s.WriteFloat(0.0f);
        s.WriteUInt32(t.blend);
        s.WriteFloat(t.alpha);
        s.WriteInt32(t.left);
        s.WriteInt32(t.top);
    });
}

void LinkRestored(CRoom* room, CLayer* layer, CLayerElement* e) {
    // Saved records carry no element ids, so each rebuilt element gets a new one, and an id noted
    // before the save does not lead to it. It is assigned before linking so that the element
    // enters the room under its final id.
    e->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, e, false);
    // Elements of a room that is not current stay unstarted here; Room_InstantiateElements starts
    // a room's elements when it runs.
    if (room == g_CurrentRoom) LayerElement_Start(room, layer, e);
}

}  // namespace

void Room_SaveLayers(CRoom* room, BufferValueStream& s) {
    const RoomLayers* rl = Room_LayersIfAny(room);
    // The count is always written, 0 for a room without layer data, so the stream has the same
    // shape either way.
    s.WriteInt32(rl ? rl->layers.count : 0);
    if (!rl) return;
    for (const CLayer* l = rl->layers.first; l; l = l->next) SaveLayer(l, s);
}

void Room_RestoreLayers(CRoom* room, const SavedLayer* layers, int32_t count) {
    // Layers are added to what the room already holds; nothing is cleared here.
    for (int32_t i = 0; i < count; ++i) {
        const SavedLayer& sl = layers[i];
        CLayer* l = LayerPool_Alloc();
        // Unlike elements, a layer keeps its saved id.
        l->id = sl.id;
        l->name = String_Duplicate(sl.name.c_str());
        l->depth = sl.depth;
        l->x = sl.xoffset, l->y = sl.yoffset, l->hspeed = sl.hspeed, l->vspeed = sl.vspeed;
        l->visible = sl.visible != 0;
        l->dynamic = sl.dynamic != 0;
        // The scripts go back as reals and the effect as an int32. A struct or method saved as -1
        // returns as that number, not as an object.
        const RValue begin = RValue_MakeReal(sl.beginScript), end = RValue_MakeReal(sl.endScript),
                     effect = RValue_MakeInt32(sl.effect);
        Layer_SetScriptBegin(l, &begin);
        Layer_SetScriptEnd(l, &end);
        Layer_SetEffect(l, &effect);
        l->shader = sl.shader;
        // The record has no kind, so each restored layer becomes a room layer.
        l->kind = LAYER_KIND_ROOM;
        // Without a room the layer just built goes back to the pool, and the loop passes on to the
        // next record.
        if (!room) {
            LayerPool_Free(l);
            continue;
        }
        // The layer joins the room before its elements are made, since LinkRestored may start them
        // at once.
        Room_InsertLayer(room, l);
        for (const SavedBackground& b : sl.backgrounds) {
            CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_BACKGROUND);
            auto* info = new BackgroundInfo();
            // The test against zero comes before the narrowing: 256 cast straight to uint8_t would
            // turn into 0, while this gives 1. The other flags follow the same pattern.
            info->visible = uint8_t(b.visible != 0);
            info->extraFlag = uint8_t(b.flagByte != 0);
            info->sprite = b.sprite;
            info->htiled = uint8_t(b.tileX != 0);
            info->vtiled = uint8_t(b.tileY != 0);
            info->xscale = b.xscale, info->yscale = b.yscale;
            info->stretch = uint8_t(b.stretch != 0);
            info->blend = b.blend;
            info->alpha = b.alpha;
            info->index = b.imageIndex;
            info->speed = b.imageSpeed;
            info->speedType = b.speedType;
            e->background = info;
            LinkRestored(room, l, e);
        }
        for (const SavedTilemap& t : sl.tilemaps) {
            CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
            LayerTilemap& m = e->tilemap;
            m.tileset = t.tileSet;
            m.x = t.x, m.y = t.y;
            m.width = t.width, m.height = t.height;
            m.frame = t.animationTime;
            m.mask = t.mask;
            // The element gets its own block, four bytes per cell, so 1200 cells take 4800 bytes.
            // If the allocation fails, the size drops to 0 by 0 to match the missing cells.
            if (!t.tiles.empty()) {
                m.cells = static_cast<uint32_t*>(MemoryManager_Alloc(t.tiles.size() * 4, __FILE__, __LINE__, true));
                if (m.cells) std::memcpy(m.cells, t.tiles.data(), t.tiles.size() * 4);
                else m.width = m.height = 0;
            }
            // Linking comes last for each element type, because in the current room it also starts
            // the element, which needs its fields filled by then.
            LinkRestored(room, l, e);
        }
        for (const SavedSpriteElement& p : sl.sprites) {
            CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
            LayerSprite& s = e->sprite;
            s.sprite = p.sprite;
            s.speed = p.imageSpeed;
            s.speedType = p.speedType;
            s.xscale = p.xscale, s.yscale = p.yscale, s.angle = p.angle;
            s.blend = p.blend;
            s.alpha = p.alpha, s.x = p.x, s.y = p.y;
            LinkRestored(room, l, e);
        }
        for (const SavedTile& t : sl.tiles) {
            CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILE);
            LayerTile& d = e->tile;
            d.tileVisible = uint8_t(t.visible != 0);
            d.sprite = t.sprite;
            d.x = t.x, d.y = t.y;
            d.width = t.width, d.height = t.height;
            d.xscale = t.xscale, d.yscale = t.yscale;
            d.blend = t.blend;
            d.alpha = t.alpha;
            // The record's xo and yo hold what SaveLayer wrote from left and top.
            d.left = t.xo, d.top = t.yo;
            LinkRestored(room, l, e);
        }
    }
}

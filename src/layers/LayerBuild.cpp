// Building a room resource's layers from the room chunk's layer section, and
// the check of that section that the room chunk check runs before any room is
// made: a layer section that does not fit the file refuses the load, so the
// build only meets records that fit (and still reads nothing outside them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "gamedata/GameDataImage.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/NumberParse.h"

namespace {

using ImageView = GameImageView;

// The file a room was read from, with its length: nothing is read past it.
ImageView ViewOf(const CRoom* room, const uint8_t* fileStart) {
    // The room's own file comes first, with its own limit, since a room need not come from the
    // main game image. A start that matches neither gets length 0, so no record fits and nothing
    // is built from it.
    if (room && fileStart && room->entryBase == fileStart) return {fileStart, room->entryLimit};
    if (fileStart && fileStart == g_GameImage.start) return {fileStart, g_GameImage.size};
    return {fileStart, 0};
}

// Splits a packed colour: the low 24 bits become the blend and the top byte the alpha. 0x80FF0000
// gives blend 0xFF0000 and alpha 128 / 255, about 0.5.
void ColourTo(uint32_t colour, int32_t* blend, float* alpha) {
    *blend = static_cast<int32_t>(colour & 0xFFFFFF);
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// Collects the effect entries that follow a layer record into properties. An entry is three words:
// type, offset of the name, offset of the value. Neighbouring entries with the same name become
// one property with several values. The entriesFit result also tells the caller whether the type
// data behind the entries can be found.
LayerEffectInfo* BuildEffect(const ImageView& f, uint64_t record, const char* typeName, int32_t count,
                             bool* entriesFit) {
    auto* info = new LayerEffectInfo();
    info->typeName = String_Duplicate(typeName);
    uint32_t previousName = 0;
    // A name offset of 0 would equal the starting previousName, so this flag makes the first entry
    // open a property in any case.
    bool any = false;
    *entriesFit = f.Has(record + 48, uint64_t(std::max(count, 0)) * 12);
    for (int32_t i = 0; *entriesFit && i < count; ++i) {
        const uint64_t at = record + 48 + uint64_t(i) * 12;
        const int32_t type = f.I32(at);
        const uint32_t nameAt = f.U32(at + 4);
        const char* value = f.Text(f.U32(at + 8));
        const char* name = f.Text(nameAt);
        // Entries without a value or naming an image file are dropped before the name is compared,
        // so they never open an empty property.
        if (!value || std::strstr(value, ".png") || std::strstr(value, ".jpg")) continue;
        // Names are compared by their offset in the file and only with the entry just before. The
        // same name after a different one opens a second property.
        if (!any || nameAt != previousName) {
            LayerEffectProperty p;
            p.name = String_Duplicate(name ? name : "");
            p.valueKind = type == 2 ? 4 : 1;
            info->properties.push_back(p);
            previousName = nameAt;
            any = true;
        }
        LayerEffectProperty& p = info->properties.back();
        // A colour entry adds four floats at once, while a number or a text adds one value.
        const int32_t added = type == 1 ? 4 : 1;
        const size_t width = type == 2 ? sizeof(char*) : 4;
        void* grown = MemoryManager_Realloc(p.values, uint64_t(p.valueCount + added) * width, __FILE__, __LINE__, true);
        // The old pointer is replaced only after this test, so if memory runs out the values
        // gathered so far stay valid and the loop ends.
        if (!grown) break;
        p.values = grown;
        if (type == 0) {
            double d = 0;
            String_ToReal(value, &d);
            static_cast<float*>(p.values)[p.valueCount] = static_cast<float>(d);
        } else if (type == 1) {
            float* out = static_cast<float*>(p.values) + p.valueCount;
            if (value[0] == '#') {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%s", value + 1);
                const uint32_t v = static_cast<uint32_t>(std::strtoul(hex, nullptr, 16));
                // The lowest byte comes first. For #80FF0040 the four floats are 0x40, 0x00, 0xFF
                // and 0x80, each divided by 255.
                for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((v >> (8 * k)) & 0xFF) / 255.0f;
            }
        } else if (type == 2) {
            // Texts are copied, so the property does not depend on the file staying loaded.
            static_cast<char**>(p.values)[p.valueCount] = String_Duplicate(value);
        }
        p.valueCount += added;
    }
    info->singleLayer = 1;
    return info;
}

// The id is set before linking, so the element is never in the layer's list without it.
void AddElement(CRoom* room, CLayer* layer, CLayerElement* e) {
    e->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, e, false);
}

constexpr uint32_t kLayerRecordSize = 48;
constexpr uint32_t kEffectEntrySize = 12;
constexpr uint32_t kBackgroundDataSize = 40;
// Tileset, width and height; the cells follow directly behind.
constexpr uint32_t kTilemapHeaderSize = 12;

// The five asset lists of an assets layer, in their order, with the size of
// their records in words.
struct AssetList {
    const char* what;
    // Used by both the check and the build, so a record can be read only as far as the check
    // looked. A build that reads another word needs this raised too.
    uint32_t words;
};
// BuildAssets picks these entries by number and the check walks them beside the five list offsets,
// so their order is part of the file format.
constexpr AssetList kAssetLists[5] = {
    {"legacy tile", 12}, {"sprite", 11}, {"sequence", 11}, {"particle system", 9}, {"text", 20},
};

// The list {count, offsets} at `at`, each record of `words` words (the check
// refused files whose records do not fit; a record of 0 is none).
template <typename Each>
void ForEachRecord(const ImageView& f, uint32_t at, uint32_t words, Each each) {
    const uint32_t n = f.ListCount(at);
    for (uint32_t i = 0; i < n; ++i) {
        // The offsets start one word after the count, so the one for i = 2 is at at + 12. The sum
        // is done in 64 bits so that it cannot wrap.
        const uint32_t r = f.U32(uint64_t(at) + 4 + uint64_t(i) * 4);
        if (r != 0 && f.Has(r, uint64_t(words) * 4)) each(r);
    }
}

constexpr const char* kRoomChunk = "ROOM";

// One layer record of a layer list, everything the build reads of it.
bool CheckLayerRecord(const ImageView& f, uint64_t entryAt, uint32_t index, uint32_t rec) {
    // The checks run in the order of the reads: each one proves that the bytes the next step reads
    // are inside the file. The first that fails names the place and refuses the load.
    if (!f.Has(rec, kLayerRecordSize))
        return GameData_Refuse(kRoomChunk, entryAt,
                               "layer list entry %u: the layer record at offset %u (%u bytes) lies outside the file",
                               index, rec, kLayerRecordSize);
    // The layer keeps pointing at its name in the file.
    const uint32_t name = f.U32(rec);
    // An offset of 0 means a layer without a name and is allowed.
    if (name != 0 && !f.Text(name))
        return GameData_Refuse(kRoomChunk, rec,
                               "the name of the layer record at offset %u (at offset %u) is not a text inside the file",
                               rec, name);
    const int32_t properties = f.I32(rec + 44);
    // The sign is tested first, because a negative count turned unsigned would become a huge size.
    if (properties < 0 || !f.Has(uint64_t(rec) + kLayerRecordSize, uint64_t(properties) * kEffectEntrySize))
        return GameData_Refuse(kRoomChunk, uint64_t(rec) + 44,
                               "the %d effect entries of the layer record at offset %u run past the end of the file",
                               properties, rec);
    // The data of the layer type starts behind the effect entries. For a record at 1000 with two
    // entries that is 1000 + 48 + 24 = 1072.
    const uint64_t d = uint64_t(rec) + kLayerRecordSize + uint64_t(properties) * kEffectEntrySize;
    switch (f.I32(rec + 8)) {
    case 1:
        if (!f.Has(d, kBackgroundDataSize))
            return GameData_Refuse(kRoomChunk, d,
                                   "the background data of the layer record at offset %u lies outside the file", rec);
        return true;
    case 2: {
        // The count itself must be readable before it can be used to measure the list.
        if (!f.Has(d, 4) || !f.Has(d + 4, uint64_t(f.U32(d)) * 4))
            return GameData_Refuse(
                kRoomChunk, d,
                "the instance id list of the layer record at offset %u (%u ids) runs past the end of the file", rec,
                f.U32(d));
        return true;
    }
    case 3:
        if (!f.Has(d, 4 * 5))
            return GameData_Refuse(kRoomChunk, d,
                                   "the asset lists of the layer record at offset %u lie outside the file", rec);
        for (uint32_t k = 0; k < 5; ++k) {
            const AssetList& kind = kAssetLists[k];
            const uint32_t list = f.U32(d + 4 * k);
            // A list offset of 0 means the layer has no assets of this kind.
            if (list == 0) continue;
            if (!f.Has(list, 4) || !f.Has(uint64_t(list) + 4, uint64_t(f.U32(list)) * 4))
                return GameData_Refuse(
                    kRoomChunk, d + 4 * k,
                    "the %s list at offset %u of the layer record at offset %u runs past the end of the file",
                    kind.what, list, rec);
            const uint32_t n = f.U32(list);
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t at = uint64_t(list) + 4 + uint64_t(i) * 4;
                const uint32_t r = f.U32(at);
                // Single records may be 0 as well, which ForEachRecord skips in the same way.
                if (r != 0 && !f.Has(r, uint64_t(kind.words) * 4))
                    return GameData_Refuse(kRoomChunk, at, "%s record %u at offset %u (%u bytes) lies outside the file",
                                           kind.what, i, r, kind.words * 4);
            }
        }
        return true;
    case 4:
        if (!f.Has(d, kTilemapHeaderSize))
            return GameData_Refuse(kRoomChunk, d,
                                   "the tilemap data of the layer record at offset %u lies outside the file", rec);
        // Width and height are read as signed numbers by the build, so values with the top bit set
        // are refused.
        if (f.I32(d + 4) < 0 || f.I32(d + 8) < 0)
            return GameData_Refuse(kRoomChunk, d + 4, "the tilemap of the layer record at offset %u is %u x %u cells",
                                   rec, f.U32(d + 4), f.U32(d + 8));
        return true;
    // Other types have no data the build reads beyond the record and its effect entries.
    default: return true;
    }
}

// The fields sprite and sequence records share (asset, position, scale,
// colour, speed, angle); returns the record's frame or head position.
template <typename Element>
float ReadPlacedAsset(const ImageView& f, uint64_t r, Element& s, int32_t Element::*asset) {
    // The caller passes the member that takes the asset index, because it is named differently in
    // sprites and sequences. The word at r + 0 is the name, which the caller reads itself.
    s.*asset = f.I32(r + 4);
    s.x = float(f.I32(r + 8)), s.y = float(f.I32(r + 12));
    s.xscale = f.F32(r + 16), s.yscale = f.F32(r + 20);
    // ColourTo writes a signed blend while these elements keep an unsigned one, so it goes through
    // a local.
    int32_t blend;
    ColourTo(f.U32(r + 24), &blend, &s.alpha);
    s.blend = static_cast<uint32_t>(blend);
    s.speed = f.F32(r + 28);
    s.speedType = f.I32(r + 32);
    s.angle = f.F32(r + 40);
    // Returned instead of stored, since a sprite keeps it in two fields and a sequence in its head
    // position.
    return f.F32(r + 36);
}

// At d lie five list offsets, one for each entry of kAssetLists. Each list is walked in turn, so
// elements are added grouped by kind and in file order within a kind.
void BuildAssets(CRoom* room, CLayer* layer, const ImageView& f, uint64_t d) {
    if (!f.Has(d, 4 * 5)) return;
    ForEachRecord(f, f.U32(d + 0), kAssetLists[0].words, [&](uint64_t r) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILE);
        LayerTile& t = e->tile;
        t.tileVisible = 1;
        t.x = float(f.I32(r)), t.y = float(f.I32(r + 4));
        t.sprite = f.I32(r + 8);
        t.left = f.I32(r + 12), t.top = f.I32(r + 16), t.width = f.I32(r + 20), t.height = f.I32(r + 24);
        // The words at r + 28 and r + 32 are passed over. Tile records have no name, unlike the
        // other four kinds.
        t.xscale = f.F32(r + 36), t.yscale = f.F32(r + 40);
        int32_t blend;
        ColourTo(f.U32(r + 44), &blend, &t.alpha);
        t.blend = static_cast<uint32_t>(blend);
        AddElement(room, layer, e);
    });
    ForEachRecord(f, f.U32(d + 4), kAssetLists[1].words, [&](uint64_t r) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
        e->name = f.Text(f.U32(r));
        LayerSprite& s = e->sprite;
        // The shown frame and the running frame position start at the same value.
        s.index = s.framePos = ReadPlacedAsset(f, r, s, &LayerSprite::sprite);
        AddElement(room, layer, e);
    });
    ForEachRecord(f, f.U32(d + 8), kAssetLists[2].words, [&](uint64_t r) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
        e->name = f.Text(f.U32(r));
        LayerSequence& s = e->sequence;
        s.headPos = ReadPlacedAsset(f, r, s, &LayerSequence::sequence);
        AddElement(room, layer, e);
    });
    ForEachRecord(f, f.U32(d + 12), kAssetLists[3].words, [&](uint64_t r) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_PARTICLES);
        LayerParticles& p = e->particles;
        e->name = f.Text(f.U32(r));
        p.system = f.I32(r + 4);
        p.asset = f.I32(r + 8);
        p.x = float(f.I32(r + 12)), p.y = float(f.I32(r + 16));
        p.xscale = f.F32(r + 20), p.yscale = f.F32(r + 24);
        ColourTo(f.U32(r + 28), &p.blend, &p.alpha);
        p.angle = f.F32(r + 32);
        AddElement(room, layer, e);
    });
    ForEachRecord(f, f.U32(d + 16), kAssetLists[4].words, [&](uint64_t r) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TEXT);
        LayerText& t = e->text;
        e->name = f.Text(f.U32(r));
        t.x = float(f.I32(r + 4)), t.y = float(f.I32(r + 8));
        t.font = f.I32(r + 12);
        t.xscale = f.F32(r + 16), t.yscale = f.F32(r + 20), t.angle = f.F32(r + 24);
        ColourTo(f.U32(r + 28), &t.blend, &t.alpha);
        t.xorigin = f.F32(r + 32), t.yorigin = f.F32(r + 36);
        // The text stays where it is in the file, as the names do, so the file data must outlive
        // the element.
        t.text = f.Text(f.U32(r + 40));
        t.align = f.I32(r + 44);
        t.charSpacing = f.F32(r + 48), t.lineSpacing = f.F32(r + 52), t.paragraphSpacing = f.F32(r + 56);
        t.frameW = f.F32(r + 60), t.frameH = f.F32(r + 64);
        t.wrap = f.I32(r + 68) != 0;
        t.wrapMode = f.I32(r + 72);
        t.origin = f.I32(r + 76);
        AddElement(room, layer, e);
    });
}

}  // namespace

// Makes one layer for each record of the list, fills it with the elements of its type and then
// inserts it into the room. The layer system is initialised even when there is nothing to build.
void Room_BuildLayers(CRoom* room, const uint8_t* fileStart, uint32_t listOffset) {
    LayerSystem_Init();
    if (!room || !fileStart || listOffset == 0) return;
    const ImageView f = ViewOf(room, fileStart);
    const uint32_t n = f.ListCount(listOffset);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = f.U32(uint64_t(listOffset) + 4 + uint64_t(i) * 4);
        if (rec == 0 || !f.Has(rec, kLayerRecordSize)) continue;
        CLayer* layer = LayerPool_Alloc();
        layer->name = f.Text(f.U32(rec));
        layer->id = f.I32(rec + 4);
        const int32_t type = f.I32(rec + 8);
        layer->depth = f.I32(rec + 12);
        layer->x = f.F32(rec + 16), layer->y = f.F32(rec + 20);
        layer->hspeed = f.F32(rec + 24), layer->vspeed = f.F32(rec + 28);
        layer->visible = f.I32(rec + 32) != 0;
        layer->fxEnabled = layer->fxEnabledRequested = f.I32(rec + 36) != 0;
        const int32_t properties = f.I32(rec + 44);
        // Worked out here too, because a layer without an effect never reaches BuildEffect and
        // still needs to know where its type data starts.
        bool entriesFit = properties >= 0 && f.Has(rec + 48, uint64_t(std::max(properties, 0)) * 12);
        if (const char* effect = f.Text(f.U32(rec + 40))) {
            layer->effectInfo = BuildEffect(f, rec, effect, properties, &entriesFit);
            // BuildEffect sets this flag to 1 for each effect, and only layers of type 6 clear it
            // again.
            if (type == 6) layer->effectInfo->singleLayer = 0;
        }
        // The type data follows the effect entries.
        const uint64_t d = rec + 48 + (entriesFit ? uint64_t(properties) * 12 : 0);
        if (entriesFit) {
            if (type == 1 && f.Has(d, 40)) {
                CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_BACKGROUND);
                auto* b = new BackgroundInfo();
                b->visible = f.I32(d) != 0;
                b->extraFlag = f.I32(d + 4) != 0;
                b->sprite = f.I32(d + 8);
                b->htiled = f.I32(d + 12) != 0;
                b->vtiled = f.I32(d + 16) != 0;
                b->stretch = f.I32(d + 20) != 0;
                ColourTo(f.U32(d + 24), &b->blend, &b->alpha);
                b->index = f.F32(d + 28);
                b->speed = f.F32(d + 32);
                b->speedType = f.I32(d + 36);
                e->background = b;
                // Sharing the layer's name lets layer_background_get_id find this element at its
                // first step.
                e->name = layer->name;
                AddElement(room, layer, e);
            } else if (type == 2) {
                const uint32_t count = f.Has(d, 4) ? f.U32(d) : 0;
                if (f.Has(d + 4, uint64_t(count) * 4)) {
                    for (uint32_t k = 0; k < count; ++k) {
                        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_INSTANCE);
                        // Only the id is stored; the instance itself is not looked up here.
                        e->instanceId = f.I32(d + 4 + uint64_t(k) * 4);
                        AddElement(room, layer, e);
                    }
                }
            } else if (type == 3) {
                BuildAssets(room, layer, f, d);
            } else if (type == 4 && f.Has(d, 12) && f.I32(d) >= 0) {
                CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILEMAP);
                e->tilemap.tileset = f.I32(d);
                e->tilemap.width = f.I32(d + 4);
                e->tilemap.height = f.I32(d + 8);
                // The cells are not copied: the element points into the loaded file, which must
                // stay in memory. A write through this pointer changes that data.
                e->tilemap.cells = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(f.start + d + 12));
                e->name = layer->name;
                AddElement(room, layer, e);
            }
        }
        // The layer is inserted even when its type data was skipped, so it keeps its place, name
        // and depth.
        Room_InsertLayer(room, layer);
        // Keeps the highest layer id met so far, across all rooms built.
        g_LayerSystem.maxRoomLayerId = std::max(g_LayerSystem.maxRoomLayerId, layer->id);
    }
}

// Walks the same list as Room_BuildLayers and stops at the first record that is refused. Entries
// of 0 pass, since the build skips them.
bool Room_CheckLayerList(const uint8_t* fileStart, uint64_t fileLength, uint32_t listOffset) {
    const ImageView f{fileStart, fileLength};
    const uint32_t n = f.ListCount(listOffset);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = uint64_t(listOffset) + 4 + uint64_t(i) * 4;
        const uint32_t rec = f.U32(at);
        if (rec != 0 && !CheckLayerRecord(f, at, i, rec)) return false;
    }
    return true;
}

void Room_BuildSequenceLayer(CRoom* room, const uint8_t* fileStart, uint32_t listOffset) {
    if (!room || !fileStart) return;
    const ImageView f = ViewOf(room, fileStart);
    const uint32_t n = f.ListCount(listOffset);
    // A room without sequence entries gets no extra layer.
    if (n == 0) return;
    // One layer is made however many entries the list has, and it starts without elements.
    CLayer* layer = Layer_CreateNamed(room, 0, "Sequence", LAYER_KIND_ROOM);
    g_LayerSystem.maxRoomLayerId = std::max(g_LayerSystem.maxRoomLayerId, layer->id);
    // Sequences come with their subsystem: until then no index names one.
    (void)n;
}

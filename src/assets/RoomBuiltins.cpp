// room_* builtins: room resources inspected, changed, created and described.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/AssetLookup.h"
#include "assets/ResourceBuiltins.h"
#include "core/MemoryManager.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/Objects.h"
#include "layers/Layers.h"
#include "layers/Tilesets.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// The room of argument `index` checked against the resource count; null
// after the error (or for an empty slot, without one).
CRoom* RoomArg(const RValue* args, int index) {
    // Being in range does not mean the slot is filled, so callers have to test the pointer even
    // when no error was raised.
    const int32_t r = ZBGetRefInRange(args, index, REFTAG_ROOM, g_RoomResources.Count(), nullptr, false, false);
    return r >= 0 ? g_RoomResources.At(r) : nullptr;
}

// Accepts a null room, so callers can pass the result of RoomArg straight in and make a single
// null test for both a bad room and a bad view. Valid views are 0 to 7; -1 and 8 both give null.
RoomView* ViewOf(CRoom* room, int32_t view) { return room && view >= 0 && view < 8 ? &room->views[view] : nullptr; }

// Stores the values as an array member of the struct and releases the caller's copies. The values
// are freed only after the array has been filled from them. The vector still holds the freed
// entries afterwards, so the caller must not use them again.
void PutArray(CScriptObject* o, const char* name, std::vector<RValue>& values) {
    RValue a;
    Array_SetFromValues(&a, values);
    for (RValue& v : values) RValue_Free(&v);
    Struct_PutValue(o, name, a);
}

// A code block's id as scripts see it (the game file's index may be any word).
double CodeId(const CCodeBlock* block) { return block ? block->m_codeIndex + 100000.0 : -1.0; }

// Describes one view as a struct. If the struct cannot be created, the still empty value is
// returned, and the caller adds it to its list all the same.
RValue ViewStruct(const RoomView& v) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutBool(o, "visible", v.visible);
    Struct_PutReal(o, "xview", v.viewX);
    Struct_PutReal(o, "yview", v.viewY);
    Struct_PutReal(o, "wview", v.viewWidth);
    Struct_PutReal(o, "hview", v.viewHeight);
    Struct_PutInt(o, "xport", v.portX);
    Struct_PutInt(o, "yport", v.portY);
    Struct_PutInt(o, "wport", v.portWidth);
    Struct_PutInt(o, "hport", v.portHeight);
    Struct_PutInt(o, "hborder", v.borderX);
    Struct_PutInt(o, "vborder", v.borderY);
    Struct_PutInt(o, "hspeed", v.speedX);
    Struct_PutInt(o, "vspeed", v.speedY);
    // The followed number covers two ranges: below 100000 it is taken as an object index, from
    // there on as an instance id. So 5 becomes an object reference and 100001 an instance
    // reference; a negative value also takes the object branch.
    Struct_PutValue(o, "object", RValue_MakeRef(v.followed < 100000 ? REFTAG_OBJECT : REFTAG_INSTANCE, v.followed));
    Struct_PutReal(o, "cameraID", v.cameraId);
    return out;
}

// ---- layers --------------------------------------------------------------------------------

// The function index a layer's script or effect value names when it is
// callable, else -1.
double FunctionIndexOrNone(const RValue& v) {
    // The validity test runs only if an index could be read from the value. A value that holds no
    // function, or an index that is not registered as valid, ends up as -1.
    int64_t index = -1;
    return RValue_FunctionIndexOf(&v, &index) && FunctionIndex_Valid(index) ? double(index) : -1.0;
}

// A tilemap's words row by row: its own words, or the file's run-length form
// decoded. A size the packed data cannot describe gives no words.
std::vector<uint32_t> TileWords(const LayerTilemap& t) {
    // Negative sizes count as 0, and the product is formed in 64 bits: 70000 by 70000 cells is
    // 4,900,000,000, which would not fit in 32.
    const int64_t count = int64_t(std::max(t.width, 0)) * std::max(t.height, 0);
    if (count == 0 || !t.cells) return {};
    // Cells that point into the game file's image are packed bytes, despite the pointer's type;
    // cells elsewhere are plain words. Reading one form as the other would give wrong tiles or run
    // past the data.
    if (Layers_InGameData(t.cells)) {
        const auto* packed = reinterpret_cast<const uint8_t*>(t.cells);
        // The packed length is not known here, so everything up to the end of the image serves as
        // the limit for the decoder.
        const uint64_t bytes = uint64_t(g_GameImage.end - packed);
        // Checked before decoding because RoomInfo_DecodeTileRuns reserves room for the full count
        // at once; a damaged size would otherwise ask for a huge block.
        if (count > Tilemap_PackedCellBound(bytes)) return {};
        return RoomInfo_DecodeTileRuns(packed, bytes, uint64_t(count));
    }
    return std::vector<uint32_t>(t.cells, t.cells + count);
}

// Describes one layer element: first the members common to all kinds, then those of its own kind.
// A kind without a case below keeps just the common members. tileData matters for tilemaps only.
RValue ElementStruct(const CLayerElement& e, bool tileData) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    // An element without a name gets no name member at all, unlike a layer, whose missing name
    // becomes an empty text.
    if (e.name) Struct_PutText(o, "name", e.name);
    Struct_PutInt(o, "id", e.id);
    Struct_PutInt(o, "type", int32_t(e.Kind()));
    switch (e.Kind()) {
    case LAYER_ELEMENT_BACKGROUND: {
        // The pointer is followed without a test; LayerStruct leaves out background elements that
        // have none, and any new caller has to do the same.
        const BackgroundInfo& b = *e.background;
        Struct_PutBool(o, "visible", b.visible);
        Struct_PutValue(o, "sprite_index", RValue_MakeRef(REFTAG_SPRITE, b.sprite));
        Struct_PutBool(o, "htiled", b.htiled);
        Struct_PutBool(o, "vtiled", b.vtiled);
        Struct_PutReal(o, "xscale", b.xscale);
        Struct_PutReal(o, "yscale", b.yscale);
        Struct_PutBool(o, "stretch", b.stretch);
        Struct_PutInt(o, "blendColour", b.blend);
        Struct_PutReal(o, "blendAlpha", b.alpha);
        Struct_PutReal(o, "image_index", b.index);
        Struct_PutReal(o, "image_speed", b.speed);
        Struct_PutInt(o, "speed_type", b.speedType);
        break;
    }
    case LAYER_ELEMENT_INSTANCE: Struct_PutValue(o, "inst_id", RValue_MakeRef(REFTAG_INSTANCE, e.instanceId)); break;
    case LAYER_ELEMENT_SPRITE: {
        const LayerSprite& s = e.sprite;
        Struct_PutValue(o, "sprite_index", RValue_MakeRef(REFTAG_SPRITE, s.sprite));
        Struct_PutReal(o, "image_index", s.framePos);
        Struct_PutReal(o, "image_speed", s.speed);
        Struct_PutInt(o, "speed_type", s.speedType);
        Struct_PutReal(o, "image_xscale", s.xscale);
        Struct_PutReal(o, "image_yscale", s.yscale);
        Struct_PutReal(o, "image_angle", s.angle);
        Struct_PutInt(o, "image_blend", int32_t(s.blend));
        Struct_PutReal(o, "image_alpha", s.alpha);
        Struct_PutReal(o, "x", s.x);
        Struct_PutReal(o, "y", s.y);
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        const LayerTilemap& t = e.tilemap;
        Struct_PutReal(o, "x", t.x);
        Struct_PutReal(o, "y", t.y);
        Struct_PutInt(o, "width", t.width);
        Struct_PutInt(o, "height", t.height);
        Struct_PutInt(o, "data_mask", int32_t(t.mask));
        Struct_PutValue(o, "tileset_index", RValue_MakeRef(REFTAG_TILESET, t.tileset));
        // Unpacking makes one script value per cell, so a 100 by 100 map yields 10,000 values.
        // With tileData off the member is absent rather than empty.
        if (tileData) {
            std::vector<RValue> words;
            // Widening the unsigned word to 64 bits keeps it positive when its top bit is set:
            // 0x80000000 is reported as 2147483648, not as a negative number.
            for (uint32_t w : TileWords(t)) words.push_back(RValue_MakeInt64(int64_t(w)));
            PutArray(o, "tiles", words);
        }
        break;
    }
    case LAYER_ELEMENT_PARTICLES: {
        const LayerParticles& p = e.particles;
        Struct_PutReal(o, "x", p.x);
        Struct_PutReal(o, "y", p.y);
        Struct_PutValue(o, "ps", RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, p.asset));
        Struct_PutReal(o, "xscale", p.xscale);
        Struct_PutReal(o, "yscale", p.yscale);
        Struct_PutReal(o, "angle", p.angle);
        Struct_PutReal(o, "blend", p.blend);
        Struct_PutReal(o, "alpha", p.alpha);
        break;
    }
    case LAYER_ELEMENT_TILE: {
        const LayerTile& t = e.tile;
        Struct_PutBool(o, "visible", t.tileVisible);
        Struct_PutValue(o, "sprite_index", RValue_MakeRef(REFTAG_SPRITE, t.sprite));
        Struct_PutReal(o, "x", t.x);
        Struct_PutReal(o, "y", t.y);
        Struct_PutReal(o, "width", t.width);
        Struct_PutReal(o, "height", t.height);
        Struct_PutReal(o, "image_xscale", t.xscale);
        Struct_PutReal(o, "image_yscale", t.yscale);
        Struct_PutReal(o, "image_angle", 0);
        Struct_PutReal(o, "image_blend", t.blend);
        Struct_PutReal(o, "image_alpha", std::trunc(t.alpha));
        Struct_PutInt(o, "xo", t.left);
        Struct_PutInt(o, "yo", t.top);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        const LayerSequence& s = e.sequence;
        Struct_PutValue(o, "seq_id", RValue_MakeRef(REFTAG_SEQUENCE, s.sequence));
        Struct_PutReal(o, "image_speed", s.speed);
        Struct_PutReal(o, "speedType", s.speedType);
        Struct_PutReal(o, "image_xscale", s.xscale);
        Struct_PutReal(o, "image_yscale", s.yscale);
        Struct_PutReal(o, "image_angle", s.angle);
        Struct_PutReal(o, "image_blend", s.blend);
        Struct_PutReal(o, "image_alpha", std::trunc(s.alpha));
        Struct_PutReal(o, "x", std::trunc(s.x));
        Struct_PutReal(o, "y", std::trunc(s.y));
        Struct_PutReal(o, "head_position", std::trunc(s.headPos));
        break;
    }
    case LAYER_ELEMENT_TEXT: {
        const LayerText& t = e.text;
        Struct_PutReal(o, "x", t.x);
        Struct_PutReal(o, "y", t.y);
        Struct_PutValue(o, "font_index", RValue_MakeRef(REFTAG_FONT, t.font));
        Struct_PutReal(o, "xscale", t.xscale);
        Struct_PutReal(o, "yscale", t.yscale);
        Struct_PutReal(o, "angle", t.angle);
        Struct_PutInt(o, "blend", t.blend);
        Struct_PutReal(o, "alpha", t.alpha);
        Struct_PutReal(o, "xorigin", t.xorigin);
        Struct_PutReal(o, "yorigin", t.yorigin);
        Struct_PutInt(o, "origin", t.origin);
        Struct_PutText(o, "text", t.text ? t.text : "");
        // Both alignments share one word, the horizontal one in the lowest byte and the vertical
        // one in the next. An align of 0x0102 gives h_align 2 and v_align 1.
        Struct_PutInt(o, "h_align", t.align & 0xFF);
        Struct_PutInt(o, "v_align", (t.align >> 8) & 0xFF);
        Struct_PutReal(o, "char_spacing", t.charSpacing);
        Struct_PutReal(o, "line_spacing", t.lineSpacing);
        Struct_PutReal(o, "paragraph_spacing", t.paragraphSpacing);
        Struct_PutReal(o, "frame_width", t.frameW);
        Struct_PutReal(o, "frame_height", t.frameH);
        Struct_PutBool(o, "wrap", t.wrap != 0);
        Struct_PutInt(o, "wrap_mode", t.wrapMode);
        break;
    }
    default: break;
    }
    return out;
}

// One effect parameter's values by their kind: reals, integers, bools or
// texts.
RValue EffectValues(const LayerEffectProperty& p) {
    std::vector<RValue> values;
    // A null values pointer ends the loop at once, so the parameter is reported with an empty
    // array whatever its valueCount says.
    for (int32_t i = 0; i < p.valueCount && p.values; ++i) {
        // valueKind decides how the untyped memory is read: 1 as floats, 2 as 32-bit integers, 3
        // as single bytes, 4 as string pointers. The element size differs between them, so a wrong
        // kind would also step wrongly through the data. Other kinds add nothing.
        switch (p.valueKind) {
        case 1: values.push_back(RValue_MakeReal(static_cast<const float*>(p.values)[i])); break;
        case 2: values.push_back(RValue_MakeInt32(static_cast<const int32_t*>(p.values)[i])); break;
        case 3: values.push_back(RValue_MakeBool(static_cast<const uint8_t*>(p.values)[i] != 0)); break;
        case 4: {
            RValue text;
            RValue_InitString(&text, static_cast<char* const*>(p.values)[i]);
            text.flags = 0;
            values.push_back(text);
            break;
        }
        default: break;
        }
    }
    RValue a;
    Array_SetFromValues(&a, values);
    for (RValue& v : values) RValue_Free(&v);
    return a;
}

// Builds the effect's description with one entry per property, each holding a name and the array
// from EffectValues.
RValue EffectInfoStruct(const LayerEffectInfo& info) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutText(o, "name", info.typeName ? info.typeName : "");
    Struct_PutBool(o, "singleLayerOnly", info.singleLayer != 0);
    std::vector<RValue> params;
    for (const LayerEffectProperty& p : info.properties) {
        RValue param;
        if (CScriptObject* po = Struct_CreatePlainValue(&param)) {
            Struct_PutText(po, "name", p.name ? p.name : "");
            Struct_PutValue(po, "values", EffectValues(p));
        }
        // Added even when its struct could not be created, so the entries keep the same positions
        // as info.properties.
        params.push_back(param);
    }
    PutArray(o, "effectParams", params);
    return out;
}

// Describes one layer, and with `elements` also what lies on it. The three function members go
// through FunctionIndexOrNone, so scripts see -1 where nothing callable is set.
RValue LayerStruct(const CLayer& l, bool elements, bool tileData) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutInt(o, "id", l.id);
    Struct_PutText(o, "name", l.name ? l.name : "");
    Struct_PutInt(o, "depth", l.depth);
    Struct_PutReal(o, "xoffset", l.x);
    Struct_PutReal(o, "yoffset", l.y);
    Struct_PutReal(o, "hspeed", l.hspeed);
    Struct_PutReal(o, "vspeed", l.vspeed);
    Struct_PutBool(o, "visible", l.visible != 0);
    Struct_PutReal(o, "beginScript", FunctionIndexOrNone(l.scriptBegin));
    Struct_PutReal(o, "endScript", FunctionIndexOrNone(l.scriptEnd));
    Struct_PutReal(o, "effect", FunctionIndexOrNone(l.fx));
    Struct_PutBool(o, "effectEnabled", l.fxEnabled != 0);
    Struct_PutBool(o, "effectToBeEnabled", l.fxEnabledRequested != 0);
    Struct_PutValue(o, "shaderID", RValue_MakeRef(REFTAG_SHADER, l.shader));
    // This member exists only on layers that carry effect data, so its absence is how a script
    // tells that there is none.
    if (l.effectInfo) Struct_PutValue(o, "effectInfo", EffectInfoStruct(*l.effectInfo));
    if (elements) {
        std::vector<RValue> list;
        for (const CLayerElement* e = l.elements.first; e; e = e->next) {
            // An element waiting for its removal is no longer on the layer.
            if (e->type & LAYER_ELEMENT_PENDING_DESTROY) continue;
            // ElementStruct follows the background pointer unchecked, so such an element has to be
            // dropped here.
            if (e->Kind() == LAYER_ELEMENT_BACKGROUND && !e->background) continue;
            list.push_back(ElementStruct(*e, tileData));
        }
        PutArray(o, "elements", list);
    }
    return out;
}

// The room's layers in list (depth) order.
void LayersArray(const CRoom* room, bool elements, bool tileData, RValue* out) {
    std::vector<RValue> list;
    // A room without layer data gives an empty array, not an undefined value.
    if (const RoomLayers* layers = Room_LayersIfAny(room))
        for (const CLayer* l = layers->layers.first; l; l = l->next)
            list.push_back(LayerStruct(*l, elements, tileData));
    Array_SetFromValues(out, list);
    for (RValue& v : list) RValue_Free(&v);
}

// Describes one entry of the room's instance table, that is, an instance as the room defines it,
// not a living one.
RValue InstanceStruct(const RoomInstanceEntry& r) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutInt(o, "x", r.x);
    Struct_PutInt(o, "y", r.y);
    // Despite the member's name, this is the object's name as text, not its number.
    Struct_PutText(o, "object_index", Object_GetName(r.objectIndex));
    // Uses the same offset as CodeId: index 12 is shown as 100012. A negative index means no code
    // and is shown as -1, without the offset.
    Struct_PutReal(o, "creation_code", r.creationCode >= 0 ? r.creationCode + 100000.0 : -1.0);
    Struct_PutReal(o, "pre_creation_code", r.preCreationCode >= 0 ? r.preCreationCode + 100000.0 : -1.0);
    Struct_PutReal(o, "xscale", r.scaleX);
    Struct_PutReal(o, "yscale", r.scaleY);
    Struct_PutReal(o, "image_speed", r.imageSpeed);
    Struct_PutInt(o, "image_index", r.imageIndex);
    Struct_PutReal(o, "colour", r.colour);
    Struct_PutReal(o, "angle", r.angle);
    Struct_PutValue(o, "id", RValue_MakeRef(REFTAG_INSTANCE, static_cast<int32_t>(r.id)));
    return out;
}

// An optional boolean argument: missing and undefined give the default.
bool OptionalBool(int argc, const RValue* args, int index, bool fallback) {
    // The count is tested first, so that args is not read beyond the arguments that were passed.
    if (argc <= index || RValue_GetKind(&args[index]) == VALUE_UNDEFINED) return fallback;
    return ZBGetBool(args, index);
}

}  // namespace

// Walks the input one control byte at a time until enough words are out or the bytes run out. For
// example, with count 6 the bytes 0x82, word A, 0x02, word B, word C give A A A (2 + 1 copies),
// then B C as they are; the input ends there and the sixth word is filled in as 0.
std::vector<uint32_t> RoomInfo_DecodeTileRuns(const uint8_t* data, uint64_t length, uint64_t count) {
    std::vector<uint32_t> words;
    // Memory for the whole count is claimed before a byte is read, so the caller must bound count
    // first, as TileWords does.
    words.reserve(count);
    uint64_t at = 0;
    auto word = [&](uint32_t* w) {
        // A word needs four whole bytes. If fewer are left, nothing is read and the position stays
        // where it was.
        if (at + 4 > length) return false;
        // Copied bytewise because the one-byte controls leave the words at arbitrary, often
        // unaligned addresses. The bytes are taken in the machine's own order.
        std::memcpy(w, data + at, 4);
        at += 4;
        return true;
    };
    while (words.size() < count && at < length) {
        const uint8_t control = data[at++];
        // Only the repeating form adds one: 0x80 means one copy and 0xFF means 128, while 0x7F
        // means 127 single words. A control of 0x00 yields no words and simply moves on to the
        // next control byte.
        const uint64_t n = control & 0x80 ? (control & 0x7Fu) + 1u : control & 0x7Fu;
        uint32_t w = 0;
        if (control & 0x80) {
            if (!word(&w)) break;
            // A run may be longer than what is still wanted; the second test cuts it off so the
            // result does not grow past count.
            for (uint64_t i = 0; i < n && words.size() < count; ++i) words.push_back(w);
        } else {
            for (uint64_t i = 0; i < n && words.size() < count; ++i) {
                // This leaves the inner loop only. The at most three bytes that remain are then
                // read as control bytes, but none of them can be followed by a whole word, so no
                // more words are added and the outer loop ends.
                if (!word(&w)) break;
                words.push_back(w);
            }
        }
    }
    words.resize(count, 0);
    return words;
}

// Answers for any kind of argument. Undefined, a struct or a reference to another resource type
// skips the integer conversion and keeps the index at -1, which is then handed to Room_Exists like
// any other.
void F_RoomExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RValue* v = &args[0];
    int32_t index = -1;
    switch (RValue_GetKind(v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: break;
    case VALUE_REF: index = Ref_Tag(v) == REFTAG_ROOM ? Ref_Index(v) : -1; break;
    default: index = ZBGetInt32(args, 0); break;
    }
    result = RValue_MakeReal(Room_Exists(index) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // No range check is made here, unlike in RoomArg; an index outside the resource list goes on
    // to Room_GetName.
    const int32_t index = ZBGetRef(args, 0, REFTAG_ROOM, true);
    RValue_SetString(&result, Room_GetName(index));
}

// Like the setters below, this writes to the entry in g_RoomResources and does not go through
// g_CurrentRoom. The new value is read only once the room has been found, so a bad room does not
// also cause an error about the second argument.
void F_RoomSetWidth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->width = ZBGetInt32(args, 1);
}
void F_RoomSetHeight(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->height = ZBGetInt32(args, 1);
}
void F_RoomSetPersistent(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->persistent = ZBGetBool(args, 1);
}
void F_RoomSetViewEnabled(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->viewsEnabled = ZBGetBool(args, 1);
}

// Sets the port rectangle and visibility of one view; its position and size in the room, border
// and speed stay as they are. For a bad room or view nothing is changed and the remaining
// arguments are not read.
void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    if (!v) return;
    v->visible = ZBGetBool(args, 2);
    v->portX = ZBGetInt32(args, 3);
    v->portY = ZBGetInt32(args, 4);
    v->portWidth = ZBGetInt32(args, 5);
    v->portHeight = ZBGetInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    // The result has five numbers in a fixed order: visible, x, y, width, height. A bad room or
    // view still returns an array of that length, all zeros, so scripts can index it.
    double values[5] = {0, 0, 0, 0, 0};
    if (v) {
        values[0] = v->visible ? 1 : 0;
        values[1] = v->portX;
        values[2] = v->portY;
        values[3] = v->portWidth;
        values[4] = v->portHeight;
    }
    Array_CreateFromReals(&result, 5, values);
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    // A bad room or view is reported as -1, but a view may hold -1 itself, so the two cases look
    // alike to a script.
    result = RValue_MakeReal(v ? v->cameraId : -1);
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1))) v->cameraId = ZBGetInt32(args, 2);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeRef(REFTAG_ROOM, Room_Add());
}

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Used as the check only; the copy is made by index. If the room is bad, Room_Duplicate is not
    // called and the script gets a room reference with index -1.
    const CRoom* r = RoomArg(args, 0);
    int32_t index = -1;
    if (r) {
        const int32_t from = ZBGetRef(args, 0, REFTAG_ROOM, true);
        index = Room_Duplicate(from);
    }
    result = RValue_MakeRef(REFTAG_ROOM, index);
}

// Replaces the destination by a fresh room filled from the source, keeping its index. Assigning a
// room to itself works too, since the old object outlives the copy.
void F_RoomAssign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const CRoom* dst = RoomArg(args, 0);
    const CRoom* src = RoomArg(args, 1);
    if (!dst || !src) {
        Error_Raise("Error assigning a room.");
        return;
    }
    const int32_t d = ZBGetRef(args, 0, REFTAG_ROOM, true);
    // The same object as dst. Once it is deleted below, every pointer to it is stale, so code that
    // keeps rooms for longer should hold the index.
    CRoom* old = g_RoomResources.At(d);
    CRoom* room = Room_Create();
    g_RoomResources.Set(d, room);
    // The source may be the old resource itself: it is freed after the copy,
    // also when a script error leaves the copy half made.
    try {
        room->CopyFrom(src, true);
    } catch (...) {
        // After a failed copy the slot keeps the new, partly filled room, so the old one has no
        // owner left and must be freed here before the error travels on.
        Room_Delete(old);
        throw;
    }
    Room_Delete(old);
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CRoom* r = RoomArg(args, 0);
    const float x = ZBGetFloat(args, 1);
    const float y = ZBGetFloat(args, 2);
    // The object is read as a plain integer, without the reference check that the room argument
    // gets.
    const int32_t object = ZBGetInt32(args, 3);
    // A bad room gives an instance reference of -1; the other arguments have been read by then all
    // the same.
    result = RValue_MakeRef(REFTAG_INSTANCE, r ? r->AddInstanceEntry(x, y, object) : -1);
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CRoom* r = RoomArg(args, 0);
    if (!r) return;
    // Only a table marked as allocated belongs to the room; any other is merely let go. Resetting
    // both pointer and flag keeps a second clear from freeing the block again and lets
    // F_RoomGetInfo report an empty list.
    if (r->tableAllocated) MemoryManager_Free(r->instanceTable);
    r->instanceTable = nullptr;
    r->tableAllocated = false;
}

// Builds a struct describing a room, with views, layers and instances as optional parts. With a
// bad index or an empty slot, result is left untouched.
void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = ZBGetRefInRange(args, 0, REFTAG_ROOM, g_RoomResources.Count(), nullptr, false, false);
    if (index < 0) return;
    const bool views = OptionalBool(argc, args, 1, true);
    const bool instances = OptionalBool(argc, args, 2, true);
    const bool layers = OptionalBool(argc, args, 3, true);
    const bool elements = OptionalBool(argc, args, 4, true);
    const bool tileData = OptionalBool(argc, args, 5, true);
    // The only switch that is off by default, so a plain call describes the room resource and not
    // its state in play.
    const bool running = OptionalBool(argc, args, 6, false);
    const CRoom* room = nullptr;
    // With `running`, the current room comes first, then a state stored for that index, and last
    // the resource. A room with no stored state is thus still described, from its resource.
    if (running && index == g_CurrentRoomIndex && g_CurrentRoom) room = g_CurrentRoom;
    else if (running && g_RoomStates.At(index)) room = g_RoomStates.At(index);
    else room = g_RoomResources.At(index);
    if (!room) return;

    CScriptObject* o = Struct_CreatePlainValue(&result);
    if (!o) return;
    Struct_PutInt(o, "width", room->width);
    Struct_PutInt(o, "height", room->height);
    Struct_PutBool(o, "persistent", room->persistent);
    Struct_PutReal(o, "creationCode", CodeId(room->creationCode));
    Struct_PutBool(o, "physicsWorld", room->physicsWorld);
    Struct_PutInt(o, "physicsGravityX", room->gravityX);
    Struct_PutInt(o, "physicsGravityY", room->gravityY);
    Struct_PutReal(o, "physicsPixToMeters", room->pixelsToMetres);
    Struct_PutBool(o, "enableViews", room->viewsEnabled);
    Struct_PutBool(o, "clearViewportBackground", room->clearViewportBackground);
    if (views) {
        std::vector<RValue> list;
        for (const RoomView& v : room->views) list.push_back(ViewStruct(v));
        PutArray(o, "views", list);
    }
    // The element and tile switches take effect only inside this part; with layers off they are
    // ignored. A part that is switched off is missing from the struct, not empty.
    if (layers) {
        RValue list;
        LayersArray(room, elements, tileData, &list);
        Struct_PutValue(o, "layers", list);
    }
    if (instances) {
        std::vector<RValue> list;
        // The table may be null, as after F_RoomInstanceClear, and single records may be null as
        // well. Those are skipped, so positions in the array need not match positions in the
        // table.
        if (const RoomInstanceTable* t = room->instanceTable)
            for (uint64_t i = 0; i < t->count; ++i)
                if (t->records[i]) list.push_back(InstanceStruct(*t->records[i]));
        PutArray(o, "instances", list);
    }
}

/*
 * Turns a style struct or its JSON text into live sprites and pages, and takes them down again.
 * F_TexturegroupAdd resolves every texture source and the style, takes a group slot, gives it one
 * page per source, and hands the style to TextureGroup_ApplyStyle, which calls
 * Sprite_CreateFromDefinition for each sprite and records the index in the group. The pages must
 * exist before the style is applied, because frames are read against the group's page list. A
 * failure while the style is applied goes through TextureGroup_Delete, so that function also has
 * to cope with a group that has only some of its sprites.
 */
#include "assets/TextureGroupAdd.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "assets/SpriteInfo.h"
#include "assets/SpriteRuntime.h"
#include "assets/TextureLoad.h"
#include "core/DebugOutput.h"
#include "gamedata/Textures.h"
#include "graphics/Batch.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "library/files/Json.h"
#include "runtime/SequenceHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

// Longest style text that is parsed (the tokener also limits its depth).
constexpr size_t kMaxStyleText = 16u << 20;

// A null name becomes an empty pair of quotes, since a std::string cannot be built from a null
// pointer.
std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// A script instance is an object value too, so m_objectKind tells it apart. Callers use the null
// result as their type check.
CScriptObject* StructOf(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind != OBJECT_KIND_INSTANCE ? v->obj
                                                                                                       : nullptr;
}

// Elements of an array value (none for other values).
template <typename F>
void ForEachElement(const RValue* v, F f) {
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return;
    for (int32_t i = 0; i < v->arr->length; ++i) f(&v->arr->values[i]);
}

// Builds the collision masks from the bounding box stored in the sprite, so the box and frame
// count must be set first. Kinds -1 and 0 copy bytes from the given arrays, ellipse and diamond
// are drawn here into a single mask, and a negative kind without arrays leaves the sprite as it
// is.
void SetMasks(CSprite* s, const char* name, const std::vector<const RValue*>& arrays, int32_t kind) {
    if (kind < 0 && arrays.empty()) return;
    // A box no mask can describe (empty, not finite, beyond the integers, or
    // larger than any texture) gets none. The edges are checked in doubles
    // before any is made an integer.
    constexpr double kEdge = 1 << 30;
    // Written as a negated range test so that NaN, which fails both comparisons, is turned away
    // too.
    for (float edge : {s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight, s->m_bboxBottom})
        if (!(edge > -kEdge && edge < kEdge)) return;
    // Both edges are inclusive, hence the + 1: a box from 0 to 16 is 17 bits wide and takes (17 +
    // 7) / 8 = 3 bytes a row.
    const int64_t bits = int64_t(double(s->m_bboxRight) - double(s->m_bboxLeft) + 1);
    const int64_t rows = int64_t(double(s->m_bboxBottom) - double(s->m_bboxTop) + 1);
    // At the limit of 16384 by 16384 a mask takes 2048 * 16384 = 33554432 bytes, so the size still
    // fits an int32_t.
    if (bits <= 0 || rows <= 0 || bits > 16384 || rows > 16384) return;
    const int32_t rowBytes = int32_t((bits + 7) / 8);
    const int64_t size64 = int64_t(rowBytes) * rows;
    const int32_t size = int32_t(size64);
    // A single array is shared by all frames; two or more mean one mask per frame. Four frames
    // with three arrays give a count of 4, an error report, and a fourth mask left at zero.
    const int32_t count = (kind == -1 || kind == 0) && arrays.size() > 1 ? std::max(s->m_numFrames, 1) : 1;
    s->FreeMasks();
    s->m_separateMasks = count > 1;
    s->m_masks = new SpriteMask[size_t(count)];
    s->m_numMasks = count;
    for (int32_t i = 0; i < count; ++i) {
        s->m_masks[i].size = size;
        // The trailing parentheses zero the bytes, which matters because the shapes below only set
        // bits and a short array leaves the rest untouched.
        s->m_masks[i].bits = new uint8_t[size_t(size)]();
    }
    // Ownership is recorded before any element is converted: a conversion may raise an error, and
    // the sprite is then deleted along with its masks.
    s->m_masksOwned = true;
    if (kind == -1 || kind == 0) {
        if (int32_t(arrays.size()) != count)
            TextureGroupStyle_Report("error unexpected number of masks for sprite " + Quoted(name) + " expected " +
                                     std::to_string(count) + " got " + std::to_string(arrays.size()));
        for (int32_t m = 0; m < count && size_t(m) < arrays.size(); ++m) {
            const ValueArray* a = arrays[size_t(m)]->arr;
            const int32_t length = a ? a->length : 0;
            // A longer array is reported and cut to the mask size; a shorter one is accepted
            // without a report.
            const int32_t n = std::min(size, length);
            if (length > size)
                TextureGroupStyle_Report("error unexpected size of mask " + std::to_string(m) + " for sprite " +
                                         Quoted(name) + " expected " + std::to_string(n) + " got " +
                                         std::to_string(length));
            for (int32_t i = 0; i < n; ++i) s->m_masks[m].bits[i] = uint8_t(RValue_ToInt32(&a->values[i]) & 0xFF);
        }
    } else if (kind == MASK_ELLIPSE || kind == MASK_DIAMOND) {
        const float l = s->m_bboxLeft, r = s->m_bboxRight, t = s->m_bboxTop, b = s->m_bboxBottom;
        // The extra half makes the radii reach the outer sides of the edge pixels. For a box from
        // 0 to 15, cx is 7.5 and rx is 8.
        const float cx = (l + r) * 0.5f, rx = cx - l + 0.5f, cy = (t + b) * 0.5f, ry = cy - t + 0.5f;
        for (int32_t y = int32_t(t); y <= int32_t(b); ++y)
            for (int32_t x = int32_t(l); x <= int32_t(r); ++x) {
                if (!(rx > 0 && ry > 0)) continue;
                const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
                // In a 16 by 16 box, pixel (7, 0) has dx = -0.0625 and dy = -0.9375. The squares
                // sum to about 0.88, inside the ellipse, while the absolute values sum to exactly
                // 1, just outside the diamond.
                const bool in = kind == MASK_ELLIPSE ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
                if (!in) continue;
                // Columns and rows count from the corner of the box, and the leftmost pixel is the
                // highest bit. Column 10 lands in byte 1 of its row with bit 0x80 >> 2 = 0x20.
                const int64_t col = x - int32_t(l), byte = int64_t(y - int32_t(t)) * rowBytes + col / 8;
                if (byte >= 0 && byte < size) s->m_masks[0].bits[byte] |= uint8_t(0x80 >> (col % 8));
            }
    } else if (kind == MASK_SPINE) {
        TextureGroupStyle_Report("error unable to set a spine collision for sprite " + Quoted(name));
    }
}

}  // namespace

// ---- sprites from definitions -------------------------------------------------------------

int32_t Sprite_CreateFromDefinition(int32_t group, const char* name, CScriptObject* d) {
    if (!Struct_HasMembers(d)) return -1;
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    // Marks an edge the definition does not give, so that 0 and negative numbers remain usable as
    // real edges.
    constexpr float kUnset = FLT_MAX;
    int32_t width = -1, height = -1, xo = 0, yo = 0, frameType = 0, bboxKind = -1;
    float bbox[4] = {kUnset, kUnset, kUnset, kUnset};  // left, top, right, bottom
    float speed = 30;
    bool rotated = false;
    // Nested values are only collected during the walk and read after it: a frame needs the final
    // width and height, which may come later in the struct than the frames.
    std::vector<CScriptObject*> frames, messages, frameInfos;
    CScriptObject* nineSlice = nullptr;
    // These point into the definition's own values, which must stay unchanged until SetMasks has
    // read them.
    std::vector<const RValue*> masks;
    // Reports and carries on; the sprite is still made, without the faulty entry.
    auto wrongKind = [&](const char* text) { TextureGroupStyle_Report("sprite " + Quoted(name) + " " + text); };
    Struct_ForEachMember(d, [&](int32_t id, RValue* v) {
        if (id == k.width) width = RValue_ToInt32(v);
        else if (id == k.height) height = RValue_ToInt32(v);
        else if (id == k.xoffset) xo = RValue_ToInt32(v);
        else if (id == k.yoffset) yo = RValue_ToInt32(v);
        else if (id == k.bbox_left) bbox[0] = float(RValue_ToReal(v));
        else if (id == k.bbox_top) bbox[1] = float(RValue_ToReal(v));
        else if (id == k.bbox_right) bbox[2] = float(RValue_ToReal(v));
        else if (id == k.bbox_bottom) bbox[3] = float(RValue_ToReal(v));
        else if (id == k.frame_speed) speed = float(RValue_ToReal(v));
        else if (id == k.frame_type) frameType = RValue_ToInt32(v);
        else if (id == k.rotated_bounds) rotated = RValue_ToBool(v);
        else if (id == k.bbox_kind) bboxKind = RValue_ToInt32(v);
        else if (id == k.frames) {
            if (RValue_GetKind(v) != VALUE_ARRAY) wrongKind("frames entry should be an array");
            ForEachElement(v, [&](const RValue* e) {
                if (CScriptObject* f = StructOf(e)) frames.push_back(f);
            });
        } else if (id == k.nineslice) {
            if (!(nineSlice = StructOf(v))) wrongKind("nineslice entry should be a struct");
        } else if (id == k.messages) {
            if (RValue_GetKind(v) != VALUE_ARRAY) wrongKind("messages entry should be an array");
            ForEachElement(v, [&](const RValue* e) {
                if (CScriptObject* m = StructOf(e)) messages.push_back(m);
            });
        } else if (id == k.frame_info) {
            if (RValue_GetKind(v) != VALUE_ARRAY) wrongKind("frame_info entry should be an array");
            ForEachElement(v, [&](const RValue* e) {
                if (CScriptObject* f = StructOf(e)) frameInfos.push_back(f);
            });
        } else if (id == k.collision_mask) {
            // The whole array is one mask here, whereas collision_masks is an array of such
            // arrays.
            if (RValue_GetKind(v) != VALUE_ARRAY) wrongKind("collision_mask entry should be an array");
            else masks.push_back(v);
        } else if (id == k.collision_masks) {
            if (RValue_GetKind(v) != VALUE_ARRAY) wrongKind("collision_masks entry should be an array");
            // Elements that are not arrays are no masks: skipped.
            ForEachElement(v, [&](const RValue* e) {
                if (RValue_GetKind(e) == VALUE_ARRAY) masks.push_back(e);
            });
        } else {
            // An unknown key at this level is only reported; unlike one at the top of the style,
            // it does not make TextureGroup_ApplyStyle return false.
            TextureGroupStyle_Report("unknown sprite definition key " + Quoted(Variable_GetName(id)) + " for sprite " +
                                     Quoted(name));
        }
    });
    const CTextureGroup* g = TextureGroup_Get(group);
    static const std::vector<int32_t> kNoPages;
    const std::vector<int32_t>& pages = g ? g->pages : kNoPages;
    std::vector<TexturePageEntry> entries;
    for (CScriptObject* f : frames) entries.push_back(SpriteDefinition_ReadFrame(pages, f, width, height, name));
    NineSliceStaging slice;
    if (nineSlice) SpriteDefinition_ReadNineSlice(&slice, nineSlice, name);
    SpriteSequenceRequest sequence;
    for (CScriptObject* m : messages) {
        MessageStaging staging;
        SpriteDefinition_ReadMessage(&staging, m, name);
        sequence.messages.push_back({staging.frame, staging.message});
    }
    for (CScriptObject* f : frameInfos) {
        FrameInfoStaging staging;
        SpriteDefinition_ReadFrameInfo(&staging, f, name);
        sequence.frames.push_back({staging.frame, staging.duration, staging.imageIndex});
    }
    if (bbox[0] == kUnset) bbox[0] = 0;
    if (bbox[1] == kUnset) bbox[1] = 0;
    // The subtraction is done in 64 bits because the smallest int32_t minus 1 would overflow. A
    // width of 32 gives a right edge of 31.
    if (bbox[2] == kUnset) bbox[2] = float(int64_t(width) - 1);
    if (bbox[3] == kUnset) bbox[3] = float(int64_t(height) - 1);
    // SetMasks refuses a box whose width or height is not positive, so edges given as 20 and 5 are
    // put in order as 5 and 20.
    if (bbox[0] > bbox[2]) std::swap(bbox[0], bbox[2]);
    if (bbox[1] > bbox[3]) std::swap(bbox[1], bbox[3]);

    // The frames, nine-slice, messages and timings have all been read by now, so an error raised
    // by one of them leaves no slot to undo.
    const int32_t index = Sprite_AppendSlot(name);
    Sprite_EnterName(index);
    // An error raised into a waiting try (a value of the wrong kind) takes
    // the half-made sprite with it.
    try {
        CSprite* s = g_Sprites[size_t(index)];
        s->m_width = width, s->m_height = height;
        s->m_xOrigin = xo, s->m_yOrigin = yo;
        s->m_numFrames = int32_t(entries.size());
        s->m_bboxLeft = bbox[0], s->m_bboxTop = bbox[1], s->m_bboxRight = bbox[2], s->m_bboxBottom = bbox[3];
        s->m_playbackSpeed = speed, s->m_playbackSpeedType = frameType;
        s->m_maskType = rotated ? 2 : 0;
        s->UpdateCullRadius();
        for (const TexturePageEntry& e : entries) {
            // The sprite holds pointers, so each entry moves from the local vector to a heap copy,
            // and m_ownsTpes below makes the sprite the owner.
            auto* copy = new TexturePageEntry(e);
            s->m_tpes.push_back(copy);
            TexturePageEntry_Register(copy);
        }
        s->m_ownsTpes = true;
        SetMasks(s, name, masks, bboxKind);
        CNineSlice* ns = slice.enabled ? NineSlice_Create() : nullptr;
        if (ns) {
            ns->m_left = slice.left, ns->m_top = slice.top, ns->m_right = slice.right, ns->m_bottom = slice.bottom;
            ns->m_enabled = true;
            std::copy(slice.tileModes, slice.tileModes + 5, ns->m_tileModes);
            ns->dirty = true;
        }
        s->SetNineSlice(ns);
        // Broadcast messages or frame timings make the sprite's embedded sequence.
        if (!sequence.messages.empty() || !sequence.frames.empty()) {
            sequence.playbackSpeed = s->m_playbackSpeed, sequence.playbackSpeedType = s->m_playbackSpeedType;
            sequence.frameCount = s->m_numFrames;
            sequence.xorigin = float(s->m_xOrigin), sequence.yorigin = float(s->m_yOrigin);
            sequence.width = float(s->m_width), sequence.height = float(s->m_height);
            // The hook may give null, in which case the sprite simply has no sequence.
            if (CScriptObject* q = g_SequenceHooks.makeSpriteSequence(sequence)) {
                s->m_sequence = q;
                s->m_hasSequence = true;
            }
        }
    } catch (...) {
        Sprite_Delete(index);
        throw;
    }
    return index;
}

bool TextureGroup_ApplyStyle(int32_t group, const RValue* style) {
    CScriptObject* st = StructOf(style);
    // A style that is not a struct, such as a JSON array, or that has no members counts as success
    // and makes no sprites.
    if (!st || !Struct_HasMembers(st)) return true;
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    bool ok = true;
    Struct_ForEachMember(st, [&](int32_t id, RValue* v) {
        // The walk continues after an unknown key, so a sprites member is still applied although
        // the answer will be false. F_TexturegroupAdd then deletes what was made.
        if (id != k.sprites) {
            TextureGroupStyle_Report(std::string("unknown texture group style key ") + Variable_GetName(id));
            ok = false;
            return;
        }
        Struct_ForEachMember(StructOf(v), [&](int32_t spriteId, RValue* definition) {
            const char* name = Variable_GetName(spriteId);
            CScriptObject* d = StructOf(definition);
            if (!d) {
                TextureGroupStyle_Report("sprite definition for " + Quoted(name) + " must be a struct");
                return;
            }
            // Each sprite joins the group as it is made: an error raised
            // into a waiting try by a later one (a value of the wrong kind)
            // leaves the group naming every sprite it must free.
            const int32_t index = Sprite_CreateFromDefinition(group, name, d);
            // The group is looked up after the sprite is made, so no pointer to it is held across
            // that call. An empty definition gives -1 and adds nothing.
            CTextureGroup* g = index >= 0 ? TextureGroup_Get(group) : nullptr;
            if (g) g->sprites.push_back(index);
        });
    });
    return ok;
}

// ---- deletion ------------------------------------------------------------------------------

bool TextureGroup_Delete(int32_t group) {
    CTextureGroup* g = TextureGroup_Get(group);
    if (!g || g->loadType != TEXTUREGROUP_ADDED) return false;
    TextureLoadManager& m = TextureLoadManager_Get();
    // Pending loads are cancelled before the pages they refer to are freed.
    m.CancelGroupRequests(group);
    // Batched drawing may still use these textures, so it is sent out while they exist.
    Graphics_FlushBatch();
    for (size_t i = 0; i < g->pages.size(); ++i) {
        const int32_t id = g->pages[i];
        if (id >= 0 && id < TexturePage_SlotCount() && TexturePages()[size_t(id)].inUse) {
            TexturePage_Free(id);
            // The page's slot becomes free for run-time pages again.
            TexturePages()[size_t(id)] = CTexturePage{};
        }
        // The buffer lists run parallel to the pages, so entry i belongs to page i; the size test
        // covers a shorter list.
        if (i < g->pageBuffers.size() && g->pageBuffers[i]) {
            // Gives back the use counted in F_TexturegroupAdd, but only if the slot still holds
            // the same buffer of the same generation. Otherwise the stored pointer may be stale
            // and is not followed.
            if (Buffer_Holds(g->pageBufferSlots[i], BufferIdentity{g->pageBuffers[i], g->pageBufferGenerations[i]}))
                Buffer_ReleaseUse(g->pageBuffers[i]);
            g->pageBuffers[i] = nullptr;
        }
    }
    TextureGroup_UpdateLoadedState(group);
    // Copied because the group's slot is released before its sprites are dealt with.
    const std::vector<int32_t> sprites = g->sprites;
    {
        // Held until the group is blank again, so that code taking the same lock does not meet it
        // half cleared.
        PlatformLockGuard lock(m.Lock());
        TextureGroup_ReleaseSlot(group);
        for (int32_t sprite : sprites) {
            // A slot of the game data gets its own sprite back; the others go.
            if (sprite < g_SpriteDataCount) Sprite_RestoreOriginal(sprite);
            else Sprite_Delete(sprite);
        }
        *g = CTextureGroup{};
    }
    return true;
}

// ---- the builtins ---------------------------------------------------------------------------

namespace {

void F_TexturegroupAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    SpriteInfo_Keys();
    const std::string name = ZBGetString(args, 0);
    if (TextureGroup_Find(name.c_str()) >= 0)
        Error_Raise("texturegroup_add(): error - texture group with name \"%s\" already exists\n", name.c_str());
    std::vector<const RValue*> textures;
    if (RValue_GetKind(&args[1]) == VALUE_ARRAY)
        ForEachElement(&args[1], [&](const RValue* e) { textures.push_back(e); });
    else textures.push_back(&args[1]);
    // The textures are checked first, so that a refused one leaves no half-made group.
    struct Source {
        std::string file;
        CBuffer* buffer = nullptr;
        int32_t slot = -1;
        uint32_t generation = 0;
    };
    std::vector<Source> sources;
    for (const RValue* t : textures) {
        Source src;
        if (RValue_GetKind(t) == VALUE_REF) {
            const int32_t slot = ZBGetRef(t, 0, REFTAG_BUFFER, true);
            // Pointer, slot and generation are kept together so that TextureGroup_Delete can tell
            // later whether the slot still holds this very buffer.
            CBuffer* b = Buffer_Get(slot);
            if (!b) Error_Raise("invalid buffer reference");
            else src.buffer = b, src.slot = slot, src.generation = Buffer_Identity(slot).generation;
        } else {
            const char* text = ZBGetString(t, 0);
            std::string saved, bundled;
            // A file in the save area wins over a bundled one of the same name.
            if (File_MapToSaveArea(&saved, text) == 0 && File_IsRegularFile(saved.c_str())) src.file = saved;
            else if (File_MapToBundleArea(&bundled, text), !bundled.empty() && File_IsRegularFile(bundled.c_str()))
                src.file = bundled;
            else Error_Raise("unable to find texture %s\n", text);
        }
        sources.push_back(src);
    }
    // The style: a struct, or JSON text of one.
    RValue parsed = RValue_MakeUndefined();
    const RValue* style = &args[2];
    if (!StructOf(style)) {
        const char* text = ZBGetString(&args[2], 0);
        // Exactly 16777216 characters still pass. The length is tested before the parser sees the
        // text.
        if (!text || std::strlen(text) > kMaxStyleText) Error_Raise("json parsing error - %s", "text too long");
        else if (!Json_Parse(&parsed, text)) Error_Raise("json parsing error - %s", Json_LastError());
        else style = &parsed;
    }
    const int32_t id = TextureGroup_AllocSlot();
    CTextureGroup* g = TextureGroup_Get(id);
    g->nameStorage = name;
    // This points into nameStorage, so changing that string means setting the pointer again.
    g->name = g->nameStorage.c_str();
    g->loadType = TEXTUREGROUP_ADDED;
    for (const Source& src : sources) {
        // Every source adds one entry to each list, with an empty file or a null buffer where it
        // has none, so one index fits them all.
        g->pageFiles.push_back(src.file);
        g->pageBuffers.push_back(src.buffer);
        g->pageBufferSlots.push_back(src.slot);
        g->pageBufferGenerations.push_back(src.generation);
        if (src.buffer) ++src.buffer->m_refCount;
        const int32_t page = TexturePage_AllocSlot();
        CTexturePage& p = TexturePages()[size_t(page)];
        p.width = p.height = p.deviceWidth = p.deviceHeight = 1;
        p.texelWidth = p.texelHeight = 1.0f;
        p.inUse = true;
        p.groupIndex = id;
        p.txtrIndex = -2;
        // A page with neither file nor buffer stays a placeholder: nothing
        // is read for it.
        if (src.file.empty() && !src.buffer) p.loadError = -1;
        // Fetched again after the page slot is taken rather than trusting the pointer from before
        // that call.
        g = TextureGroup_Get(id);
        g->pages.push_back(page);
    }
    bool ok = false;
    try {
        ok = TextureGroup_ApplyStyle(id, style);
    } catch (...) {
        // An error raised while the style is read leaves nothing behind
        // either: the group, its pages and the sprites made so far go.
        RValue_Free(&parsed);
        TextureGroup_Delete(id);
        throw;
    }
    RValue_Free(&parsed);
    if (!ok) {
        // A refused style leaves nothing behind: the group, its pages and
        // the sprites already made go before the error is raised.
        const std::string error = TextureGroupStyle_LastError();
        TextureGroup_Delete(id);
        Error_Raise("%s", error.c_str());
    }
}

void F_TexturegroupDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(false);
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) return;
    const int32_t group = TextureGroup_Find(ZBGetString(args, 0));
    // The answer is also false for a group that exists but was not added at run time.
    if (group >= 0) result = RValue_MakeBool(TextureGroup_Delete(group));
}

}  // namespace

void TextureGroupAdd_RegisterBuiltins() {
    Function_Add("texturegroup_add", F_TexturegroupAdd, 3);
    Function_Add("texturegroup_delete", F_TexturegroupDelete, 1);
}

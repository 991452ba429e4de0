/*
 * Writes a sprite out as a script struct and reads sprite definition structs back into plain
 * records. Both directions work with variable ids from one table, which SpriteInfo_Keys fills on
 * first use and SpriteInfo_ForgetKeys marks as stale. Sprite_WriteInfo builds nested structs and
 * lists and hands each to its parent with the collector's barriers. The readers walk a struct
 * member by member and report a key they don't know without stopping; the latest report stays
 * readable as the last style error.
 */
#include "assets/SpriteInfo.h"

#include <cfloat>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "runtime/SequenceHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

// The ids count only while g_keysReady is true. SpriteInfo_Keys returns a reference to this one
// object, so a later refill changes what earlier callers see.
SpriteInfoKeys g_keys;
bool g_keysReady = false;
std::string g_lastStyleError;

int32_t Key(const char* name) { return Variable_FindOrAddId(name); }

void InitKeys() {
    SpriteInfoKeys& k = g_keys;
// The field name doubles as the script key: KEY(width) becomes k.width = Key("width"). Renaming a
// field therefore renames the key that scripts read and write.
#define KEY(field) k.field = Key(#field)
    KEY(width), KEY(height), KEY(xoffset), KEY(yoffset), KEY(transparent), KEY(smooth), KEY(preload), KEY(type);
    KEY(bbox_left), KEY(bbox_top), KEY(bbox_right), KEY(bbox_bottom), KEY(name), KEY(num_subimages);
    KEY(frame_speed), KEY(frame_type), KEY(use_mask), KEY(rotated_bounds), KEY(num_masks), KEY(frames);
    KEY(nineslice), KEY(messages), KEY(frame_info), KEY(bbox_kind), KEY(collision_mask), KEY(collision_masks);
    KEY(x), KEY(y), KEY(w), KEY(h), KEY(x_offset), KEY(y_offset), KEY(crop_width), KEY(crop_height);
    KEY(original_width), KEY(original_height), KEY(texture), KEY(tp);
    KEY(left), KEY(top), KEY(right), KEY(bottom), KEY(tilemode_left), KEY(tilemode_top), KEY(tilemode_right);
    KEY(tilemode_bottom), KEY(tilemode_centre), KEY(frame), KEY(message), KEY(duration), KEY(image_index);
    KEY(sprites);
#undef KEY
    g_keysReady = true;
}

// A null text gives an empty pair of quotes, since a std::string must not be built from a null
// pointer.
std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// Builds lines such as: unknown frame definition key "foo" for sprite "spr_a". The prefix has to
// end in a space.
void Unknown(const char* prefix, int32_t id, const char* spriteName) {
    const char* name = Variable_GetName(id);
    TextureGroupStyle_Report(std::string(prefix) + Quoted(name) + " for sprite " + Quoted(spriteName));
}

// A fresh plain struct stored in *out.
CScriptObject* NewStruct(RValue* out) {
    // The returned pointer is only a view of the object in *out; the value in *out is what the
    // caller must store and free.
    Struct_CreateValue(out);
    return out->obj;
}

void SetOwned(CScriptObject* s, int32_t id, RValue* value) { SpriteInfo_SetOwned(s, id, value); }

}  // namespace

// The barriers read the object or array out of *value, so they have to run before RValue_Free.
// After the call the caller must not use the value again.
void SpriteInfo_SetOwned(CScriptObject* s, int32_t id, RValue* value) {
    s->SetMemberValueById(id, value);
    // The collector tracks an array through its wrapper object, so the wrapper is what the barrier
    // gets, not the array itself.
    if (RValue_GetKind(value) == VALUE_ARRAY && value->arr && value->arr->wrapper)
        GC_WriteBarrier(s, value->arr->wrapper);
    if (RValue_GetKind(value) == VALUE_OBJECT && value->obj) GC_WriteBarrier(s, value->obj);
    RValue_Free(value);
}

void SpriteInfo_SetIndexed(RValue* list, RValue* item, int64_t index) {
    {
        // On the first store the list is still a number and has no owner to name. The braces end
        // the owner scope right after the assignment.
        GCOwnerScope owner(RValue_GetKind(list) == VALUE_ARRAY && list->arr ? list->arr->wrapper : nullptr);
        RValue_AssignIndexed(list, item, nullptr, index);
    }
    // The kind is tested again because the assignment above may just have turned the number into
    // an array.
    if (RValue_GetKind(list) == VALUE_ARRAY && list->arr && RValue_GetKind(item) == VALUE_OBJECT && item->obj)
        GC_WriteBarrier(list->arr->wrapper, item->obj);
    RValue_Free(item);
}

const SpriteInfoKeys& SpriteInfo_Keys() {
    if (!g_keysReady) InitKeys();
    return g_keys;
}

// Only the flag changes here; the table keeps its old ids until the next SpriteInfo_Keys call
// looks them up again.
void SpriteInfo_ForgetKeys() { g_keysReady = false; }

const std::string& TextureGroupStyle_LastError() { return g_lastStyleError; }

void TextureGroupStyle_Report(const std::string& message) {
    // The message goes in as an argument and not as the format, because it can hold key and sprite
    // names with percent signs.
    g_OutputChannel.Printf("%s\n", message.c_str());
    g_lastStyleError = message;
}

bool Struct_HasMembers(CScriptObject* s) {
    bool any = false;
    Struct_ForEachMember(s, [&](int32_t, RValue*) { any = true; });
    return any;
}

// ---- the writer ---------------------------------------------------------------------------------

void Sprite_WriteInfo(int32_t index, RValue* result) {
    const CSprite* s = Sprite_Get(index);
    // For a missing sprite *result stays as the caller left it.
    if (!s) return;
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    int32_t frames = s->m_numFrames;
    // A bitmap sprite whose first frame has no page entry reports 0 frames. This lowers both
    // num_subimages and the length of the frames list below.
    if (s->m_kind == SPRITE_BITMAP && frames > 0 && (s->m_tpes.empty() || !s->m_tpes[0])) frames = 0;
    CScriptObject* o = NewStruct(result);
    if (!o) return;
    o->SetMemberRealById(k.width, s->m_width);
    o->SetMemberRealById(k.height, s->m_height);
    o->SetMemberRealById(k.xoffset, s->m_xOrigin);
    o->SetMemberRealById(k.yoffset, s->m_yOrigin);
    o->SetMemberBoolById(k.transparent, s->m_transparent);
    o->SetMemberBoolById(k.smooth, s->m_smooth);
    o->SetMemberBoolById(k.preload, s->m_preload);
    o->SetMemberRealById(k.type, s->m_kind);
    o->SetMemberRealById(k.bbox_left, s->m_bboxLeft);
    o->SetMemberRealById(k.bbox_top, s->m_bboxTop);
    o->SetMemberRealById(k.bbox_right, s->m_bboxRight);
    o->SetMemberRealById(k.bbox_bottom, s->m_bboxBottom);
    o->SetMemberStringById(k.name, s->m_name ? s->m_name : "");
    o->SetMemberRealById(k.num_subimages, frames);
    // A sprite with an embedded sequence animates at the sequence's speed.
    SpriteSequenceData sequence;
    // The hook runs only when the sprite has a sequence, and hasSequence is true only when the
    // hook succeeds too. The descriptor is read further down only under that flag.
    const bool hasSequence =
        s->m_hasSequence && s->m_sequence && g_SequenceHooks.describeSpriteSequence(s->m_sequence, &sequence);
    o->SetMemberRealById(k.frame_speed, hasSequence ? sequence.playbackSpeed : s->m_playbackSpeed);
    o->SetMemberRealById(k.frame_type, hasSequence ? sequence.playbackSpeedType : s->m_playbackSpeedType);
    // At most one of the next two flags is true. Mask types 0 and 3, which sprite_collision_mask
    // gives to skeleton sprites, leave both false.
    o->SetMemberBoolById(k.use_mask, s->m_maskType == 1);
    o->SetMemberBoolById(k.rotated_bounds, s->m_maskType == 2);
    // Without masks in memory the count comes from m_numDataMasks.
    o->SetMemberRealById(k.num_masks, s->m_masks ? s->m_numMasks : s->m_numDataMasks);
    // The hook adds to the same struct, after the members common to the sprite kinds are in place.
    if (s->m_kind == SPRITE_SKELETON && s->m_skeleton) g_SkeletonSpriteHooks.writeInfo(s->m_skeleton, o);
    if (s->m_kind == SPRITE_BITMAP) {
        // Stored from the last frame down into a value that starts as 0: a
        // sprite without frames keeps the number 0.
        RValue list = RValue_MakeReal(0);
        for (int32_t i = frames - 1; i >= 0; --i) {
            // A frame without a page entry still gets its struct, with each field 0, so list
            // positions keep matching frame numbers.
            const TexturePageEntry* e = size_t(i) < s->m_tpes.size() ? s->m_tpes[size_t(i)] : nullptr;
            RValue frame;
            CScriptObject* f = NewStruct(&frame);
            if (f) {
                const TexturePageEntry z{};
                const TexturePageEntry& t = e ? *e : z;
                // Pairs each key id with its value, so that one loop can store them all. A new
                // field needs a line here, a key in SpriteInfoKeys and a KEY entry.
                const std::pair<int32_t, int16_t> fields[] = {{k.x, t.x},
                                                              {k.y, t.y},
                                                              {k.w, t.w},
                                                              {k.h, t.h},
                                                              {k.x_offset, t.x_offset},
                                                              {k.y_offset, t.y_offset},
                                                              {k.crop_width, t.crop_width},
                                                              {k.crop_height, t.crop_height},
                                                              {k.original_width, t.original_width},
                                                              {k.original_height, t.original_height},
                                                              {k.texture, t.texture}};
                for (const auto& [id, v] : fields) f->SetMemberRealById(id, v);
            }
            {
                GCOwnerScope owner(list.arr && RValue_GetKind(&list) == VALUE_ARRAY ? list.arr->wrapper : nullptr);
                RValue_AssignIndexed(&list, &frame, nullptr, i);
            }
            if (RValue_GetKind(&list) == VALUE_ARRAY && list.arr && frame.obj)
                GC_WriteBarrier(list.arr->wrapper, frame.obj);
            RValue_Free(&frame);
        }
        // Storing the list also frees the local value, so nothing may touch it after this.
        SetOwned(o, k.frames, &list);
    }
    // The sprite's own nine-slice (changing it changes the sprite).
    RValue none = RValue_MakeUndefined();
    if (s->m_nineSlice) o->SetMemberObjectById(k.nineslice, s->m_nineSlice, 0);
    else o->SetMemberValueById(k.nineslice, &none);
    // Both keys are written even without a sequence, so a script finds them in the struct with the
    // value undefined.
    if (!hasSequence) {
        o->SetMemberValueById(k.frame_info, &none);
        o->SetMemberValueById(k.messages, &none);
        return;
    }
    // The embedded sequence's broadcast messages and frame timing, one
    // struct per item; a list without elements stays the number 0.
    auto writeList = [&](int32_t key, bool present, const auto& items, const auto& fill) {
        // An absent store or track gives undefined, while one that is present but has no items
        // gives the number 0.
        if (!present) {
            o->SetMemberValueById(key, &none);
            return;
        }
        RValue list = RValue_MakeReal(0);
        int64_t at = 0;
        for (const auto& item : items) {
            RValue entry;
            if (CScriptObject* e = NewStruct(&entry)) fill(e, item);
            {
                GCOwnerScope owner(RValue_GetKind(&list) == VALUE_ARRAY && list.arr ? list.arr->wrapper : nullptr);
                // These lists fill from index 0 upwards, unlike the frames list above.
                RValue_AssignIndexed(&list, &entry, nullptr, at++);
            }
            if (RValue_GetKind(&list) == VALUE_ARRAY && list.arr && entry.obj)
                GC_WriteBarrier(list.arr->wrapper, entry.obj);
            RValue_Free(&entry);
        }
        SetOwned(o, key, &list);
    };
    writeList(k.messages, sequence.hasMessageStore, sequence.messages,
              [&](CScriptObject* e, const SpriteSequenceMessage& m) {
                  e->SetMemberRealById(k.frame, m.frame);
                  e->SetMemberStringById(k.message, m.message.c_str());
              });
    writeList(k.frame_info, sequence.hasTrack, sequence.frames, [&](CScriptObject* e, const SpriteSequenceFrame& f) {
        e->SetMemberRealById(k.frame, f.frame);
        e->SetMemberRealById(k.duration, f.duration);
        e->SetMemberRealById(k.image_index, f.imageIndex);
    });
}

// ---- the readers --------------------------------------------------------------------------------

TexturePageEntry SpriteDefinition_ReadFrame(const std::vector<int32_t>& groupPages, CScriptObject* d, int32_t width,
                                            int32_t height, const char* spriteName) {
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    TexturePageEntry e{};
    // By default the frame covers the whole sprite: size, crop and original size agree, and
    // position and offsets are 0. The entry's fields have 16 bits, so sizes must fit in them.
    e.w = e.crop_width = e.original_width = int16_t(width);
    e.h = e.crop_height = e.original_height = int16_t(height);
    // Without a tp or texture key the frame goes on the group's first page; a group without pages
    // gives -1.
    e.texture = int16_t(groupPages.empty() ? -1 : groupPages[0]);
    Struct_ForEachMember(d, [&](int32_t id, RValue* v) {
        const int16_t n = int16_t(RValue_ToInt32(v));
        // texture takes a page id as it is, while tp goes through the group's list. Both set the
        // same field, so if a struct has both, the one visited later wins.
        if (id == k.x) e.x = n;
        else if (id == k.y) e.y = n;
        else if (id == k.w) e.w = n;
        else if (id == k.h) e.h = n;
        else if (id == k.x_offset) e.x_offset = n;
        else if (id == k.y_offset) e.y_offset = n;
        else if (id == k.crop_width) e.crop_width = n;
        else if (id == k.crop_height) e.crop_height = n;
        else if (id == k.original_width) e.original_width = n;
        else if (id == k.original_height) e.original_height = n;
        else if (id == k.texture) e.texture = n;
        else if (id == k.tp) {
            // An index into the group's own textures; one outside them
            // names no page.
            const int32_t i = RValue_ToInt32(v);
            // With groupPages {12, 15}, tp 1 gives page 15, while tp 2 and tp -1 give -1.
            e.texture = int16_t(i >= 0 && size_t(i) < groupPages.size() ? groupPages[size_t(i)] : -1);
        } else Unknown("unknown frame definition key ", id, spriteName);
    });
    return e;
}

void SpriteDefinition_ReadNineSlice(NineSliceStaging* out, CScriptObject* d, const char* spriteName) {
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    Struct_ForEachMember(d, [&](int32_t id, RValue* v) {
        // Any member that is set turns the nine-slice on, even one with an unknown key; an empty
        // struct leaves it as it was. The record isn't reset first, so keys left out keep what the
        // caller put there.
        out->enabled = true;
        const int32_t n = RValue_ToInt32(v);
        if (id == k.left) out->left = n;
        else if (id == k.top) out->top = n;
        else if (id == k.right) out->right = n;
        else if (id == k.bottom) out->bottom = n;
        else if (id == k.tilemode_left) out->tileModes[0] = n;
        else if (id == k.tilemode_top) out->tileModes[1] = n;
        else if (id == k.tilemode_right) out->tileModes[2] = n;
        else if (id == k.tilemode_bottom) out->tileModes[3] = n;
        else if (id == k.tilemode_centre) out->tileModes[4] = n;
        else Unknown("unknown nineslice definition key ", id, spriteName);
    });
}

void SpriteDefinition_ReadMessage(MessageStaging* out, CScriptObject* d, const char* spriteName) {
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    Struct_ForEachMember(d, [&](int32_t id, RValue* v) {
        if (id == k.frame) out->frame = RValue_ToReal(v);
        else if (id == k.message) {
            // The member's value is read as argument 0 of a list of one. hasText then tells an
            // empty message from one that was left out.
            out->message = ZBGetString(v, 0);
            out->hasText = true;
        } else Unknown("unknown broadcast message definition key ", id, spriteName);
    });
}

void SpriteDefinition_ReadFrameInfo(FrameInfoStaging* out, CScriptObject* d, const char* spriteName) {
    const SpriteInfoKeys& k = SpriteInfo_Keys();
    // A key left out keeps its zero: nothing comes over from another record.
    *out = FrameInfoStaging{};
    Struct_ForEachMember(d, [&](int32_t id, RValue* v) {
        if (id == k.frame) out->frame = RValue_ToReal(v);
        else if (id == k.duration) out->duration = RValue_ToReal(v);
        else if (id == k.image_index) out->imageIndex = RValue_ToInt32(v);
        else Unknown("unknown frame info definition key ", id, spriteName);
    });
}

// ---- sprite_get_info ----------------------------------------------------------------------------

namespace {
void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // Passing the sprite table lets the check reject empty slots as well as indices out of range.
    const int32_t index = ZBGetRefInRange(args, 0, REFTAG_SPRITE, Sprite_Count(),
                                          reinterpret_cast<void* const*>(g_Sprites.data()), false, false);
    if (index < 0) return;
    Sprite_WriteInfo(index, &result);
}
}  // namespace

void SpriteInfo_RegisterBuiltins() { Function_Add("sprite_get_info", F_SpriteGetInfo, 1); }

// Sprites as plain structs: sprite_get_info writes one, and the readers of
// sprite definitions (the vocabulary of texture group styles) take one apart
// key by key, printing a line for each problem and going on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "graphics/TexturePages.h"

class CScriptObject;

// The key ids of the writer and the readers, looked up once.
struct SpriteInfoKeys {
    int32_t width = -1, height = -1, xoffset = -1, yoffset = -1, transparent = -1, smooth = -1, preload = -1, type = -1,
            bbox_left = -1, bbox_top = -1, bbox_right = -1, bbox_bottom = -1, name = -1, num_subimages = -1,
            frame_speed = -1, frame_type = -1, use_mask = -1, rotated_bounds = -1, num_masks = -1, frames = -1,
            nineslice = -1, messages = -1, frame_info = -1, bbox_kind = -1, collision_mask = -1, collision_masks = -1;
    int32_t x = -1, y = -1, w = -1, h = -1, x_offset = -1, y_offset = -1, crop_width = -1, crop_height = -1,
            original_width = -1, original_height = -1, texture = -1, tp = -1;
    int32_t left = -1, top = -1, right = -1, bottom = -1, tilemode_left = -1, tilemode_top = -1, tilemode_right = -1,
            tilemode_bottom = -1, tilemode_centre = -1;
    int32_t frame = -1, message = -1, duration = -1, image_index = -1;
    int32_t sprites = -1;
};
const SpriteInfoKeys& SpriteInfo_Keys();
// The variable names of a game go with it: the ids are looked up again.
void SpriteInfo_ForgetKeys();

// sprite_get_info's struct of a sprite.
void Sprite_WriteInfo(int32_t sprite, RValue* result);
// Pieces of the writer: a built value (array or struct) stored as a member
// of `s`, and an element stored into a list value (which starts as the
// number 0), each with the collector's barriers; the value passed is freed.
void SpriteInfo_SetOwned(CScriptObject* s, int32_t id, RValue* value);
void SpriteInfo_SetIndexed(RValue* list, RValue* item, int64_t index);

// The last message printed while a style was applied ("" when none).
const std::string& TextureGroupStyle_LastError();
// Prints a style message and keeps it as the last style error.
void TextureGroupStyle_Report(const std::string& message);

struct NineSliceStaging {
    bool enabled = false;
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};
struct MessageStaging {
    double frame = 0;
    std::string message;
    bool hasText = false;
};
struct FrameInfoStaging {
    double frame = 0, duration = 0;
    int32_t imageIndex = 0;
};

// The readers of one definition each. The group's page ids give the
// default texture and the `tp` index (a `tp` outside them reads nothing).
TexturePageEntry SpriteDefinition_ReadFrame(const std::vector<int32_t>& groupPages, CScriptObject* definition,
                                            int32_t width, int32_t height, const char* spriteName);
void SpriteDefinition_ReadNineSlice(NineSliceStaging* out, CScriptObject* definition, const char* spriteName);
void SpriteDefinition_ReadMessage(MessageStaging* out, CScriptObject* definition, const char* spriteName);
void SpriteDefinition_ReadFrameInfo(FrameInfoStaging* out, CScriptObject* definition, const char* spriteName);

// Calls f(id, value) for each own member of a struct, in member-map order.
template <typename F>
void Struct_ForEachMember(CScriptObject* s, F f);
// Whether a struct has an own member that is set.
bool Struct_HasMembers(CScriptObject* s);

void SpriteInfo_RegisterBuiltins();

#include "core/ScriptObject.h"
template <typename F>
void Struct_ForEachMember(CScriptObject* s, F f) {
    if (!s || !s->m_members) return;
    for (int32_t i = 0; i < s->m_members->Capacity(); ++i) {
        const auto& e = s->m_members->SlotAt(i);
        if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET) continue;
        f(int32_t(e.key), e.value);
    }
}

// The resource builtin group in registration order, and its module record.
#include "assets/AssetLookup.h"
#include "assets/AssetTags.h"
#include "assets/ResourceBuiltins.h"
#include "assets/Sprite.h"
#include "assets/StubBuiltins.h"
#include "gamedata/Scripts.h"
#include "graphics/Effects.h"
#include "graphics/EffectsBuiltins.h"
#include "vm/Function.h"

namespace {

struct ResourceName {
    const char* name;
    BuiltinFunction function;  // null: its routine is not part of this build yet
    int32_t argumentCount;
};

// The group's names in registration order, the one home of that order. A
// null routine keeps the name's place for the subsystem that brings it
// (sprites and their caches, texture groups, fonts, paths, timelines,
// animation curves and sequences, effects): the owner fills the slot with
// Function_Fill when it registers its builtins after this group. A slot no
// owner fills says so when it is called.
const ResourceName kResourceNames[] = {
    // sprites
    {"sprite_exists", nullptr, 1},
    {"sprite_get_name", nullptr, 1},
    {"sprite_get_number", nullptr, 1},
    {"sprite_get_width", nullptr, 1},
    {"sprite_get_height", nullptr, 1},
    {"sprite_get_xoffset", nullptr, 1},
    {"sprite_get_yoffset", nullptr, 1},
    {"sprite_get_bbox_mode", nullptr, 1},
    {"sprite_get_bbox_left", nullptr, 1},
    {"sprite_get_bbox_right", nullptr, 1},
    {"sprite_get_bbox_top", nullptr, 1},
    {"sprite_get_bbox_bottom", nullptr, 1},
    {"sprite_collision_mask", nullptr, 9},
    {"sprite_set_cache_size", nullptr, 2},
    {"sprite_set_cache_size_ext", nullptr, 3},
    {"font_set_cache_size", nullptr, 2},
    {"sprite_get_tpe", nullptr, 2},
    {"sprite_set_offset", nullptr, 3},
    {"sprite_set_bbox_mode", nullptr, 2},
    {"sprite_set_bbox", nullptr, 5},
    {"sprite_set_alpha_from_sprite", nullptr, 2},
    {"sprite_add", nullptr, 6},
    {"sprite_add_ext", nullptr, 5},
    {"sprite_create_from_surface", nullptr, 9},
    {"sprite_add_from_surface", nullptr, 8},
    {"sprite_replace", nullptr, 7},
    {"sprite_save_strip", nullptr, 2},
    {"sprite_delete", nullptr, 1},
    {"sprite_duplicate", nullptr, 1},
    {"sprite_assign", nullptr, 2},
    {"sprite_merge", nullptr, 2},
    {"sprite_save", nullptr, 3},
    // sprite loading and nine-slices
    {"sprite_prefetch", nullptr, 1},
    {"sprite_prefetch_multi", nullptr, 1},
    {"sprite_flush", nullptr, 1},
    {"sprite_flush_multi", nullptr, 1},
    {"sprite_set_speed", nullptr, 3},
    {"sprite_get_speed_type", nullptr, 1},
    {"sprite_get_speed", nullptr, 1},
    {"sprite_get_nineslice", nullptr, 1},
    {"sprite_set_nineslice", nullptr, 2},
    {"sprite_nineslice_create", nullptr, 0},
    // texture groups
    {"texture_is_ready", nullptr, 1},
    {"texture_prefetch", nullptr, 1},
    {"texture_flush", nullptr, 1},
    {"texturegroup_get_textures", nullptr, 1},
    {"texturegroup_get_sprites", nullptr, 1},
    {"texturegroup_get_fonts", nullptr, 1},
    {"texturegroup_get_tilesets", nullptr, 1},
    {"texturegroup_get_names", nullptr, 0},
    {"texturegroup_load", nullptr, -1},
    {"texturegroup_unload", nullptr, 1},
    {"texturegroup_get_status", nullptr, 1},
    {"texturegroup_set_mode", nullptr, -1},
    {"texturegroup_exists", nullptr, 1},
    {"texture_debug_messages", nullptr, 1},
    // fonts
    {"font_exists", nullptr, 1},
    {"font_get_name", nullptr, 1},
    {"font_get_fontname", nullptr, 1},
    {"font_get_size", nullptr, 1},
    {"font_get_bold", nullptr, 1},
    {"font_get_italic", nullptr, 1},
    {"font_get_first", nullptr, 1},
    {"font_get_last", nullptr, 1},
    {"font_add_enable_aa", nullptr, 1},
    {"font_add_get_enable_aa", nullptr, 0},
    {"font_add", nullptr, 6},
    {"font_add_sprite", nullptr, 4},
    {"font_add_sprite_ext", nullptr, 4},
    {"font_replace_sprite", nullptr, 5},
    {"font_replace_sprite_ext", nullptr, 5},
    {"font_delete", nullptr, 1},
    // scripts
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
    // paths
    {"path_exists", nullptr, 1},
    {"path_get_name", nullptr, 1},
    {"path_get_length", nullptr, 1},
    {"path_get_kind", nullptr, 1},
    {"path_get_closed", nullptr, 1},
    {"path_get_precision", nullptr, 1},
    {"path_get_number", nullptr, 1},
    {"path_get_point_x", nullptr, 2},
    {"path_get_point_y", nullptr, 2},
    {"path_get_point_speed", nullptr, 2},
    {"path_get_x", nullptr, 2},
    {"path_get_y", nullptr, 2},
    {"path_get_speed", nullptr, 2},
    {"path_set_kind", nullptr, 2},
    {"path_set_closed", nullptr, 2},
    {"path_set_precision", nullptr, 2},
    {"path_add", nullptr, 0},
    {"path_duplicate", nullptr, 1},
    {"path_assign", nullptr, 2},
    {"path_append", nullptr, 2},
    {"path_delete", nullptr, 1},
    {"path_add_point", nullptr, 4},
    {"path_insert_point", nullptr, 5},
    {"path_change_point", nullptr, 5},
    {"path_delete_point", nullptr, 2},
    {"path_clear_points", nullptr, 1},
    {"path_reverse", nullptr, 1},
    {"path_mirror", nullptr, 1},
    {"path_flip", nullptr, 1},
    {"path_rotate", nullptr, 2},
    {"path_rescale", nullptr, 3},
    {"path_shift", nullptr, 3},
    // timelines
    {"timeline_exists", nullptr, 1},
    {"timeline_get_name", nullptr, 1},
    {"timeline_add", nullptr, 0},
    {"timeline_delete", nullptr, 1},
    {"timeline_moment_clear", nullptr, 2},
    {"timeline_clear", nullptr, 1},
    {"timeline_moment_add_script", nullptr, 3},
    {"timeline_size", nullptr, 1},
    {"timeline_max_moment", nullptr, 1},
    // object types
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1},
    {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2},
    {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
    // rooms
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_StubZero, 3},
    {"room_set_background_colour", F_StubZero, 3},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
    // lookup
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
    // animation curves and sequences
    {"animcurve_get", nullptr, 1},
    {"animcurve_get_channel", nullptr, 2},
    {"animcurve_get_channel_index", nullptr, 2},
    {"animcurve_channel_evaluate", nullptr, 2},
    {"sequence_create", nullptr, 0},
    {"sequence_destroy", nullptr, 1},
    {"sequence_get", nullptr, 1},
    {"sequence_exists", nullptr, 1},
    {"animcurve_create", nullptr, 0},
    {"animcurve_destroy", nullptr, 1},
    {"animcurve_exists", nullptr, 1},
    {"animcurve_channel_new", nullptr, 0},
    {"animcurve_point_new", nullptr, 0},
    {"sequence_keyframe_new", nullptr, 1},
    {"sequence_keyframedata_new", nullptr, 1},
    {"sequence_track_new", nullptr, 1},
    {"sequence_get_objects", nullptr, 1},
    {"sequence_instance_override_object", nullptr, 3},
    // effects
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
    // tags
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2},
    {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
};

const ModuleChunkReader kResourceChunks[] = {
    {"TAGS", TAGS_Read},
    {nullptr, nullptr},
};

// What the layer filters need of sprites: names, and the first frame's
// texture and size of a sampler's sprite.
int32_t EffectSpriteCount() { return Sprite_Count(); }
bool EffectSpriteInfoOf(int32_t index, EffectSpriteInfo* out) {
    const CSprite* s = Sprite_Get(index);
    if (!s) return false;
    out->kind = s->m_kind;
    out->texture = -1;
    if (s->m_numFrames > 0) {
        if (!s->m_tpes.empty() && s->m_tpes[0]) out->texture = s->m_tpes[0]->texture;
        else if (!s->m_textures.empty()) out->texture = s->m_textures[0];
    }
    out->width = float(s->m_width);
    out->height = float(s->m_height);
    return true;
}

void InstallHooks() {
    AssetLookup_InstallHooks();
    g_EffectSpriteHooks.find = Sprite_Find;
    g_EffectSpriteHooks.count = EffectSpriteCount;
    g_EffectSpriteHooks.info = EffectSpriteInfoOf;
}

}  // namespace

void Function_RegisterResource() {
    // A name its owner registered already (an owner registered ahead of the
    // group) keeps that place.
    for (const ResourceName& n : kResourceNames) {
        if (Function_IsRegistered(n.name)) continue;
        if (n.function) Function_Add(n.name, n.function, n.argumentCount);
        else Function_AddSlot(n.name, n.argumentCount);
    }
}

extern const Module g_ResourceModule = {
    .name = "resource",
    .builtinGroup = "Resource..",
    .installHooks = InstallHooks,
    .chunkReaders = kResourceChunks,
    .registerBuiltins = Function_RegisterResource,
    .loaderReset = Tags_Reset,
};

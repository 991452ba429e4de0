// The resource builtins of scripts, objects, rooms, lookup, effects and
// tags, and the resource module record.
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

// One row of the registration table: the name scripts call, the C++ function behind it and its
// argument count. Two rows may share a function, as both spellings of room_set_background_color do
// with F_StubZero.
struct ResourceName {
    const char* name;
    BuiltinFunction function;
    // The count handed to Function_Add. Rows for script_execute, script_execute_ext and
    // fx_set_parameter carry -1 instead of a fixed number. The value need not match all a function
    // can read: room_get_info is registered with 1, while F_RoomGetInfo checks argc for up to six
    // more.
    int32_t argumentCount;
};

// The builtins of the resource group that this record brings (the group's
// sprites, texture groups, fonts, paths, timelines, animation curves and
// sequences are their owners').
const ResourceName kResourceNames[] = {
    // scripts
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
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

}  // namespace

// Walks kResourceNames from top to bottom and makes one Function_Add call per row, so the table's
// order is the registration order. Because builtin indices follow from that order, a row inserted,
// removed or moved in the middle shifts the index of the builtins after it, and of whatever is
// registered after this group. Changing a row's function in place leaves the indices alone.
void Function_RegisterResource() {
    // The name pointer comes straight from the table, whose string literals live as long as the
    // program, so it stays valid whether or not it is copied.
    for (const ResourceName& n : kResourceNames) Function_Add(n.name, n.function, n.argumentCount);
}

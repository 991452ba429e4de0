// The builtins of background layer elements: creating and destroying them,
// and their sprite, frame, tiling, transform and tint.
#include <type_traits>

#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

BackgroundInfo* ElementArg(const RValue* args) {
    CLayerElement* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_BACKGROUND);
    return e ? e->background : nullptr;
}

template <typename T, T BackgroundInfo::*Field>
void F_Set(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    BackgroundInfo* b = ElementArg(args);
    if constexpr (std::is_same_v<T, uint8_t>) {
        const bool v = ZBGetBool(args, 1);
        if (b) b->*Field = v ? 1 : 0;
    } else if constexpr (std::is_same_v<T, float>) {
        const float v = ZBGetFloat(args, 1);
        if (b) b->*Field = v;
    } else {
        const int32_t v = ZBGetInt32(args, 1);
        if (b) b->*Field = v;
    }
}

template <typename T, T BackgroundInfo::*Field, int Default>
void F_Get(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const BackgroundInfo* b = ElementArg(args);
    if (!b) return LayerBuiltin_SetReal(result, Default);
    if constexpr (std::is_same_v<T, uint8_t>) LayerBuiltin_SetReal(result, b->*Field ? 1.0 : 0.0);
    else LayerBuiltin_SetReal(result, static_cast<double>(b->*Field));
}

void F_GetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    if (const CLayerElement* named = LayerBuiltin_ElementByName(layer, layer->name);
        named && named->type == LAYER_ELEMENT_BACKGROUND)
        return LayerBuiltin_SetReal(result, named->id);
    for (const CLayerElement* e = layer->elements.last; e; e = e->prev)
        if (e->type == LAYER_ELEMENT_BACKGROUND) return LayerBuiltin_SetReal(result, e->id);
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const int32_t id = ZBGetInt32(args, 1);
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->id == id) return LayerBuiltin_SetReal(result, e->type == LAYER_ELEMENT_BACKGROUND ? 1.0 : 0.0);
}

void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Raise("layer_background_create() - could not find specified layer in current room");
    const int32_t sprite = ZBGetInt32(args, 1);
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_BACKGROUND);
    delete e->background;
    e->background = new BackgroundInfo();
    BackgroundInfo& b = *e->background;
    b.visible = 1;
    b.sprite = sprite;
    b.blend = -1;
    b.alpha = 1;
    b.speed = 1;
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t id = ZBGetInt32(args, 0);
    LayerBuiltin_DestroyElement(LayerBuiltin_TargetRoom(), id);
}

void F_Index(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    BackgroundInfo* b = ElementArg(args);
    const float v = ZBGetFloat(args, 1);
    if (b) b->index = Float_Wrap(v, static_cast<float>(Sprite_GetFrameCount(b->sprite)));
}

void F_Sprite(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    BackgroundInfo* b = ElementArg(args);
    const int32_t sprite = ZBGetRef(args, 1, REFTAG_SPRITE, false);
    if (b) b->sprite = sprite;
}

void F_GetSprite(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const BackgroundInfo* b = ElementArg(args)) LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, b->sprite));
}

void F_GetBlend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const BackgroundInfo* b = ElementArg(args);
    LayerBuiltin_SetReal(result, b ? static_cast<double>(static_cast<uint32_t>(b->blend)) : 0.0);
}

using B = BackgroundInfo;

}  // namespace

void Layer_RegisterBackgroundBuiltins() {
    Function_Add("layer_background_get_id", F_GetId, 1);
    Function_Add("layer_background_exists", F_Exists, 2);
    Function_Add("layer_background_create", F_Create, 2);
    Function_Add("layer_background_destroy", F_Destroy, 1);
    Function_Add("layer_background_visible", F_Set<uint8_t, &B::visible>, 2);
    Function_Add("layer_background_htiled", F_Set<uint8_t, &B::htiled>, 2);
    Function_Add("layer_background_vtiled", F_Set<uint8_t, &B::vtiled>, 2);
    Function_Add("layer_background_xscale", F_Set<float, &B::xscale>, 2);
    Function_Add("layer_background_yscale", F_Set<float, &B::yscale>, 2);
    Function_Add("layer_background_stretch", F_Set<uint8_t, &B::stretch>, 2);
    Function_Add("layer_background_blend", F_Set<int32_t, &B::blend>, 2);
    Function_Add("layer_background_alpha", F_Set<float, &B::alpha>, 2);
    Function_Add("layer_background_index", F_Index, 2);
    Function_Add("layer_background_speed", F_Set<float, &B::speed>, 2);
    Function_Add("layer_background_sprite", F_Sprite, 2);
    Function_Add("layer_background_change", F_Sprite, 2);
    Function_Add("layer_background_get_visible", F_Get<uint8_t, &B::visible, 1>, 1);
    Function_Add("layer_background_get_sprite", F_GetSprite, 1);
    Function_Add("layer_background_get_htiled", F_Get<uint8_t, &B::htiled, 0>, 1);
    Function_Add("layer_background_get_vtiled", F_Get<uint8_t, &B::vtiled, 0>, 1);
    Function_Add("layer_background_get_xscale", F_Get<float, &B::xscale, 1>, 1);
    Function_Add("layer_background_get_yscale", F_Get<float, &B::yscale, 1>, 1);
    Function_Add("layer_background_get_stretch", F_Get<uint8_t, &B::stretch, 0>, 1);
    Function_Add("layer_background_get_blend", F_GetBlend, 1);
    Function_Add("layer_background_get_alpha", F_Get<float, &B::alpha, 0>, 1);
    Function_Add("layer_background_get_index", F_Get<float, &B::index, -1>, 1);
    Function_Add("layer_background_get_speed", F_Get<float, &B::speed, 0>, 1);
}

// The builtins of sprite layer elements: creating and destroying them, and
// their sprite, frame, speed, transform and tint.
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

LayerSprite* ElementArg(const RValue* args) {
    CLayerElement* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_SPRITE);
    return e ? &e->sprite : nullptr;
}

template <float LayerSprite::*Field>
void F_SetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerSprite* s = ElementArg(args);
    const float v = ZBGetFloat(args, 1);
    if (s) s->*Field = v;
}

// layer_sprite_x / layer_sprite_y: no count check; with fewer than two
// arguments nothing is read or written.
template <float LayerSprite::*Field>
void F_SetPosition(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc < 2) return;
    LayerSprite* s = ElementArg(args);
    if (!s) return;
    // Elements of UI layers made from UI data move with their layout, which
    // belongs to the UI layer records; other elements store the value.
    s->*Field = ZBGetFloat(args, 1);
}

template <float LayerSprite::*Field, int Default>
void F_GetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerSprite* s = ElementArg(args);
    LayerBuiltin_SetReal(result, s ? static_cast<double>(s->*Field) : Default);
}

void F_GetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const CLayerElement* e = LayerBuiltin_ElementByName(layer, ZBGetString(args, 1));
    if (e && e->type == LAYER_ELEMENT_SPRITE) LayerBuiltin_SetReal(result, e->id);
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const int32_t id = ZBGetInt32(args, 1);
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->id == id) return LayerBuiltin_SetReal(result, e->type == LAYER_ELEMENT_SPRITE ? 1.0 : 0.0);
}

void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 4)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return Error_Raise("layer_sprite_create() - could not find specified layer in current room\n");
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
    e->sprite.sprite = ZBGetInt32(args, 3);
    e->sprite.x = ZBGetFloat(args, 1);
    e->sprite.y = ZBGetFloat(args, 2);
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t id = ZBGetInt32(args, 0);
    LayerBuiltin_DestroyElement(LayerBuiltin_TargetRoom(), id);
}

void F_Change(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerSprite* s = ElementArg(args);
    const int32_t sprite = ZBGetInt32(args, 1);
    if (s) s->sprite = sprite;
}

void F_Index(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerSprite* s = ElementArg(args);
    if (!s) return;
    // Sprites whose frames come from a sequence's frames track map the index
    // onto that track's keyframes; that mapping belongs to the sequences.
    s->index = ZBGetFloat(args, 1);
}

void F_Blend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerSprite* s = ElementArg(args);
    const int32_t v = ZBGetInt32(args, 1);
    if (s) s->blend = static_cast<uint32_t>(v);
}

void F_GetSprite(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const LayerSprite* s = ElementArg(args)) LayerBuiltin_SetReal(result, s->sprite);
}

void F_GetBlend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerSprite* s = ElementArg(args);
    LayerBuiltin_SetReal(result, s ? static_cast<double>(s->blend) : 0.0);
}

}  // namespace

void Layer_RegisterSpriteBuiltins() {
    Function_Add("layer_sprite_get_id", F_GetId, 2);
    Function_Add("layer_sprite_exists", F_Exists, 2);
    Function_Add("layer_sprite_create", F_Create, 4);
    Function_Add("layer_sprite_destroy", F_Destroy, 1);
    Function_Add("layer_sprite_change", F_Change, 2);
    Function_Add("layer_sprite_index", F_Index, 2);
    Function_Add("layer_sprite_speed", F_SetFloat<&LayerSprite::speed>, 2);
    Function_Add("layer_sprite_xscale", F_SetFloat<&LayerSprite::xscale>, 2);
    Function_Add("layer_sprite_yscale", F_SetFloat<&LayerSprite::yscale>, 2);
    Function_Add("layer_sprite_angle", F_SetFloat<&LayerSprite::angle>, 2);
    Function_Add("layer_sprite_blend", F_Blend, 2);
    Function_Add("layer_sprite_alpha", F_SetFloat<&LayerSprite::alpha>, 2);
    Function_Add("layer_sprite_x", F_SetPosition<&LayerSprite::x>, 2);
    Function_Add("layer_sprite_y", F_SetPosition<&LayerSprite::y>, 2);
    Function_Add("layer_sprite_get_sprite", F_GetSprite, 1);
    Function_Add("layer_sprite_get_index", F_GetFloat<&LayerSprite::index, -1>, 1);
    Function_Add("layer_sprite_get_speed", F_GetFloat<&LayerSprite::speed, 0>, 1);
    Function_Add("layer_sprite_get_xscale", F_GetFloat<&LayerSprite::xscale, 1>, 1);
    Function_Add("layer_sprite_get_yscale", F_GetFloat<&LayerSprite::yscale, 1>, 1);
    Function_Add("layer_sprite_get_angle", F_GetFloat<&LayerSprite::angle, 0>, 1);
    Function_Add("layer_sprite_get_blend", F_GetBlend, 1);
    Function_Add("layer_sprite_get_alpha", F_GetFloat<&LayerSprite::alpha, 0>, 1);
    Function_Add("layer_sprite_get_x", F_GetFloat<&LayerSprite::x, 0>, 1);
    Function_Add("layer_sprite_get_y", F_GetFloat<&LayerSprite::y, 0>, 1);
}

// The builtins of sprite layer elements: creating and destroying them, and
// their sprite, frame, speed, transform and tint.
#include "layers/LayerBuiltins.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Layers.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

constexpr auto ElementArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_SPRITE, &CLayerElement::sprite>;

template <auto Field>
constexpr auto Set = LayerBuiltin_SetField<ElementArg, Field>;
template <auto Field, int Default>
constexpr auto Get = LayerBuiltin_GetField<ElementArg, Field, Default>;

// layer_sprite_x / layer_sprite_y: no count check; with fewer than two
// arguments nothing is read or written.
template <float LayerSprite::*Field>
void F_SetPosition(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc < 2) return;
    CLayerElement* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_SPRITE);
    if (!e) return;
    const float v = ZBGetFloat(args, 1);
    // An element of a UI layer moves its offset in its node, so that the
    // layout passes keep it where the script put it.
    const bool onUi = e->layer && e->layer->IsUI() && e->uiElement;
    if (onUi && g_LayerTextHooks.uiMove(e, Field == &LayerSprite::x ? 0 : 1, v)) return;
    e->sprite.*Field = v;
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

void F_Index(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    LayerSprite* s = ElementArg(args);
    if (!s) return;
    // Sprites whose frames come from a sequence's frames track map the index
    // onto that track's keyframes; that mapping belongs to the sequences.
    s->index = ZBGetFloat(args, 1);
}

}  // namespace

void Layer_RegisterSpriteBuiltins() {
    Function_Add("layer_sprite_get_id", LayerBuiltin_GetIdByName<LAYER_ELEMENT_SPRITE>, 2);
    Function_Add("layer_sprite_exists", LayerBuiltin_Exists<LAYER_ELEMENT_SPRITE>, 2);
    Function_Add("layer_sprite_create", F_Create, 4);
    Function_Add("layer_sprite_destroy", LayerBuiltin_Destroy<LAYER_ELEMENT_SPRITE>, 1);
    Function_Add("layer_sprite_change", Set<&LayerSprite::sprite>, 2);
    Function_Add("layer_sprite_index", F_Index, 2);
    Function_Add("layer_sprite_speed", Set<&LayerSprite::speed>, 2);
    Function_Add("layer_sprite_xscale", Set<&LayerSprite::xscale>, 2);
    Function_Add("layer_sprite_yscale", Set<&LayerSprite::yscale>, 2);
    Function_Add("layer_sprite_angle", Set<&LayerSprite::angle>, 2);
    Function_Add("layer_sprite_blend", Set<&LayerSprite::blend>, 2);
    Function_Add("layer_sprite_alpha", Set<&LayerSprite::alpha>, 2);
    Function_Add("layer_sprite_x", F_SetPosition<&LayerSprite::x>, 2);
    Function_Add("layer_sprite_y", F_SetPosition<&LayerSprite::y>, 2);
    Function_Add("layer_sprite_get_sprite", Get<&LayerSprite::sprite, -1>, 1);
    Function_Add("layer_sprite_get_index", Get<&LayerSprite::index, -1>, 1);
    Function_Add("layer_sprite_get_speed", Get<&LayerSprite::speed, 0>, 1);
    Function_Add("layer_sprite_get_xscale", Get<&LayerSprite::xscale, 1>, 1);
    Function_Add("layer_sprite_get_yscale", Get<&LayerSprite::yscale, 1>, 1);
    Function_Add("layer_sprite_get_angle", Get<&LayerSprite::angle, 0>, 1);
    Function_Add("layer_sprite_get_blend", Get<&LayerSprite::blend, 0>, 1);
    Function_Add("layer_sprite_get_alpha", Get<&LayerSprite::alpha, 0>, 1);
    Function_Add("layer_sprite_get_x", Get<&LayerSprite::x, 0>, 1);
    Function_Add("layer_sprite_get_y", Get<&LayerSprite::y, 0>, 1);
}

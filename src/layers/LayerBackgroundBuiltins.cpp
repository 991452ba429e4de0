// The builtins of background layer elements: creating and destroying them,
// and their sprite, frame, tiling, transform and tint.
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

using Args = RValue*;

// Turns the first argument into the background data of the element it names. The functions below
// test the result for null, which means no such element.
constexpr auto ElementArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_BACKGROUND, &CLayerElement::background>;

template <auto Field>
constexpr auto Set = LayerBuiltin_SetField<ElementArg, Field>;
// Colours are read unsigned.
template <auto Field, int Default, typename As = void>
constexpr auto Get = LayerBuiltin_GetField<ElementArg, Field, Default, LayerBuiltin_Count, As>;

// Finds a layer's background in two steps: first the element that carries the layer's own name,
// then any background on the layer. The result is set to -1 first, so each early return leaves
// that as the answer.
void F_GetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    // An element of another type can carry the layer's name, so the type is checked before its id
    // is returned.
    if (const CLayerElement* named = LayerBuiltin_ElementByName(layer, layer->name);
        named && named->type == LAYER_ELEMENT_BACKGROUND)
        return LayerBuiltin_SetReal(result, named->id);
    // The search runs from the end of the list, so with several backgrounds the one nearest the
    // end is found.
    for (const CLayerElement* e = layer->elements.last; e; e = e->prev)
        if (e->type == LAYER_ELEMENT_BACKGROUND) return LayerBuiltin_SetReal(result, e->id);
}

void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    // A missing layer raises an error here, while F_GetId only answers -1 for it.
    if (!layer) return Error_Raise("layer_background_create() - could not find specified layer in current room");
    const int32_t sprite = ZBGetInt32(args, 1);
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_BACKGROUND);
    // The element may come with background data already attached; that is freed before it is
    // replaced, and deleting a null pointer does nothing.
    delete e->background;
    e->background = new BackgroundInfo();
    BackgroundInfo& b = *e->background;
    b.visible = 1;
    b.sprite = sprite;
    // All bits are set, so the colour's low 24 bits are white and the sprite is drawn untinted.
    // The getter reads it back unsigned, as 4294967295.
    b.blend = -1;
    b.alpha = 1;
    b.speed = 1;
    // The element is filled in before it is added to the room, and the id it gets there replaces
    // the -1.
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Index(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    BackgroundInfo* b = ElementArg(args);
    const float v = ZBGetFloat(args, 1);
    // The frame is wrapped by the frame count of the current sprite, so a script that changes both
    // should set the sprite first. F_Sprite does not touch the index.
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
    // The fallback is a sprite reference holding -1 and not a plain number, so callers get the
    // same kind of value in either case.
    LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, -1));
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const BackgroundInfo* b = ElementArg(args)) LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_SPRITE, b->sprite));
}

using B = BackgroundInfo;

}  // namespace

// The count beside each name matches the one its function checks. For the getters, the number
// after the field is the template's default argument.
void Layer_RegisterBackgroundBuiltins() {
    Function_Add("layer_background_get_id", F_GetId, 1);
    Function_Add("layer_background_exists", LayerBuiltin_Exists<LAYER_ELEMENT_BACKGROUND>, 2);
    Function_Add("layer_background_create", F_Create, 2);
    Function_Add("layer_background_destroy", LayerBuiltin_Destroy<LAYER_ELEMENT_BACKGROUND>, 1);
    Function_Add("layer_background_visible", Set<&B::visible>, 2);
    Function_Add("layer_background_htiled", Set<&B::htiled>, 2);
    Function_Add("layer_background_vtiled", Set<&B::vtiled>, 2);
    Function_Add("layer_background_xscale", Set<&B::xscale>, 2);
    Function_Add("layer_background_yscale", Set<&B::yscale>, 2);
    Function_Add("layer_background_stretch", Set<&B::stretch>, 2);
    Function_Add("layer_background_blend", Set<&B::blend>, 2);
    Function_Add("layer_background_alpha", Set<&B::alpha>, 2);
    Function_Add("layer_background_index", F_Index, 2);
    Function_Add("layer_background_speed", Set<&B::speed>, 2);
    Function_Add("layer_background_sprite", F_Sprite, 2);
    // Two script names share one function, so a change to F_Sprite affects both.
    Function_Add("layer_background_change", F_Sprite, 2);
    Function_Add("layer_background_get_visible", Get<&B::visible, 1>, 1);
    Function_Add("layer_background_get_sprite", F_GetSprite, 1);
    Function_Add("layer_background_get_htiled", Get<&B::htiled, 0>, 1);
    Function_Add("layer_background_get_vtiled", Get<&B::vtiled, 0>, 1);
    Function_Add("layer_background_get_xscale", Get<&B::xscale, 1>, 1);
    Function_Add("layer_background_get_yscale", Get<&B::yscale, 1>, 1);
    Function_Add("layer_background_get_stretch", Get<&B::stretch, 0>, 1);
    Function_Add("layer_background_get_blend", Get<&B::blend, 0, uint32_t>, 1);
    Function_Add("layer_background_get_alpha", Get<&B::alpha, 0>, 1);
    Function_Add("layer_background_get_index", Get<&B::index, -1>, 1);
    Function_Add("layer_background_get_speed", Get<&B::speed, 0>, 1);
}

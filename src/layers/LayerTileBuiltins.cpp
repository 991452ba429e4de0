// The builtins of legacy tile layer elements: one region of a sprite's first
// frame placed on a layer, with its scale, tint and visibility.

#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

// Lets scripts create, query and change legacy tiles, each a rectangle cut from a sprite. Single
// fields are read and written through the shared templates, set up with this file's own count
// check; existence, creation, visibility and the four-part region have handlers that set a
// fallback result first and overwrite it only on success, if at all. A tile is looked up in the
// target room by its element id, and a missing one leaves the fallback or the getter's default as
// the answer.
constexpr auto ElementArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_TILE, &CLayerElement::tile>;

// The setters and single-value getters name themselves in double quotes in
// their count error.
bool QuotedCount(int argc, int expected) {
    // The match is exact, so surplus arguments fail like missing ones. On false the error has
    // already been raised and the caller only has to return.
    if (argc == expected) return true;
    Error_Raise("\"%s\"() - wrong number of arguments", Function_CurrentName());
    return false;
}

// The value is read only for a tile that is there.
template <auto Field>
constexpr auto Set = LayerBuiltin_SetField<ElementArg, Field, false, QuotedCount>;
// Default is what a script gets for a missing tile: 1 for the scales and -1 for the other fields
// registered below.
template <auto Field, int Default>
constexpr auto Get = LayerBuiltin_GetField<ElementArg, Field, Default, QuotedCount>;

// Takes either an element id alone, searched in the whole room, or a layer followed by an element
// id, searched on that layer.
void F_Exists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc != 1 && argc != 2) return Error_Raise("layer_tile_exists() - takes one or two parameters");
    CRoom* room = LayerBuiltin_TargetRoom();
    if (argc == 1) {
        // Any element with the id counts, whatever its kind.
        const int32_t id = ZBGetInt32(args, 0);
        if (room && Room_FindElement(room, id, nullptr)) LayerBuiltin_SetReal(result, 1.0);
        return;
    }
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    if (!layer) return;
    // Unlike the one-argument form, this one also checks the kind: for a sprite element with id 7
    // on the layer, the short form answers 1 and this one 0.
    if (LayerBuiltin_LayerElementIs(layer, ZBGetInt32(args, 1), LAYER_ELEMENT_TILE)) LayerBuiltin_SetReal(result, 1.0);
}

void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 8)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    // An unknown layer only warns here, where the text and sprite creators raise an error; the
    // result stays -1.
    if (!layer) return Error_Warn("layer_tile_create() - could not find specified layer in current room\n");
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TILE);
    LayerTile& t = e->tile;
    // The script passes x and y before the sprite, then left, top, width and height, so the
    // indices do not follow the order of these stores.
    t.sprite = ZBGetInt32(args, 3);
    t.x = ZBGetFloat(args, 1);
    t.y = ZBGetFloat(args, 2);
    t.left = ZBGetInt32(args, 4);
    t.top = ZBGetInt32(args, 5);
    t.width = ZBGetInt32(args, 6);
    t.height = ZBGetInt32(args, 7);
    // Set explicitly so that a new tile shows. Scale, tint and alpha are not arguments and keep
    // what the pool gave the element.
    t.tileVisible = 1;
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Visible(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Stays -1 even when the tile is changed, so the result tells a script nothing about success.
    LayerBuiltin_SetReal(result, -1.0);
    if (!QuotedCount(argc, 2)) return;
    // A value that is not a number compares unequal to 0 and shows the tile.
    if (LayerTile* t = ElementArg(args)) t->tileVisible = ZBGetFloat(args, 1) == 0.0f ? 0 : 1;
}

void F_Region(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 5)) return;
    LayerTile* t = ElementArg(args);
    if (!t) return;
    // The rectangle is stored as given, with no clamping to the sprite's size.
    t->left = ZBGetInt32(args, 1);
    t->top = ZBGetInt32(args, 2);
    t->width = ZBGetInt32(args, 3);
    t->height = ZBGetInt32(args, 4);
}

void F_GetRegion(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const LayerTile* t = ElementArg(args);
    if (!t) return;
    // Same order as the region setter takes them: left, top, width, height.
    const double region[4] = {static_cast<double>(t->left), static_cast<double>(t->top), static_cast<double>(t->width),
                              static_cast<double>(t->height)};
    RValue array = RValue_MakeUndefined();
    // The result is replaced only if the array could be built; otherwise the script sees -1, as
    // for a missing tile.
    if (Array_CreateFromReals(&array, 4, region)) LayerBuiltin_Set(result, array);
}

}  // namespace

void Layer_RegisterTileBuiltins() {
    Function_Add("layer_tile_exists", F_Exists, 2);
    Function_Add("layer_tile_create", F_Create, 8);
    Function_Add("layer_tile_destroy", LayerBuiltin_Destroy<LAYER_ELEMENT_TILE>, 1);
    Function_Add("layer_tile_change", Set<&LayerTile::sprite>, 2);
    Function_Add("layer_tile_xscale", Set<&LayerTile::xscale>, 2);
    Function_Add("layer_tile_yscale", Set<&LayerTile::yscale>, 2);
    Function_Add("layer_tile_blend", Set<&LayerTile::blend>, 2);
    Function_Add("layer_tile_alpha", Set<&LayerTile::alpha>, 2);
    // Positions go straight into the tile, without the UI-layer detour that sprite and text
    // elements take.
    Function_Add("layer_tile_x", Set<&LayerTile::x>, 2);
    Function_Add("layer_tile_y", Set<&LayerTile::y>, 2);
    Function_Add("layer_tile_region", F_Region, 5);
    Function_Add("layer_tile_visible", F_Visible, 2);
    Function_Add("layer_tile_get_sprite", Get<&LayerTile::sprite, -1>, 1);
    Function_Add("layer_tile_get_xscale", Get<&LayerTile::xscale, 1>, 1);
    Function_Add("layer_tile_get_yscale", Get<&LayerTile::yscale, 1>, 1);
    Function_Add("layer_tile_get_blend", Get<&LayerTile::blend, -1>, 1);
    Function_Add("layer_tile_get_alpha", Get<&LayerTile::alpha, -1>, 1);
    Function_Add("layer_tile_get_x", Get<&LayerTile::x, -1>, 1);
    Function_Add("layer_tile_get_y", Get<&LayerTile::y, -1>, 1);
    Function_Add("layer_tile_get_region", F_GetRegion, 1);
    Function_Add("layer_tile_get_visible", Get<&LayerTile::tileVisible, -1>, 1);
}

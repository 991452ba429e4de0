// The shared ways of the layer builtins: the room they act on, their layer
// and element arguments, and the registration table of every layer builtin.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CRoom;
struct CLayer;
struct CLayerElement;

// The room a layer builtin acts on (the target room, or the current room).
CRoom* LayerBuiltin_TargetRoom();
// The layer named by argument `index` (a name, a layer reference or an id)
// in `room`; null when there is none.
CLayer* LayerBuiltin_LayerArg(CRoom* room, const RValue* args, int index);
// The element whose id is argument `index`, only when its whole type word is
// `kind` (an element waiting for its removal matches no kind); null otherwise.
CLayerElement* LayerBuiltin_ElementArg(CRoom* room, const RValue* args, int index, uint32_t kind);
// The first element of the layer whose name equals `name` ignoring case.
CLayerElement* LayerBuiltin_ElementByName(CLayer* layer, const char* name);

// The destroy builtins' removal of element `id`: at once in a room that is
// not running, at the next sub-tick in the current room (any kind).
void LayerBuiltin_DestroyElement(CRoom* room, int32_t id);
// Gives a new element its id and links it into the layer; it starts when the
// room is the current one. Returns the id.
int32_t LayerBuiltin_AddElement(CRoom* room, CLayer* layer, CLayerElement* element);

// The query, element-move and draw-depth rows, and the instance element row.
void Layer_RegisterQueryBuiltins();
void Layer_RegisterInstanceElementBuiltin();
// The background and sprite element rows.
void Layer_RegisterBackgroundBuiltins();
void Layer_RegisterSpriteBuiltins();
// The legacy tile element rows.
void Layer_RegisterTileBuiltins();

// Enters every layer builtin into the builtin table, in the table's order.
void Layer_RegisterBuiltins();

// Replaces a builtin's result.
void LayerBuiltin_Set(RValue& result, RValue value);
void LayerBuiltin_SetReal(RValue& result, double value);
// The argument-count check of the layer builtins: false after the error
// "<builtin>() - wrong number of arguments", or after the builtin's own text.
bool LayerBuiltin_Count(int argc, int expected);
bool LayerBuiltin_CountIs(int argc, int expected, const char* message);

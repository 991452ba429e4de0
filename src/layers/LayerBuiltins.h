// The shared ways of the layer builtins: the room they act on, their layer
// and element arguments, and the registration table of every layer builtin.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/RValue.h"
#include "vm/ArgReaders.h"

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

// ---- the element accessor families ---------------------------------------------------------------
// Each kind of layer element has its create, destroy, exists and get-id rows
// and a row per field it sets and gets. The field rows are these templates:
// `Element` is the family's `Payload* (const RValue* args)` giving the part
// of the element that argument 0 names which its fields live in (null when
// argument 0 names no element of the family's kind), `Field` a pointer to
// the member.

// The count check a family's field rows use (LayerBuiltin_Count, or a
// family's own wording of it).
using LayerCountCheck = bool (*)(int argc, int expected);

template <typename Member>
struct LayerFieldOf;
template <typename Owner, typename T>
struct LayerFieldOf<T Owner::*> {
    using Type = T;
};

// The part of the element that argument 0 names which a kind's fields live
// in: the element's member `Payload` (its address, or the pointer a pointer
// member holds); null when argument 0 names no element of `Kind`.
template <uint32_t Kind, auto Payload>
auto LayerBuiltin_PayloadArg(const RValue* args) {
    using M = typename LayerFieldOf<decltype(Payload)>::Type;
    auto* e = LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, Kind);
    if constexpr (std::is_pointer_v<M>) return e ? e->*Payload : M(nullptr);
    else return e ? &(e->*Payload) : static_cast<M*>(nullptr);
}

// Argument `index` read the way a field of type T takes it: a float, a flag
// (0 or 1) or an integer word.
template <typename T>
T LayerBuiltin_ArgAs(const RValue* args, int index) {
    if constexpr (std::is_same_v<T, float>) return ZBGetFloat(args, index);
    else if constexpr (std::is_same_v<T, uint8_t>) return ZBGetBool(args, index) ? 1 : 0;
    else return static_cast<T>(ZBGetInt32(args, index));
}

// A setter (element, value): -1; the element is looked up first, then the
// value is read (always, or with ReadAlways false only for an element found)
// and stored.
template <auto Element, auto Field, bool ReadAlways = true, LayerCountCheck Count = LayerBuiltin_Count>
void LayerBuiltin_SetField(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    using T = typename LayerFieldOf<decltype(Field)>::Type;
    LayerBuiltin_SetReal(result, -1.0);
    if (!Count(argc, 2)) return;
    auto* p = Element(args);
    if constexpr (ReadAlways) {
        const T v = LayerBuiltin_ArgAs<T>(args, 1);
        if (p) p->*Field = v;
    } else if (p) {
        p->*Field = LayerBuiltin_ArgAs<T>(args, 1);
    }
}

// A getter (element): -1 after a count error, Default when there is no such
// element, else the field (a flag as 0 or 1; an integer seen as type As
// first when As is given, as colours are read unsigned).
template <auto Element, auto Field, int Default, LayerCountCheck Count = LayerBuiltin_Count, typename As = void>
void LayerBuiltin_GetField(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    using T = typename LayerFieldOf<decltype(Field)>::Type;
    LayerBuiltin_SetReal(result, -1.0);
    if (!Count(argc, 1)) return;
    const auto* p = Element(args);
    if (!p) return LayerBuiltin_SetReal(result, double(Default));
    if constexpr (std::is_same_v<T, uint8_t>) LayerBuiltin_SetReal(result, p->*Field ? 1.0 : 0.0);
    else if constexpr (std::is_void_v<As>) LayerBuiltin_SetReal(result, static_cast<double>(p->*Field));
    else LayerBuiltin_SetReal(result, static_cast<double>(static_cast<As>(p->*Field)));
}

// Whether the first element of the layer with the id is of the kind.
bool LayerBuiltin_LayerElementIs(const CLayer* layer, int32_t id, uint32_t kind);

// The rows every family shares, for elements of `kind`:
// layer_<kind>_exists(layer, id): 0 or 1; 0 for no such layer.
void LayerBuiltin_ExistsOfKind(RValue& result, int argc, RValue* args, uint32_t kind);
// layer_<kind>_get_id(layer, name): the id of the layer's first element of
// the name when it is of the kind, else -1.
void LayerBuiltin_GetIdOfKind(RValue& result, int argc, RValue* args, uint32_t kind);
template <uint32_t Kind>
void LayerBuiltin_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LayerBuiltin_ExistsOfKind(result, argc, args, Kind);
}
template <uint32_t Kind>
void LayerBuiltin_GetIdByName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LayerBuiltin_GetIdOfKind(result, argc, args, Kind);
}
// layer_<kind>_destroy(id): -1; removes the element of the id (of any kind).
void LayerBuiltin_DestroyRow(RValue& result, int argc, RValue* args);
// Each row has a routine of its own: a method value of a builtin is told
// apart by its routine.
template <uint32_t Kind>
void LayerBuiltin_Destroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LayerBuiltin_DestroyRow(result, argc, args);
}

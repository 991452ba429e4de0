/*
 * Gives scripts their functions for making FX structs, reading and changing their parameters, and
 * putting them on layers. Each builtin sets a fallback result before it checks its argument count,
 * so an early return still leaves a defined value. The fx_* group works through an FxStruct, whose
 * definition says which parameters exist and whose host holds their values as members. The layer_*
 * group finds the target room first and then the layer in it. Setting and clearing a layer's FX
 * also keeps the room's list of effect layer ids in step.
 */
#include "graphics/EffectsBuiltins.h"

#include <vector>

#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "graphics/Effects.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Variables.h"

namespace {

// Callers return on false, so the rest of a builtin is skipped even when Error_Raise comes back.
// FxArg follows the same pattern with a null pointer.
bool Count(int argc, int expected, const char* message) {
    if (argc == expected) return true;
    Error_Raise("%s", message);
    return false;
}

// Argument `index` as an FX struct; raises `message` for anything else.
FxStruct* FxArg(RValue* args, int index, const char* message) {
    FxStruct* fx = FxStruct_FromValue(&args[index]);
    if (!fx) Error_Raise("%s", message);
    return fx;
}

// The old value is released before the fields are overwritten, since a string or array held there
// would otherwise leak.
void SetObject(RValue& result, CScriptObject* o) {
    RValue_Free(&result);
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The result is reset to undefined between release and store, so RValue_SetString starts from a
// valid value, not a freed one.
void SetString(RValue& result, const std::string& s) {
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    RValue_SetString(&result, s.c_str());
}

// Guards the two listing builtins. When it is false they keep their -1 result, so an FX with no
// parameters gives -1 and not an empty array or struct.
bool HasParameters(const FxStruct* fx) {
    return fx->m_host && fx->m_definition && !fx->m_definition->parameters.empty();
}

}  // namespace

// An FX name that Effects_CreateFx turns down gives null, and the script then sees -1 instead of
// an object.
void F_FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "fx_create() - wrong number of arguments")) return;
    if (FxStruct* fx = Effects_CreateFx(ZBGetString(args, 0))) SetObject(result, fx);
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "fx_get_name() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_get_name() - parameter should be an FX object");
    if (fx && fx->m_definition) SetString(result, fx->m_definition->name);
}

// The names come out in the definition's order, which is also the order in which the filter host
// indexes its uniform slots.
void F_FxGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "fx_get_parameter_names() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_get_parameter_names() - parameter should be an FX object");
    if (!fx || !HasParameters(fx)) return;
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    for (const FxParameterInfo& p : fx->m_definition->parameters) {
        // The local string is released at the end of each pass, so the array has to hold its own
        // reference after Push.
        RValue name = RValue_MakeUndefined();
        RValue_SetString(&name, p.name.c_str());
        a->Push(&name);
        RValue_Free(&name);
    }
    // The fields can be written straight over the result because it still holds the real -1, which
    // owns nothing.
    result.arr = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// An undeclared name yields null and leaves -1. A declared parameter whose member was missing is
// answered as unset instead.
void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "fx_get_parameter() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_get_parameter() - first parameter should be an FX object");
    if (!fx) return;
    if (const RValue* v = fx->GetParameter(ZBGetString(args, 1))) RValue_Copy(&result, v);
}

// Builds a new struct on each call. Assigning to one of its members leaves the FX as it was until
// the struct goes back through fx_set_parameters.
void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "fx_get_parameters() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_get_parameters() - parameter should be an FX object");
    if (!fx || !HasParameters(fx)) return;
    RValue out = RValue_MakeUndefined();
    Struct_CreateValue(&out);
    CScriptObject* s = out.obj;
    if (!s) return;
    // The prototype exists to give the struct a toString method. If it cannot be created, the
    // struct is still filled and returned without one.
    if (CScriptObject* proto = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_SHARED_PROTOTYPE)) {
        proto->m_className = "[[EffectParameterObject]]";
        proto->m_prototype = nullptr;
        if (CScriptMethod* m = Method_CreateBuiltin(Struct_ToString, 0)) {
            GCOwnerScope owner(proto);
            proto->SetMemberObject("toString", m, RVALUE_FLAGS_DEFAULT);
        }
        s->m_prototype = proto;
        // The prototype was assigned directly and not through a member setter, so the collector
        // must be told of the new link here.
        GC_WriteBarrier(s, proto);
    }
    s->m_className = "EffectParameterObject";
    {
        GCOwnerScope owner(s);
        // The loop follows the definition, so other host members, such as
        // lkAffectsSingleLayerOnly, stay out unless they are declared as parameters.
        for (const FxParameterInfo& p : fx->m_definition->parameters)
            if (const RValue* v = fx->GetParameter(p.name.c_str()))
                s->SetMemberValue(p.name.c_str(), v, RVALUE_FLAGS_DEFAULT);
    }
    // The result takes over the reference that out holds, which is why out is not freed
    // afterwards.
    RValue_Free(&result);
    result = out;
}

// The fallback here is 0 and not -1, so a missing host, a missing member and an unset member all
// read as "not single layer".
void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (!Count(argc, 1, "fx_get_single_layer() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_get_single_layer() - parameter should be an FX object");
    if (!fx || !fx->m_host || !fx->m_host->m_members) return;
    const RValue* v = fx->m_host->FindMember("lkAffectsSingleLayerOnly");
    if (v && RValue_GetKind(v) != VALUE_UNSET) result = RValue_MakeReal(ZBGetBool(v, 0) ? 1 : 0);
}

// Three arguments store the value as it is. With more, the values are packed into one array: a
// call with six arguments stores an array of four.
void F_FxSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc < 3) {
        Error_Raise("fx_set_parameter() - wrong number of arguments");
        return;
    }
    FxStruct* fx = FxArg(args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (!fx) return;
    const char* name = ZBGetString(args, 1);
    if (argc == 3) {
        fx->SetParameter(name, &args[2]);
        return;
    }
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    RValue array = RValue_MakeUndefined();
    array.arr = a;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    if (ValueArray_Reserve(a, argc - 2))
        for (int i = 2; i < argc; ++i) a->Push(&args[i]);
    fx->SetParameter(name, &array);
    // SetParameter stored a copy, so the local array is released here.
    RValue_Free(&array);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "fx_set_parameters() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (!fx) return;
    // Any object will do as the source, not just one made by fx_get_parameters, because members
    // are looked up by name.
    if (RValue_GetKind(&args[1]) != VALUE_OBJECT || !args[1].obj) {
        Error_Raise("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    CScriptObject* from = args[1].obj;
    if (!fx->m_host || !fx->m_definition) return;
    // Driven by the definition and not by the struct: undeclared members are ignored, and
    // parameters that are missing or unset keep their present host value.
    for (const FxParameterInfo& p : fx->m_definition->parameters) {
        const RValue* v = from->FindMember(p.name.c_str());
        if (v && RValue_GetKind(v) != VALUE_UNSET) fx->SetParameter(p.name.c_str(), v);
    }
}

// Stores 0 or 1 in the host member that FilterHost_LayerBegin reads. The result stays -1 on
// success too.
void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "fx_set_single_layer() - wrong number of arguments")) return;
    FxStruct* fx = FxArg(args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    if (!fx || !fx->m_host) return;
    RValue v = RValue_MakeInt32(ZBGetBool(args, 1) ? 1 : 0);
    fx->m_host->SetMemberValueById(Variable_FindOrAddId("lkAffectsSingleLayerOnly"), &v);
}

// The FX argument is checked before the layer is looked up, so a bad FX raises its error even when
// the layer does not exist.
void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "layer_set_fx() - wrong number of arguments")) return;
    if (!FxArg(args, 1, "layer_set_fx() - second parameter should be an FX object")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return;
    Layer_SetEffect(layer, &args[1]);
    room->AddEffectLayerId(layer->id);
}

// The answer stays -1 when the layer's fx value is not an FX struct, for example after
// layer_clear_fx.
void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "layer_get_fx() - wrong number of arguments")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (layer && FxStruct_FromValue(&layer->fx)) RValue_Copy(&result, &layer->fx);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "layer_get_fx() - wrong number of arguments")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return;
    const RValue undefined = RValue_MakeUndefined();
    Layer_SetEffect(layer, &undefined);
    std::vector<int32_t>& ids = room->effectLayerIds;
    // Removes the id by moving the last one into its place, so order is not kept: clearing 4 from
    // {4, 7, 9} leaves {9, 7}.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != layer->id) continue;
        ids[i] = ids.back();
        ids.pop_back();
        break;
    }
}

// Sets the same request flag that layer_fx_is_enabled reads, so a script sees its own change at
// once.
void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "layer_enable_fx() - wrong number of arguments")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (layer) layer->fxEnabledRequested = ZBGetBool(args, 1) ? 1 : 0;
}

// An unknown layer reads as enabled, because the fallback is 1.
void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(1);
    if (!Count(argc, 1, "layer_fx_is_enabled() - wrong number of arguments")) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (layer) result = RValue_MakeReal(layer->fxEnabledRequested ? 1 : 0);
}

// The curve and sequence builtins of the resource group: getting curves and
// sequences as structs, creating and destroying script-made ones, evaluating
// a curve channel and making empty channels and points.
#include "sequences/SequenceBuiltins.h"

#include <algorithm>

#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

#include "core/RValue.h"
#include "gamedata/Objects.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

// Default hooks: the index is -1 and the override does nothing, so the override builtin has
// something to call until other hooks are assigned.
SequenceInstanceOverrideHooks g_SequenceInstanceOverrideHooks = {
    [](CScriptObject*) { return int32_t{-1}; },
    [](CScriptObject*, Sequence*, int32_t, int32_t) {},
};

namespace {

#define BUILTIN_ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

// Tests type, null and object kind together, so a caller may cast the object after it returns
// true.
bool IsStructOfKind(const RValue* v, int32_t kind) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == kind;
}
// An object value with a null pointer does not count as a struct, so the lookups below go on to
// treat it as an index.
bool IsStruct(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT && v->obj; }

// Covers both a null and an empty name, so the error text has something to print.
const char* CurrentName() {
    const char* name = Function_CurrentName();
    return name && *name ? name : "Unknown Function";
}

// The slot index an argument names: a reference of the tag or a number.
// Outside [0, capacity) raises the invalid-reference message; *valid tells.
int32_t SlotArg(const RValue* args, uint32_t tag, int32_t capacity, bool* valid) {
    // Reads element 0 of the pointer, so callers pass the address of the argument itself, not of
    // the whole argument list.
    const int32_t index = ZBGetRef(args, 0, tag, false);
    *valid = index >= 0 && index < capacity;
    if (!*valid)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1,
                    RefType_GetName(tag), index, capacity);
    // The index is returned even when it is out of range; callers must look at *valid before using
    // it.
    return index;
}

}  // namespace

// Null can mean three things: a struct of another kind, an index out of range, which has already
// raised an error, or an empty slot within range. Callers raise their own message for null.
AnimationCurve* AnimCurve_GetFromArg(const RValue* arg) {
    if (IsStruct(arg))
        return arg->obj->m_objectKind == OBJECT_KIND_ANIMCURVE ? static_cast<AnimationCurve*>(arg->obj) : nullptr;
    bool valid = false;
    const int32_t index = SlotArg(arg, REFTAG_ANIMCURVE, g_AnimCurveTable.Capacity(), &valid);
    return valid ? g_AnimCurveTable.At(index) : nullptr;
}

Sequence* Sequence_GetFromArg(const RValue* arg) {
    if (IsStruct(arg))
        return arg->obj->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(arg->obj) : nullptr;
    // Strings are looked up by name, which curves do not offer. The test must come before SlotArg,
    // which reads the argument as a reference or number.
    if (RValue_GetKind(arg) == VALUE_STRING) return Sequence_FindByName(ZBGetString(arg, 0));
    bool valid = false;
    const int32_t index = SlotArg(arg, REFTAG_SEQUENCE, g_SequenceTable.Capacity(), &valid);
    return valid ? g_SequenceTable.At(index) : nullptr;
}

namespace {

void F_AnimcurveGet(BUILTIN_ARGS) {
    // The failure value is set first, as in most builtins here, so each error branch can simply
    // return.
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("animcurve_get() - requires a curve ID");
        return;
    }
    AnimationCurve* c = AnimCurve_GetFromArg(&args[0]);
    if (!c) {
        Error_Raise("animcurve_get() - specified curve not valid");
        return;
    }
    result = Sequence_ObjectValue(c);
}

// A channel name compared with every named channel in order.
int32_t FindChannel(const AnimationCurve* c, const char* name) {
    for (size_t i = 0; i < c->channels.size(); ++i) {
        const AnimationCurveChannel* ch = c->channels[i];
        // The first match wins. Null and unnamed channels are skipped but still counted, so with a
        // null, an unnamed and a matching channel the answer is 2, a valid position in the vector.
        if (ch && ch->hasName && ch->name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void F_AnimcurveGetChannel(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Error_Raise("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    AnimationCurve* c = nullptr;
    // The curve is resolved here and not through AnimCurve_GetFromArg, so the two ways of failing
    // differ: a struct of the wrong kind raises an error, while a number without a curve returns
    // -1 silently.
    if (IsStruct(&args[0])) {
        if (!IsStructOfKind(&args[0], OBJECT_KIND_ANIMCURVE)) {
            Error_Raise(
                "animcurve_get_channel() - invalid object specified as curve object (either null or wrong "
                "type)");
            return;
        }
        c = static_cast<AnimationCurve*>(args[0].obj);
    } else {
        c = g_AnimCurveTable.At(ZBGetInt32(args, 0));
        if (!c) return;
    }
    if (RValue_GetKind(&args[1]) == VALUE_STRING) {
        const int32_t i = FindChannel(c, ZBGetString(args, 1));
        // An unknown name leaves -1 without an error, unlike an index out of range below, so
        // scripts can probe for a channel by name.
        if (i >= 0) result = Sequence_ObjectValue(c->channels[static_cast<size_t>(i)]);
        return;
    }
    const int32_t i = ZBGetInt32(args, 1);
    // With three channels, 0 to 2 pass. The sign is tested before the index is cast to an unsigned
    // size, where -1 would become huge.
    if (i < 0 || i >= static_cast<int32_t>(c->channels.size())) {
        Error_Raise("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    AnimationCurveChannel* ch = c->channels[static_cast<size_t>(i)];
    // A slot in range can still be null, so it is checked apart from the bounds.
    if (!ch) {
        Error_Raise("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    result = Sequence_ObjectValue(ch);
}

void F_AnimcurveGetChannelIndex(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Error_Raise("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    AnimationCurve* c = AnimCurve_GetFromArg(&args[0]);
    if (!c) {
        Error_Raise("animcurve_get() - specified curve not valid");
        return;
    }
    // Only names make sense here, so a number is an error and not returned as its own index.
    if (RValue_GetKind(&args[1]) != VALUE_STRING) {
        Error_Raise("animcurve_get_channel() - second parameter must be channel name");
        return;
    }
    // FindChannel's -1 for an unknown name goes to the script as it is, without an error.
    result = RValue_MakeReal(FindChannel(c, ZBGetString(args, 1)));
}

void F_AnimcurveChannelEvaluate(BUILTIN_ARGS) {
    result = RValue_MakeReal(0);
    if (argc != 2) {
        Error_Raise("animcurve_channel_evaluate() - wrong number of arguments");
        return;
    }
    // Unlike the curve builtins, this takes no id: a channel is reached only through its struct.
    // The kind check must come before the cast.
    if (!IsStructOfKind(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL)) {
        Error_Raise("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    auto* ch = static_cast<AnimationCurveChannel*>(args[0].obj);
    result = RValue_MakeReal(ch->EvaluateAt(ZBGetFloat(args, 1)));
}

void F_SequenceCreate(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    Sequence* s = Sequence_CreateInTable();
    if (!s) {
        Error_Raise("sequence_create() - could not create new sequence");
        return;
    }
    result = Sequence_ObjectValue(s);
}

void F_SequenceDestroy(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequence_destroy() - requires a sequence ID or object");
        return;
    }
    Sequence* s = Sequence_GetFromArg(&args[0]);
    if (!s) {
        Error_Raise("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences flagged as assets are refused; the flag is tested before anything is changed.
    if (s->asset) {
        Error_Raise("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // Destroying means leaving the table. A script may still hold the struct, and sequence_exists
    // then answers by table membership, not by whether the object is alive.
    s->LeaveTable();
}

void F_SequenceGet(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequence_get() - requires a sequence ID");
        return;
    }
    Sequence* s = Sequence_GetFromArg(&args[0]);
    if (!s) {
        Error_Raise("sequence_get() - specified sequence not valid");
        return;
    }
    result = Sequence_ObjectValue(s);
}

// The exists rule shared by sequences and curves.
template <typename T, typename Table>
bool Exists(const RValue* v, int32_t kind, uint32_t tag, const Table& table) {
    switch (RValue_GetKind(v)) {
    case VALUE_OBJECT:
        // A struct counts only while the table still lists that very object, so one that was taken
        // out answers false even if a script keeps it. The kind test runs first, which makes the
        // cast valid.
        return v->obj && v->obj->m_objectKind == kind &&
               std::find(table.items.begin(), table.items.end(), static_cast<T*>(v->obj)) != table.items.end();
    case VALUE_UNDEFINED: return false;
    // A reference carrying another tag is false even if its index would name an existing item
    // here.
    case VALUE_REF: return Ref_Tag(v) == tag && table.At(Ref_Index(v)) != nullptr;
    // Everything else is read as a number, including strings: unlike sequence_get, the exists
    // builtins do no lookup by name.
    default: return table.At(ZBGetInt32(v, 0)) != nullptr;
    }
}

void F_SequenceExists(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    const bool yes = Exists<Sequence>(&args[0], OBJECT_KIND_SEQUENCE, REFTAG_SEQUENCE, g_SequenceTable);
    // The answer is 1 or 0; -1 is left only after a wrong argument count.
    result = RValue_MakeReal(yes ? 1 : 0);
}

void F_AnimcurveCreate(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    AnimationCurve* c = AnimCurve_Create();
    if (!c) {
        Error_Raise("animcurve_create() - could not create new curve");
        return;
    }
    result = Sequence_ObjectValue(c);
}

void F_AnimcurveDestroy(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("animcurve_destroy() - requires a curve ID or object");
        return;
    }
    AnimationCurve* c = AnimCurve_GetFromArg(&args[0]);
    if (!c) {
        Error_Raise("animcurve_destroy() - specified curve not valid");
        return;
    }
    // As with sequences, curves flagged as assets are refused before anything is touched.
    if (c->asset) {
        Error_Raise("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    AnimCurve_Destroy(c);
}

void F_AnimcurveExists(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    const bool yes = Exists<AnimationCurve>(&args[0], OBJECT_KIND_ANIMCURVE, REFTAG_ANIMCURVE, g_AnimCurveTable);
    result = RValue_MakeReal(yes ? 1 : 0);
}

void F_AnimcurveChannelNew(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    // A failed creation raises no error here and shows only as the -1 result, so scripts have to
    // test for it.
    if (AnimationCurveChannel* c = AnimationCurveChannel::Create()) result = Sequence_ObjectValue(c);
}

void F_AnimcurvePointNew(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (CurvePoint* p = CurvePoint::Create()) result = Sequence_ObjectValue(p);
}

// Keyframe types the two keyframe builtins accept.
bool KeyframeTypeSupported(int32_t type) { return type != 19 && SequenceKeyframeData::SupportedType(type); }

void F_SequenceKeyframeNew(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequencekeyframe_new() - requires a type parameter");
        return;
    }
    // The type is checked before anything is created, so an unsupported one leaves no object
    // behind.
    const int32_t type = ZBGetInt32(args, 0);
    if (!KeyframeTypeSupported(type)) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    // The keyframe is handed straight to the script; nothing here puts it into a store.
    if (SequenceKeyframe* k = SequenceKeyframe::Create(type)) result = Sequence_ObjectValue(k);
}

void F_SequenceKeyframeDataNew(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequencekeyframedata_new() - requires a type parameter");
        return;
    }
    const int32_t type = ZBGetInt32(args, 0);
    if (!KeyframeTypeSupported(type)) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    if (SequenceKeyframeData* d = SequenceKeyframeData::Create(type)) result = Sequence_ObjectValue(d);
}

void F_SequenceTrackNew(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequencetrack_new() - requires a type parameter");
        return;
    }
    const int32_t type = ZBGetInt32(args, 0);
    // Tracks have their own list of supported types. The extra exclusion of type 19 applies to
    // keyframes and keyframe data alone.
    if (!SequenceTrack::SupportedType(type)) {
        Error_Raise("Unsupported track type");
        return;
    }
    if (SequenceTrack* t = SequenceTrack::Create(type)) result = Sequence_ObjectValue(t);
}

void F_SequenceInstanceOverrideObject(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 3) {
        Error_Raise("sequence_instance_override_object() - wrong number of arguments");
        return;
    }
    if (!IsStructOfKind(&args[0], OBJECT_KIND_SEQUENCE_INSTANCE)) {
        Error_Raise("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    CScriptObject* instance = args[0].obj;
    // The instance is known here just as a script object, so its sequence index comes through the
    // hook and is then resolved in the sequence table.
    Sequence* sequence = g_SequenceTable.At(g_SequenceInstanceOverrideHooks.sequenceIndexOf(instance));
    // An instance without a sequence is not an error; the call ends silently with -1.
    if (!sequence) return;
    const int32_t object = ZBGetRef(args, 1, REFTAG_OBJECT, false);
    // Valid indices run from 0 to g_ObjectCount - 1, so with 10 objects 9 passes and 10 raises the
    // error.
    if (object < 0 || object >= g_ObjectCount) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 2,
                    RefType_GetName(REFTAG_OBJECT), object, g_ObjectCount);
        return;
    }
    const int32_t id = ZBGetInt32(args, 2);
    // The sequence must be on the evaluation path while the hook runs, and the scope takes it off
    // again on return. The result stays -1 after a successful override too, as nothing writes it
    // later.
    SeqEvalPathScope path(sequence);
    g_SequenceInstanceOverrideHooks.overrideObject(instance, sequence, object, id);
}

void F_SequenceGetObjects(BUILTIN_ARGS) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("sequence_get_objects() - wrong number of arguments");
        return;
    }
    Sequence* s = Sequence_GetFromArg(&args[0]);
    // No message is raised here, but Sequence_GetFromArg has already raised one if the index was
    // out of range.
    if (!s) return;
    const std::vector<int32_t> objects = Sequence_CollectObjectIndices(s);
    ValueArray* a = ValueArray_Create();
    // Room for all entries is reserved before the first push; if that or the creation fails, the
    // script gets -1 and not a partly filled array.
    if (!a || !ValueArray_Reserve(a, static_cast<int64_t>(objects.size()))) return;
    for (int32_t index : objects) {
        // Entries are tagged object references, not bare numbers, so a reader can tell what the
        // index refers to.
        const RValue v = RValue_MakeRef(REFTAG_OBJECT, index);
        a->Push(&v);
    }
    // The value is turned from the real -1 into an array by hand, so pointer, flags and kind have
    // to be set together; leaving the old kind would make the pointer be read as a number.
    result.arr = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

}  // namespace

// The last number is the declared argument count. Builtins that take arguments also test argc
// themselves, so a changed count must be changed in both places; those declared with 0 ignore
// argc.
void Sequence_RegisterBuiltins() {
    Function_Add("animcurve_get", F_AnimcurveGet, 1);
    Function_Add("animcurve_get_channel", F_AnimcurveGetChannel, 2);
    Function_Add("animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2);
    Function_Add("animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2);
    Function_Add("sequence_create", F_SequenceCreate, 0);
    Function_Add("sequence_destroy", F_SequenceDestroy, 1);
    Function_Add("sequence_get", F_SequenceGet, 1);
    Function_Add("sequence_exists", F_SequenceExists, 1);
    Function_Add("animcurve_create", F_AnimcurveCreate, 0);
    Function_Add("animcurve_destroy", F_AnimcurveDestroy, 1);
    Function_Add("animcurve_exists", F_AnimcurveExists, 1);
    Function_Add("animcurve_channel_new", F_AnimcurveChannelNew, 0);
    Function_Add("animcurve_point_new", F_AnimcurvePointNew, 0);
    Function_Add("sequence_keyframe_new", F_SequenceKeyframeNew, 1);
    Function_Add("sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1);
    Function_Add("sequence_track_new", F_SequenceTrackNew, 1);
    Function_Add("sequence_get_objects", F_SequenceGetObjects, 1);
    Function_Add("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3);
}

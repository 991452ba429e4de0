#include "sequences/SequenceProperties.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

SequenceTrack* TrackOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<SequenceTrack*>(o) : nullptr;
}
Sequence* SequenceOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}
bool IsTrackValue(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK;
}
bool IsKeyframeValue(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_KEYFRAME;
}
double AsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void RaiseWithIndex(const char* fmt, int32_t i) { Error_Raise(fmt, i); }
#pragma GCC diagnostic pop

template <typename T>
void ReturnArray(RValue* result, const std::vector<T*>& items) {
    ValueArray* a = ValueArray_Create();
    if (!a || !ValueArray_Reserve(a, static_cast<int64_t>(items.size()))) return;
    for (T* item : items) {
        const RValue v = Sequence_ObjectValue(item);
        a->Push(&v);
    }
    result->arr = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// An array read: the whole list, or entry `index`.
template <typename T>
RValue* ReadList(RValue* result, const std::vector<T*>& items, int32_t index) {
    const auto count = static_cast<int32_t>(items.size());
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        ReturnArray(result, items);
        return result;
    }
    if (index < 0 || index >= count) {
        Error_Raise("trying to access index %d from an array with %d elements", index, count);
        return result;
    }
    *result = Sequence_ObjectValue(items[size_t(index)]);
    return result;
}

// ---- the track-list setter --------------------------------------------------------------------

// The container of a track list: a sequence or a track.
struct TrackList {
    Sequence* sequence = nullptr;
    SequenceTrack* track = nullptr;

    CScriptObject* Owner() const {
        return sequence ? static_cast<CScriptObject*>(sequence) : static_cast<CScriptObject*>(track);
    }
    std::vector<SequenceTrack*> Items() const { return sequence ? Sequence_TopTracks(sequence) : track->children; }
    void Attach(SequenceTrack* t, bool append) const {
        if (sequence) Sequence_AddTrack(sequence, t, append);
        else SequenceTrack_AddChild(track, t, append);
    }
    // Puts `t` where `old` is; `old` leaves with no parent.
    void Replace(SequenceTrack* old, SequenceTrack* t) const {
        auto swap = [&](auto& list) {
            auto it = std::find(list.begin(), list.end(), old);
            if (it == list.end()) return false;
            *it = t;
            return true;
        };
        const bool done = sequence ? swap(sequence->tracks) : swap(track->children);
        if (!done) return;
        old->parent = nullptr;
        t->parent = Owner();
        GC_WriteBarrier(Owner(), t);
        GC_WriteBarrier(t, Owner());
    }
    // Every member leaves with no parent, then the list is empty.
    void Clear() const {
        for (SequenceTrack* t : Items()) t->parent = nullptr;
        if (sequence) sequence->tracks.clear();
        else track->children.clear();
    }
};

// Takes `t` out of its owner and puts it at entry `index` (0 .. count).
void WriteTrackAt(const TrackList& list, SequenceTrack* t, int32_t index) {
    const std::vector<SequenceTrack*> items = list.Items();
    const auto count = static_cast<int32_t>(items.size());
    if (index < 0 || index > count) {
        RaiseWithIndex(
            "Array index %d passed to tracks property is invalid\nYou can only overwrite an existing entry "
            "or add a new one just following the existing entries",
            index);
        return;
    }
    if (index == count) {
        list.Attach(t, true);
        return;
    }
    SequenceTrack* old = items[size_t(index)];
    if (old == t) return;
    // A track never goes under itself (the tree would loop).
    if (list.track && SequenceTrack_IsWithin(list.track, t)) return;
    SequenceTrack_Detach(t);
    list.Replace(old, t);
}

void WriteTrackArray(const TrackList& list, const RValue* v) {
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return;
    const ValueArray* a = v->arr;
    if (a->length > 0 && !a->values) {
        Error_Raise("Invalid array passed to tracks property");
        return;
    }
    std::vector<SequenceTrack*> next;
    for (int32_t i = 0; i < a->length; ++i) {
        if (!IsTrackValue(&a->values[i])) {
            Error_Raise("Entry %d in array passed to tracks property is not a track", i);
            return;
        }
        next.push_back(static_cast<SequenceTrack*>(a->values[i].obj));
    }
    // Every old member is let go fully before the new ones come in.
    list.Clear();
    if (list.sequence)
        for (SequenceTrack* t : next) list.Attach(t, false);
    else
        for (auto it = next.rbegin(); it != next.rend(); ++it) list.Attach(*it, false);
}

void SetTrackList(const TrackList& list, RValue** args) {
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        WriteTrackArray(list, v);
        return;
    }
    if (!IsTrackValue(v)) {
        Error_Raise("Parameter passed to tracks property is not a track");
        return;
    }
    WriteTrackAt(list, static_cast<SequenceTrack*>(v->obj), index);
}

// ---- track properties -------------------------------------------------------------------------

#define PROPERTY(name) RValue* name(CInstance* self, CInstance*, RValue* result, int, RValue** args)

PROPERTY(GetType) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeReal(t->type);
    return result;
}

PROPERTY(GetName) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) RValue_SetString(result, t->name.c_str());
    return result;
}
PROPERTY(SetName) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceTrack* t = TrackOf(self)) t->SetName(ZBGetString(args[0], 0));
    return result;
}

PROPERTY(GetSubType) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeReal(t->subType);
    return result;
}

PROPERTY(GetTraits) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeInt32(t->traits);
    return result;
}
PROPERTY(SetTraits) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceTrack* t = TrackOf(self)) t->traits = RValue_ToInt32(args[0]);
    return result;
}

PROPERTY(GetChildren) {
    *result = RValue_MakeUndefined();
    SequenceTrack* t = TrackOf(self);
    return t ? ReadList(result, t->children, Sequence_PropertyIndex(args, 0)) : result;
}
PROPERTY(SetChildren) {
    if (SequenceTrack* t = TrackOf(self)) SetTrackList(TrackList{nullptr, t}, args);
    return result;
}

template <int32_t Key>
PROPERTY(GetTraitFlag) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeBool(!t->HasTrait(Key));
    return result;
}
template <int32_t Key>
PROPERTY(SetTraitFlag) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    const bool on = RValue_ToBool(args[0]);
    if (on == !t->HasTrait(Key)) return result;
    if (on) t->RemoveTrait(Key);
    else t->AddTrait(Key);
    return result;
}

PROPERTY(GetLinked) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeBool(SequenceTrack_GetLinkedTrack(t) != nullptr);
    return result;
}
PROPERTY(GetLinkedTrack) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self))
        if (SequenceTrack* l = SequenceTrack_GetLinkedTrack(t)) *result = Sequence_ObjectValue(l);
    return result;
}

PROPERTY(GetKeyframes) {
    *result = RValue_MakeReal(-1);
    SequenceTrack* t = TrackOf(self);
    SequenceKeyframeStore* store = t ? SequenceTrack_GetEffectiveKeyframeStore(t) : nullptr;
    if (!store) return result;
    return ReadList(result, store->keyframes, Sequence_PropertyIndex(args, 0));
}
PROPERTY(SetKeyframes) {
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    if (!store) {
        Error_Raise("Track data is corrupted");
        return result;
    }
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (!IsKeyframeValue(v)) {
            Error_Raise("Parameter passed to keyframes property is not a keyframe");
            return result;
        }
        const int32_t count = store->GetCount();
        if (index < 0 || index > count) {
            RaiseWithIndex(
                "Array index %d passed to keyframes property is invalid\nYou can only overwrite an "
                "existing entry or add a new one just following the existing entries",
                index);
            return result;
        }
        auto* k = static_cast<SequenceKeyframe*>(v->obj);
        if (index == count) store->keyframes.push_back(k);
        else store->keyframes[size_t(index)] = k;
        GC_WriteBarrier(store, k);
        return result;
    }
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr || (v->arr->length > 0 && !v->arr->values)) return result;
    std::vector<SequenceKeyframe*> next;
    for (int32_t i = 0; i < v->arr->length; ++i) {
        if (!IsKeyframeValue(&v->arr->values[i])) {
            Error_Raise("Invalid value found in keyframe array passed to keyframes property");
            return result;
        }
        next.push_back(static_cast<SequenceKeyframe*>(v->arr->values[i].obj));
    }
    // Kept in the order given.
    store->keyframes = std::move(next);
    for (SequenceKeyframe* k : store->keyframes) GC_WriteBarrier(store, k);
    return result;
}

// The first child of a type, or null.
SequenceTrack* FirstChildOf(SequenceTrack* t, int32_t type) {
    for (SequenceTrack* c : t->children)
        if (c->type == type) return c;
    return nullptr;
}

template <int32_t Type>
PROPERTY(GetPart) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self))
        if (SequenceTrack* c = FirstChildOf(t, Type)) *result = Sequence_ObjectValue(c);
    return result;
}
template <int32_t Type>
PROPERTY(SetPart) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    const RValue* v = args[0];
    if (!IsTrackValue(v) || static_cast<SequenceTrack*>(v->obj)->type != Type) {
        Error_Raise(Type == SEQ_TRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                    : "Attempting to set subject track to an invalid value");
        return result;
    }
    auto* given = static_cast<SequenceTrack*>(v->obj);
    if (SequenceTrack* old = FirstChildOf(t, Type)) {
        if (old != given && !SequenceTrack_IsWithin(t, given)) {
            SequenceTrack_Detach(given);
            TrackList{nullptr, t}.Replace(old, given);
        }
    } else {
        SequenceTrack_AddChild(t, given, false);
    }
    GC_WriteBarrier(t, given);
    return result;
}

PROPERTY(GetInterpolation) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeReal(t->interpolation);
    return result;
}
PROPERTY(SetInterpolation) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    const int32_t mode = RValue_ToInt32(args[0]);
    if (mode == 0 || mode == 1) t->interpolation = mode;
    else
        g_OutputChannel.Printf("Trying to set interpolation property of track to out-of-bounds value %f\n",
                               AsReal(args[0]));
    return result;
}

#define TRACK_MEMBERS                                                                         \
    {"type", GetType, nullptr}, {"name", GetName, SetName}, {"subType", GetSubType, nullptr}, \
        {"traits", GetTraits, SetTraits}, {"tracks", GetChildren, SetChildren},               \
        {"visible", GetTraitFlag<SEQ_TRAIT_HIDDEN>, SetTraitFlag<SEQ_TRAIT_HIDDEN>},          \
        {"enabled", GetTraitFlag<SEQ_TRAIT_DISABLED>, SetTraitFlag<SEQ_TRAIT_DISABLED>},      \
        {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr}, {           \
        "keyframes", GetKeyframes, SetKeyframes                                               \
    }

const NativeClassRecord kTrackMembers[] = {TRACK_MEMBERS};
const NativeClassRecord kClipMaskMembers[] = {
    TRACK_MEMBERS,
    {"mask", GetPart<SEQ_TRACK_CLIPMASK_MASK>, SetPart<SEQ_TRACK_CLIPMASK_MASK>},
    {"subject", GetPart<SEQ_TRACK_CLIPMASK_SUBJECT>, SetPart<SEQ_TRACK_CLIPMASK_SUBJECT>},
};
const NativeClassRecord kParameterMembers[] = {
    TRACK_MEMBERS,
    {"interpolation", GetInterpolation, SetInterpolation},
};

CScriptObject* g_prototypes[5] = {};

const SequenceTrackClass kClasses[] = {
    {"SequenceTrack", "SequenceTrackPrototype", kTrackMembers, int32_t(std::size(kTrackMembers)), &g_prototypes[0]},
    {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", kClipMaskMembers, int32_t(std::size(kClipMaskMembers)),
     &g_prototypes[1]},
    {"SequenceRealTrack", "SequenceRealTrackPrototype", kParameterMembers, int32_t(std::size(kParameterMembers)),
     &g_prototypes[2]},
    {"SequenceColourTrack", "SequenceColourPrototype", kParameterMembers, int32_t(std::size(kParameterMembers)),
     &g_prototypes[3]},
    {"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype", kParameterMembers,
     int32_t(std::size(kParameterMembers)), &g_prototypes[4]},
};

}  // namespace

const SequenceTrackClass& SequenceTrack_ClassOf(int32_t type) {
    switch (type) {
    case SEQ_TRACK_CLIPMASK: return kClasses[1];
    case SEQ_TRACK_REAL: return kClasses[2];
    case SEQ_TRACK_COLOUR: return kClasses[3];
    case SEQ_TRACK_AUDIO_EFFECT: return kClasses[4];
    default: return kClasses[0];
    }
}

RValue* SequenceProperties_GetSequenceTracks(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    Sequence* s = SequenceOf(self);
    return s ? ReadList(result, Sequence_TopTracks(s), Sequence_PropertyIndex(args, 0)) : result;
}

RValue* SequenceProperties_SetSequenceTracks(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence* s = SequenceOf(self)) SetTrackList(TrackList{s, nullptr}, args);
    return result;
}

void SequenceProperties_ResetClasses() {
    Struct_ReleasePrototypes(g_prototypes, int32_t(std::size(g_prototypes)));
    for (CScriptObject*& p : g_prototypes) p = nullptr;
}

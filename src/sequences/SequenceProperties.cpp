/*
 * Implements the getters and setters through which scripts read and change sequences, tracks,
 * keyframes and keyframe channels. A getter takes the array index from args[0]; a setter takes the
 * value from args[0] and the index from args[1], with ARRAY_INDEX_WHOLE_VALUE meaning the whole
 * property. Self is checked for its object kind before it is cast, and a wrong kind ends the call
 * without a change. The track lists of sequences and of tracks share one write path through
 * TrackList. Static tables join property names to these functions for each track class, and
 * SequenceTrack_ClassOf picks the class by track type.
 */
#include "sequences/SequenceProperties.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/ObjectModelHooks.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceLists.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

// Null or an object of another kind gives null, which the properties below treat as nothing to do.
SequenceTrack* TrackOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<SequenceTrack*>(o) : nullptr;
}
Sequence* SequenceOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}
// Must hold before v->obj is cast to SequenceTrack; the setters raise their error when it does
// not.
bool IsTrackValue(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK;
}
double AsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }

const char* const kListIndexMessage = "trying to access index %d from an array with %d elements";

// ---- the track-list setter --------------------------------------------------------------------

// The container of a track list: a sequence or a track.
struct TrackList {
    // Exactly one of the two pointers is set. The methods test sequence first and otherwise use
    // track without a null check.
    Sequence* sequence = nullptr;
    SequenceTrack* track = nullptr;

    CScriptObject* Owner() const {
        return sequence ? static_cast<CScriptObject*>(sequence) : static_cast<CScriptObject*>(track);
    }
    // Returns a copy, so a caller can go on using it while the real list changes.
    std::vector<SequenceTrack*> Items() const { return sequence ? Sequence_TopTracks(sequence) : track->children; }
    void Attach(SequenceTrack* t, bool append) const {
        if (sequence) Sequence_AddTrack(sequence, t, append);
        else SequenceTrack_AddChild(track, t, append);
    }
    // Puts `t` where `old` is; `old` leaves with no parent.
    void Replace(SequenceTrack* old, SequenceTrack* t) const {
        // Overwrites the slot in place, so the other entries keep their position. It is generic so
        // that one search serves both lists.
        auto swap = [&](auto& list) {
            auto it = std::find(list.begin(), list.end(), old);
            if (it == list.end()) return false;
            *it = t;
            return true;
        };
        const bool done = sequence ? swap(sequence->tracks) : swap(track->children);
        // When old is not in the list, neither track has its parent changed.
        if (!done) return;
        old->parent = nullptr;
        t->parent = Owner();
        // Both directions need a barrier, since the owner now points to the track and the track
        // points back to its owner.
        GC_WriteBarrier(Owner(), t);
        GC_WriteBarrier(t, Owner());
    }
    // Every member leaves with no parent, then the list is empty.
    void Clear() const {
        // The parents must be reset before the list is emptied, while the members can still be
        // reached through it.
        for (SequenceTrack* t : Items()) t->parent = nullptr;
        if (sequence) sequence->tracks.clear();
        else track->children.clear();
    }
};

// Takes `t` out of its owner and puts it at entry `index` (0 .. count).
void WriteTrackAt(const TrackList& list, SequenceTrack* t, int32_t index) {
    const std::vector<SequenceTrack*> items = list.Items();
    const auto count = static_cast<int32_t>(items.size());
    // With 3 tracks in the list, indexes 0 to 2 overwrite, 3 appends, and -1 or 4 raises the
    // error.
    if (index < 0 || index > count) {
        Sequence_RaiseListIndex(
            "Array index %d passed to tracks property is invalid\nYou can only overwrite an existing entry "
            "or add a new one just following the existing entries",
            index, count);
        return;
    }
    if (index == count) {
        list.Attach(t, true);
        return;
    }
    SequenceTrack* old = items[size_t(index)];
    // Without this return the track would be detached first, and Replace would then no longer find
    // it in the list.
    if (old == t) return;
    // A track never goes under itself (the tree would loop).
    if (list.track && SequenceTrack_IsWithin(list.track, t)) return;
    // Replace looks for old by pointer, because this detach can shift the indexes. With A, B, C in
    // the list and A written to index 2, old is C, the detach leaves B, C, and the result is B, A.
    SequenceTrack_Detach(t);
    list.Replace(old, t);
}

// Replaces the whole list. A value that is not an array is ignored without an error, and an empty
// array empties the list.
void WriteTrackArray(const TrackList& list, const RValue* v) {
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return;
    const ValueArray* a = v->arr;
    if (a->length > 0 && !a->values) {
        Error_Raise("Invalid array passed to tracks property");
        return;
    }
    // The entries are checked and gathered before the list is touched, so one bad entry leaves the
    // old list as it was.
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
    // A sequence is filled from the first entry to the last, a track from the last to the first.
    // The final order depends on where each add function puts a track when append is false, so the
    // two loops can't simply be merged.
    if (list.sequence)
        for (SequenceTrack* t : next) list.Attach(t, false);
    else
        for (auto it = next.rbegin(); it != next.rend(); ++it) list.Attach(*it, false);
}

void SetTrackList(const TrackList& list, RValue** args) {
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    // A whole-value write wants an array of tracks; with any other index the value must be a
    // single track.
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

// The result gets a defined value before the checks, so an early return still hands back something
// valid. The other getters follow the same pattern.
PROPERTY(GetType) {
    *result = RValue_MakeUndefined();
    // For a property that holds one value. When the index is refused, the getter stops and
    // undefined stays in the result.
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self)) *result = RValue_MakeReal(t->type);
    return result;
}

PROPERTY(GetName) {
    *result = RValue_MakeUndefined();
    // The setter makes the same check with args[1], as args[0] then holds the new value.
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
    // Goes out as a 32-bit integer, while type and subType go out as reals.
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
    // No index is refused here, as this property is a list: the reader gets the index and handles
    // both one child and the whole array.
    SequenceTrack* t = TrackOf(self);
    return t ? Sequence_ReadObjectList(result, t->children, Sequence_PropertyIndex(args, 0), kListIndexMessage) : result;
}
PROPERTY(SetChildren) {
    if (SequenceTrack* t = TrackOf(self)) SetTrackList(TrackList{nullptr, t}, args);
    return result;
}

// The script property is the inverse of the stored trait: visible is true while SEQ_TRAIT_HIDDEN
// is absent, and enabled is true while SEQ_TRAIT_DISABLED is absent.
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
    // Stops when the track is already in the wanted state, so a trait is not added or removed
    // twice.
    if (on == !t->HasTrait(Key)) return result;
    // Turning the property on removes the trait. Writing false to visible makes on false, and
    // SEQ_TRAIT_HIDDEN is added.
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
// Gives -1 when the track has no link, whereas GetLinked gives false in that case.
PROPERTY(GetLinkedTrack) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self))
        if (SequenceTrack* l = SequenceTrack_GetLinkedTrack(t)) *result = Sequence_ObjectValue(l);
    return result;
}

// Used for the keyframes property of both tracks and stores. The texts are matched to the fields
// by position, so their order must follow the struct: wrong value, bad index, bad array entry.
const KeyframeListMessages kTrackKeyframes = {
    "Parameter passed to keyframes property is not a keyframe",
    "Array index %d passed to keyframes property is invalid\nYou can only overwrite an existing entry or add a new "
    "one just following the existing entries",
    "Invalid value found in keyframe array passed to keyframes property",
};

PROPERTY(GetKeyframes) {
    *result = RValue_MakeReal(-1);
    SequenceTrack* t = TrackOf(self);
    // Getter and setter both ask for the effective store, so a write changes the same list that a
    // read shows.
    SequenceKeyframeStore* store = t ? SequenceTrack_GetEffectiveKeyframeStore(t) : nullptr;
    if (!store) return result;
    return Sequence_ReadObjectList(result, store->keyframes, Sequence_PropertyIndex(args, 0), kListIndexMessage);
}
PROPERTY(SetKeyframes) {
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    // A missing store is an error on a write, while a read just gives -1.
    if (!store) {
        Error_Raise("Track data is corrupted");
        return result;
    }
    SequenceKeyframeStore_WriteList(store, args[0], Sequence_PropertyIndex(args, 1), kTrackKeyframes);
    return result;
}

// The first child of a type, or null.
SequenceTrack* FirstChildOf(SequenceTrack* t, int32_t type) {
    // Looks at direct children only; a track of this type deeper in the tree is not found.
    for (SequenceTrack* c : t->children)
        if (c->type == type) return c;
    return nullptr;
}

// The mask and the subject have no field of their own. Each is an ordinary child track, recognised
// by its type.
template <int32_t Type>
PROPERTY(GetPart) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceTrack* t = TrackOf(self))
        if (SequenceTrack* c = FirstChildOf(t, Type)) *result = Sequence_ObjectValue(c);
    return result;
}
// Replaces the part if the track has one and adds it otherwise.
template <int32_t Type>
PROPERTY(SetPart) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceTrack* t = TrackOf(self);
    if (!t) return result;
    const RValue* v = args[0];
    // The type must match, because GetPart finds the part again by its type alone. The type is
    // read only after IsTrackValue has allowed the cast.
    if (!IsTrackValue(v) || static_cast<SequenceTrack*>(v->obj)->type != Type) {
        Error_Raise(Type == SEQ_TRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                    : "Attempting to set subject track to an invalid value");
        return result;
    }
    auto* given = static_cast<SequenceTrack*>(v->obj);
    if (SequenceTrack* old = FirstChildOf(t, Type)) {
        // Giving the same track again changes nothing. A track that contains t is not put under it
        // either, as the tree would then loop.
        if (old != given && !SequenceTrack_IsWithin(t, given)) {
            // The given track leaves its former owner first, so that it does not end up in two
            // lists.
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
    // Only 0 and 1 are stored. Another value keeps the old mode and prints a message, with no
    // script error raised. The test uses the value as an integer, the message shows it as a real.
    if (mode == 0 || mode == 1) t->interpolation = mode;
    else
        g_OutputChannel.Printf("Trying to set interpolation property of track to out-of-bounds value %f\n",
                               AsReal(args[0]));
    return result;
}

// The rows common to all track classes, as name, getter and setter. A null setter means the row
// offers no write function. This is a macro because one array initialiser can't take in the rows
// of another array.
#define TRACK_MEMBERS                                                                         \
    {"type", GetType, nullptr}, {"name", GetName, SetName}, {"subType", GetSubType, nullptr}, \
        {"traits", GetTraits, SetTraits}, {"tracks", GetChildren, SetChildren},               \
        {"visible", GetTraitFlag<SEQ_TRAIT_HIDDEN>, SetTraitFlag<SEQ_TRAIT_HIDDEN>},          \
        {"enabled", GetTraitFlag<SEQ_TRAIT_DISABLED>, SetTraitFlag<SEQ_TRAIT_DISABLED>},      \
        {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr}, {           \
        "keyframes", GetKeyframes, SetKeyframes                                               \
    }

const NativeClassRecord kTrackMembers[] = {TRACK_MEMBERS};
// Adds the two parts of a clip mask, with the track type as template argument so that one getter
// and one setter serve both.
const NativeClassRecord kClipMaskMembers[] = {
    TRACK_MEMBERS,
    {"mask", GetPart<SEQ_TRACK_CLIPMASK_MASK>, SetPart<SEQ_TRACK_CLIPMASK_MASK>},
    {"subject", GetPart<SEQ_TRACK_CLIPMASK_SUBJECT>, SetPart<SEQ_TRACK_CLIPMASK_SUBJECT>},
};
// Shared by the real, colour and audio effect classes, which differ in name and prototype slot but
// not in members.
const NativeClassRecord kParameterMembers[] = {
    TRACK_MEMBERS,
    {"interpolation", GetInterpolation, SetInterpolation},
};

// One slot for each row of kClasses, which holds its address. A new class needs a new slot here
// too.
CScriptObject* g_prototypes[5] = {};

// SequenceTrack_ClassOf picks these rows by position, so moving a row changes which class a track
// type gets.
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

// ---- keyframes, keyframe data and stores ----------------------------------------------------

SequenceKeyframe* KeyframeOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_KEYFRAME ? static_cast<SequenceKeyframe*>(o) : nullptr;
}
SequenceKeyframeData* DataOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(o) : nullptr;
}
bool IsDataValue(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_KEYFRAME_DATA;
}
// Also requires that the text is there, so callers can use RValue_GetStringText after this check
// without testing for null.
bool IsTextValue(const RValue* v) { return RValue_GetKind(v) == VALUE_STRING && RValue_GetStringText(v); }

// Drops both ways a channel can name a curve: the table index, where -1 stands for none, and the
// embedded pointer with its flag.
void ClearCurveLink(SequenceKeyframeData* d) {
    d->curveIndex = -1;
    d->embeddedFlag = false;
    d->embeddedCurve = nullptr;
}

// The result is written last, so when the array can't be created or reserved it keeps the value
// the caller put there.
void ReturnStrings(RValue* result, const std::vector<std::string>& texts) {
    ValueArray* a = ValueArray_Create();
    if (!a || !ValueArray_Reserve(a, static_cast<int64_t>(texts.size()))) return;
    for (const std::string& t : texts) {
        RValue v = RValue_MakeUndefined();
        RValue_SetString(&v, t.c_str());
        a->Push(&v);
        // RValue_SetString made a string for this temporary, so it is released on each pass once
        // the array has it.
        RValue_Free(&v);
    }
    result->arr = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// The store's "keyframes" member: context = the store.
PROPERTY(GetStoreKeyframes) {
    *result = RValue_MakeReal(-1);
    auto* o = reinterpret_cast<CScriptObject*>(self);
    // The kind is tested here directly, as these two functions are the only ones that take a store
    // as self.
    if (!o || o->m_objectKind != OBJECT_KIND_KEYFRAME_STORE) return result;
    return Sequence_ReadObjectList(result, static_cast<SequenceKeyframeStore*>(o)->keyframes, Sequence_PropertyIndex(args, 0), kListIndexMessage);
}
PROPERTY(SetStoreKeyframes) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    if (!o || o->m_objectKind != OBJECT_KIND_KEYFRAME_STORE) return result;
    // Only a whole array is accepted, unlike the keyframes property of a track, which passes any
    // index on to the list writer.
    if (Sequence_PropertyIndex(args, 1) != ARRAY_INDEX_WHOLE_VALUE) {
        Error_Raise("Can't currently set an individual element of the keyframes property");
        return result;
    }
    SequenceKeyframeStore_WriteList(static_cast<SequenceKeyframeStore*>(o), args[0], ARRAY_INDEX_WHOLE_VALUE,
                                    kTrackKeyframes);
    return result;
}

}  // namespace

// ---- keyframe channels ---------------------------------------------------------------------

RValue* SequenceProperties_GetChannels(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    SequenceKeyframe* k = KeyframeOf(self);
    if (!k) return result;
    const int32_t index = Sequence_PropertyIndex(args, 0);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        // The index is a channel number, used as a key of the map and not as a position. With
        // channels 0 and 5 present, index 1 raises the error and index 5 succeeds.
        CScriptObject** found = k->channels.Find(index);
        if (!found || !*found) {
            Error_Raise("Channel with index %d not found in keyframe", index);
            return result;
        }
        *result = Sequence_ObjectValue(*found);
        return result;
    }
    // Slot order in the map says nothing about channel order, so the entries are gathered and
    // sorted by channel number. Channels 5, 0 and 2 come out as an array of three in the order 0,
    // 2, 5, so a position in that array need not equal the channel number.
    std::vector<std::pair<int32_t, CScriptObject*>> used;
    for (int32_t i = 0; i < k->channels.Capacity(); ++i) {
        const auto& slot = k->channels.SlotAt(i);
        // Slots without a positive hash, or with a null value, are left out.
        if (slot.hash > 0 && slot.value) used.emplace_back(slot.key, slot.value);
    }
    std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CScriptObject*> items;
    for (const auto& u : used) items.push_back(u.second);
    Sequence_ObjectsToArray(result, items);
    return result;
}

RValue* SequenceProperties_SetChannels(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    SequenceKeyframe* k = KeyframeOf(self);
    if (!k) return result;
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (!IsDataValue(v)) {
            Error_Raise("Parameter passed to channels property is not a keyframe channel");
            return result;
        }
        auto* d = static_cast<SequenceKeyframeData*>(v->obj);
        // The data takes on the number it is stored under. A later write of a whole array uses
        // this number as the key and so puts the channel back in the same place.
        d->channel = index;
        k->channels.Insert(index, d);
        GC_WriteBarrier(k, d);
        k->Touch();
        return result;
    }
    // A value that is not an array is ignored without an error.
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return result;
    const ValueArray* a = v->arr;
    if (a->length > 0 && !a->values) {
        Error_Raise("Invalid array passed to channels property");
        return result;
    }
    // Every entry is checked before the map is cleared, so an array with one bad entry leaves the
    // old channels in place.
    for (int32_t i = 0; i < a->length; ++i)
        if (!IsDataValue(&a->values[i])) {
            Error_Raise("Entry %d in array passed to channels property is not an keyframe channel", i);
            return result;
        }
    k->channels.Clear();
    for (int32_t i = 0; i < a->length; ++i) {
        auto* d = static_cast<SequenceKeyframeData*>(a->values[i].obj);
        // The key is the channel number held by the entry, not its position: an array holding
        // channels 3 and 1 fills keys 3 and 1.
        k->channels.Insert(d->channel, d);
        GC_WriteBarrier(k, d);
    }
    k->Touch();
    return result;
}

// ---- keyframe data -------------------------------------------------------------------------

// The colour word as [alpha, byte 0, byte 1, byte 2], each / 255.
RValue* SequenceProperties_GetColour(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    // For 0x80FF4020 the parts are 128/255, 32/255, 64/255 and 255/255, or about 0.502, 0.125,
    // 0.251 and 1. Index 0 is the top byte, and indexes 1 to 3 go from the lowest byte upwards.
    const uint32_t w = d->colour;
    const double parts[4] = {double(w >> 24) / 255, double(w & 0xFF) / 255, double((w >> 8) & 0xFF) / 255,
                             double((w >> 16) & 0xFF) / 255};
    const int32_t index = Sequence_PropertyIndex(args, 0);
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        ValueArray* a = ValueArray_Create();
        if (!a || !ValueArray_Reserve(a, 4)) return result;
        // Reals own nothing, so these temporaries need no release, unlike the strings in
        // ReturnStrings.
        for (const double p : parts) {
            const RValue v = RValue_MakeReal(p);
            a->Push(&v);
        }
        result->arr = a;
        result->flags = 0;
        result->kind = VALUE_ARRAY;
        return result;
    }
    // As an unsigned number a negative index becomes very large, so this one comparison rejects
    // both ends of the range.
    if (static_cast<uint32_t>(index) > 3) {
        Error_Raise("trying to access index %d from an array with 4 elements", index);
        return result;
    }
    *result = RValue_MakeReal(parts[index]);
    return result;
}

namespace {
// Element i of the colour array is byte 3 (alpha) for 0, else byte i - 1.
uint32_t WithElement(uint32_t word, int32_t element, uint32_t byte) {
    // Elements 0, 1, 2 and 3 give shifts 24, 0, 8 and 16, the same order that the getter uses.
    // Writing 0x10 to element 2 of 0x80FF4020 clears the bits 0x4000 and gives 0x80FF1020.
    const int shift = element == 0 ? 24 : 8 * (element - 1);
    return (word & ~(0xFFu << shift)) | ((byte & 0xFFu) << shift);
}
}  // namespace

// Takes an array of four fractions or a packed integer for the whole colour, or one element by
// index. WithElement does the packing for both the array and the single element.
RValue* SequenceProperties_SetColour(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        if (RValue_GetKind(v) == VALUE_ARRAY) {
            // Exactly four elements are needed, and the colour stays as it was if the array is
            // refused.
            if (!v->arr || v->arr->length != 4 || !v->arr->values) {
                Error_Raise("Invalid array passed to color property");
                return result;
            }
            uint32_t word = 0;
            for (int32_t i = 0; i < 4; ++i) {
                // Truncated, the low 8 bits kept.
                const double scaled = RValue_ToReal(&v->arr->values[i]) * 255;
                // The range test keeps the cast to a 64-bit integer defined; NaN fails it as well
                // and gives 0. Here 0.5 gives 127, while 1.5 gives 382 and wraps to 126.
                const auto byte = static_cast<uint32_t>(
                    static_cast<int64_t>(scaled > -9.2e18 && scaled < 9.2e18 ? scaled : 0) & 0xFF);
                word = WithElement(word, i, byte);
            }
            d->colour = word;
        } else {
            // Any value that is not an array is read as an integer, and its low 32 bits become the
            // colour word.
            d->colour = static_cast<uint32_t>(ZBGetInt64(v, 0));
        }
        // A whole colour written by script replaces any curve on the channel.
        ClearCurveLink(d);
        d->Touch();
        return result;
    }
    if (static_cast<uint32_t>(index) > 3) {
        Error_Raise("Specified array index %d out of range trying to set colour track key value", index);
        return result;
    }
    uint32_t byte = 0;
    // A real is a fraction to scale by 255, while any other kind already counts as a byte value.
    // The real 0.5 and the integer 127 both store 127.
    if (RValue_GetKind(v) == VALUE_REAL) {
        const double scaled = v->real * 255;
        // 2.0 gives 510, which the limit below cuts to 255. -0.5 gives -127, which is very large
        // as an unsigned number and also ends at 255.
        byte = static_cast<uint32_t>(static_cast<int64_t>(scaled > -9.2e18 && scaled < 9.2e18 ? scaled : 0));
    } else {
        byte = static_cast<uint32_t>(ZBGetInt32(v, 0));
    }
    // Limited as an unsigned number: negative values give 255.
    d->colour = WithElement(d->colour, index, std::min<uint32_t>(byte, 255));
    d->Touch();
    return result;
}

RValue* SequenceProperties_GetCurve(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    // The embedded curve goes first and the table is the second choice. With neither, -1 stays in
    // the result.
    if (d->embeddedFlag && d->embeddedCurve) *result = Sequence_ObjectValue(d->embeddedCurve);
    else if (AnimationCurve* c = g_AnimCurveTable.At(d->curveIndex)) *result = Sequence_ObjectValue(c);
    return result;
}

RValue* SequenceProperties_SetCurve(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    const RValue* v = args[0];
    AnimationCurve* curve = nullptr;
    if (RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_ANIMCURVE) {
        curve = static_cast<AnimationCurve*>(v->obj);
    } else {
        // Whatever is not a curve object is read as an index into the curve table, and the channel
        // is unchanged if nothing is found there.
        curve = g_AnimCurveTable.At(RValue_ToInt32(v));
        if (!curve) {
            Error_Raise("Invalid curve passed to curve property of keyframe channel");
            return result;
        }
    }
    // A table curve is named by its index, any other held by pointer.
    const bool inTable = AnimCurve_InTable(curve);
    // The three fields are set together so that only one link is live: a table curve clears the
    // pointer, and any other curve sets the index to -1.
    d->curveIndex = inTable ? curve->index : -1;
    d->embeddedFlag = !inTable;
    d->embeddedCurve = inTable ? nullptr : curve;
    GC_WriteBarrier(d, curve);
    d->Touch();
    return result;
}

// A value written by script replaces any curve.
RValue* SequenceProperties_SetValue(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        // Kept in single precision, so a script value such as 0.1 is rounded when stored.
        d->value = static_cast<float>(AsReal(args[0]));
        ClearCurveLink(d);
        d->Touch();
    }
    return result;
}

RValue* SequenceProperties_GetNestedSequence(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeReal(-1);
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    // The channel holds a table index, not a pointer. The lookup runs on each read, and -1 is
    // returned when the table has no sequence there.
    if (SequenceKeyframeData* d = DataOf(self))
        if (Sequence* s = g_SequenceTable.At(d->index)) *result = Sequence_ObjectValue(s);
    return result;
}

RValue* SequenceProperties_GetEvents(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    const int32_t index = Sequence_PropertyIndex(args, 0);
    const auto count = static_cast<int32_t>(d->messages.size());
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        ReturnStrings(result, d->messages);
        return result;
    }
    // With 2 messages, indexes 0 and 1 are valid and 2 raises the error, although the setter
    // accepts 2 in order to append.
    if (index < 0 || index >= count) {
        Error_Raise("Trying to access entry %d in an array with %d elements", index, count);
        return result;
    }
    RValue_SetString(result, d->messages[size_t(index)].c_str());
    return result;
}

RValue* SequenceProperties_SetEvents(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    const RValue* v = args[0];
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (!IsTextValue(v)) {
            Error_Raise("Parameter passed to events property is not a string");
            return result;
        }
        const auto count = static_cast<int32_t>(d->messages.size());
        // An index equal to the count is allowed and appends, so the list can grow by one entry at
        // a time without gaps.
        if (index < 0 || index > count) {
            Sequence_RaiseListIndex(
                "Array index %d passed to events property is invalid\nYou can only overwrite an existing "
                "entry or add a new one just following the existing entries",
                index, count);
            return result;
        }
        const char* text = RValue_GetStringText(v);
        if (index == count) d->messages.emplace_back(text);
        else d->messages[size_t(index)] = text;
        d->Touch();
        return result;
    }
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return result;
    const ValueArray* a = v->arr;
    if (a->length > 0 && !a->values) {
        Error_Raise("Invalid array passed to events property");
        return result;
    }
    // The texts are collected apart and moved in at the end, so a bad entry halfway leaves the old
    // messages unchanged.
    std::vector<std::string> next;
    for (int32_t i = 0; i < a->length; ++i) {
        if (!IsTextValue(&a->values[i])) {
            Error_Raise("Entry %d in array passed to events property is not a string", i);
            return result;
        }
        next.emplace_back(RValue_GetStringText(&a->values[i]));
    }
    d->messages = std::move(next);
    d->Touch();
    return result;
}

// Gives a store its "keyframes" member, backed by the getter and setter above. Nothing happens
// when the store is null or not extensible, or when the createProperty hook is not filled, so that
// hook must be in place before stores are set up.
void SequenceProperties_AddStoreMember(CScriptObject* store) {
    if (!store || !(store->m_flags & OBJFLAG_EXTENSIBLE) || !g_ObjectModelHooks.createProperty) return;
    CScriptObject* accessor = g_ObjectModelHooks.createProperty(store, GetStoreKeyframes, SetStoreKeyframes);
    if (!accessor) return;
    store->SetMemberObject("keyframes", accessor, 0);
    // The store now refers to the accessor object, so the collector has to be told of the new
    // link.
    GC_WriteBarrier(store, accessor);
}

// Types without a case of their own get the plain track class. The reference points into a static
// table, so it stays valid and callers must not free it.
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
    // Reads the list that Sequence_TopTracks returns, the same one against which the setter checks
    // its index.
    return s ? Sequence_ReadObjectList(result, Sequence_TopTracks(s), Sequence_PropertyIndex(args, 0), kListIndexMessage) : result;
}

RValue* SequenceProperties_SetSequenceTracks(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    // With the sequence set and the track null, TrackList works on the sequence, and the checks
    // are the same as for the children of a track.
    if (Sequence* s = SequenceOf(self)) SetTrackList(TrackList{s, nullptr}, args);
    return result;
}

void SequenceProperties_ResetClasses() {
    // The release needs the pointers, so it runs before they are cleared. The slots are then set
    // to null so that no released prototype can be picked up from them.
    Struct_ReleasePrototypes(g_prototypes, int32_t(std::size(g_prototypes)));
    for (CScriptObject*& p : g_prototypes) p = nullptr;
}

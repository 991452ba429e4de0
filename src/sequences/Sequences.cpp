/*
 * Exposes a sequence to scripts as a native class and keeps the table that gives each sequence its
 * asset index. Script reads and writes go through kSequenceMembers, whose getters and setters
 * check the object's kind before they touch a field, while the keyframe lists pass through shared
 * list helpers to the two stores the constructor makes. Being in g_SequenceTable also means being
 * pinned as a root, so entering and leaving the table go together with adding and removing that
 * root. Sequence_CollectObjectIndices walks tracks, keyframes and nested sequences to gather the
 * objects a sequence uses. At the end of a game Sequence_FreeAll empties the table and
 * Sequence_ResetClasses drops the class prototype.
 */
#include "sequences/Sequences.h"

#include <algorithm>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceLists.h"
#include "sequences/SequenceProperties.h"
#include "sequences/SequenceTracks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

// Here count is kept equal to the number of non-null slots: Sequence_CreateInTable raises it and
// LeaveTable lowers it. Slots are not moved when one empties, since that would change the asset
// index of other sequences.
SequenceTable g_SequenceTable;

namespace {

// One prototype serves all sequences. The constructor hands its address to the class setup, and
// Sequence_ResetClasses releases and clears it.
CScriptObject* g_sequencePrototype = nullptr;

// The native signature types self as CInstance, but the receiver of a property call is a script
// object. The kind tag is tested before the downcast, so a null self or an object of another kind
// gives null and the caller does nothing.
Sequence* SequenceOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}

RValue* GetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    // A getter finds the array index in argument 0, a setter in argument 1 because its argument 0
    // is the value. These are plain properties, so an index that Sequence_RefuseIndex turns down
    // ends the call with the result undefined.
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (Sequence* s = SequenceOf(self)) RValue_SetString(result, s->name.c_str());
    return result;
}

RValue* SetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    // The setters leave result as it came in, whether or not they store something.
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (Sequence* s = SequenceOf(self)) {
        s->name = ZBGetString(args[0], 0);
        s->Touch();
    }
    return result;
}

// Reads the double directly when the value is already a real and converts the other kinds.
double AsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }

// The field is a template argument, so each property gets its own plain function that fits a
// kSequenceMembers row.
template <float Sequence::*Field>
RValue* GetFloat(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (Sequence* s = SequenceOf(self)) *result = RValue_MakeReal(s->*Field);
    return result;
}
template <int32_t Sequence::*Field>
RValue* GetInt(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (Sequence* s = SequenceOf(self)) *result = RValue_MakeReal(s->*Field);
    return result;
}

// Writes a float field after `fix` (the identity for most).
template <float Sequence::*Field, float (*Fix)(float)>
RValue* SetFloat(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    // The double from the script is narrowed to float before Fix sees it, so the limit applies to
    // the value that is really stored.
    if (Sequence* s = SequenceOf(self)) s->*Field = Fix(static_cast<float>(AsReal(args[0])));
    return result;
}
float Same(float v) { return v; }
// A length of -5 is stored as 0.
float NotNegative(float v) { return v < 0 ? 0 : v; }
// The test asks for v > 0, so a NaN fails it and is stored as 0 along with the negative values.
float AbovePositive(float v) { return v > 0 ? v : 0; }

RValue* SetLoopMode(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    Sequence* s = SequenceOf(self);
    if (!s) return result;
    const int32_t mode = RValue_ToInt32(args[0]);
    // Only 0, 1 and 2 are stored. A value of 3 prints the message and the sequence keeps its
    // former mode; no script error is raised.
    if (mode >= 0 && mode <= 2) s->loopMode = mode;
    else
        g_OutputChannel.Printf("Trying to set loopmode property of sequence to out-of-bounds value %f\n",
                               AsReal(args[0]));
    return result;
}

RValue* SetSpeedType(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    Sequence* s = SequenceOf(self);
    if (!s) return result;
    const int32_t type = RValue_ToInt32(args[0]);
    // Works like SetLoopMode with two legal values: something other than 0 or 1 is reported and
    // the former type stays.
    if (type == 0 || type == 1) s->playbackSpeedType = type;
    else
        g_OutputChannel.Printf("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                               AsReal(args[0]));
    return result;
}

// The keyframe-list properties of a sequence: its message-event or moment
// store, messages named after the property.
struct KeyframeList {
    // A pointer to member rather than a store, because the two constant lists are shared by all
    // sequences and the store is picked per call with s->*List.store.
    SequenceKeyframeStore* Sequence::*store;
    KeyframeListMessages messages;
};
const KeyframeList kMessageEvents = {
    &Sequence::messageEvents,
    {"Parameter passed to messageEventKeyframes property is not a keyframe",
    "Array index %d passed to messageEventKeyframes property is invalid\nYou can only overwrite an existing entry or "
    "add a new one just following the existing entries",
     "Invalid value found in keyframe array passed to messageEventKeyframes property"},
};
const KeyframeList kMoments = {
    &Sequence::moments,
    {"Parameter passed to momentKeyframes property is not a keyframe",
    "Array index %d passed to momentKeyframes property is invalid\nYou can only overwrite an existing entry or add a "
    "new one just following the existing entries",
     "Invalid value found in keyframe array passed to momentKeyframes property"},
};

// The list is a template argument, so one body serves both messageEventKeyframes and
// momentKeyframes. The result is -1 when self is no sequence or has no store; otherwise the shared
// reader gets the index argument and the message for a bad index.
template <const KeyframeList& List>
RValue* GetKeyframes(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeReal(-1);
    Sequence* s = SequenceOf(self);
    SequenceKeyframeStore* store = s ? s->*List.store : nullptr;
    if (!store) return result;
    return Sequence_ReadObjectList(result, store->keyframes, Sequence_PropertyIndex(args, 0),
                                   "trying to access index %d from an array with %d elements");
}

template <const KeyframeList& List>
RValue* SetKeyframes(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    Sequence* s = SequenceOf(self);
    if (!s) return result;
    SequenceKeyframeStore* store = s->*List.store;
    // The constructor makes both stores, so a null one on a valid sequence is raised as an error
    // here, whereas GetKeyframes just answers -1.
    if (!store) {
        Error_Raise("Sequence data is corrupted");
        return result;
    }
    SequenceKeyframeStore_WriteList(store, args[0], Sequence_PropertyIndex(args, 1), List.messages);
    return result;
}

// Rows are name, getter, setter. The constructor passes this table to the class setup, so a new
// script property needs a row here.
const NativeClassRecord kSequenceMembers[] = {
    {"name", GetName, SetName},
    {"loopmode", GetInt<&Sequence::loopMode>, SetLoopMode},
    {"playbackSpeed", GetFloat<&Sequence::playbackSpeed>, SetFloat<&Sequence::playbackSpeed, Same>},
    {"playbackSpeedType", GetInt<&Sequence::playbackSpeedType>, SetSpeedType},
    {"length", GetFloat<&Sequence::length>, SetFloat<&Sequence::length, NotNegative>},
    {"xorigin", GetFloat<&Sequence::xorigin>, SetFloat<&Sequence::xorigin, Same>},
    {"yorigin", GetFloat<&Sequence::yorigin>, SetFloat<&Sequence::yorigin, Same>},
    {"volume", GetFloat<&Sequence::volume>, SetFloat<&Sequence::volume, AbovePositive>},
    {"messageEventKeyframes", GetKeyframes<kMessageEvents>, SetKeyframes<kMessageEvents>},
    {"momentKeyframes", GetKeyframes<kMoments>, SetKeyframes<kMoments>},
    {"tracks", SequenceProperties_GetSequenceTracks, SequenceProperties_SetSequenceTracks},
};

const char* const kEventMembers[] = {"event_create",       "event_destroy",          "event_clean_up",
                                     "event_step",         "event_step_begin",       "event_step_end",
                                     "event_async_system", "event_broadcast_message"};

}  // namespace

Sequence::Sequence() : SequenceBaseObject(OBJECT_KIND_SEQUENCE) {
    CScriptObject_InitNativeClass(this, &g_sequencePrototype, "Sequence", "SequencePrototype", kSequenceMembers,
                                  static_cast<int32_t>(std::size(kSequenceMembers)));
    // The event methods' places; the loader binds the sequence's scripts there.
    if (m_flags & OBJFLAG_EXTENSIBLE)
        for (const char* name : kEventMembers) SetMemberReal(name, -1);
    messageEvents = SequenceKeyframeStore::Create(15);
    moments = SequenceKeyframeStore::Create(16);
    // Each store is reported to the collector once the field points to it, as a reference from
    // this sequence. A store that could not be made is skipped.
    if (messageEvents) GC_WriteBarrier(this, messageEvents);
    if (moments) GC_WriteBarrier(this, moments);
}

Sequence* Sequence::Create() { return new Sequence(); }

bool Sequence::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base returns false the references below are not followed. A new field that holds a
    // collected object must be added here, or the collector would not learn that the sequence uses
    // it.
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (messageEvents) GC_Remember(messageEvents, false);
    if (moments) GC_Remember(moments, false);
    for (CScriptObject* t : tracks)
        if (t) GC_Remember(t, false);
    return true;
}

// Empties the slot, lowers the count and unpins the sequence as one step, then stops, since a
// sequence has one slot. A sequence that is in no slot falls through the loop unchanged, so Free
// and DetachWeakRefs may both call this.
void Sequence::LeaveTable() {
    for (Sequence*& slot : g_SequenceTable.items) {
        if (slot != this) continue;
        slot = nullptr;
        --g_SequenceTable.count;
        // The root is removed only while a root set exists; Sequence_FreeAll makes the same test.
        if (GC_CurrentRootSet()) GC_RemoveRoot(this);
        return;
    }
}

void Sequence::Free(bool keepMap) {
    // The slot goes first, so the table does not keep a pointer to a sequence that is being freed.
    LeaveTable();
    SequenceBaseObject::Free(keepMap);
}

void Sequence::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    // The free worker's thread: the table is not touched. A sequence the
    // collector frees is in no slot (the table pins what it holds).
    SequenceBaseObject::FreeDeferred(keepMap, list);
}

void Sequence::DetachWeakRefs() {
    LeaveTable();
    CScriptObject::DetachWeakRefs();
}

Sequence* Sequence_CreateInTable() {
    Sequence* s = Sequence::Create();
    if (!s) return nullptr;
    SequenceTable& t = g_SequenceTable;
    // Grows only when every slot is taken, giving capacities 1, 2, 4, 8 and so on. The product is
    // formed in 64 bits, and a size beyond INT32_MAX is not used because slot indices are int32_t;
    // the search below then finds nothing and the call returns null.
    if (t.count >= t.Capacity()) {
        const int64_t grown = t.Capacity() == 0 ? 1 : int64_t{t.Capacity()} * 2;
        if (grown <= INT32_MAX) t.items.resize(static_cast<size_t>(grown), nullptr);
    }
    for (size_t i = 0; i < t.items.size(); ++i) {
        if (t.items[i]) continue;
        // The sequence learns its index as it enters the slot. With slots A, null, C the new one
        // takes index 1, so a script can meet an old index again after its sequence is gone.
        s->index = static_cast<int32_t>(i);
        t.items[i] = s;
        ++t.count;
        // From here the table's root keeps the sequence from being collected, even when no script
        // refers to it.
        GC_AddRoot(s);
        return s;
    }
    return nullptr;
}

bool Sequence_InTable(const Sequence* sequence) {
    return sequence && std::find(g_SequenceTable.items.begin(), g_SequenceTable.items.end(), sequence) !=
                           g_SequenceTable.items.end();
}

Sequence* Sequence_FindByName(const char* name) {
    for (Sequence* s : g_SequenceTable.items)
        if (s && s->name == name) return s;
    return nullptr;
}

namespace {

// Object indices of instance tracks under `tracks`, nested sequences
// followed once each; an explicit stack, so deep trees cost no recursion.
void CollectObjects(const std::vector<SequenceTrack*>& tracks, std::vector<int32_t>* out,
                    std::vector<const Sequence*>* seen) {
    // The last element is popped first, so the list goes on in reverse to be visited in its own
    // order.
    std::vector<SequenceTrack*> stack(tracks.rbegin(), tracks.rend());
    while (!stack.empty()) {
        SequenceTrack* t = stack.back();
        stack.pop_back();
        // Tracks of other types get a null store, and so no keyframes, but their children are
        // still walked below.
        SequenceKeyframeStore* store =
            t->type == SEQ_TRACK_INSTANCE || t->type == SEQ_TRACK_SEQUENCE ? t->store : nullptr;
        std::vector<SequenceTrack*> nestedTracks;
        for (SequenceKeyframe* k : store ? store->keyframes : std::vector<SequenceKeyframe*>{}) {
            for (int32_t i = 0; k && i < k->channels.Capacity(); ++i) {
                const auto& slot = k->channels.SlotAt(i);
                // The channel map is scanned slot by slot, so unused slots, with a hash of 0 or
                // less, and values that are not keyframe data must be passed over before the cast.
                if (slot.hash <= 0 || !slot.value || slot.value->m_objectKind != OBJECT_KIND_KEYFRAME_DATA) continue;
                const auto* d = static_cast<const SequenceKeyframeData*>(slot.value);
                if (t->type == SEQ_TRACK_INSTANCE) {
                    // The linear search drops repeats while keeping the order of first meeting:
                    // indices 4, 2, 4 give 4, 2.
                    if (std::find(out->begin(), out->end(), d->index) == out->end()) out->push_back(d->index);
                } else if (const Sequence* nested = g_SequenceTable.At(d->index)) {
                    // A sequence already seen is not entered again. This ends the walk when
                    // sequences contain each other, and the starting sequence is in the list from
                    // the outset.
                    if (std::find(seen->begin(), seen->end(), nested) != seen->end()) continue;
                    seen->push_back(nested);
                    for (SequenceTrack* n : Sequence_TopTracks(nested)) nestedTracks.push_back(n);
                }
            }
        }
        // The nested sequences' tracks first, then the children, in order.
        for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) stack.push_back(*it);
        for (auto it = nestedTracks.rbegin(); it != nestedTracks.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

std::vector<int32_t> Sequence_CollectObjectIndices(const Sequence* sequence) {
    std::vector<int32_t> out;
    if (!sequence) return out;
    std::vector<const Sequence*> seen{sequence};
    CollectObjects(Sequence_TopTracks(sequence), &out, &seen);
    return out;
}

void Sequence_FreeAll() {
    // The roots are removed while the table still names the sequences. The objects are not deleted
    // here; unpinned, they are left to the collector.
    if (GC_CurrentRootSet())
        for (Sequence* s : g_SequenceTable.items)
            if (s) GC_RemoveRoot(s);
    g_SequenceTable.items.clear();
    g_SequenceTable.items.shrink_to_fit();
    g_SequenceTable.count = 0;
}

void Sequence_ResetClasses() {
    Struct_ReleasePrototypes(&g_sequencePrototype, 1);
    g_sequencePrototype = nullptr;
}

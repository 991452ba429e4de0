/*
 * Manages sequence instances from creation to release: the slot table, the script properties, the
 * resources bound during playback and the rules for a head that leaves its range.
 * SequenceElement_Start creates an instance, ties it to a layer element by slot index and calls
 * its create method; SequenceElement_Stop calls clean-up, undoes the bindings and gives up the
 * slot. While it holds a slot, an instance is also a collector root, so unregistering is what lets
 * it be reclaimed. Bound game instances are held by id and looked up again before use, because
 * they can be destroyed independently.
 */
#include "sequences/SequenceInstance.h"

#include <cmath>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "layers/Layers.h"
#include "runtime/Async.h"
#include "runtime/BuiltinVariables.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "sequences/SequenceAudio.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceEvents.h"
#include "sequences/Sequences.h"
#include "vm/Error.h"
#include "vm/Values.h"

// An instance's id is its index in this table. Free slots are null and count covers only the
// occupied ones, so it can be lower than the length.
SequenceInstanceTable g_SequenceInstances;

namespace {

CScriptObject* g_instancePrototype = nullptr;

// Property callbacks receive self typed as an instance although it may be any script object, so
// the kind is checked before the downcast.
SequenceInstance* InstanceOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_INSTANCE ? static_cast<SequenceInstance*>(o) : nullptr;
}

double AsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }

// Getters and setters share one shape: refuse an index, find the instance.
#define SEQ_GETTER(name, body)                                                      \
    RValue* name(CInstance* self, CInstance*, RValue* result, int, RValue** args) { \
        *result = RValue_MakeUndefined();                                           \
        if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;   \
        SequenceInstance* si = InstanceOf(self);                                    \
        if (!si) return result;                                                     \
        body;                                                                       \
        return result;                                                              \
    }
// Setters get the value in args[0] and the index in args[1], while getters have the index in
// args[0]. A body may return early, as it expands inside the function.
#define SEQ_SETTER(name, body)                                                      \
    RValue* name(CInstance* self, CInstance*, RValue* result, int, RValue** args) { \
        if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;   \
        SequenceInstance* si = InstanceOf(self);                                    \
        if (!si) return result;                                                     \
        const RValue* v = args[0];                                                  \
        body;                                                                       \
        return result;                                                              \
    }

// Yields the sequence object when the index resolves, otherwise the bare index as a number.
SEQ_GETTER(GetSequence, {
    if (Sequence* s = si->GetSequence()) *result = Sequence_ObjectValue(s);
    else *result = RValue_MakeReal(si->sequence);
})
SEQ_SETTER(SetSequence, {
    int32_t index = -1;
    if (RValue_GetKind(v) == VALUE_OBJECT) {
        // Each refused value returns before the assignment, so the instance keeps its current
        // sequence.
        if (!v->obj) {
            g_OutputChannel.Printf("sequence property - invalid sequence specified\n");
            return result;
        }
        if (v->obj->m_objectKind != OBJECT_KIND_SEQUENCE) {
            g_OutputChannel.Printf("sequence property - specified object is not a sequence\n");
            return result;
        }
        index = static_cast<Sequence*>(v->obj)->index;
    } else {
        // A number must name an existing table entry; a sequence object supplies its own index
        // instead.
        index = RValue_ToInt32(v);
        if (!g_SequenceTable.At(index)) {
            g_OutputChannel.Printf("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    si->sequence = index;
    if (Sequence* s = si->GetSequence()) GC_WriteBarrier(si, s);
    g_OutputChannel.Printf("setting sequence ID %d!!!\n", index);
})
SEQ_GETTER(GetHead, *result = RValue_MakeReal(si->headPosition))
SEQ_SETTER(SetHead, {
    float h = static_cast<float>(AsReal(v));
    if (!(h > 0)) h = 0;
    if (Sequence* s = si->GetSequence(); s && h >= s->length) h = s->length;
    si->headPosition = si->previousHead = h;
})
SEQ_GETTER(GetDirection, *result = RValue_MakeReal(si->headDirection))
SEQ_SETTER(SetDirection, {
    const double d = AsReal(v);
    if (d > 0) si->headDirection = 1;
    else if (d < 0) si->headDirection = -1;
})
SEQ_GETTER(GetSpeedScale, *result = RValue_MakeReal(si->speedScale))
SEQ_SETTER(SetSpeedScale, si->speedScale = static_cast<float>(AsReal(v)))
SEQ_GETTER(GetVolume, *result = RValue_MakeReal(si->volume))
SEQ_SETTER(SetVolume, {
    const float f = static_cast<float>(AsReal(v));
    si->volume = f > 0 ? f : 0;
})
SEQ_GETTER(GetPaused, *result = RValue_MakeBool(si->paused))
SEQ_GETTER(GetFinished, *result = RValue_MakeBool(si->finished))
SEQ_GETTER(GetActiveTracks, *result = SequenceEvalNode_ListValue(si->activeTracks))
SEQ_GETTER(GetElementID, *result = RValue_MakeReal(SequenceInstance_ElementId(si)))
SEQ_GETTER(GetAsyncLoad, *result = RValue_MakeReal(g_AsyncLoad))
SEQ_GETTER(GetEventData, *result = RValue_MakeReal(g_EventDataMap))

const NativeClassRecord kInstanceMembers[] = {
    {"sequence", GetSequence, SetSequence},
    {"headPosition", GetHead, SetHead},
    {"headDirection", GetDirection, SetDirection},
    {"speedScale", GetSpeedScale, SetSpeedScale},
    {"volume", GetVolume, SetVolume},
    {"paused", GetPaused, nullptr},
    {"finished", GetFinished, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementID, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

// Returns null for a negative id, which is how a cleared binding is marked, and for an instance
// that is already destroyed.
CInstance* LiveInstance(int32_t id) {
    if (id < 0) return nullptr;
    CInstance* inst = Instance_Find(id);
    return inst && !inst->IsDestroyed() ? inst : nullptr;
}

// Clears the link to the sequence. The track flag goes only when sequenceControlled is set, so a
// pause leaves it on while a stop removes it.
void Unbind(CInstance* inst, bool sequenceControlled) {
    inst->flags &= ~INSTFLAG_IN_SEQUENCE;
    if (sequenceControlled) inst->flags &= ~INSTFLAG_SEQUENCE_TRACK;
    inst->sequence_instance = nullptr;
}

}  // namespace

SequenceInstance::SequenceInstance() : SequenceBaseObject(OBJECT_KIND_SEQUENCE_INSTANCE) {
    CScriptObject_InitNativeClass(this, &g_instancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                                  kInstanceMembers, static_cast<int32_t>(std::size(kInstanceMembers)));
}

SequenceInstance* SequenceInstance::Create() {
    auto* si = new SequenceInstance();
    SequenceInstanceTable& t = g_SequenceInstances;
    if (t.count >= t.Length()) {
        // The table doubles when full: 0, 1, 2, 4, 8 slots. If doubling would pass the int32 range
        // it is not resized, the search below finds no gap and Create returns null.
        const int64_t grown = t.Length() == 0 ? 1 : int64_t{t.Length()} * 2;
        if (grown <= INT32_MAX) t.items.resize(static_cast<size_t>(grown), nullptr);
    }
    // Takes the lowest free slot, so ids are reused: with slots 0 and 2 occupied, the next
    // instance gets id 1.
    for (size_t i = 0; i < t.items.size(); ++i) {
        if (t.items[i]) continue;
        si->id = static_cast<int32_t>(i);
        t.items[i] = si;
        ++t.count;
        // Rooting keeps the instance alive while it is registered, even if no script refers to it;
        // Unregister removes the root again.
        if (GC_CurrentRootSet()) GC_AddRoot(si);
        return si;
    }
    si->Free(false);
    return nullptr;
}

// Looks the sequence up on each call, so the result is null once the index no longer names a table
// entry.
Sequence* SequenceInstance::GetSequence() const { return g_SequenceTable.At(sequence); }

bool SequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
    // Stops when the base class returns false; the references below are reported only after it
    // succeeds.
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (Sequence* s = GetSequence()) GC_Remember(s, false);
    if (activeTracks) GC_Remember(reinterpret_cast<CScriptObject*>(activeTracks), false);
    boundInstances.ForEach([](InstanceBinding& b) {
        // The binding stores only an id, so the instance has to be found before it can be
        // reported; destroyed ones are left out.
        if (CInstance* inst = LiveInstance(b.instanceId)) GC_Remember(inst, false);
        if (b.data) GC_Remember(b.data, false);
    });
    particleSystems.ForEach([](ParticleBinding& b) {
        if (b.data) GC_Remember(b.data, false);
    });
    return true;
}

void SequenceInstance::Unregister() {
    SequenceInstanceTable& t = g_SequenceInstances;
    // Compares the slot's content with this, so a repeated call does nothing, even if the slot has
    // since gone to another instance. Stop and a later Free can therefore both call it.
    if (SequenceInstance* at = t.At(id); at == this) {
        t.items[static_cast<size_t>(id)] = nullptr;
        --t.count;
        if (GC_CurrentRootSet()) GC_RemoveRoot(this);
    }
}

void SequenceInstance::Free(bool keepMap) {
    // Sounds are released here as well because an instance can be freed without its element having
    // been stopped.
    FreeSounds();
    Unregister();
    SequenceBaseObject::Free(keepMap);
}

void SequenceInstance::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    FreeSounds();
    Unregister();
    SequenceBaseObject::FreeDeferred(keepMap, list);
}

void SequenceInstance::Pause() {
    if (paused) return;
    paused = true;
    sounds.ForEach([](SoundBinding& b) { SequenceAudio_PauseSound(b.sound); });
    // Bound instances are let go, but their map entries stay, so a later stop can still destroy
    // the ones the sequence created.
    ReleaseInstances();
}

// Restarts the sounds only; the instances released by Pause are not bound again here.
void SequenceInstance::Resume() {
    if (!paused) return;
    paused = false;
    sounds.ForEach([](SoundBinding& b) { SequenceAudio_ResumeSound(b.sound); });
}

void SequenceInstance::ReleaseInstances() {
    boundInstances.ForEach([](InstanceBinding& b) {
        if (CInstance* inst = LiveInstance(b.instanceId)) Unbind(inst, false);
    });
}

void SequenceInstance::DestroyCreatedInstances() {
    // Ids are gathered first and destroyed after the walk. Each is looked up again at that point,
    // since one instance's destroy event may already have destroyed another on the list.
    std::vector<int32_t> doomed;
    boundInstances.ForEach([&](InstanceBinding& b) {
        if (CInstance* inst = LiveInstance(b.instanceId)) {
            Unbind(inst, true);
            // Instances the sequence merely took over are unbound but go on living.
            if (b.createdBySequence) doomed.push_back(b.instanceId);
        }
        // Keeps the entry but cuts its tie to the instance, so later lookups through it find
        // nothing.
        b.instanceId = -1;
    });
    // Destroy events may run scripts: the map is not walked meanwhile.
    for (int32_t id : doomed)
        if (CInstance* inst = LiveInstance(id)) Instance_Destroy(inst);
}

void SequenceInstance::StopSounds() {
    sounds.ForEach([](SoundBinding& b) {
        // Bindings without an existing emitter are passed over and keep their sound id; FreeSounds
        // stops those too.
        if (!SequenceAudio_EmitterExists(b.emitter)) return;
        SequenceAudio_StopSound(b.sound);
        SequenceAudio_FreeEmitter(b.emitter);
        b.sound = b.emitter = -1;
    });
}

void SequenceInstance::DestroyParticleSystems() {
    particleSystems.ForEach([](ParticleBinding& b) {
        if (b.system != -1) SequenceParticles_DestroySystem(b.system);
    });
    // Emptying the map prevents a second call from destroying the same systems again.
    particleSystems.Clear();
}

void SequenceInstance::FreeSounds() {
    sounds.ForEach([](SoundBinding& b) {
        // Stops the sound whether or not its emitter still exists, then clears the map, unlike
        // StopSounds, which keeps the entries.
        SequenceAudio_StopSound(b.sound);
        if (SequenceAudio_EmitterExists(b.emitter)) SequenceAudio_FreeEmitter(b.emitter);
    });
    sounds.Clear();
}

void SequenceInstance_FreeAll() {
    // Roots are removed while the table still lists the instances; after the clear there would be
    // no way to reach them from here.
    for (SequenceInstance* si : g_SequenceInstances.items)
        if (si && GC_CurrentRootSet()) GC_RemoveRoot(si);
    // The objects stay with the collector; they no longer name a slot.
    for (SequenceInstance* si : g_SequenceInstances.items)
        if (si) si->id = -1;
    // With the ids set to -1, a later Free of one of these objects cannot release a slot given to
    // a new instance.
    g_SequenceInstances.items.clear();
    g_SequenceInstances.items.shrink_to_fit();
    g_SequenceInstances.count = 0;
}

void SequenceInstance_ResetClasses() {
    Struct_ReleasePrototypes(&g_instancePrototype, 1);
    // Leaves no pointer to the released prototype for the next constructor to pick up.
    g_instancePrototype = nullptr;
}

// ---- the element's life ---------------------------------------------------------------------------

void SequenceElement_Start(CRoom* room, CLayer*, CLayerElement* element) {
    if (!room || !element) return;
    SequenceInstance* si = SequenceInstance::Create();
    if (!si) {
        g_OutputChannel.Printf("Couldn't create new sequence instance for layer element\n");
        return;
    }
    LayerSequence& ls = element->sequence;
    si->sequence = ls.sequence;
    // Both heads start at the same place, so the instance begins with no distance travelled.
    si->headPosition = si->previousHead = ls.headPos;
    // The element's speed is copied only when the sequence exists; otherwise the instance keeps
    // its default scale.
    if (Sequence* s = si->GetSequence()) {
        si->speedScale = ls.speed;
        GC_WriteBarrier(si, s);
    }
    ls.instanceIndex = si->id;
    si->elementID = element->id;
    // The id may already be listed, and a duplicate would make event dispatch call the sequence's
    // methods twice.
    bool listed = false;
    for (int32_t id : room->sequenceElementIds) listed = listed || id == element->id;
    if (!listed) room->AddSequenceElementId(element->id);
    // Called last, so the create method already sees the head, speed, element id and table slot in
    // place.
    SequenceInstance_CallEventMethod(si, 0);
}

void SequenceElement_Stop(CRoom* room, CLayerElement* element) {
    if (!element) return;
    if (room) {
        auto& ids = room->sequenceElementIds;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != element->id) continue;
            // Fills the gap with the last id, so order is not kept: removing 4 from 4, 7, 9 leaves
            // 9, 7.
            ids[i] = ids.back();
            ids.pop_back();
            break;
        }
    }
    SequenceInstance* si = g_SequenceInstances.At(element->sequence.instanceIndex);
    // Clean-up runs before anything is torn down, so the method can still use the bound instances
    // and sounds. The null check comes after it because the call accepts null.
    SequenceInstance_CallEventMethod(si, 12);
    if (!si) return;
    si->DestroyCreatedInstances();
    si->StopSounds();
    si->DestroyParticleSystems();
    element->sequence.instanceIndex = -1;
    // Gives up the slot and the root but does not delete the object; scripts may still hold it,
    // and the collector reclaims it later.
    si->Unregister();
}

// ---- the head -----------------------------------------------------------------------------------

void Sequence_WrapHeadPosition(const Sequence* s, float* head, float* direction, bool* finished, bool* wrapped) {
    *finished = *wrapped = false;
    // Without a sequence both flags are false and the head and direction stay untouched.
    if (!s) return;
    const float L = s->length;
    float h = *head;
    switch (s->loopMode) {
    case 0:
        // Mode 0 clamps to the ends. It finishes only when the head is moving outwards, so a head
        // resting at 0 with direction 1 can still start.
        if (h <= 0) {
            h = 0;
            if (*direction < 0) *finished = *wrapped = true;
        } else if (h >= L) {
            h = L;
            if (*direction > 0) *finished = *wrapped = true;
        }
        break;
    case 1:
        // Mode 1 wraps around and keeps the direction. With L = 60, a head of 65 becomes 5 and -3
        // becomes 57; the added L is what brings a negative remainder back into range.
        if (h < 0 || h >= L || std::isnan(h)) {
            *wrapped = true;
            // With no length there is nowhere to go: the head rests at 0.
            h = L > 0 && std::isfinite(h) ? std::fmod(std::fmod(h, L) + L, L) : 0;
            if (h >= L) h = 0;
        }
        break;
    case 2:
        if (h < 0 || h >= L || std::isnan(h)) {
            *wrapped = true;
            // A zero length or a head that is not finite cannot be folded, so the head goes to 0
            // and the direction is kept.
            if (!(L > 0) || !std::isfinite(h)) {
                h = 0;
                break;
            }
            const float c = std::fabs(h);
            float d = std::fmod(std::fmod(c, L) + L, L);
            if (d >= L) d = 0;
            const double turns = std::floor(static_cast<double>(c) / L);
            // Mode 2 bounces between the ends, and the number of whole lengths travelled decides
            // the direction. With L = 60, a head of 65 has one turn and d = 5, giving 55 going
            // backwards; 125 has two turns and gives 5 going forwards; -3 has none and gives 3
            // going forwards.
            if (std::fmod(turns, 2.0) == 1.0) {
                h = L - d;
                *direction = -1;
            } else {
                h = d;
                *direction = 1;
            }
        }
        break;
    default: break;
    }
    *head = h;
}

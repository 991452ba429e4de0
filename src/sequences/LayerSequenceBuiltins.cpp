// The builtins of sequence layer elements: creating and destroying them,
// their transform and tint, their playback (head, direction, speed, pause
// and play) and whether a sequence plays in the room. They follow the layer
// builtin conventions and sit at their place among the layer rows.
#include <type_traits>

#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceEvents.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequencePlayback.h"
#include "sequences/Sequences.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

using Args = RValue*;

// Bits of the element's change mask that the setters raise.
constexpr uint64_t kChangedPosition = 0x4000;
constexpr uint64_t kChangedAngle = 0x100;
constexpr uint64_t kChangedScale = 0x8000;
constexpr uint64_t kChangedColour = 0x400;

// Resolves argument 0 to a sequence element of the target room. Null covers both a missing element
// and a missing room, so callers test just this one pointer.
CLayerElement* ElementArg(const RValue* args) {
    return LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_SEQUENCE);
}

// The element holds the index of its instance, not a pointer, so the instance is looked up again
// on each call. A null element gives null, which lets callers chain this onto ElementArg and test
// once.
SequenceInstance* InstanceOf(const CLayerElement* e) {
    return e ? g_SequenceInstances.At(e->sequence.instanceIndex) : nullptr;
}

// Arguments are layer, x, y and sequence. The result is set to -1 first, so every early return
// below leaves -1 for the script.
void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 4)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = room ? LayerBuiltin_LayerArg(room, args, 0) : nullptr;
    if (!layer) return Error_Raise("layer_sequence_create() - could not find specified layer in current room");
    // The sequence is resolved before an element is taken from the pool, so a bad argument leaves
    // no half-made element behind.
    Sequence* s = Sequence_GetFromArg(&args[3]);
    if (!s) return Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
    e->sequence.x = static_cast<float>(ZBGetReal(args, 1));
    e->sequence.y = static_cast<float>(ZBGetReal(args, 2));
    // Just the sequence's index goes into the element; no playback instance is made here.
    e->sequence.sequence = s->index;
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t id = ZBGetInt32(args, 0);
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    CLayerElement* e = Room_FindElement(room, id, nullptr);
    if (e && e->type == LAYER_ELEMENT_SEQUENCE) {
        // The event method runs first, while the element and its instance are still in place. The
        // destroy that follows goes by id and does not use the pointer e again.
        if (SequenceInstance* si = InstanceOf(e)) SequenceInstance_CallEventMethod(si, 1);
        LayerBuiltin_DestroyElement(room, id);
        return;
    }
    if (room != g_CurrentRoom) Room_RemoveElement(room, id, true, false);
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    // An undefined element argument answers 0 here, before it would have to be converted to a
    // number.
    if (!layer || RValue_GetKind(&args[1]) == VALUE_UNDEFINED) return;
    if (LayerBuiltin_LayerElementIs(layer, ZBGetInt32(args, 1), LAYER_ELEMENT_SEQUENCE))
        LayerBuiltin_SetReal(result, 1.0);
}

// The seven property setters: a missing room or element warns.
template <typename T, T LayerSequence::*Field, uint64_t Bit>
void F_Set(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return Error_Warn("%s() - invalid sequence element specified", Function_CurrentName());
    // The bit is raised even when the new value equals the old one, unlike in F_HeadPos, which
    // returns early when nothing changes.
    e->sequence.overrides |= Bit;
    // The field's type picks the reader at compile time. The uint32_t case reads a signed integer
    // and keeps its bits, so a script value of -1 is stored as 0xFFFFFFFF.
    if constexpr (std::is_same_v<T, float>) e->sequence.*Field = ZBGetFloat(args, 1);
    else e->sequence.*Field = static_cast<uint32_t>(ZBGetInt32(args, 1));
}

constexpr auto SequenceArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_SEQUENCE, &CLayerElement::sequence>;

// One getter is instantiated per field, all finding the element's sequence data through
// SequenceArg. A further getter needs just a row in the registration table.
template <auto Field>
constexpr auto Get = LayerBuiltin_GetField<SequenceArg, Field, -1>;

// Playback builtins: they need the element's instance and otherwise keep
// their default, silently.
template <int Default, int Count>
SequenceInstance* PlaybackArg(RValue& result, int argc, Args args, CLayerElement** element = nullptr) {
    // The default is written before the argument count is checked, so on a null return the caller
    // has nothing left to do but return.
    LayerBuiltin_SetReal(result, double(Default));
    if (!LayerBuiltin_Count(argc, Count)) return nullptr;
    CLayerElement* e = ElementArg(args);
    // The element is handed out even when it has no instance. A non-null instance proves a
    // non-null element, which is why F_HeadPos may use e after testing si alone.
    if (element) *element = e;
    return InstanceOf(e);
}

void F_HeadPos(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    CLayerElement* e = nullptr;
    SequenceInstance* si = PlaybackArg<-1, 2>(result, argc, args, &e);
    if (!si) return;
    float p = ZBGetFloat(args, 1);
    // Written as a negated comparison so that NaN becomes 0 along with negative values.
    if (!(p > 0)) p = 0;
    // The length itself is a legal position. With a length of 60, a request for 75 gives 60 and
    // one for -5 gives 0; without a sequence there is no upper bound.
    if (Sequence* s = si->GetSequence(); s && !(p < s->length)) p = s->length;
    // Both heads must match before the call counts as no change. If previousHead differs, a seek
    // to the current position still has to bring the two together.
    if (p == si->headPosition && p == si->previousHead) return;
    // Moving both heads together leaves no distance between them, so the jump does not look like
    // travel from the old position to the new one.
    si->headPosition = si->previousHead = p;
    e->sequence.overrides |= SEQ_CHANGED_HEAD;
}

void F_HeadDir(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    SequenceInstance* si = PlaybackArg<-1, 2>(result, argc, args);
    if (!si) return;
    const float d = ZBGetFloat(args, 1);
    // Just the sign is used: -2.5 stores -1. Zero and NaN match neither branch and leave the
    // direction as it was.
    if (d > 0) si->headDirection = 1;
    else if (d < 0) si->headDirection = -1;
}

void F_Pause(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args)) si->Pause();
}

void F_Play(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args);
    if (!si) return;
    // Resuming comes first and applies to unfinished instances too, which go on from where their
    // head stands.
    si->Resume();
    if (!si->finished) return;
    Sequence* s = si->GetSequence();
    if (si->headDirection < 0) {
        // Backward playback restarts on the last frame, length - 1: a length of 60 puts both heads
        // at 59. Without a sequence the heads stay put, yet the finished flag below is still
        // cleared.
        if (s) si->headPosition = si->previousHead = s->length - 1;
    } else {
        si->headPosition = si->previousHead = 0;
    }
    si->finished = false;
}

void F_SpeedScale(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Stored without clamping, so zero and negative scales reach the playback code.
    // SequenceAudio_TrackStep, for one, tests the resulting rate before dividing by it.
    if (SequenceInstance* si = PlaybackArg<-1, 2>(result, argc, args)) si->speedScale = ZBGetFloat(args, 1);
}

template <float SequenceInstance::*Field, int Default>
void F_GetInstanceFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (SequenceInstance* si = PlaybackArg<Default, 1>(result, argc, args)) LayerBuiltin_SetReal(result, si->*Field);
}

template <bool SequenceInstance::*Field>
void F_GetInstanceFlag(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // There are three answers: 1 or 0 for the flag, and -1 when the element has no instance.
    if (SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args))
        LayerBuiltin_SetReal(result, si->*Field ? 1.0 : 0.0);
}

void F_GetLength(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // The result stays -1 in two cases, when there is no instance and when the instance has no
    // sequence.
    if (SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args))
        if (Sequence* s = si->GetSequence()) LayerBuiltin_SetReal(result, s->length);
}

void F_GetSequence(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args))
        if (Sequence* s = si->GetSequence()) LayerBuiltin_Set(result, Sequence_ObjectValue(s));
}

void F_GetInstance(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    if (SequenceInstance* si = PlaybackArg<-1, 1>(result, argc, args))
        LayerBuiltin_Set(result, Sequence_ObjectValue(si));
}

// The argument is a sequence index, not an instance. The search goes through the room's sequence
// elements and compares the index each one stores, so it does not ask whether the element has an
// instance yet.
void F_InstanceExists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_Set(result, RValue_MakeBool(false));
    if (!LayerBuiltin_Count(argc, 1)) return;
    const int32_t sequence = ZBGetInt32(args, 0);
    CRoom* room = LayerBuiltin_TargetRoom();
    if (!room) return;
    for (int32_t id : room->sequenceElementIds) {
        const CLayerElement* e = Room_FindElement(room, id, nullptr);
        // Ids whose element can't be found are skipped, and the first match ends the search.
        if (e && e->sequence.sequence == sequence) return LayerBuiltin_Set(result, RValue_MakeBool(true));
    }
}

}  // namespace

// The last number of each row is the argument count and must agree with the count the builtin
// checks itself. Setters that share a change bit, such as x and y or alpha and blend, are told
// apart by field alone.
void LayerSequence_RegisterBuiltins() {
    Function_Add("layer_sequence_create", F_Create, 4);
    Function_Add("layer_sequence_destroy", F_Destroy, 1);
    Function_Add("layer_sequence_exists", F_Exists, 2);
    Function_Add("layer_sequence_x", F_Set<float, &LayerSequence::x, kChangedPosition>, 2);
    Function_Add("layer_sequence_y", F_Set<float, &LayerSequence::y, kChangedPosition>, 2);
    Function_Add("layer_sequence_angle", F_Set<float, &LayerSequence::angle, kChangedAngle>, 2);
    Function_Add("layer_sequence_xscale", F_Set<float, &LayerSequence::xscale, kChangedScale>, 2);
    Function_Add("layer_sequence_yscale", F_Set<float, &LayerSequence::yscale, kChangedScale>, 2);
    Function_Add("layer_sequence_alpha", F_Set<float, &LayerSequence::alpha, kChangedColour>, 2);
    Function_Add("layer_sequence_blend", F_Set<uint32_t, &LayerSequence::blend, kChangedColour>, 2);
    Function_Add("layer_sequence_headpos", F_HeadPos, 2);
    Function_Add("layer_sequence_headdir", F_HeadDir, 2);
    Function_Add("layer_sequence_pause", F_Pause, 1);
    Function_Add("layer_sequence_play", F_Play, 1);
    Function_Add("layer_sequence_speedscale", F_SpeedScale, 2);
    Function_Add("layer_sequence_get_x", Get<&LayerSequence::x>, 1);
    Function_Add("layer_sequence_get_y", Get<&LayerSequence::y>, 1);
    Function_Add("layer_sequence_get_angle", Get<&LayerSequence::angle>, 1);
    Function_Add("layer_sequence_get_xscale", Get<&LayerSequence::xscale>, 1);
    Function_Add("layer_sequence_get_yscale", Get<&LayerSequence::yscale>, 1);
    Function_Add("layer_sequence_get_alpha", Get<&LayerSequence::alpha>, 1);
    Function_Add("layer_sequence_get_blend", Get<&LayerSequence::blend>, 1);
    Function_Add("layer_sequence_get_headpos", F_GetInstanceFloat<&SequenceInstance::headPosition, -1>, 1);
    // The default here is 1, because -1 would read as backward playback.
    Function_Add("layer_sequence_get_headdir", F_GetInstanceFloat<&SequenceInstance::headDirection, 1>, 1);
    Function_Add("layer_sequence_get_speedscale", F_GetInstanceFloat<&SequenceInstance::speedScale, -1>, 1);
    Function_Add("layer_sequence_get_length", F_GetLength, 1);
    Function_Add("layer_sequence_get_sequence", F_GetSequence, 1);
    Function_Add("layer_sequence_get_instance", F_GetInstance, 1);
    Function_Add("layer_sequence_is_paused", F_GetInstanceFlag<&SequenceInstance::paused>, 1);
    Function_Add("layer_sequence_is_finished", F_GetInstanceFlag<&SequenceInstance::finished>, 1);
    Function_Add("sequence_instance_exists", F_InstanceExists, 1);
}

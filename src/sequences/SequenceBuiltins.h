// The curve and sequence builtins and their argument resolvers.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class AnimationCurve;
class Sequence;

// A curve struct, a curve reference or a number naming a slot; null for a
// struct of another kind or an empty slot. A slot index outside the table
// raises the invalid-reference message.
AnimationCurve* AnimCurve_GetFromArg(const RValue* arg);
// The same for sequences, and a string names the first sequence with that
// exact name.
Sequence* Sequence_GetFromArg(const RValue* arg);

// What sequence_instance_override_object needs of sequence instances, filled
// by the instance code: the slot index of an instance's sequence (-1 when the
// object is no sequence instance) and the override itself, run with the
// sequence on the evaluation path. Defaults: -1 and nothing.
class CScriptObject;
struct SequenceInstanceOverrideHooks {
    int32_t (*sequenceIndexOf)(CScriptObject* instance);
    void (*overrideObject)(CScriptObject* instance, Sequence* sequence, int32_t objectIndex, int32_t instanceId);
};
extern SequenceInstanceOverrideHooks g_SequenceInstanceOverrideHooks;

void Sequence_RegisterBuiltins();

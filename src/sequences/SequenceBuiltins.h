// The curve and sequence builtins and their argument resolvers.
#pragma once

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

void Sequence_RegisterBuiltins();

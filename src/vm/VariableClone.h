// Deep copies of values (variable_clone) and of the variables of one object
// into another (instance copies): arrays, plain structs and method objects
// are copied down to a depth limit, a container met twice is copied once, and
// methods in the copy that were bound to a copied struct are rebound to its
// copy.
#pragma once

#include <cstdint>

#include "core/HashMap.h"
#include "core/RValue.h"

class CInstance;
class CScriptObject;

constexpr int32_t VARIABLE_CLONE_DEFAULT_DEPTH = 128;
// Deepest copy a clone makes: each level is one native call, so a larger
// depth asked by a script is taken as this one (deeper containers are then
// shared, as at any depth limit).
constexpr int32_t VARIABLE_CLONE_MAX_DEPTH = 4096;

// Clones *source into *result (which holds a value: it is released when
// written) at depth `depth`.
void Variable_CloneValue(RValue* result, CInstance* self, CInstance* other, const RValue* source, int32_t depth,
                         PtrHashMap* visited);
// Rebinds the methods inside a clone to the copies of their bound structs.
void Fixup_Scriptrefs(const RValue* value, int32_t depth, PtrHashMap* visited, PtrHashMap* seen);
// Copies every member of source into target at depth 1.
void Variable_Clone(CScriptObject* target, CScriptObject* source);
// The whole top-level clone of variable_clone.
void Variable_CloneTop(RValue* result, CInstance* self, CInstance* other, const RValue* source, int32_t depth);

// The builtin: variable_clone(value, [depth]).
void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

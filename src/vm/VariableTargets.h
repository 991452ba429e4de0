// The instances that a builtin's target argument names: -1 self, -2 other,
// -3 every active instance, -5 the global struct, an instance id or an
// object index. A missing target is no error: the builtins that take one
// give a neutral result.
#pragma once

#include <cstdint>

class CInstance;
class CScriptObject;

// The first object the target names, or null.
CScriptObject* VariableTarget_First(int32_t target, CInstance* self, CInstance* other);
// Calls visit for each object the target names until it returns true;
// true when some call did.
bool VariableTarget_Any(int32_t target, CInstance* self, CInstance* other, bool (*visit)(CScriptObject* o, void* data),
                        void* data);

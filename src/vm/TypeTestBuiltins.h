// Registers the type-test builtins (is_real ... is_infinity) and the method
// builtins (method, method_call, method_get_index, method_get_self).
#pragma once

#include <cstdint>

class CScriptMethod;

void TypeTest_RegisterBuiltins();
// Forgets the methods that method() made per function index (game end:
// they name the game's scripts).
void Method_ForgetIndexCache();
// The unbound method that method(undefined, index) gives for a function
// index (made once per index and kept); null when the index names nothing.
CScriptMethod* Method_UnboundForIndex(int32_t index);

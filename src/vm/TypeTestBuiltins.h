// Registers the type-test builtins (is_real ... is_infinity) and the method
// builtins (method, method_call, method_get_index, method_get_self).
#pragma once

void TypeTest_RegisterBuiltins();
// Forgets the methods that method() made per function index (game end:
// they name the game's scripts).
void Method_ForgetIndexCache();

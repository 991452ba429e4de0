// Registers the type-test builtins (is_real ... is_infinity) and the method
// builtins method_get_self and method_call.
#pragma once

void TypeTest_RegisterBuiltins();

/*
 * Describes the input builtins to the module system: registration, start-up and exit each forward
 * to one function.
 */
#include "input/InputBuiltinsModule.h"

#include "input/InputBuiltins.h"

extern const Module g_InputBuiltinsModule = {
    .name = "input builtins",
    .registerBuiltins = Input_RegisterBuiltins,
    .processStart = Input_ProcessStart,
    .processEnd = Input_ProcessEnd,
};

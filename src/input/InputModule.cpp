#include "input/InputModule.h"

#include "input/Input.h"
#include "input/InputBuiltins.h"

extern const Module g_InputModule = {
    .name = "input",
    .installHooks = Input_Install,
};

extern const Module g_InputBuiltinsModule = {
    .name = "input builtins",
    .builtinGroup = "input",
    .registerBuiltins = Input_RegisterBuiltins,
    .processEnd = Input_ReleaseScriptHeldKeys,
};

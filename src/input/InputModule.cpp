#include "input/InputModule.h"

#include "input/Input.h"
#include "input/InputBuiltins.h"
#include "input/InputFile.h"

extern const Module g_InputModule = {
    .name = "input",
    .installHooks = Input_Install,
    .processStart = Input_Init,
    .processEnd = InputFile_Close,
};

extern const Module g_InputBuiltinsModule = {
    .name = "input builtins",
    .registerBuiltins = Input_RegisterBuiltins,
    .processStart = Input_ProcessStart,
    .processEnd = Input_ProcessEnd,
};

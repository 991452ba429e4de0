#include "input/InputModule.h"

#include "input/Input.h"

extern const Module g_InputModule = {
    .name = "input",
    .installHooks = Input_Install,
};

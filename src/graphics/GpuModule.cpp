/*
 * Names the gpu module and hands over its registration function.
 */
#include "graphics/GpuModule.h"

#include "graphics/GpuState.h"

// A namespace-scope const is internal by default; extern lets other files link to it.
extern const Module g_GpuModule = {
    .name = "gpu",
    .registerBuiltins = GPU_RegisterBuiltins,
};

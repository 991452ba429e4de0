#include "graphics/GpuModule.h"

#include "graphics/GpuState.h"

extern const Module g_GpuModule = {
    .name = "gpu",
    .builtinGroup = "3D..",
    .registerBuiltins = GPU_RegisterBuiltins,
};

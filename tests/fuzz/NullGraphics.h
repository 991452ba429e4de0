// The test host's null device started as the program starts its device, for
// the targets that draw what they read.
#pragma once

#include "GraphicsReset.h"
#include "graphics/Device.h"
#include "graphics/host/NullDevice.h"

namespace fuzz {

inline void StartNullGraphics() {
    GraphicsTest_Reset();
    NullDevice* dev = &NullDevice_Get();
    g_GpuDevice = dev;
    GraphicsStartInfo info;
    info.width = info.clientWidth = 64;
    info.height = info.clientHeight = 48;
    if (!GR_D3D_Init(info)) __builtin_trap();
}

}  // namespace fuzz

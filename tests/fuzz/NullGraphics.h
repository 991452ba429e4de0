// The test host's null device started as the program starts its device, for
// the targets that draw what they read.
#pragma once

#include "GraphicsReset.h"
#include "graphics/Device.h"
#include "graphics/host/NullDevice.h"

namespace fuzz {

inline void StartNullGraphics() {
    GraphicsTest_Reset();
    if (!NullDevice_Start(64, 48, true)) __builtin_trap();
}

}  // namespace fuzz

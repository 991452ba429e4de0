#include "graphics/GpuState.h"

#include "graphics/MatrixBuiltins.h"

void GPU_RegisterBuiltins() { Matrix_RegisterBuiltins(); }

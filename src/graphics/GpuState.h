// The GPU state builtins ("3D.." group): the matrices and the matrix stack.
#pragma once

void GPU_RegisterBuiltins();

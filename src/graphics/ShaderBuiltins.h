// The shader_* and texture stage builtins ("Shaders.." group).
#pragma once

#include "graphics/Matrices.h"

void Shader_RegisterBuiltins();
// Hands the five current matrices to the current game shader's lk_Matrices
// (every matrix update; nothing without a game shader).
void Shader_UploadMatrices(const Matrix matrices[5]);

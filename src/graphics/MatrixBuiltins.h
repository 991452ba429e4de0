// The matrix_* builtins and the script matrix stack.
#pragma once

#include <cstdint>

#include "graphics/Matrices.h"

constexpr int32_t MATRIX_STACK_TOP_LEVEL = 50;

struct MatrixStack {
    Matrix levels[MATRIX_STACK_TOP_LEVEL + 1];
    int32_t level = 0;
};
extern MatrixStack g_MatrixStack;

// Registers the matrix builtins and sets the stack's base to the identity.
void Matrix_RegisterBuiltins();

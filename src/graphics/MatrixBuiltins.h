// The matrix_* builtins and the script matrix stack.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "graphics/Matrices.h"
#include "vm/Function.h"

constexpr int32_t MATRIX_STACK_TOP_LEVEL = 50;

struct MatrixStack {
    Matrix levels[MATRIX_STACK_TOP_LEVEL + 1];
    int32_t level = 0;
};
extern MatrixStack g_MatrixStack;

// Registers the matrix builtins and sets the stack's base to the identity.
void Matrix_RegisterBuiltins();
// The matrix builtins by name with their argument counts (for the group's
// registration order).
const std::unordered_map<std::string, std::pair<BuiltinFunction, int32_t>>& Matrix_Builtins();

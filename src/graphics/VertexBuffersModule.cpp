/*
 * Ties the vertex buffer setup, builtin registration and cleanup functions into one module record.
 */
#include "graphics/VertexBuffersModule.h"

#include "graphics/VertexBuffers.h"

extern const Module g_VertexBuffersModule = {
    .name = "vertex buffers",
    .installHooks = VertexBuffer_InstallHooks,
    .registerBuiltins = VertexBuffer_RegisterBuiltins,
    .unload = VertexBuffer_FreeAll,
};

/*
 * Gives the module system one record with the SHDR chunk reader, the builtin registration and the
 * teardown; the loader's reset frees just the shaders, while unload frees vertex formats first,
 * then shaders.
 */
#include "graphics/ShadersModule.h"

#include "graphics/Matrices.h"
#include "graphics/ShaderBuiltins.h"
#include "graphics/Shaders.h"
#include "graphics/VertexFormats.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"SHDR", Shader_LoadAll},
    {nullptr, nullptr},
};

void RegisterBuiltins() {
    Shader_RegisterBuiltins();
    VertexFormat_RegisterBuiltins();
}

void Unload() {
    VertexFormat_FreeAll();
    Shader_FreeAll();
}

}  // namespace

extern const Module g_ShadersModule = {
    .name = "shaders",
    .chunkReaders = kReaders,
    .registerBuiltins = RegisterBuiltins,
    .loaderReset = Shader_FreeAll,
    .unload = Unload,
};

#include "graphics/ShadersModule.h"

#include "graphics/Matrices.h"
#include "graphics/ShaderBuiltins.h"
#include "graphics/Shaders.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"SHDR", Shader_LoadAll},
    {nullptr, nullptr},
};

void InstallHooks() { g_UploadShaderMatrices = Shader_UploadMatrices; }

}  // namespace

extern const Module g_ShadersModule = {
    .name = "shaders",
    .builtinGroup = "Shaders..",
    .installHooks = InstallHooks,
    .chunkReaders = kReaders,
    .registerBuiltins = Shader_RegisterBuiltins,
    .loaderReset = Shader_FreeAll,
    .unload = Shader_FreeAll,
};

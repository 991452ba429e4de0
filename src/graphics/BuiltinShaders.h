// The built-in shaders' bytecode, written at build time by the project's
// shader writer (tools/shader).
#pragma once

#include <cstddef>
#include <cstdint>

enum BuiltinShaderId : int32_t {
    BUILTIN_VS_UNLIT,
    BUILTIN_VS_LIT,
    BUILTIN_VS_UNTEXTURED,
    BUILTIN_VS_TEXTURED,
    BUILTIN_PS_UNLIT,
    BUILTIN_PS_LIT,
    BUILTIN_PS_UNTEXTURED,
    BUILTIN_PS_TEXTURED,
    BUILTIN_SHADER_COUNT,
};

struct BuiltinShaderCode {
    const uint8_t* bytes;
    size_t size;
    const char* name;
};
extern const BuiltinShaderCode g_BuiltinShaderCode[BUILTIN_SHADER_COUNT];

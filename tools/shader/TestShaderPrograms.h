// Small game shader programs for tests and examples, written as shader
// bytecode together with the description of their constant buffers,
// variables, samplers and vertex inputs that a game's shader blob carries.
// Every vertex shader takes lk_Matrices (five 4x4 matrices, vertex b0) and
// draws its position by the fifth (world-view-projection); inputs POSITION,
// COLOR and TEXCOORD; the colour and coordinates go to the pixel shader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ShaderBytecode.h"

namespace shaderbc {

struct ShaderDeclBuffer {
    std::string name;
    uint32_t reg = 0;
    uint32_t size = 0;
};
// A variable: constant buffer index within its stage, byte offset and size,
// type code (3 float, 5 float matrix, 2 int), columns, rows, elements.
struct ShaderDeclVariable {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 3, columns = 1, rows = 1, elements = 0;
};
struct ShaderDeclSampler {
    std::string name;
    uint32_t reg = 0;
};
struct ShaderDeclInput {
    std::string semantic;
    uint32_t index = 0;
};
struct ShaderDeclStage {
    std::vector<uint8_t> bytecode;
    std::vector<ShaderDeclBuffer> buffers;
    std::vector<ShaderDeclVariable> variables;
    std::vector<ShaderDeclSampler> samplers;
    std::vector<ShaderDeclInput> inputs;
};
struct TestShaderProgram {
    ShaderDeclStage vertex, pixel;
};

// The programs by name, false for an unknown name:
//   uniform_colour  pixel = u_colour (float4)
//   texture_tint    pixel = stage-1 texture (sampler "tex", register 1) at
//                   the coordinates x u_tint (float4)
//   float3_array    pixel = (u_arr[0] + u_arr[1], 1) for float3 u_arr[2]
//   matrix          position x u_mat (vertex, 4x4) before the matrices;
//                   pixel = vertex colour
//   tint_filter     pixel = lk_BaseTexture (register 0) x u_tint (float4)
//   offset_filter   pixel = lk_BaseTexture at the coordinates + u_offset (float2)
//   tint_black      pixel = lk_SpineTintBlackColour (float4), the dark colour
//                   skeleton drawing gives each slot
bool TestShader_Write(const std::string& name, TestShaderProgram* out);
// The names above, in that order.
std::vector<std::string> TestShader_Names();
// The vertex stage every program above without a matrix of its own uses
// (also the one of the text shaders).
ShaderDeclStage TestShader_Vertex();
// The signature elements of the vertex outputs (pixel = false) or of the
// pixel inputs that read them.
std::vector<SignatureElement> TestShader_Varyings(bool pixel);

}  // namespace shaderbc

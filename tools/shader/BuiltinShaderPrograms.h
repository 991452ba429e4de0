// The engine's built-in shader programs, written as shader bytecode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shaderbc {

struct NamedShader {
    std::string name;  // identifier used for the generated array
    std::vector<uint8_t> bytecode;
};

// The four vertex shaders (unlit, lit, untextured, textured) and the four
// pixel shaders in the same order.
std::vector<NamedShader> BuiltinShaders_Write();

}  // namespace shaderbc

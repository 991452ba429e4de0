// vorrel-shadergen OUTPUT.cpp: writes the engine's built-in shaders as C++
// byte arrays (the table declared in graphics/BuiltinShaders.h).
#include <cstdio>
#include <string>

#include "../BuiltinShaderPrograms.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorrel-shadergen OUTPUT.cpp\n");
        return 2;
    }
    const std::vector<shaderbc::NamedShader> shaders = shaderbc::BuiltinShaders_Write();
    std::string text;
    text += "// Built-in shader bytecode, written at build time by tools/shader. Do not edit.\n";
    text += "#include \"graphics/BuiltinShaders.h\"\n\nnamespace {\n";
    for (const shaderbc::NamedShader& s : shaders) {
        text += "const uint8_t k" + s.name + "[] = {";
        for (size_t i = 0; i < s.bytecode.size(); ++i) {
            if (i % 16 == 0) text += "\n   ";
            char byte[8];
            std::snprintf(byte, sizeof byte, " %u,", unsigned(s.bytecode[i]));
            text += byte;
        }
        text += "\n};\n";
    }
    text += "}  // namespace\n\nconst BuiltinShaderCode g_BuiltinShaderCode[BUILTIN_SHADER_COUNT] = {\n";
    for (const shaderbc::NamedShader& s : shaders)
        text += "    {k" + s.name + ", sizeof k" + s.name + ", \"" + s.name + "\"},\n";
    text += "};\n";
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

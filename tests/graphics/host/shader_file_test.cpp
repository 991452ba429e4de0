// Game shaders given to the builder as bytecode files: the tables come from
// the section's declaration or from the container's reflection chunk, the
// two must agree, and containers whose tables do not fit are refused; the
// blob the engine reads back holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BuildError.h"
#include "GameDataBuilder.h"
#include "ShaderBlobs.h"
#include "graphics/Shaders.h"

namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// A container with an RDEF chunk: cbuffer "Pixel" (register 2, 16 bytes)
// holding u_colour (float4 at 0), a sampler "tex" at register 1; and an
// ISGN chunk with COLOR 0 and TEXCOORD 3.
std::vector<uint8_t> Container() {
    // Header 0..32, cbuffer at 32, bindings at 56, variable at 120, its type
    // at 160, names from 172.
    std::vector<uint8_t> rdef(200, 0);
    Put(rdef, 0, 1);             // cbuffers
    Put(rdef, 4, 32);            // at
    Put(rdef, 8, 2);             // bindings
    Put(rdef, 12, 56);           // at
    Put(rdef, 28, 0x31314452u);  // RD11: 40-byte variables
    // cbuffer: name, variable count, variables at, size
    Put(rdef, 32, 172);
    Put(rdef, 36, 1);
    Put(rdef, 40, 120);
    Put(rdef, 44, 16);
    // bindings (32 bytes): name, type (0 cbuffer, 3 sampler), bind point at +20
    Put(rdef, 56, 172);
    Put(rdef, 60, 0);
    Put(rdef, 76, 2);
    Put(rdef, 88, 178);
    Put(rdef, 92, 3);
    Put(rdef, 108, 1);
    // the variable: name, offset, size, flags, type at
    Put(rdef, 120, 182);
    Put(rdef, 124, 0);
    Put(rdef, 128, 16);
    Put(rdef, 136, 160);
    Put16(rdef, 160, 1);  // vector
    Put16(rdef, 162, 3);  // float
    Put16(rdef, 164, 1);  // rows
    Put16(rdef, 166, 4);  // columns
    std::memcpy(rdef.data() + 172, "Pixel", 6);
    std::memcpy(rdef.data() + 178, "tex", 4);
    std::memcpy(rdef.data() + 182, "u_colour", 9);
    std::vector<uint8_t> isgn(8 + 2 * 24 + 16, 0);
    Put(isgn, 0, 2);
    Put(isgn, 8, 56);
    Put(isgn, 8 + 24, 62);
    Put(isgn, 8 + 24 + 4, 3);
    std::memcpy(isgn.data() + 56, "COLOR", 6);
    std::memcpy(isgn.data() + 62, "TEXCOORD", 9);

    std::vector<uint8_t> c(40, 0);
    std::memcpy(c.data(), "DXBC", 4);
    Put(c, 28, 2);
    Put(c, 32, 40);
    c.insert(c.end(), {'R', 'D', 'E', 'F', 0, 0, 0, 0});
    Put(c, c.size() - 4, uint32_t(rdef.size()));
    c.insert(c.end(), rdef.begin(), rdef.end());
    Put(c, 36, uint32_t(c.size()));
    c.insert(c.end(), {'I', 'S', 'G', 'N', 0, 0, 0, 0});
    Put(c, c.size() - 4, uint32_t(isgn.size()));
    c.insert(c.end(), isgn.begin(), isgn.end());
    Put(c, 24, uint32_t(c.size()));
    return c;
}

TEST(ShaderFiles, TheReflectionChunkGivesTheTablesAndMustAgreeWithADeclaration) {
    const std::vector<uint8_t> c = Container();
    shaderbc::ShaderDeclStage s;
    std::string why;
    ASSERT_TRUE(vorrel::builder::ShaderContainer_Reflect(c, &s, &why)) << why;
    ASSERT_EQ(s.buffers.size(), 1u);
    EXPECT_EQ(s.buffers[0].name, "Pixel");
    EXPECT_EQ(s.buffers[0].reg, 2u);
    EXPECT_EQ(s.buffers[0].size, 16u);
    ASSERT_EQ(s.variables.size(), 1u);
    EXPECT_EQ(s.variables[0].name, "u_colour");
    EXPECT_EQ(s.variables[0].size, 16u);
    EXPECT_EQ(s.variables[0].type, 3u);
    EXPECT_EQ(s.variables[0].columns, 4u);
    ASSERT_EQ(s.samplers.size(), 1u);
    EXPECT_EQ(s.samplers[0].name, "tex");
    EXPECT_EQ(s.samplers[0].reg, 1u);
    ASSERT_EQ(s.inputs.size(), 2u);
    EXPECT_EQ(s.inputs[1].semantic, "TEXCOORD");
    EXPECT_EQ(s.inputs[1].index, 3u);

    // The blob the engine reads carries them and the container's bytes.
    shaderbc::ShaderDeclStage out;
    ASSERT_TRUE(vorrel::builder::ShaderStage_FromBytecode(c, {}, false, &out, &why)) << why;
    const std::vector<uint8_t> blob = vorrel::builder::ShaderBlob_Write(out);
    ShaderReflection r;
    ASSERT_TRUE(ShaderReflection_Parse(blob.data(), blob.size(), &r, &why)) << why;
    ASSERT_EQ(r.variables.size(), 1u);
    EXPECT_EQ(r.variables[0].name, "u_colour");
    EXPECT_EQ(r.bytecode, c);

    // A declaration that agrees is taken; one that differs is refused.
    shaderbc::ShaderDeclStage declared = s;
    EXPECT_TRUE(vorrel::builder::ShaderStage_FromBytecode(c, declared, true, &out, &why)) << why;
    declared.variables[0].offset = 4;
    EXPECT_FALSE(vorrel::builder::ShaderStage_FromBytecode(c, declared, true, &out, &why));
    EXPECT_NE(why.find("variable u_colour differs"), std::string::npos) << why;
}

TEST(ShaderFiles, ContainersWhoseTablesDoNotFitAreRefused) {
    const std::vector<uint8_t> good = Container();
    struct Case {
        const char* what;
        size_t at;  // byte of the container to change
        uint32_t value;
    };
    // RDEF data starts at 48 (40-byte header, 8-byte chunk header).
    const Case cases[] = {
        {"chunk count past the end", 28, 0x40000000u},    {"chunk offset past the end", 32, 0xFFFFFF00u},
        {"cbuffer count past the chunk", 48 + 0, 1000},   {"binding table past the chunk", 48 + 12, 0x7FFFFFF0u},
        {"variable name past the chunk", 48 + 120, 5000}, {"variable type past the chunk", 48 + 136, 195},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        Put(bad, c.at, c.value);
        shaderbc::ShaderDeclStage s;
        std::string why;
        EXPECT_FALSE(vorrel::builder::ShaderContainer_Reflect(bad, &s, &why)) << c.what;
    }
}

TEST(ShaderFiles, TheBuilderReadsBytecodeFilesBesideTheDescription) {
    shaderbc::TestShaderProgram program;
    ASSERT_TRUE(shaderbc::TestShader_Write("uniform_colour", &program));
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "uc.vs.cso", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.vertex.bytecode.data()),
               std::streamsize(program.vertex.bytecode.size()));
    std::ofstream(dir + "uc.ps.cso", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.pixel.bytecode.data()),
               std::streamsize(program.pixel.bytecode.size()));
    const std::string declared = R"(
[game]
name = files

[shader sh_file]
vertex_file = uc.vs.cso
vertex_buffer = Matrices 0 320
vertex_variable = lk_Matrices 0 0 320 5 4 4 5
vertex_input = POSITION 0
vertex_input = COLOR 0
vertex_input = TEXCOORD 0
pixel_file = uc.ps.cso
pixel_buffer = Pixel 0 16
pixel_variable = u_colour 0 0 16 3 4 1 0

[room rm]
)";
    const std::string origin = dir + "files.txt";
    EXPECT_NO_THROW(vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(declared, origin)));
    // The writer's containers carry no reflection: an undeclared stage is refused.
    const std::string undeclared =
        "[game]\nname = files\n\n[shader sh_file]\nvertex_file = uc.vs.cso\npixel_file = "
        "uc.ps.cso\n\n[room rm]\n";
    try {
        vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(undeclared, origin));
        ADD_FAILURE() << "built without tables";
    } catch (const vorrel::builder::BuildError& e) {
        EXPECT_NE(std::string(e.what()).find("no declaration and no reflection (RDEF) chunk"), std::string::npos)
            << e.what();
    }
    std::remove((dir + "uc.vs.cso").c_str());
    std::remove((dir + "uc.ps.cso").c_str());
}

}  // namespace

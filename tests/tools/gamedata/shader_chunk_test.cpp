// [shader] sections become SHDR records: a program of the shader writer as a
// vertex and a pixel blob with their tables, a build error as a vertex blob
// holding the message.
#include <gtest/gtest.h>

#include <string>

#include "ChunkReader.h"
#include "GameDataBuilder.h"

using namespace vorrel::builder;
using gdtest::FileView;

namespace {

const char kGame[] = R"(
[game]
name = shaders

[shader sh_colour]
program = uniform_colour
kind = 1

[shader sh_broken]
error = "line 3: error X3004"

[room rm]
)";

TEST(ShaderChunk, ProgramsAndErrorsAreWrittenAsBlobs) {
    const GameImage image = BuildGameImage(ParseProject(kGame));
    FileView f(image.bytes);
    const std::vector<uint32_t> entries = f.list(f.chunk("SHDR").body);
    ASSERT_EQ(entries.size(), 2u);

    const uint32_t colour = entries[0];
    EXPECT_EQ(f.str(f.u32(colour)), "sh_colour");
    EXPECT_EQ(f.u32(colour + 4), 1u);
    const uint32_t vertex = f.u32(colour + 32), pixel = f.u32(colour + 36);
    ASSERT_NE(vertex, 0u);
    ASSERT_NE(pixel, 0u);
    EXPECT_EQ(f.u32(colour + 40), 0u);  // no attributes
    // Vertex blob: one buffer (lk_Matrices's, 320 bytes at b0), three inputs.
    EXPECT_EQ(f.u32(vertex + 4), 1u);
    EXPECT_EQ(f.u32(vertex + 20), 3u);
    const uint32_t buffers = vertex + f.u32(vertex + 28);
    EXPECT_EQ(f.u32(buffers + 16), 320u);
    const uint32_t code = vertex + f.u32(vertex + 48);
    EXPECT_EQ(f.tag(code), "DXBC");
    EXPECT_EQ(f.u32(code + 24), f.u32(vertex + 24));  // the container's own size
    // Pixel blob: u_colour, a float4 at offset 0 of b0.
    EXPECT_EQ(f.u32(pixel + 8), 1u);
    const uint32_t variable = pixel + f.u32(pixel + 32);
    const uint32_t name = pixel + f.u32(variable);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.bytes[name])), "u_colour");
    EXPECT_EQ(f.u32(variable + 12), 16u);

    const uint32_t broken = entries[1];
    const uint32_t message = f.u32(broken + 32);
    ASSERT_NE(message, 0u);
    EXPECT_EQ(f.u32(broken + 36), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.bytes[message])), "line 3: error X3004");
}

TEST(ShaderChunk, UnknownProgramsAndKeysAreBuildErrors) {
    EXPECT_THROW(BuildGameImage(ParseProject("[shader s]\nprogram = nothing_like_it\n[room r]\n")), BuildError);
    EXPECT_THROW(ParseProject("[shader s]\nsource = x\n"), BuildError);
}

}  // namespace

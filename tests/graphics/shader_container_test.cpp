// Shader containers read back: what the writer lays out parses to the same
// chunks, and broken containers are refused with a reason, never read past
// their end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BuiltinShaderPrograms.h"
#include "ShaderBytecode.h"

namespace {

using namespace shaderbc;

std::vector<uint8_t> TwoChunks() {
    std::vector<Chunk> chunks(2);
    chunks[0].tag = FourCC('A', 'A', 'A', 'A');
    chunks[0].data = {1, 2, 3};  // padded to 4
    chunks[1].tag = FourCC('B', 'B', 'B', 'B');
    chunks[1].data = std::vector<uint8_t>(70, 9);
    return Container_Build(chunks);
}

// Overwrites four bytes in place in host byte order, without a bounds check, so `at + 4` must not
// exceed the size of `b`.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(ShaderContainer, WrittenContainerParsesBackWithItsChecksum) {
    const std::vector<uint8_t> bytes = TwoChunks();
    ParsedContainer parsed;
    std::string error;
    ASSERT_TRUE(Container_Parse(bytes.data(), bytes.size(), parsed, error)) << error;
    ASSERT_EQ(parsed.chunks.size(), 2u);
    // The padding comes back as data: three bytes went in and four come out, the last a zero. The
    // unpadded length is not recovered, and in the same way the second chunk's 70 bytes return as
    // 72.
    EXPECT_EQ(parsed.chunks[0].data, (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(parsed.chunks[1].data.size(), 72u);
    uint32_t sum[4];
    Container_Checksum(bytes.data(), bytes.size(), sum);
    EXPECT_EQ(std::memcmp(sum, parsed.checksum, 16), 0);
    ASSERT_NE(parsed.Find(FourCC('B', 'B', 'B', 'B')), nullptr);
    EXPECT_EQ(parsed.Find(FourCC('C', 'C', 'C', 'C')), nullptr);
}

// Each spoiler damages one property of a fresh, valid container. The offsets it writes to assume
// the chunk count at byte 28 and the table of 32-bit chunk offsets from byte 32, so a layout
// change has to be followed here.
TEST(ShaderContainer, BrokenContainersAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>& b);
    };
    // The values sit where careless arithmetic would let them through. A count of 0x40000000 times
    // 4 bytes per table entry is 2^32, which wraps to 0 in 32 bits, and an offset equal to the
    // container's size is the first one with no byte behind it.
    const Case cases[] = {
        {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(20); }},
        {"no magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"stored size differs", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"chunk count too large", [](std::vector<uint8_t>& b) { Put32(b, 28, 0x40000000u); }},
        {"chunk offset past the end", [](std::vector<uint8_t>& b) { Put32(b, 36, uint32_t(b.size())); }},
        {"chunk offset inside the header", [](std::vector<uint8_t>& b) { Put32(b, 32, 4); }},
        {"chunk length past the end", [](std::vector<uint8_t>& b) {
             // The second chunk's position is read from the table, and its length field follows
             // the four-byte tag. Added to that position in 32 bits, 0xFFFFFFF0 wraps round to 16
             // less than the position, so an end computed that way would look in range.
             uint32_t second;
             std::memcpy(&second, b.data() + 36, 4);
             Put32(b, second + 4, 0xFFFFFFF0u);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = TwoChunks();
        c.spoil(bytes);
        ParsedContainer parsed;
        std::string error;
        EXPECT_FALSE(Container_Parse(bytes.data(), bytes.size(), parsed, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(ShaderContainer, BuiltinShadersAreShaderModel4ContainersOfTheirStage) {
    const std::vector<NamedShader> shaders = BuiltinShaders_Write();
    ASSERT_EQ(shaders.size(), 8u);
    for (const NamedShader& s : shaders) {
        ParsedContainer parsed;
        std::string error;
        ASSERT_TRUE(Container_Parse(s.bytecode.data(), s.bytecode.size(), parsed, error)) << s.name << error;
        const Chunk* shader = parsed.Find(kChunkShader);
        ASSERT_NE(shader, nullptr) << s.name;
        ASSERT_NE(parsed.Find(kChunkInputSignature), nullptr);
        ASSERT_NE(parsed.Find(kChunkOutputSignature), nullptr);
        uint32_t version, length;
        std::memcpy(&version, shader->data.data(), 4);
        std::memcpy(&length, shader->data.data() + 4, 4);
        const bool vertex = s.name.find("Vertex") != std::string::npos;
        // The high half of the version word is the stage, 1 for vertex and 0 for pixel, and the
        // low byte holds major and minor version, so 0x40 is 4.0.
        EXPECT_EQ(version, vertex ? 0x10040u : 0x40u) << s.name;
        // The length counts 32-bit words and includes the version and length words themselves,
        // hence the comparison with the whole chunk.
        EXPECT_EQ(size_t(length) * 4, shader->data.size()) << s.name;
    }
}

}  // namespace

// The shader bytecode writer against Wine's shader compiler: the container
// checksum it computes equals the one in compiled containers, and the
// containers it writes are accepted by the device.
#include "win32/d3d_test_support.h"

#include <cstring>
#include <string>
#include <vector>

#include "BuiltinShaderPrograms.h"
#include "ShaderBytecode.h"

namespace {

struct HlslCase {
    const char* what;
    const char* target;
    const char* source;
};

// Programs of different sizes so that the checksum's last block takes both
// of its forms (fewer than 56 bytes left over, and 56 or more).
const HlslCase kPrograms[] = {
    {"pass-through vertex", "vs_4_0",
     "struct I { float2 p : POSITION; float4 c : COLOR; };\n"
     "struct O { float4 p : SV_Position; float4 c : COLOR; };\n"
     "O main(I i) { O o; o.p = float4(i.p, 0, 1); o.c = i.c; return o; }\n"},
    {"colour pixel", "ps_4_0", "float4 main(float4 p : SV_Position, float4 c : COLOR) : SV_Target { return c; }\n"},
    {"constant pixel", "ps_4_0", "float4 main() : SV_Target { return float4(1, 0.5, 0.25, 1); }\n"},
    {"matrix vertex", "vs_4_0",
     "cbuffer M : register(b0) { float4x4 wvp; };\n"
     "float4 main(float3 p : POSITION) : SV_Position { return mul(float4(p, 1), wvp); }\n"},
    {"textured pixel", "ps_4_0",
     "Texture2D t : register(t0); SamplerState s : register(s0);\n"
     "float4 main(float4 p : SV_Position, float4 c : COLOR, float2 uv : TEXCOORD0) : SV_Target {\n"
     "  return t.Sample(s, uv) * c; }\n"},
    {"shader model 5 pixel", "ps_5_0", "float4 main(float4 c : COLOR) : SV_Target { return c * c; }\n"},
};

std::vector<uint8_t> BlobBytes(ID3DBlob* blob) {
    const uint8_t* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
    return std::vector<uint8_t>(p, p + blob->GetBufferSize());
}

// Pixel programs that grow by one instruction per step.
std::vector<HlslCase> GrowingPrograms(std::vector<std::string>& storage) {
    storage.clear();
    for (int steps = 1; steps <= 8; ++steps) {
        std::string src = "float4 main(float4 c : COLOR) : SV_Target { float4 x = c;";
        for (int i = 0; i < steps; ++i) src += " x = x * c + " + std::to_string(i + 2) + ".5;";
        src += " return x; }\n";
        storage.push_back(src);
    }
    std::vector<HlslCase> out;
    for (const std::string& s : storage) out.push_back({"growing pixel", "ps_4_0", s.c_str()});
    return out;
}

TEST(ShaderWriterOracle, ChecksumEqualsCompiledContainers) {
    bool sawShortTail = false, sawLongTail = false;
    std::vector<std::string> storage;
    std::vector<HlslCase> cases(std::begin(kPrograms), std::end(kPrograms));
    for (const HlslCase& c : GrowingPrograms(storage)) cases.push_back(c);
    for (const HlslCase& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<ID3DBlob> code;
        ASSERT_TRUE(compileHlsl(c.source, "main", c.target, code));
        const std::vector<uint8_t> bytes = BlobBytes(code.Get());
        shaderbc::ParsedContainer parsed;
        std::string error;
        ASSERT_TRUE(shaderbc::Container_Parse(bytes.data(), bytes.size(), parsed, error)) << error;
        uint32_t sum[4];
        shaderbc::Container_Checksum(bytes.data(), bytes.size(), sum);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sum[i], parsed.checksum[i]) << "word " << i;
        const size_t tail = (bytes.size() - shaderbc::kChecksumSkip) % 64;
        (tail >= 56 ? sawLongTail : sawShortTail) = true;
        // A changed byte changes the checksum.
        std::vector<uint8_t> changed = bytes;
        changed.back() ^= 1;
        uint32_t other[4];
        shaderbc::Container_Checksum(changed.data(), changed.size(), other);
        EXPECT_NE(std::memcmp(sum, other, sizeof sum), 0);
    }
    // Both forms of the checksum's last block were compared.
    EXPECT_TRUE(sawShortTail);
    EXPECT_TRUE(sawLongTail);
}

TEST(ShaderWriterOracle, DeviceAcceptsBuiltinShaders) {
    TestDevice gpu;
    ASSERT_TRUE(createTestDevice(gpu));
    for (const shaderbc::NamedShader& s : shaderbc::BuiltinShaders_Write()) {
        SCOPED_TRACE(s.name);
        const bool vertex = s.name.find("Vertex") != std::string::npos;
        if (vertex) {
            ComPtr<ID3D11VertexShader> vs;
            ASSERT_HR(gpu.device->CreateVertexShader(s.bytecode.data(), s.bytecode.size(), nullptr, &vs));
        } else {
            ComPtr<ID3D11PixelShader> ps;
            ASSERT_HR(gpu.device->CreatePixelShader(s.bytecode.data(), s.bytecode.size(), nullptr, &ps));
        }
        ComPtr<ID3DBlob> text;
        if (SUCCEEDED(D3DDisassemble(s.bytecode.data(), s.bytecode.size(), 0, nullptr, &text)) && text &&
            std::getenv("VORREL_SHADER_LISTING")) {
            std::printf("%s\n%.*s\n", s.name.c_str(), int(text->GetBufferSize()),
                        static_cast<const char*>(text->GetBufferPointer()));
        }
    }
}

}  // namespace

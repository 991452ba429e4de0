// The shader bytecode writer against Wine's shader compiler: the container
// checksum it computes equals the one in compiled containers, and the
// containers it writes are accepted by the device.
#include "win32/d3d_test_support.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BuiltinShaderPrograms.h"
#include "ShaderBytecode.h"

namespace {

// Holds pointers only and owns no text, so the source string must outlive the case: literals do,
// and generated sources stay in a vector the caller keeps.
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

// Copies the bytes out, so the result stays valid after the blob is released.
std::vector<uint8_t> BlobBytes(ID3DBlob* blob) {
    const uint8_t* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
    return std::vector<uint8_t>(p, p + blob->GetBufferSize());
}

// Pixel programs that grow by one instruction per step.
std::vector<HlslCase> GrowingPrograms(std::vector<std::string>& storage) {
    storage.clear();
    for (int steps = 1; steps <= 8; ++steps) {
        std::string src = "float4 main(float4 c : COLOR) : SV_Target { float4 x = c;";
        // Each step has its own constant: steps = 2 appends " x = x * c + 2.5; x = x * c + 3.5;",
        // so no two steps are alike.
        for (int i = 0; i < steps; ++i) src += " x = x * c + " + std::to_string(i + 2) + ".5;";
        src += " return x; }\n";
        storage.push_back(src);
    }
    // The c_str() pointers are taken only after the last push_back. Taken in the loop above, they
    // could dangle when storage grows and moves its strings.
    std::vector<HlslCase> out;
    for (const std::string& s : storage) out.push_back({"growing pixel", "ps_4_0", s.c_str()});
    return out;
}

// Every compiled container carries its own checksum, so the compiler's output serves as the
// expected value: it is parsed for the stored four words, which are then compared with those
// computed over the same bytes.
TEST(ShaderWriterOracle, ChecksumEqualsCompiledContainers) {
    bool sawShortTail = false, sawLongTail = false;
    // Must live as long as cases, whose generated entries point into these strings.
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
        // Bytes left after the last full 64-byte block of the summed part: 120 summed bytes leave
        // 56, the long form, while 119 leave 55, the short one.
        const size_t tail = (bytes.size() - shaderbc::kChecksumSkip) % 64;
        (tail >= 56 ? sawLongTail : sawShortTail) = true;
        // A changed byte changes the checksum.
        std::vector<uint8_t> changed = bytes;
        // One bit is flipped and the size kept, so the last block keeps its form and only the
        // content can account for a different sum.
        changed.back() ^= 1;
        uint32_t other[4];
        shaderbc::Container_Checksum(changed.data(), changed.size(), other);
        EXPECT_NE(std::memcmp(sum, other, sizeof sum), 0);
    }
    // Both forms of the checksum's last block were compared.
    EXPECT_TRUE(sawShortTail);
    // Depends on the sizes the compiler happens to produce. If this fails while the sums match,
    // the cases need a program of another length.
    EXPECT_TRUE(sawLongTail);
}

TEST(ShaderWriterOracle, DeviceAcceptsBuiltinShaders) {
    TestDevice gpu;
    ASSERT_TRUE(createTestDevice(gpu));
    for (const shaderbc::NamedShader& s : shaderbc::BuiltinShaders_Write()) {
        SCOPED_TRACE(s.name);
        // The stage is taken from the name alone. A builtin vertex shader without "Vertex" in its
        // name would go to CreatePixelShader and fail there.
        const bool vertex = s.name.find("Vertex") != std::string::npos;
        if (vertex) {
            ComPtr<ID3D11VertexShader> vs;
            ASSERT_HR(gpu.device->CreateVertexShader(s.bytecode.data(), s.bytecode.size(), nullptr, &vs));
        } else {
            ComPtr<ID3D11PixelShader> ps;
            ASSERT_HR(gpu.device->CreatePixelShader(s.bytecode.data(), s.bytecode.size(), nullptr, &ps));
        }
        ComPtr<ID3DBlob> text;
        // The listing is a diagnostic: a failed disassembly does not fail the test, and text is
        // printed only when the environment variable is set.
        if (SUCCEEDED(D3DDisassemble(s.bytecode.data(), s.bytecode.size(), 0, nullptr, &text)) && text &&
            std::getenv("VORREL_SHADER_LISTING")) {
            std::printf("%s\n%.*s\n", s.name.c_str(), int(text->GetBufferSize()),
                        static_cast<const char*>(text->GetBufferPointer()));
        }
    }
}


// ---- the same program written and compiled draws the same pixels -----------------

const char kEquivalentSource[] =
    "struct I { float2 p : POSITION; float4 c : COLOR; };\n"
    "struct O { float4 p : SV_Position; float4 c : COLOR; };\n"
    "O vs_main(I i) { O o; o.p = float4(i.p, 0, 1); o.c = i.c; return o; }\n"
    "float4 ps_main(O i) : SV_Target { return i.c * float4(1, 0.5, 0.25, 1) + float4(0, 0.25, 0, 0); }\n";

// Counterpart of vs_main in kEquivalentSource: position in v0 and colour in v1, passed on in o0
// and o1.
std::vector<uint8_t> WrittenVertex() {
    using namespace shaderbc;
    ProgramWriter w(Stage::Vertex);
    w.DclInput(0, "xy");
    w.DclInput(1, "xyzw");
    w.DclOutputPosition(0);
    w.DclOutput(1, "xyzw");
    // Two masked moves build float4(i.p, 0, 1): xy comes from the input, zw from the last two
    // constants. The corner (-0.8, -0.7) becomes (-0.8, -0.7, 0, 1).
    w.Op(OP_MOV, {O(0).Mask("xy"), V(0).Swizzle("xy")});
    w.Op(OP_MOV, {O(0).Mask("zw"), Imm(0, 0, 0, 1)});
    w.Op(OP_MOV, {O(1), V(1)});
    w.Ret();
    // Names and registers must agree with the declarations above and with the input layout in
    // DrawWith, which is matched against this signature. Mask 0x3 is xy, 0xF is xyzw.
    SignatureElement pos{"POSITION", 0, SV_UNDEFINED, COMPONENT_FLOAT, 0, 0x3, 0x3};
    SignatureElement col{"COLOR", 0, SV_UNDEFINED, COMPONENT_FLOAT, 1, 0xF, 0xF};
    SignatureElement outPos{"SV_Position", 0, SV_POSITION, COMPONENT_FLOAT, 0, 0xF, 0};
    SignatureElement outCol{"COLOR", 0, SV_UNDEFINED, COMPONENT_FLOAT, 1, 0xF, 0};
    return Shader_Build(w, {pos, col}, {outPos, outCol});
}

// Counterpart of ps_main, with the multiply and the add joined in one mad: red (1, 0, 0, 1)
// becomes (1, 0.25, 0, 1).
std::vector<uint8_t> WrittenPixel() {
    using namespace shaderbc;
    ProgramWriter w(Stage::Pixel);
    // Register 1, because the vertex program writes the colour to o1. Register 0 belongs to the
    // position, which appears in the signature below but is never read.
    w.DclInputPs(1, "xyzw", INTERP_LINEAR);
    w.DclOutput(0, "xyzw");
    w.Op(OP_MAD, {O(0), V(1), Imm(1, 0.5f, 0.25f, 1), Imm(0, 0.25f, 0, 0)});
    w.Ret();
    SignatureElement inPos{"SV_Position", 0, SV_POSITION, COMPONENT_FLOAT, 0, 0xF, 0};
    SignatureElement inCol{"COLOR", 0, SV_UNDEFINED, COMPONENT_FLOAT, 1, 0xF, 0xF};
    SignatureElement target{"SV_Target", 0, SV_TARGET, COMPONENT_FLOAT, 0, 0xF, 0};
    return Shader_Build(w, {inPos, inCol}, {target});
}

// Draws a triangle with one colour per corner through the given programs
// into a 64 x 64 target and returns its pixels.
::testing::AssertionResult DrawWith(TestDevice& gpu, const void* vsCode, size_t vsSize, const void* psCode,
                                    size_t psSize, std::vector<uint32_t>& pixels) {
    struct Vertex {
        float x, y, r, g, b, a;
    };
    // The corners run clockwise on screen, which Direct3D's default rasteriser state takes as
    // front-facing; in the opposite order the triangle would be culled. The half-transparent
    // corner makes alpha vary too.
    const Vertex tri[3] = {{-0.8f, -0.7f, 1, 0, 0, 1}, {0.0f, 0.9f, 0, 1, 0, 1}, {0.75f, -0.6f, 0, 0, 1, 0.5f}};
    ID3D11Device* dev = gpu.device.Get();
    ID3D11DeviceContext* ctx = gpu.context.Get();
    D3D11_TEXTURE2D_DESC td{};
    td.Width = td.Height = 64;
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_RENDER_TARGET;
    ComPtr<ID3D11Texture2D> target, staging;
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11VertexShader> vs;
    ComPtr<ID3D11PixelShader> ps;
    ComPtr<ID3D11InputLayout> layout;
    ComPtr<ID3D11Buffer> vb;
    if (FAILED(dev->CreateTexture2D(&td, nullptr, &target)) ||
        FAILED(dev->CreateRenderTargetView(target.Get(), nullptr, &rtv)) ||
        FAILED(dev->CreateVertexShader(vsCode, vsSize, nullptr, &vs)) ||
        FAILED(dev->CreatePixelShader(psCode, psSize, nullptr, &ps)))
        return ::testing::AssertionFailure() << "device objects";
    // Offsets follow Vertex: two floats of position take 8 bytes, then the colour starts.
    const D3D11_INPUT_ELEMENT_DESC el[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // The layout is checked against the input signature inside the vertex bytecode, so a wrongly
    // written signature already fails here.
    if (FAILED(dev->CreateInputLayout(el, 2, vsCode, vsSize, &layout)))
        return ::testing::AssertionFailure() << "input layout";
    D3D11_BUFFER_DESC bd{};
    bd.ByteWidth = sizeof tri;
    bd.Usage = D3D11_USAGE_IMMUTABLE;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA init{tri, 0, 0};
    if (FAILED(dev->CreateBuffer(&bd, &init, &vb))) return ::testing::AssertionFailure() << "vertex buffer";
    ID3D11RenderTargetView* rtvs[] = {rtv.Get()};
    ctx->OMSetRenderTargets(1, rtvs, nullptr);
    // Covers the whole target, so x = -0.8 lands at (-0.8 + 1) * 32 = 6.4 pixels from the left.
    D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
    ctx->RSSetViewports(1, &vp);
    const float clear[4] = {0.1f, 0.2f, 0.3f, 1};
    ctx->ClearRenderTargetView(rtv.Get(), clear);
    ID3D11Buffer* vbs[] = {vb.Get()};
    const UINT stride = sizeof(Vertex), offset = 0;
    ctx->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
    ctx->IASetInputLayout(layout.Get());
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->VSSetShader(vs.Get(), nullptr, 0);
    ctx->PSSetShader(ps.Get(), nullptr, 0);
    ctx->Draw(3, 0);
    // The description is reused for a copy the CPU can read. Size and format must stay the same
    // for CopyResource, and a staging texture may have no bind flags.
    td.Usage = D3D11_USAGE_STAGING;
    td.BindFlags = 0;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(dev->CreateTexture2D(&td, nullptr, &staging))) return ::testing::AssertionFailure() << "staging";
    ctx->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(ctx->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return ::testing::AssertionFailure() << "map";
    pixels.resize(64 * 64);
    // Copied row by row because RowPitch may be larger than the 64 * 4 = 256 bytes of pixels in a
    // row.
    for (int y = 0; y < 64; ++y)
        std::memcpy(&pixels[size_t(y) * 64], static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch, 256);
    ctx->Unmap(staging.Get(), 0);
    return ::testing::AssertionSuccess();
}

TEST(ShaderWriterOracle, WrittenAndCompiledProgramsDrawTheSamePixels) {
    TestDevice gpu;
    ASSERT_TRUE(createTestDevice(gpu));
    ComPtr<ID3DBlob> vsCode, psCode;
    ASSERT_TRUE(compileHlsl(kEquivalentSource, "vs_main", "vs_4_0", vsCode));
    ASSERT_TRUE(compileHlsl(kEquivalentSource, "ps_main", "ps_4_0", psCode));
    std::vector<uint32_t> compiled, written;
    ASSERT_TRUE(DrawWith(gpu, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), psCode->GetBufferPointer(),
                         psCode->GetBufferSize(), compiled));
    const std::vector<uint8_t> vs = WrittenVertex(), ps = WrittenPixel();
    ASSERT_TRUE(DrawWith(gpu, vs.data(), vs.size(), ps.data(), ps.size(), written));
    int differing = 0, inked = 0;
    for (size_t i = 0; i < compiled.size(); ++i) {
        // Channels may differ by 1 for rounding: 128 against 129 passes, 127 against 129 does not.
        // The break counts a pixel once however many channels differ.
        for (int k = 0; k < 4; ++k)
            if (std::abs(int((compiled[i] >> (8 * k)) & 0xFF) - int((written[i] >> (8 * k)) & 0xFF)) > 1) {
                differing += 1;
                break;
            }
        // Pixel 0 is the top-left corner, outside the triangle, so it holds the clear colour.
        if (compiled[i] != compiled[0]) inked += 1;
    }
    EXPECT_EQ(differing, 0);
    // Guards against two equally empty images. The triangle covers roughly 1,200 of the 4,096
    // pixels, well above the limit.
    EXPECT_GT(inked, 500) << "the triangle covers a good part of the target";
}

}  // namespace

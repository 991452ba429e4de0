// Direct3D 11 on this machine: device creation, HLSL compilation and drawing
// into an offscreen target that is read back through a staging texture.
#include "d3d_test_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Positions are passed on as clip-space coordinates and colours unchanged, so the pixels to expect
// follow directly from the vertex data. The input semantics must agree with the layout description
// used for drawing.
const char kShaderSource[] = R"(
struct VertexIn {
  float2 pos : POSITION;
  float4 colour : COLOR;
};
struct VertexOut {
  float4 pos : SV_Position;
  float4 colour : COLOR;
};
VertexOut vs_main(VertexIn v) {
  VertexOut o;
  o.pos = float4(v.pos, 0.0, 1.0);
  o.colour = v.colour;
  return o;
}
float4 ps_main(VertexOut v) : SV_Target {
  return v.colour;
}
)";

class D3D11Test : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests can use gpu_ without
  // checking it.
  void SetUp() override { ASSERT_TRUE(createTestDevice(gpu_)); }
  TestDevice gpu_;
};

TEST_F(D3D11Test, DeviceHasImmediateContextAndFeatureLevel10OrBetter) {
  EXPECT_GE(gpu_.featureLevel, D3D_FEATURE_LEVEL_10_0)
      << "feature level " << featureLevelName(gpu_.featureLevel);
  EXPECT_EQ(gpu_.device->GetFeatureLevel(), gpu_.featureLevel);
  EXPECT_EQ(gpu_.context->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
  ComPtr<ID3D11DeviceContext> fromDevice;
  gpu_.device->GetImmediateContext(&fromDevice);
  // A device has a single immediate context, so asking for it again must give the same pointer.
  EXPECT_EQ(fromDevice.Get(), gpu_.context.Get());
  // Stored in the test report, so a result can be matched to the driver type and feature level it
  // ran on.
  RecordProperty("driver", driverTypeName(gpu_.driverType));
  RecordProperty("feature_level", featureLevelName(gpu_.featureLevel));
}

TEST_F(D3D11Test, CompilesShadersAndCreatesShaderObjects) {
  for (const char* model : {"4_0", "5_0"}) {
    SCOPED_TRACE(model);
    const std::string vsTarget = std::string("vs_") + model;
    const std::string psTarget = std::string("ps_") + model;
    // Shader model 5_0 needs feature level 11_0. On a 10.x device that pass is skipped, and 4_0 is
    // still tested.
    if (model[0] == '5' && gpu_.featureLevel < D3D_FEATURE_LEVEL_11_0) continue;
    ComPtr<ID3DBlob> vsCode, psCode;
    ASSERT_TRUE(compileHlsl(kShaderSource, "vs_main", vsTarget.c_str(), vsCode));
    ASSERT_TRUE(compileHlsl(kShaderSource, "ps_main", psTarget.c_str(), psCode));
    ComPtr<ID3D11VertexShader> vs;
    ComPtr<ID3D11PixelShader> ps;
    ASSERT_HR(gpu_.device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                                              nullptr, &vs));
    ASSERT_HR(gpu_.device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(),
                                             nullptr, &ps));
    EXPECT_TRUE(vs && ps);
  }
}

TEST(HlslCompiler, BrokenSourceFailsWithCompilerMessages) {
  const char broken[] = "float4 ps_main() : SV_Target { return undefined_name; }";
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  // Calls the compiler directly to get at the error blob. The length leaves out the terminating
  // zero of the array.
  const HRESULT hr = D3DCompile(broken, sizeof broken - 1, "broken", nullptr, nullptr, "ps_main",
                                "ps_4_0", 0, 0, &code, &errors);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(code);
  ASSERT_TRUE(errors);
  // More than one byte means that there is a message and not just a terminator.
  EXPECT_GT(errors->GetBufferSize(), 1u);
}

// The member order matches DXGI_FORMAT_R8G8B8A8_UNORM, so four bytes of a mapped row can be copied
// straight into it.
struct Rgba8 {
  uint8_t r, g, b, a;
};

// Six floats, 24 bytes, with the colour starting at byte 8. The input layout takes its offsets
// from this struct, and the draw takes its stride from it.
struct Vertex {
  float x, y;
  float r, g, b, a;
};

// Colours whose 8-bit values are exact: 0.2 * 255 = 51, 0.4 * 255 = 102...
constexpr float kClear[4] = {0.0f, 0.2f, 0.4f, 1.0f};
constexpr Rgba8 kClear8 = {0, 51, 102, 255};
constexpr float kInk[4] = {1.0f, 0.6f, 0.0f, 1.0f};
constexpr Rgba8 kInk8 = {255, 153, 0, 255};

bool closeTo(const Rgba8& a, const Rgba8& b) {
  // Leaves room for rounding in each channel: 51 against 53 passes, 51 against 54 does not. The
  // bytes are promoted to int before subtracting, so a negative difference does not wrap.
  constexpr int tol = 2;
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol &&
         std::abs(a.b - b.b) <= tol && std::abs(a.a - b.a) <= tol;
}

std::string describe(const Rgba8& c) {
  // The longest text, "(255,255,255,255)", has 17 characters and fits easily.
  char text[32];
  std::snprintf(text, sizeof text, "(%u,%u,%u,%u)", unsigned(c.r), unsigned(c.g), unsigned(c.b),
                unsigned(c.a));
  return text;
}

// Clears a 64x64 target, draws a clockwise quad over x in [-0.5, 0.5] and
// y in [0, 0.75] (pixels 16..47 across, rows 8..31 from the top) and reads
// the pixels back. The quad sits in the upper half only, so a flipped
// read-back or a wrong row pitch shows up as well as a missing draw.
TEST_F(D3D11Test, DrawsIntoOffscreenTargetAndReadsPixelsBack) {
  constexpr UINT kSize = 64;
  ID3D11Device* dev = gpu_.device.Get();
  ID3D11DeviceContext* ctx = gpu_.context.Get();

  D3D11_TEXTURE2D_DESC td{};
  td.Width = kSize;
  td.Height = kSize;
  td.MipLevels = 1;
  td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // A single sample per pixel also lets the description be reused for the staging copy, since
  // staging textures cannot be multisampled.
  td.SampleDesc.Count = 1;
  td.Usage = D3D11_USAGE_DEFAULT;
  td.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> target;
  ASSERT_HR(dev->CreateTexture2D(&td, nullptr, &target));
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_HR(dev->CreateRenderTargetView(target.Get(), nullptr, &rtv));

  ComPtr<ID3DBlob> vsCode, psCode;
  ASSERT_TRUE(compileHlsl(kShaderSource, "vs_main", "vs_4_0", vsCode));
  ASSERT_TRUE(compileHlsl(kShaderSource, "ps_main", "ps_4_0", psCode));
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ASSERT_HR(dev->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr,
                                    &vs));
  ASSERT_HR(dev->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr,
                                   &ps));

  const D3D11_INPUT_ELEMENT_DESC layoutDesc[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, offsetof(Vertex, x),
       D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, offsetof(Vertex, r),
       D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ComPtr<ID3D11InputLayout> layout;
  // The layout is checked against the input signature in the vertex shader's bytecode, so the
  // compiled blob is needed here and not the shader object.
  ASSERT_HR(dev->CreateInputLayout(layoutDesc, 2, vsCode->GetBufferPointer(),
                                   vsCode->GetBufferSize(), &layout));

  // On a 64-pixel target x = -0.5 maps to (-0.5 + 1) * 32 = 16 and y = 0.75 to (1 - 0.75) * 32 =
  // 8, because y points up in clip space and down in the texture.
  const float l = -0.5f, r = 0.5f, t = 0.75f, b = 0.0f;
  // Both triangles run clockwise as seen on screen. The default rasterizer state treats that as
  // front-facing and culls the other side, so reversed vertices would draw nothing.
  const Vertex quad[6] = {
      {l, t, kInk[0], kInk[1], kInk[2], kInk[3]}, {r, t, kInk[0], kInk[1], kInk[2], kInk[3]},
      {r, b, kInk[0], kInk[1], kInk[2], kInk[3]}, {l, t, kInk[0], kInk[1], kInk[2], kInk[3]},
      {r, b, kInk[0], kInk[1], kInk[2], kInk[3]}, {l, b, kInk[0], kInk[1], kInk[2], kInk[3]},
  };
  D3D11_BUFFER_DESC bd{};
  bd.ByteWidth = sizeof quad;
  // An immutable buffer cannot be filled later, so its data has to be passed at creation.
  bd.Usage = D3D11_USAGE_IMMUTABLE;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA init{};
  init.pSysMem = quad;
  ComPtr<ID3D11Buffer> vb;
  ASSERT_HR(dev->CreateBuffer(&bd, &init, &vb));

  ID3D11RenderTargetView* rtvs[] = {rtv.Get()};
  ctx->OMSetRenderTargets(1, rtvs, nullptr);
  // There is no default viewport; without this call the quad would not reach the target.
  D3D11_VIEWPORT vp{0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
  ctx->RSSetViewports(1, &vp);
  ctx->ClearRenderTargetView(rtv.Get(), kClear);
  ID3D11Buffer* vbs[] = {vb.Get()};
  const UINT stride = sizeof(Vertex), offset = 0;
  ctx->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
  ctx->IASetInputLayout(layout.Get());
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->VSSetShader(vs.Get(), nullptr, 0);
  ctx->PSSetShader(ps.Get(), nullptr, 0);
  ctx->Draw(6, 0);

  // The CPU cannot map the render target itself, so it is copied into a staging texture. Size and
  // format stay the same because CopyResource requires it, and bind flags must be 0 for staging
  // use.
  D3D11_TEXTURE2D_DESC sd = td;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.BindFlags = 0;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_HR(dev->CreateTexture2D(&sd, nullptr, &staging));
  ctx->CopyResource(staging.Get(), target.Get());

  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the draw and the copy.
  ASSERT_HR(ctx->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
  // A row holds at least 64 * 4 = 256 bytes, but the driver may pad it, so addresses must be
  // computed with RowPitch.
  ASSERT_GE(mapped.RowPitch, kSize * 4);
  auto pixel = [&](UINT x, UINT y) {
    Rgba8 c;
    // With a pitch of 256, for example, pixel (16, 8) starts at byte 8 * 256 + 16 * 4 = 2112.
    std::memcpy(&c, static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch + x * 4, 4);
    return c;
  };

  struct Probe {
    UINT x, y;
    bool inked;
    const char* where;
  };
  // Probes sit on both sides of every edge: columns 15 and 16, 47 and 48, rows 7 and 8, 31 and 32.
  // Row 48 would show ink if the image were upside down, since it mirrors row 15 inside the quad.
  const Probe probes[] = {
      {0, 0, false, "top-left corner"},
      {63, 0, false, "top-right corner"},
      {0, 63, false, "bottom-left corner"},
      {63, 63, false, "bottom-right corner"},
      {32, 20, true, "middle of the quad"},
      {32, 48, false, "lower half, below the quad"},
      {16, 8, true, "quad's top-left pixel"},
      {47, 31, true, "quad's bottom-right pixel"},
      {15, 8, false, "left of the quad"},
      {48, 31, false, "right of the quad"},
      {32, 7, false, "above the quad"},
      {32, 32, false, "below the quad"},
  };
  for (const Probe& p : probes) {
    const Rgba8 got = pixel(p.x, p.y);
    const Rgba8 want = p.inked ? kInk8 : kClear8;
    // A failed probe does not stop the loop, so all the wrong pixels are reported and the texture
    // still gets unmapped.
    EXPECT_TRUE(closeTo(got, want)) << p.where << " (" << p.x << "," << p.y << "): got "
                                 << describe(got) << ", want " << describe(want);
  }
  // The mapped pointer is invalid from here on, so pixel must not be called after this.
  ctx->Unmap(staging.Get(), 0);
}

}  // namespace

// The peer of graphics_batch_bench: a plain Direct3D 11 program drawing the
// same 10^5 rectangles per frame (six vertices each, the engine's 24-byte
// textured vertex: u, v, colour, x, y, z) with the engine's built-in textured
// shaders, a 1 x 1 white texture and one dynamic vertex buffer written with
// WRITE_DISCARD once per frame, one draw call and one present per frame.
// Prints rectangles per second in the same form as graphics_batch_bench.
//   graphics_plain_bench.exe [frames]
#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/BuiltinShaders.h"

namespace {

constexpr int32_t kRectangles = 100000;
constexpr int32_t kWidth = 64, kHeight = 48;

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(Vertex) == 24, "the engine's textured vertex");

template <typename T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t frames = argc > 1 ? std::atoi(argv[1]) : 20;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelPlainBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"plain", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);

    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferCount = 1;
    sd.BufferDesc.Width = kWidth;
    sd.BufferDesc.Height = kHeight;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = window;
    sd.SampleDesc.Count = 1;
    sd.Windowed = TRUE;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swap = nullptr;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                             D3D11_SDK_VERSION, &sd, &swap, &device, nullptr, &context))) {
        std::printf("no Direct3D 11 device\n");
        return 1;
    }
    ID3D11Texture2D* back = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
    device->CreateRenderTargetView(back, nullptr, &target);

    const BuiltinShaderCode& vsCode = g_BuiltinShaderCode[BUILTIN_VS_TEXTURED];
    const BuiltinShaderCode& psCode = g_BuiltinShaderCode[BUILTIN_PS_TEXTURED];
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ID3D11InputLayout* layout = nullptr;
    device->CreateVertexShader(vsCode.bytes, vsCode.size, nullptr, &vs);
    device->CreatePixelShader(psCode.bytes, psCode.size, nullptr, &ps);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    device->CreateInputLayout(elements, 3, vsCode.bytes, vsCode.size, &layout);

    // Vertex constants: world, world-view and world-view-projection (a pixel
    // projection of the 64 x 48 target), then the material block (no
    // lighting, no fog); pixel constants: no fog, no alpha test.
    float matrices[48] = {};
    for (int i = 0; i < 4; ++i) matrices[i * 5] = matrices[16 + i * 5] = 1.0f;
    float* proj = matrices + 32;
    proj[0] = 2.0f / kWidth;
    proj[5] = -2.0f / kHeight;
    proj[10] = 1.0f;
    proj[12] = -1.0f;
    proj[13] = 1.0f;
    proj[15] = 1.0f;
    const float material[4] = {}, pixel[8] = {};
    auto constants = [&](const void* data, UINT bytes) {
        D3D11_BUFFER_DESC d{};
        d.ByteWidth = bytes;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        D3D11_SUBRESOURCE_DATA init{data, 0, 0};
        ID3D11Buffer* b = nullptr;
        device->CreateBuffer(&d, &init, &b);
        return b;
    };
    ID3D11Buffer* cbMatrices = constants(matrices, sizeof matrices);
    ID3D11Buffer* cbMaterial = constants(material, sizeof material);
    ID3D11Buffer* cbPixel = constants(pixel, sizeof pixel);

    const uint32_t white = 0xFFFFFFFFu;
    D3D11_TEXTURE2D_DESC td{};
    td.Width = td.Height = 1;
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA texel{&white, 4, 4};
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    device->CreateTexture2D(&td, &texel, &texture);
    device->CreateShaderResourceView(texture, nullptr, &view);
    D3D11_SAMPLER_DESC smp{};
    smp.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    smp.AddressU = smp.AddressV = smp.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    smp.MaxLOD = D3D11_FLOAT32_MAX;
    ID3D11SamplerState* sampler = nullptr;
    device->CreateSamplerState(&smp, &sampler);

    const UINT bytes = UINT(kRectangles) * 6 * sizeof(Vertex);
    D3D11_BUFFER_DESC vd{};
    vd.ByteWidth = bytes;
    vd.Usage = D3D11_USAGE_DYNAMIC;
    vd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    vd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* vertices = nullptr;
    if (FAILED(device->CreateBuffer(&vd, nullptr, &vertices))) {
        std::printf("no vertex buffer\n");
        return 1;
    }

    D3D11_VIEWPORT vp{0, 0, float(kWidth), float(kHeight), 0, 1};
    auto frame = [&] {
        const float clear[4] = {0, 0, 0, 1};
        context->OMSetRenderTargets(1, &target, nullptr);
        context->ClearRenderTargetView(target, clear);
        context->RSSetViewports(1, &vp);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
        auto* v = static_cast<Vertex*>(mapped.pData);
        for (int32_t i = 0; i < kRectangles; ++i) {
            const float x = float(i % 64), y = float((i / 64) % 48);
            const uint32_t c = 0xFF00FF00u;
            const Vertex quad[6] = {{0, 0, c, x, y, 0},         {1, 0, c, x + 3, y, 0}, {1, 1, c, x + 3, y + 2, 0},
                                    {1, 1, c, x + 3, y + 2, 0}, {0, 1, c, x, y + 2, 0}, {0, 0, c, x, y, 0}};
            std::memcpy(v + size_t(i) * 6, quad, sizeof quad);
        }
        context->Unmap(vertices, 0);
        const UINT stride = sizeof(Vertex), offset = 0;
        context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        context->IASetInputLayout(layout);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(vs, nullptr, 0);
        context->PSSetShader(ps, nullptr, 0);
        ID3D11Buffer* vsBuffers[2] = {cbMatrices, cbMaterial};
        context->VSSetConstantBuffers(0, 2, vsBuffers);
        context->PSSetConstantBuffers(0, 1, &cbPixel);
        context->PSSetShaderResources(0, 1, &view);
        context->PSSetSamplers(0, 1, &sampler);
        context->Draw(UINT(kRectangles) * 6, 0);
        swap->Present(0, 0);
    };
    frame();
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int32_t f = 0; f < frames; ++f) frame();
    QueryPerformanceCounter(&t1);
    const double s = Seconds(t0, t1);
    std::printf("%-24s %10.0f rectangles/s  %8.1f draws/frame  %6.1f ms/frame\n", "plain Direct3D 11",
                double(kRectangles) * frames / s, 1.0, s * 1000.0 / frames);

    Release(vertices);
    Release(sampler);
    Release(view);
    Release(texture);
    Release(cbPixel);
    Release(cbMaterial);
    Release(cbMatrices);
    Release(layout);
    Release(ps);
    Release(vs);
    Release(target);
    Release(back);
    Release(swap);
    Release(context);
    Release(device);
    DestroyWindow(window);
    return 0;
}

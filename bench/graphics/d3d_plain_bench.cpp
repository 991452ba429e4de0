// The peer of graphics_batch_bench: a plain Direct3D 11 program drawing the
// same 10^5 rectangles per frame (six vertices each, the engine's 24-byte
// textured vertex: u, v, colour, x, y, z) with the engine's built-in textured
// shaders, a 1 x 1 white texture and one dynamic vertex buffer written with
// WRITE_DISCARD once per frame, one draw call and one present per frame.
// The pipeline states are the engine's 2D defaults: alpha blending (source
// alpha, inverse source alpha), no culling, the scissor test on over the
// whole target, the depth test off (Direct3D 11's default depth state tests
// and writes depth: with depth=1 the quads drawn at one depth would lose all
// but the first fragment of each pixel before shading, work the engine's
// frame does).
// Prints rectangles per second in the same form as graphics_batch_bench.
//   graphics_plain_bench.exe [frames] [key=value ...]
// The keys add the steps of an engine frame one at a time, to tell what
// Direct3D 11 under Wine costs anyway from what the engine adds:
//   rects=N       rectangles per frame (100000; 1 for an almost empty frame)
//   size=WxH      window and back buffer size (64x48)
//   swap=discard|flip   a one-buffer discard chain or a two-buffer
//                 flip-sequential one (discard)
//   sync=N flags=X      Present's sync interval and flags (0, 0)
//   offscreen=1   draw into a window-sized target, clear it, then blit it
//                 to the back buffer with a textured quad (as the engine's
//                 application surface)
//   msaa=N        the offscreen target takes N samples and is resolved
//                 before the blit
//   stages=2      two offscreen targets: the room's target is blitted into a
//                 second one (cleared first), which is blitted to the back
//                 buffer (the engine's application surface and screen)
//   depth=1       each offscreen target has a depth-stencil buffer, cleared
//                 with its colour
//   monitor=1     query the monitor's rate every frame (DWM timing,
//                 MonitorFromWindow, EnumDisplaySettings)
//   pump=1        empty the message queue every frame
//   draws=N       the rectangles in N draw calls from the one buffer (1)
//   every=N       a blend state change every N rectangles (the colour write
//                 mask turns between RGB and RGBA), each run its own draw
//                 call, as graphics_batch_bench's "state change every 100"
//   sprites=1     the peer of assets_sprite_d3d_bench: 32 x 32 quads of a
//                 32 x 32 texture (the sprite's page) centred on
//                 (i % 640, i % 480), white, opaque; angle=A turns each by A
//                 degrees about its centre
//   blend=0       Direct3D 11's default states instead (no blending, back
//                 faces culled, no scissor test, depth tested and written)
//   ztest=1       the 2D states with Direct3D 11's default depth state
//                 (tested, less, written)
// Besides the rate it prints the mean time of the frame's phases.
#include <d3d11.h>
#include <dwmapi.h>
#include <dxgi1_2.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/BuiltinShaders.h"

namespace {

struct Options {
    int32_t frames = 20;
    int32_t rectangles = 100000;
    int32_t width = 64, height = 48;
    bool flip = false;
    UINT sync = 0, flags = 0;
    bool offscreen = false;
    UINT msaa = 1;
    int32_t stages = 1;
    bool depth = false;
    bool monitor = false;
    bool pump = false;
    bool blend = true;
    bool ztest = false;
    int32_t draws = 1;
    int32_t every = 0;
    bool sprites = false;
    float angle = 0;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos) {
            o.frames = std::atoi(a.c_str());
            continue;
        }
        const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
        if (key == "rects") o.rectangles = std::atoi(value.c_str());
        else if (key == "size") std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height);
        else if (key == "swap") o.flip = value == "flip";
        else if (key == "sync") o.sync = UINT(std::atoi(value.c_str()));
        else if (key == "flags") o.flags = UINT(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "offscreen") o.offscreen = value == "1";
        else if (key == "msaa") o.msaa = UINT(std::atoi(value.c_str()));
        else if (key == "stages") o.stages = std::atoi(value.c_str());
        else if (key == "depth") o.depth = value == "1";
        else if (key == "monitor") o.monitor = value == "1";
        else if (key == "pump") o.pump = value == "1";
        else if (key == "blend") o.blend = value != "0";
        else if (key == "ztest") o.ztest = value == "1";
        else if (key == "draws") o.draws = std::atoi(value.c_str());
        else if (key == "every") o.every = std::atoi(value.c_str());
        else if (key == "sprites") o.sprites = value == "1";
        else if (key == "angle") o.angle = float(std::atof(value.c_str()));
        else std::fprintf(stderr, "unknown option %s\n", a.c_str());
    }
    if (o.rectangles < 1) o.rectangles = 1;
    if (o.draws < 1) o.draws = 1;
    if (o.draws > o.rectangles) o.draws = o.rectangles;
    if (o.every < 0) o.every = 0;
    if (o.every > 0) o.blend = true;
    if (o.width < 1) o.width = 1;
    if (o.height < 1) o.height = 1;
    if (o.msaa < 1) o.msaa = 1;
    if (o.msaa > 1 || o.depth) o.offscreen = true;
    o.stages = o.stages < 1 ? 1 : o.stages > 2 ? 2 : o.stages;
    if (o.stages > 1) o.offscreen = true;
    return o;
}

int64_t Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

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
    const Options o = ParseOptions(argc, argv);
    const int32_t frames = o.frames, kRectangles = o.rectangles, kWidth = o.width, kHeight = o.height;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelPlainBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"plain", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);

    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swap = nullptr;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (o.flip) {
        if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                     &device, nullptr, &context))) {
            std::printf("no Direct3D 11 device\n");
            return 1;
        }
        IDXGIDevice* dxgiDevice = nullptr;
        IDXGIAdapter* adapter = nullptr;
        IDXGIFactory2* factory = nullptr;
        device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice));
        dxgiDevice->GetAdapter(&adapter);
        adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory));
        DXGI_SWAP_CHAIN_DESC1 d{};
        d.Width = UINT(kWidth);
        d.Height = UINT(kHeight);
        d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        d.SampleDesc.Count = 1;
        d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 2;
        d.Scaling = DXGI_SCALING_NONE;
        d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        d.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
        IDXGISwapChain1* chain = nullptr;
        if (!factory || FAILED(factory->CreateSwapChainForHwnd(device, window, &d, nullptr, nullptr, &chain))) {
            std::printf("no flip swap chain\n");
            return 1;
        }
        swap = chain;
        Release(factory);
        Release(adapter);
        Release(dxgiDevice);
    } else {
        DXGI_SWAP_CHAIN_DESC sd{};
        sd.BufferCount = 1;
        sd.BufferDesc.Width = UINT(kWidth);
        sd.BufferDesc.Height = UINT(kHeight);
        sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        sd.OutputWindow = window;
        sd.SampleDesc.Count = 1;
        sd.Windowed = TRUE;
        if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                                 D3D11_SDK_VERSION, &sd, &swap, &device, nullptr, &context))) {
            std::printf("no Direct3D 11 device\n");
            return 1;
        }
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

    // The white pixel of the rectangles, or the sprite's 32 x 32 page.
    const int32_t side = o.sprites ? 32 : 1;
    const std::vector<uint32_t> texels(size_t(side) * size_t(side), o.sprites ? 0xFF3366FFu : 0xFFFFFFFFu);
    D3D11_TEXTURE2D_DESC td{};
    td.Width = td.Height = UINT(side);
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA texel{texels.data(), UINT(side) * 4, UINT(side * side) * 4};
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    device->CreateTexture2D(&td, &texel, &texture);
    device->CreateShaderResourceView(texture, nullptr, &view);
    D3D11_SAMPLER_DESC smp{};
    // The engine's default sampler: point sampling with interpolation off
    // (linear between mip levels), clamped, levels 0 to 16.
    smp.Filter = D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR;
    smp.AddressU = smp.AddressV = smp.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    smp.MaxAnisotropy = 16;
    smp.ComparisonFunc = D3D11_COMPARISON_NEVER;
    smp.MaxLOD = 16;
    ID3D11SamplerState* sampler = nullptr;
    device->CreateSamplerState(&smp, &sampler);

    ID3D11BlendState* blend = nullptr;
    ID3D11BlendState* blendRgb = nullptr;  // the same writing RGB only (every=N)
    ID3D11RasterizerState* rasterizer = nullptr;
    ID3D11DepthStencilState* depthState = nullptr;  // the engine's: no depth test
    if (o.blend) {
        D3D11_BLEND_DESC bd{};
        D3D11_RENDER_TARGET_BLEND_DESC& rt = bd.RenderTarget[0];
        rt.BlendEnable = TRUE;
        rt.SrcBlend = rt.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
        rt.DestBlend = rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
        rt.BlendOp = rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
        device->CreateBlendState(&bd, &blend);
        rt.RenderTargetWriteMask =
            D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN | D3D11_COLOR_WRITE_ENABLE_BLUE;
        device->CreateBlendState(&bd, &blendRgb);
        D3D11_RASTERIZER_DESC rd{};
        rd.FillMode = D3D11_FILL_SOLID;
        rd.CullMode = D3D11_CULL_NONE;
        rd.DepthClipEnable = TRUE;
        rd.ScissorEnable = TRUE;
        device->CreateRasterizerState(&rd, &rasterizer);
        if (!o.ztest) {
            D3D11_DEPTH_STENCIL_DESC dd{};
            dd.DepthEnable = FALSE;
            dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
            dd.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
            dd.StencilReadMask = dd.StencilWriteMask = 0xFF;
            dd.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                            D3D11_COMPARISON_ALWAYS};
            dd.BackFace = dd.FrontFace;
            device->CreateDepthStencilState(&dd, &depthState);
        }
    }
    const D3D11_RECT scissor{0, 0, LONG(kWidth), LONG(kHeight)};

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

    // The offscreen target (the application surface, RGBA8 as the engine's
    // render targets): single-sampled for sampling, with a multisampled twin
    // when msaa > 1.
    ID3D11Texture2D* surface = nullptr;
    ID3D11Texture2D* surfaceMs = nullptr;
    ID3D11RenderTargetView* surfaceTarget = nullptr;
    ID3D11ShaderResourceView* surfaceView = nullptr;
    if (o.offscreen) {
        D3D11_TEXTURE2D_DESC sd{};
        sd.Width = UINT(kWidth);
        sd.Height = UINT(kHeight);
        sd.MipLevels = sd.ArraySize = 1;
        sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        sd.SampleDesc.Count = 1;
        sd.Usage = D3D11_USAGE_DEFAULT;
        sd.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        device->CreateTexture2D(&sd, nullptr, &surface);
        device->CreateShaderResourceView(surface, nullptr, &surfaceView);
        if (o.msaa > 1) {
            sd.SampleDesc.Count = o.msaa;
            sd.BindFlags = D3D11_BIND_RENDER_TARGET;
            if (FAILED(device->CreateTexture2D(&sd, nullptr, &surfaceMs))) {
                std::printf("no %u-sample target\n", o.msaa);
                return 1;
            }
            device->CreateRenderTargetView(surfaceMs, nullptr, &surfaceTarget);
        } else {
            device->CreateRenderTargetView(surface, nullptr, &surfaceTarget);
        }
    }
    // The second stage (the screen) and the depth buffers.
    ID3D11Texture2D* screen = nullptr;
    ID3D11RenderTargetView* screenTarget = nullptr;
    ID3D11ShaderResourceView* screenView = nullptr;
    ID3D11Texture2D* depthTextures[2] = {};
    ID3D11DepthStencilView* depthViews[2] = {};
    if (o.offscreen) {
        D3D11_TEXTURE2D_DESC sd{};
        sd.Width = UINT(kWidth);
        sd.Height = UINT(kHeight);
        sd.MipLevels = sd.ArraySize = 1;
        sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        sd.SampleDesc.Count = 1;
        sd.Usage = D3D11_USAGE_DEFAULT;
        sd.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        if (o.stages > 1) {
            device->CreateTexture2D(&sd, nullptr, &screen);
            device->CreateShaderResourceView(screen, nullptr, &screenView);
            device->CreateRenderTargetView(screen, nullptr, &screenTarget);
        }
        if (o.depth) {
            sd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
            sd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
            for (int i = 0; i < o.stages; ++i) {
                sd.SampleDesc.Count = i == 0 ? o.msaa : 1;
                device->CreateTexture2D(&sd, nullptr, &depthTextures[i]);
                device->CreateDepthStencilView(depthTextures[i], nullptr, &depthViews[i]);
            }
        }
    }
    // The blit quad: the whole target in clip space (identity matrices).
    float identity[48] = {};
    for (int i = 0; i < 12; ++i) identity[(i / 4) * 16 + (i % 4) * 5] = 1.0f;
    ID3D11Buffer* cbIdentity = constants(identity, sizeof identity);
    const Vertex blitQuad[6] = {{0, 1, 0xFFFFFFFFu, -1, -1, 0}, {0, 0, 0xFFFFFFFFu, -1, 1, 0},
                                {1, 1, 0xFFFFFFFFu, 1, -1, 0},  {1, 1, 0xFFFFFFFFu, 1, -1, 0},
                                {0, 0, 0xFFFFFFFFu, -1, 1, 0},  {1, 0, 0xFFFFFFFFu, 1, 1, 0}};
    ID3D11Buffer* blitVertices = nullptr;
    {
        D3D11_BUFFER_DESC d{};
        d.ByteWidth = sizeof blitQuad;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        D3D11_SUBRESOURCE_DATA init{blitQuad, 0, 0};
        device->CreateBuffer(&d, &init, &blitVertices);
    }

    enum { PHASE_PUMP, PHASE_DRAW, PHASE_BLIT, PHASE_PRESENT, PHASE_MONITOR, PHASE_COUNT };
    const char* phaseNames[PHASE_COUNT] = {"pump", "draw", "blit", "present", "monitor"};
    int64_t phase[PHASE_COUNT] = {};
    int64_t mark = 0;
    auto lap = [&](int p) {
        const int64_t now = Ticks();
        phase[p] += now - mark;
        mark = now;
    };

    D3D11_VIEWPORT vp{0, 0, float(kWidth), float(kHeight), 0, 1};
    auto frame = [&] {
        mark = Ticks();
        if (o.pump) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        lap(PHASE_PUMP);
        const float clear[4] = {0, 0, 0, 1};
        ID3D11RenderTargetView* drawTarget = o.offscreen ? surfaceTarget : target;
        context->OMSetRenderTargets(1, &drawTarget, depthViews[0]);
        context->ClearRenderTargetView(drawTarget, clear);
        if (depthViews[0])
            context->ClearDepthStencilView(depthViews[0], D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
        context->RSSetViewports(1, &vp);
        if (o.blend) {
            const float factor[4] = {0, 0, 0, 0};
            context->OMSetBlendState(blend, factor, 0xFFFFFFFFu);
            context->RSSetState(rasterizer);
            context->RSSetScissorRects(1, &scissor);
            if (depthState) context->OMSetDepthStencilState(depthState, 0);
        }
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
        auto* v = static_cast<Vertex*>(mapped.pData);
        if (o.sprites) {
            const float c = std::cos(o.angle * 3.14159265f / 180.0f), s = std::sin(o.angle * 3.14159265f / 180.0f);
            const float dx[4] = {-16, 16, 16, -16}, dy[4] = {-16, -16, 16, 16};
            const float u[4] = {0, 1, 1, 0}, w[4] = {0, 0, 1, 1};
            const int order[6] = {0, 1, 2, 2, 3, 0};
            for (int32_t i = 0; i < kRectangles; ++i) {
                const float x = float(i % 640), y = float(i % 480);
                Vertex* q = v + size_t(i) * 6;
                for (int k = 0; k < 6; ++k) {
                    const int n = order[k];
                    q[k] = {u[n], w[n], 0xFFFFFFFFu, x + dx[n] * c + dy[n] * s, y - dx[n] * s + dy[n] * c, 0};
                }
            }
        } else {
            for (int32_t i = 0; i < kRectangles; ++i) {
                const float x = float(i % 64), y = float((i / 64) % 48);
                const uint32_t c = 0xFF00FF00u;
                const Vertex quad[6] = {{0, 0, c, x, y, 0},         {1, 0, c, x + 3, y, 0}, {1, 1, c, x + 3, y + 2, 0},
                                        {1, 1, c, x + 3, y + 2, 0}, {0, 1, c, x, y + 2, 0}, {0, 0, c, x, y, 0}};
                std::memcpy(v + size_t(i) * 6, quad, sizeof quad);
            }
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
        if (o.every > 0) {
            // Runs of `every` rectangles, RGB-only runs first (as the batch
            // benchmark's scene), then RGBA again for the blit.
            const float factor[4] = {0, 0, 0, 0};
            for (int32_t first = 0, run = 0; first < kRectangles; first += o.every, ++run) {
                const int32_t count = kRectangles - first < o.every ? kRectangles - first : o.every;
                context->OMSetBlendState(run % 2 ? blend : blendRgb, factor, 0xFFFFFFFFu);
                context->Draw(UINT(count) * 6, UINT(first) * 6);
            }
            context->OMSetBlendState(blend, factor, 0xFFFFFFFFu);
        } else {
            for (int32_t d = 0; d < o.draws; ++d) {
                const int32_t first = int32_t(int64_t(kRectangles) * d / o.draws);
                const int32_t last = int32_t(int64_t(kRectangles) * (d + 1) / o.draws);
                context->Draw(UINT(last - first) * 6, UINT(first) * 6);
            }
        }
        lap(PHASE_DRAW);
        if (o.offscreen) {
            if (surfaceMs) context->ResolveSubresource(surface, 0, surfaceMs, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
            context->IASetVertexBuffers(0, 1, &blitVertices, &stride, &offset);
            ID3D11Buffer* blitBuffers[2] = {cbIdentity, cbMaterial};
            context->VSSetConstantBuffers(0, 2, blitBuffers);
            ID3D11ShaderResourceView* none = nullptr;
            if (screenTarget) {
                context->PSSetShaderResources(0, 1, &none);
                context->OMSetRenderTargets(1, &screenTarget, depthViews[1]);
                context->ClearRenderTargetView(screenTarget, clear);
                if (depthViews[1])
                    context->ClearDepthStencilView(depthViews[1], D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
                context->PSSetShaderResources(0, 1, &surfaceView);
                context->Draw(6, 0);
                context->PSSetShaderResources(0, 1, &none);
            }
            context->OMSetRenderTargets(1, &target, nullptr);
            context->PSSetShaderResources(0, 1, screenTarget ? &screenView : &surfaceView);
            context->Draw(6, 0);
            context->PSSetShaderResources(0, 1, &none);
        }
        lap(PHASE_BLIT);
        swap->Present(o.sync, o.flags);
        lap(PHASE_PRESENT);
        if (o.monitor) {
            DWM_TIMING_INFO info{};
            info.cbSize = sizeof info;
            DwmGetCompositionTimingInfo(nullptr, &info);
            HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
            MONITORINFOEXW mi{};
            mi.cbSize = sizeof mi;
            DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            if (GetMonitorInfoW(monitor, &mi)) EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &mode);
        }
        lap(PHASE_MONITOR);
    };
    // Warm-up frames (as the engine's benchmarks): the device's buffers for
    // frames in flight are made.
    for (int32_t f = 0; f < 5; ++f) frame();
    for (int64_t& p : phase) p = 0;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int32_t f = 0; f < frames; ++f) frame();
    QueryPerformanceCounter(&t1);
    const double s = Seconds(t0, t1);
    std::printf("%-24s %10.0f %s/s  %8.1f draws/frame  %6.1f ms/frame\n", "plain Direct3D 11",
                double(kRectangles) * frames / s, o.sprites ? "sprites" : "rectangles",
                double(o.every > 0 ? (kRectangles + o.every - 1) / o.every : o.draws), s * 1000.0 / frames);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::printf("phases (ms/frame):");
    for (int p = 0; p < PHASE_COUNT; ++p)
        std::printf(" %s %.3f", phaseNames[p], double(phase[p]) * 1000.0 / double(frequency.QuadPart) / frames);
    std::printf("\n");

    Release(blitVertices);
    for (int i = 0; i < 2; ++i) {
        Release(depthViews[i]);
        Release(depthTextures[i]);
    }
    Release(screenView);
    Release(screenTarget);
    Release(screen);
    Release(cbIdentity);
    Release(surfaceView);
    Release(surfaceTarget);
    Release(surfaceMs);
    Release(surface);
    Release(vertices);
    Release(depthState);
    Release(rasterizer);
    Release(blendRgb);
    Release(blend);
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

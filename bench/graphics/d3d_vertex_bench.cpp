// Vertices per second through script vertex buffers on the Direct3D 11
// device (run under Wine): the checked and the fast writers, and
// vertex_submit of an unfrozen buffer (copied into the batch each time) and
// of a frozen one (drawn from its device buffer), against a bare Direct3D 11
// program in the same run that maps a dynamic buffer, writes the same
// 12-byte vertices (x, y, colour) and draws them. Each side reads one pixel
// back after its last round, so the GPU's work is counted.
//   graphics_vertex_d3d_bench.exe [vertices] [rounds]
#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/BuiltinShaders.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/VertexBuffers.h"
#include "graphics/VertexFormats.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Times one set of vertices along five paths: the bare Direct3D program first, then Fill through
// the checked and the fast writers, then submits of an unfrozen and a frozen buffer. main brings
// up the engine's device and builds the position-colour format before any of this, and hands the
// bare time to Report, which prints each later row as a multiple of it. The writer rows time
// filling alone, while the submit rows fill beforehand and time drawing up to a pixel read-back in
// Sync. Both counts below are set from the command line before the first timing and shared by all
// paths.
int32_t g_vertices = 30000;
int32_t g_rounds = 20;

// Calls a builtin through its function table entry with null instances. The name must be
// registered already, because the index found is used directly. args is taken by value so that the
// builtin gets an argument array it may write to.
RValue Invoke(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    Function_Find(name, &index);
    RValue r = RValue_MakeUndefined();
    Function_GetEntry(index)->function(r, nullptr, nullptr, int(args.size()), args.data());
    return r;
}

// Finds the writer by exact name and picks one of its two forms. An unknown name gives nullptr,
// and Fill calls the result without a test, so its names must be in the table.
VertexWriterFn Writer(const char* name, bool fast) {
    for (const VertexWriterForms& w : VertexBuffer_WriterForms())
        if (std::strcmp(w.name, name) == 0) return fast ? w.fast : w.checked;
    return nullptr;
}

// Triangles over the 64 x 48 target in a position-colour format.
void Fill(int32_t buffer, int32_t format, bool fast) {
    // Looked up once per Fill, so the string compares are paid once a round and not once a vertex.
    const VertexWriterFn position = Writer("vertex_position", fast), colour = Writer("vertex_colour", fast);
    RValue b = RValue_MakeRef(REFTAG_VERTEX_BUFFER, buffer);
    Invoke("vertex_begin", {b, RValue_MakeRef(REFTAG_VERTEX_FORMAT, format)});
    // The argument arrays are built once and reused. Only the real fields of p[1] and p[2] change
    // in the loop, which relies on RValue_MakeReal having set up the rest of each value.
    RValue p[3] = {b, RValue_MakeReal(0), RValue_MakeReal(0)};
    // Green with alpha 1 corresponds to the 0xFF00FF00 that the bare program stores.
    RValue c[3] = {b, RValue_MakeReal(0x00FF00), RValue_MakeReal(1)};
    RValue r = RValue_MakeUndefined();
    for (int32_t i = 0; i < g_vertices; ++i) {
        // Must stay the same formula as in the bare program's loop, or the two sides draw
        // different triangles. Vertex 10 lands at (70 % 64, 130 % 48) = (6, 34), and the pattern
        // repeats every 192 vertices.
        p[1].real = double((i * 7) % 64);
        p[2].real = double((i * 13) % 48);
        position(r, nullptr, nullptr, 3, p);
        colour(r, nullptr, nullptr, 3, c);
    }
    Invoke("vertex_end", {b});
}

double Now() { return double(Timing_GetTime()) / 1e6; }

// Flushes first, so that vertices still waiting in the batch are drawn before the read. The
// pixel's value is dropped; only the wait for it matters.
void Sync() {
    uint32_t pixel = 0;
    Graphics_FlushBatch();
    g_GpuDevice->ReadPixels(g_Device.screenTexture, 0, 0, 1, 1, &pixel);
}

// A bare time of 0 leaves out the ratio, which serves both the bare row itself and a bare program
// that got no device. With the defaults a round trip of 0.5 s gives 30000 * 20 / 0.5 = 1,200,000
// vertices/s; against a bare time of 0.25 s it prints 2.00x, so larger is slower.
void Report(const char* what, double seconds, double bare) {
    const double rate = double(g_vertices) * g_rounds / seconds;
    std::printf("%-28s %12.0f vertices/s", what, rate);
    if (bare > 0) std::printf("  (%.2fx the bare program's time)", seconds / bare);
    std::printf("\n");
}

// The bare program: its own device, a dynamic buffer mapped with
// WRITE_DISCARD, the untextured built-in shaders, one draw, one read-back.
double BareSeconds(HWND window) {
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferCount = 1;
    sd.BufferDesc.Width = 64;
    sd.BufferDesc.Height = 48;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = window;
    sd.SampleDesc.Count = 1;
    sd.Windowed = TRUE;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swap = nullptr;
    // The only feature level asked for. Without it creation fails and the function returns 0,
    // which Report takes as no bare time.
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                             D3D11_SDK_VERSION, &sd, &swap, &device, nullptr, &context)))
        return 0;
    ID3D11Texture2D* back = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
    device->CreateRenderTargetView(back, nullptr, &target);
    const BuiltinShaderCode& vsCode = g_BuiltinShaderCode[BUILTIN_VS_UNTEXTURED];
    const BuiltinShaderCode& psCode = g_BuiltinShaderCode[BUILTIN_PS_UNTEXTURED];
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ID3D11InputLayout* layout = nullptr;
    device->CreateVertexShader(vsCode.bytes, vsCode.size, nullptr, &vs);
    device->CreatePixelShader(psCode.bytes, psCode.size, nullptr, &ps);
    // Two floats fill bytes 0 to 7 and the colour bytes 8 to 11, so these offsets, the stride of
    // 12 and the two memcpy calls in the loop must change together.
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // The vertex shader's bytecode is passed because Direct3D checks the elements against its
    // input signature.
    device->CreateInputLayout(elements, 2, vsCode.bytes, vsCode.size, &layout);
    // Vertex constants as the engine's: world, world-view, world-view-
    // projection (the 64 x 48 target in pixels), the material block (no
    // lighting, no fog); pixel constants: no fog, no alpha test.
    float matrices[48] = {};
    // Steps of 5 walk the diagonal of a 4 x 4 matrix (0, 5, 10, 15), making the first two matrices
    // identities.
    for (int i = 0; i < 4; ++i) matrices[i * 5] = matrices[16 + i * 5] = 1.0f;
    float* proj = matrices + 32;
    // Maps pixels to clip space: x = 32 gives 32 * 2 / 64 - 1 = 0, and y = 0 gives 1 at the top
    // while y = 48 gives -1. The y scale is negative because pixel rows count downwards.
    proj[0] = 2.0f / 64;
    proj[5] = -2.0f / 48;
    proj[10] = 1.0f;
    proj[12] = -1.0f;
    proj[13] = 1.0f;
    proj[15] = 1.0f;
    const float material[4] = {}, pixel[8] = {};
    // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes; the three here are 192, 16
    // and 32. The data is copied at creation, and the caller owns the returned buffer.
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
    // The order matters: the first two go to vertex shader slots 0 and 1, the third to pixel
    // shader slot 0.
    ID3D11Buffer* cb[3] = {constants(matrices, sizeof matrices), constants(material, sizeof material),
                           constants(pixel, sizeof pixel)};
    D3D11_BUFFER_DESC vd{};
    vd.ByteWidth = UINT(g_vertices) * 12;
    vd.Usage = D3D11_USAGE_DYNAMIC;
    vd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    vd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* vertices = nullptr;
    device->CreateBuffer(&vd, nullptr, &vertices);
    D3D11_TEXTURE2D_DESC td{};
    // Starting from the back buffer's description keeps the format equal, which the copy needs.
    // Staging textures may not have bind flags, so those are cleared.
    back->GetDesc(&td);
    td.Width = td.Height = 1;
    td.Usage = D3D11_USAGE_STAGING;
    td.BindFlags = 0;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    device->CreateTexture2D(&td, nullptr, &staging);
    D3D11_VIEWPORT vp{0, 0, 64, 48, 0, 1};
    auto round = [&] {
        context->OMSetRenderTargets(1, &target, nullptr);
        context->RSSetViewports(1, &vp);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Discarding hands out fresh memory, so the CPU need not wait for draws still reading the
        // old contents. Those contents are lost, so every vertex is written again.
        if (FAILED(context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
        auto* out = static_cast<uint8_t*>(mapped.pData);
        for (int32_t i = 0; i < g_vertices; ++i, out += 12) {
            const float xy[2] = {float((i * 7) % 64), float((i * 13) % 48)};
            const uint32_t c = 0xFF00FF00u;
            std::memcpy(out, xy, 8);
            std::memcpy(out + 8, &c, 4);
        }
        // The buffer has to be unmapped before the draw can read it.
        context->Unmap(vertices, 0);
        const UINT stride = 12, offset = 0;
        context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        context->IASetInputLayout(layout);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(vs, nullptr, 0);
        context->PSSetShader(ps, nullptr, 0);
        context->VSSetConstantBuffers(0, 2, cb);
        context->PSSetConstantBuffers(0, 1, &cb[2]);
        context->Draw(UINT(g_vertices / 3 * 3), 0);
    };
    // The box ends are exclusive, so this copies one pixel. Mapping for reading without the
    // do-not-wait flag blocks until the copy, and the draws queued before it, are done.
    auto sync = [&] {
        const D3D11_BOX box{0, 0, 0, 1, 1, 1};
        context->CopySubresourceRegion(staging, 0, 0, 0, 0, back, 0, &box);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) context->Unmap(staging, 0);
    };
    // One untimed round and read-back keep first-use costs and pending work out of the timing.
    round();
    sync();
    const double t0 = Now();
    for (int32_t r = 0; r < g_rounds; ++r) round();
    sync();
    const double seconds = Now() - t0;
    // Null entries are skipped, and the context and device go last, after the objects made from
    // them.
    for (IUnknown* o : std::initializer_list<IUnknown*>{cb[0], cb[1], cb[2], staging, vertices, layout, ps, vs, target,
                                                        back, swap, context, device})
        if (o) o->Release();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Rounds down to whole triangles, so 100 becomes 99. Text that is not a positive number leaves
    // the default.
    if (argc > 1 && std::atoi(argv[1]) > 0) g_vertices = std::atoi(argv[1]) / 3 * 3;
    if (argc > 2 && std::atoi(argv[2]) > 0) g_rounds = std::atoi(argv[2]);
    PlatformDialog_SetScripted(true);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelVertexBench";
    RegisterClassW(&wc);
    // A popup window has no frame, so its client area is the full 64 x 48 given to the engine
    // below.
    HWND window =
        CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, wc.hInstance, nullptr);
    HWND bareWindow =
        CreateWindowExW(0, wc.lpszClassName, L"bare", WS_POPUP, 80, 0, 64, 48, nullptr, nullptr, wc.hInstance, nullptr);
    g_GpuDevice = GpuDevice_CreatePlatform();
    GraphicsStartInfo info;
    info.window = window;
    info.width = info.clientWidth = 64;
    info.height = info.clientHeight = 48;
    if (!GR_D3D_Init(info)) {
        std::printf("no Direct3D 11 device\n");
        return 1;
    }
    // Both registrations must precede the Invoke calls, which find the builtins by name.
    VertexFormat_RegisterBuiltins();
    VertexBuffer_RegisterBuiltins();
    Invoke("vertex_format_begin", {});
    Invoke("vertex_format_add_position", {});
    Invoke("vertex_format_add_colour", {});
    RValue f = Invoke("vertex_format_end", {});
    const int32_t format = Ref_Index(&f);
    const int32_t buffer = VertexBuffer_Create(32768);

    // Runs first because the later rows are divided by its time.
    const double bare = BareSeconds(bareWindow);
    std::printf("%d vertices a round, %d rounds\n", g_vertices, g_rounds);
    Report("bare Direct3D 11 (map, draw)", bare, 0);
    for (bool fast : {false, true}) {
        const double t0 = Now();
        for (int32_t r = 0; r < g_rounds; ++r) Fill(buffer, format, fast);
        Report(fast ? "fast writers" : "checked writers", Now() - t0, bare);
    }
    for (bool frozen : {false, true}) {
        const int32_t b = VertexBuffer_Create(32768);
        Fill(b, format, true);
        if (frozen) VertexBuffer_Freeze(VertexBuffer_Get(b));
        // An untimed submit and read-back, so that the clock starts with the first-use work done
        // and nothing pending.
        VertexBuffer_Submit(b, PRIM_TRIANGLELIST, nullptr, 0, -1);
        Sync();
        const double t0 = Now();
        for (int32_t r = 0; r < g_rounds; ++r) {
            VertexBuffer_Submit(b, PRIM_TRIANGLELIST, nullptr, 0, -1);
            // Flushing in every round stops the rounds from gathering in one batch.
            Graphics_FlushBatch();
        }
        // Has to come before Report's Now(), or drawing still queued would be left out.
        Sync();
        Report(frozen ? "vertex_submit, frozen" : "vertex_submit, unfrozen", Now() - t0, bare);
    }
    Graphics_Shutdown();
    DestroyWindow(window);
    DestroyWindow(bareWindow);
    return 0;
}

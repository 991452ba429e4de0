// draw_getpixel on the Direct3D 11 device (run under Wine): the builtin
// reads one pixel of what the frame is drawing, each read after a draw so
// that the device has work pending, against a bare Direct3D 11 program in
// the same run doing the same: a clear, then one pixel copied into a 1 x 1
// staging texture (made once) and mapped. Prints microseconds per read of
// each side and their ratio; the aim is below 200 us per engine read.
//   graphics_getpixel_bench.exe [reads]
#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsBuiltins.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"
#include "vm/Function.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

template <typename T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

HWND MakeWindow(const wchar_t* name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    return CreateWindowExW(0, name, name, WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
}

// Microseconds per draw_getpixel call, each after a rectangle drawn.
double EngineMicroseconds(int32_t reads, uint32_t* check) {
    HWND window = MakeWindow(L"VorrelGetPixelBench");
    g_GpuDevice = GpuDevice_CreatePlatform();
    GraphicsStartInfo info;
    info.window = window;
    info.width = info.clientWidth = kWidth;
    info.height = info.clientHeight = kHeight;
    if (!GR_D3D_Init(info)) return -1;
    Graphic_RegisterBuiltins();
    int32_t index = -1;
    if (!Function_Find("draw_getpixel_ext", &index)) return -1;
    BuiltinFunctionEntry* getpixel = Function_GetEntry(index);
    RValue args[2] = {RValue_MakeReal(10), RValue_MakeReal(10)};
    RValue result = RValue_MakeReal(0);
    const int64_t start = Timing_GetTime();
    for (int32_t i = 0; i < reads; ++i) {
        const uint32_t c = 0xFF000000u | uint32_t(i & 0xFF);
        Draw_Rectangle(0, 0, 20, 20, c, c, c, c, false);
        getpixel->function(result, nullptr, nullptr, 2, args);
    }
    const double us = double(Timing_GetTime() - start) / reads;
    *check = uint32_t(result.real);
    Graphics_Shutdown();
    DestroyWindow(window);
    return us;
}

// Microseconds per one-pixel read of a bare device: a clear, a copy of one
// pixel into a staging texture made once, a map.
double PlainMicroseconds(int32_t reads, uint32_t* check) {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 nullptr, &context)))
        return -1;
    D3D11_TEXTURE2D_DESC d{};
    d.Width = kWidth;
    d.Height = kHeight;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    device->CreateTexture2D(&d, nullptr, &target);
    device->CreateRenderTargetView(target, nullptr, &view);
    D3D11_TEXTURE2D_DESC sd = d;
    sd.Width = sd.Height = 1;
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    device->CreateTexture2D(&sd, nullptr, &staging);
    const int64_t start = Timing_GetTime();
    uint32_t pixel = 0;
    for (int32_t i = 0; i < reads; ++i) {
        const float colour[4] = {float(i & 0xFF) / 255.0f, 0, 0, 1};
        context->ClearRenderTargetView(view, colour);
        const D3D11_BOX box{10, 10, 0, 11, 11, 1};
        context->CopySubresourceRegion(staging, 0, 0, 0, 0, target, 0, &box);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            std::memcpy(&pixel, mapped.pData, 4);
            context->Unmap(staging, 0);
        }
    }
    const double us = double(Timing_GetTime() - start) / reads;
    *check = pixel;
    Release(staging);
    Release(view);
    Release(target);
    Release(context);
    Release(device);
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t reads = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 2000;
    PlatformDialog_SetScripted(true);
    uint32_t enginePixel = 0, plainPixel = 0;
    const double plain = PlainMicroseconds(reads, &plainPixel);
    const double engine = EngineMicroseconds(reads, &enginePixel);
    if (engine < 0 || plain < 0) {
        std::printf("no Direct3D 11 device\n");
        return 1;
    }
    std::printf("draw_getpixel_ext      %8.1f us/read  (last pixel 0x%08X)\n", engine, enginePixel);
    std::printf("bare one-pixel read    %8.1f us/read  (last pixel 0x%08X)\n", plain, plainPixel);
    std::printf("engine / bare          %8.2f  (aim: engine below 200 us)\n", engine / plain);
    return 0;
}

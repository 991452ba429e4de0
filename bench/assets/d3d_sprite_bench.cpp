// Sprites per second through CSprite::Draw on the Direct3D 11 device (run
// under Wine), one texture page, plain and rotated, with draw calls per
// frame: the Direct3D 11 figure beside sprite_bench's null-device one.
//   assets_sprite_d3d_bench.exe [frames]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"

namespace {

constexpr int32_t kSprites = 100000;

double SecondsFor(CSprite& s, float angle, int32_t frames, double* drawsPerFrame) {
    auto frame = [&] {
        Graphics_BeginFrame();
        for (int32_t i = 0; i < kSprites; ++i) s.Draw(0, float(i % 640), float(i % 480), 1, 1, angle, 0xFFFFFF, 1);
        Graphics_EndFrame(false);
    };
    frame();
    const uint32_t draws = g_Batch.drawCalls;
    const int64_t start = Timing_GetTime();
    for (int32_t f = 0; f < frames; ++f) frame();
    *drawsPerFrame = double(g_Batch.drawCalls - draws) / frames;
    return double(Timing_GetTime() - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t frames = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 20;
    PlatformDialog_SetScripted(true);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelSpriteBench";
    RegisterClassW(&wc);
    HWND window =
        CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, wc.hInstance, nullptr);
    g_GpuDevice = GpuDevice_CreatePlatform();
    GraphicsStartInfo info;
    info.window = window;
    info.width = info.clientWidth = 64;
    info.height = info.clientHeight = 48;
    if (!GR_D3D_Init(info)) {
        std::printf("no Direct3D 11 device\n");
        return 1;
    }
    // A 32 x 32 sprite (frame 0 of four, each frame its own page): every
    // sprite comes from one page.
    CSprite sprite;
    std::vector<uint32_t> px(32 * 32 * 4, 0xFF3366FFu);
    sprite.LoadFromPixels(px.data(), 128, 32, 4, 0, false, false, 16, 16, true);
    g_SpriteCulling = false;
    for (const float angle : {0.0f, 30.0f}) {
        double draws = 0;
        const double s = SecondsFor(sprite, angle, frames, &draws);
        std::printf("%-24s %10.0f sprites/s  %8.1f draws/frame  %6.1f ms/frame\n", angle == 0 ? "plain" : "rotated",
                    double(kSprites) * frames / s, draws, s * 1000.0 / frames);
    }
    Graphics_Shutdown();
    DestroyWindow(window);
    return 0;
}

// Rectangles per second through the primitive batch on the Direct3D 11
// device (run under Wine), with draw calls per frame: 10^5 rectangles per
// frame with one texture, and with a render-state change every 100. Each
// frame is a game's: cleared, drawn into the screen texture, blitted to the
// back buffer and presented, so the time includes the device's work on the
// frame. The reference is copying the same vertex bytes, timed in the same
// run; the peer is graphics_plain_bench with the same passes (see
// run_wine.sh). present=0 ends frames without presenting (only what the
// batch hands the device; Wine then runs behind the frames).
//   graphics_batch_bench.exe [frames] [present=0]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BatchScene.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"
#include "runtime/MainLoop.h"

namespace {

constexpr int32_t kRectangles = 100000;
constexpr int32_t kWarmUpFrames = 5;  // as graphics_plain_bench
int32_t kFrames = 20;
bool kPresent = true;

// Seconds for kFrames frames; *drawSeconds: the part before the frame's end
// (writing the batch and handing it to the device).
double SecondsFor(int32_t every, double* drawsPerFrame, double* drawSeconds) {
    // Warm-up frames: the device's buffers for frames in flight are made.
    for (int32_t f = 0; f < kWarmUpFrames; ++f) BatchScene_Frame(kRectangles, every, kPresent);
    const uint32_t draws = g_Batch.drawCalls;
    int64_t drawing = 0;
    const int64_t start = Timing_GetTime();
    for (int32_t f = 0; f < kFrames; ++f) {
        const int64_t t0 = Timing_GetTime();
        BatchScene_Draw(kRectangles, every);
        drawing += Timing_GetTime() - t0;
        Graphics_EndFrame(kPresent);
    }
    *drawsPerFrame = double(g_Batch.drawCalls - draws) / kFrames;
    *drawSeconds = double(drawing) / 1e6;
    return double(Timing_GetTime() - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "present=0") == 0) kPresent = false;
        else if (std::atoi(argv[i]) > 0) kFrames = std::atoi(argv[i]);
    }
    PlatformDialog_SetScripted(true);
    g_MainLoopSettings.timingMethod = 0;  // presents at once, never paced
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelBatchBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    g_GpuDevice = GpuDevice_CreatePlatform();
    GraphicsStartInfo info;
    info.window = window;
    info.width = info.clientWidth = 64;
    info.height = info.clientHeight = 48;
    if (!GR_D3D_Init(info)) {
        std::printf("no Direct3D 11 device\n");
        return 1;
    }
    std::vector<uint8_t> src(size_t(kRectangles) * 6 * 24, 1), dst(src.size());
    const int64_t r0 = Timing_GetTime();
    for (int32_t f = 0; f < kFrames; ++f) {
        std::memcpy(dst.data(), src.data(), src.size());
        src[size_t(f)] = dst[size_t(f) + 1];
    }
    const double reference = double(Timing_GetTime() - r0) / 1e6;
    struct Case {
        const char* what;
        int32_t every;
    };
    for (const Case& c : {Case{"one texture", 0}, Case{"state change every 100", 100}}) {
        double draws = 0, drawing = 0;
        const double s = SecondsFor(c.every, &draws, &drawing);
        std::printf("%-24s %10.0f rectangles/s  %8.1f draws/frame  %6.1f ms/frame  (%.1fx the vertex copy)\n", c.what,
                    double(kRectangles) * kFrames / s, draws, s * 1000.0 / kFrames, reference > 0 ? s / reference : 0.0);
        std::printf("phases (ms/frame): draw %.3f end %.3f\n", drawing * 1000.0 / kFrames,
                    (s - drawing) * 1000.0 / kFrames);
    }
    Graphics_Shutdown();
    DestroyWindow(window);
    return 0;
}

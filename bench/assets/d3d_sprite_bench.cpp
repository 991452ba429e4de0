// Sprites per second through CSprite::Draw on the Direct3D 11 device (run
// under Wine), one texture page, plain and rotated, with draw calls per
// frame: the Direct3D 11 figure beside sprite_bench's null-device one. Each
// frame is a game's: cleared, drawn into the screen texture, blitted to the
// back buffer and presented. The peer is graphics_plain_bench sprites=1
// (and angle=30), drawing the same textured quads; bench/graphics/run_wine.sh
// runs them in pairs. present=0 ends frames without presenting. layers=1
// adds the draw phase of the layers under CSprite::Draw, the same quads in
// the same frames: TPE_DrawExt (the entry's extended quad), Texture_BatchQuad
// (the quad's corners given) and the batch alone (its write-only room filled
// with the six vertices).
//   assets_sprite_d3d_bench.exe [frames] [present=0] [layers=1]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BatchSquare.h"
#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"
#include "runtime/MainLoop.h"

namespace {

constexpr int32_t kSprites = 100000;
constexpr int32_t kWarmUpFrames = 5;  // as graphics_plain_bench

// How a frame's quads are drawn: through the sprite, or through one of the
// layers under it.
enum class Layer { Sprite, EntryQuad, BatchQuad, Batch };

void DrawQuads(CSprite& s, float angle, Layer layer) {
    TexturePageEntry* e = s.m_tpes[0];
    CTexturePage* p = TexturePage_Get(e->texture);
    auto* texture = static_cast<CTexture*>(p->texture);
    const float uL = e->x * p->texelWidth, vT = e->y * p->texelHeight;
    const float uR = (e->x + e->w) * p->texelWidth, vB = (e->y + e->h) * p->texelHeight;
    for (int32_t i = 0; i < kSprites; ++i) {
        const float x = float(i % 640), y = float(i % 480);
        switch (layer) {
        case Layer::Sprite: s.Draw(0, x, y, 1, 1, angle, 0xFFFFFF, 1); break;
        case Layer::EntryQuad:
            TPE_DrawExt(e, float(s.m_xOrigin), float(s.m_yOrigin), x, y, 1, 1, angle * 3.1415927f / 180.0f, 0xFFFFFF,
                        1);
            break;
        case Layer::BatchQuad:
            Texture_BatchQuad(texture, x - 16, y - 16, x + 16, y - 16, x + 16, y + 16, x - 16, y + 16, uL, vT, uR, vB,
                              ~0u, ~0u, ~0u, ~0u);
            break;
        case Layer::Batch: BenchBatchSquare(texture, x, y, uL, vT, uR, vB); break;
        }
    }
}

// Seconds for `frames` frames; *drawSeconds: the part before the frame's end.
double SecondsFor(CSprite& s, float angle, Layer layer, int32_t frames, bool present, double* drawsPerFrame,
                  double* drawSeconds) {
    auto draw = [&] {
        Graphics_BeginFrame();
        Graphics_ClearColour(0);
        DrawQuads(s, angle, layer);
    };
    // Warm-up frames: the device's buffers for frames in flight are made.
    for (int32_t f = 0; f < kWarmUpFrames; ++f) {
        draw();
        Graphics_EndFrame(present);
    }
    const uint32_t draws = g_Batch.drawCalls;
    int64_t drawing = 0;
    const int64_t start = Timing_GetTime();
    for (int32_t f = 0; f < frames; ++f) {
        const int64_t t0 = Timing_GetTime();
        draw();
        drawing += Timing_GetTime() - t0;
        Graphics_EndFrame(present);
    }
    *drawsPerFrame = double(g_Batch.drawCalls - draws) / frames;
    *drawSeconds = double(drawing) / 1e6;
    return double(Timing_GetTime() - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t frames = 20;
    bool present = true, layers = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "present=0") == 0) present = false;
        else if (std::strcmp(argv[i], "layers=1") == 0) layers = true;
        else if (std::atoi(argv[i]) > 0) frames = std::atoi(argv[i]);
    }
    PlatformDialog_SetScripted(true);
    g_MainLoopSettings.timingMethod = 0;  // presents at once, never paced
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorrelSpriteBench";
    RegisterClassW(&wc);
    HWND window =
        CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, wc.hInstance, nullptr);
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
    // A 32 x 32 sprite (frame 0 of four, each frame its own page): every
    // sprite comes from one page.
    CSprite sprite;
    std::vector<uint32_t> px(32 * 32 * 4, 0xFF3366FFu);
    sprite.LoadFromPixels(px.data(), 128, 32, 4, 0, false, false, 16, 16, true);
    g_SpriteCulling = false;
    for (const float angle : {0.0f, 30.0f}) {
        double draws = 0, drawing = 0;
        const double s = SecondsFor(sprite, angle, Layer::Sprite, frames, present, &draws, &drawing);
        std::printf("%-24s %10.0f sprites/s  %8.1f draws/frame  %6.1f ms/frame\n", angle == 0 ? "plain" : "rotated",
                    double(kSprites) * frames / s, draws, s * 1000.0 / frames);
        std::printf("phases (ms/frame): draw %.3f end %.3f\n", drawing * 1000.0 / frames,
                    (s - drawing) * 1000.0 / frames);
    }
    if (layers) {
        struct Row {
            const char* what;
            Layer layer;
        };
        for (const Row& r :
             {Row{"layer TPE_DrawExt", Layer::EntryQuad}, Row{"layer Texture_BatchQuad", Layer::BatchQuad},
              Row{"layer batch alone", Layer::Batch}}) {
            double draws = 0, drawing = 0;
            const double s = SecondsFor(sprite, 0, r.layer, frames, present, &draws, &drawing);
            std::printf("%-24s draw %.3f ms/frame  end %.3f ms/frame\n", r.what, drawing * 1000.0 / frames,
                        (s - drawing) * 1000.0 / frames);
        }
    }
    Graphics_Shutdown();
    DestroyWindow(window);
    return 0;
}

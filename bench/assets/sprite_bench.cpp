// Sprites per second through CSprite::Draw into the primitive batch on the
// null device (plain and rotated; the four frames in turn, each its own page,
// and frame 0 only, one page as assets_sprite_d3d_bench draws), the layers
// under it on the same quads (TPE_DrawExt, Texture_BatchQuad, the batch
// alone, write-only room), and decode throughput of a 1024 x 1024
// PNG texture page: the engine's decoder against libpng's own reader on the
// same bytes (JPEG pages: assets_texture_bench, paired round by round).
#include <benchmark/benchmark.h>

#include <png.h>

#include <cmath>
#include <vector>

#include "BatchSquare.h"
#include "assets/ImageDecode.h"
#include "assets/Sprite.h"
#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "graphics/host/NullDevice.h"
#include "runtime/MainLoop.h"

namespace {

constexpr int32_t kSprites = 100000;
constexpr int32_t kSide = 1024;

void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    g_MainLoopSettings.timingMethod = 0;
}

CSprite& BenchSprite() {
    static CSprite sprite;
    static bool made = false;
    if (!made) {
        made = true;
        std::vector<uint32_t> px(32 * 32 * 4, 0xFF3366FFu);
        sprite.LoadFromPixels(px.data(), 128, 32, 4, 0, false, false, 16, 16, true);
        g_SpriteCulling = false;
    }
    return sprite;
}

// frameMask 3: frames 0..3 in turn (a page change per sprite); 0: frame 0.
void Sprites(benchmark::State& state, float angle, int32_t frameMask) {
    StartNullGraphics();
    CSprite& s = BenchSprite();
    const uint32_t before = g_Batch.drawCalls;
    // Each iteration is a frame: the scene's end lets the batch reuse its
    // vertex buffers (without it every flush would make a new one).
    for (auto _ : state) {
        Graphics_BeginFrame();
        for (int32_t i = 0; i < kSprites; ++i)
            s.Draw(float(i & frameMask), float(i % 640), float(i % 480), 1, 1, angle, 0xFFFFFF, 1);
        Graphics_EndFrame(false);
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    state.counters["draws/frame"] = double(g_Batch.drawCalls - before) / double(state.iterations());
}

// The one-page quads through a layer under CSprite::Draw.
enum class Layer { EntryQuad, BatchQuad, Batch };

void Layers(benchmark::State& state, Layer layer) {
    StartNullGraphics();
    CSprite& s = BenchSprite();
    TexturePageEntry* e = s.m_tpes[0];
    CTexturePage* p = TexturePage_Get(e->texture);
    auto* texture = static_cast<CTexture*>(p->texture);
    const float uL = e->x * p->texelWidth, vT = e->y * p->texelHeight;
    const float uR = (e->x + e->w) * p->texelWidth, vB = (e->y + e->h) * p->texelHeight;
    for (auto _ : state) {
        Graphics_BeginFrame();
        for (int32_t i = 0; i < kSprites; ++i) {
            const float x = float(i % 640), y = float(i % 480);
            if (layer == Layer::EntryQuad) {
                TPE_DrawExt(e, float(s.m_xOrigin), float(s.m_yOrigin), x, y, 1, 1, 0, 0xFFFFFF, 1);
            } else if (layer == Layer::BatchQuad) {
                Texture_BatchQuad(texture, x - 16, y - 16, x + 16, y - 16, x + 16, y + 16, x - 16, y + 16, uL, vT, uR,
                                  vB, ~0u, ~0u, ~0u, ~0u);
            } else {
                BenchBatchSquare(texture, x, y, uL, vT, uR, vB);
            }
        }
        Graphics_EndFrame(false);
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_DrawSprite_Plain(benchmark::State& state) { Sprites(state, 0, 3); }
void BM_DrawSprite_Rotated(benchmark::State& state) { Sprites(state, 30, 3); }
void BM_DrawSprite_OnePage_Plain(benchmark::State& state) { Sprites(state, 0, 0); }
void BM_DrawSprite_OnePage_Rotated(benchmark::State& state) { Sprites(state, 30, 0); }
void BM_Layer_TPE_DrawExt(benchmark::State& state) { Layers(state, Layer::EntryQuad); }
void BM_Layer_Texture_BatchQuad(benchmark::State& state) { Layers(state, Layer::BatchQuad); }
void BM_Layer_BatchAlone(benchmark::State& state) { Layers(state, Layer::Batch); }

// A page with some structure (gradients and noise), as RGBA.
std::vector<uint32_t> PagePixels() {
    std::vector<uint32_t> px(size_t(kSide) * kSide);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t n = (seed >> 24) & 15;
            px[size_t(y) * kSide + x] = 0xFF000000u | uint32_t((x + n) & 255) | uint32_t((y + n) & 255) << 8 |
                                        uint32_t(((x ^ y) + n) & 255) << 16;
        }
    return px;
}

const std::vector<uint8_t>& PngPage() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        const auto px = PagePixels();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = image.height = kSide;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
        bytes.resize(size);
        png_image_write_to_memory(&image, bytes.data(), &size, 0, px.data(), 0, nullptr);
        bytes.resize(size);
    }
    return bytes;
}

void Throughput(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Png_Engine(benchmark::State& state) {
    const auto& b = PngPage();
    ImageDecode_SetMaxDimension(16384);
    for (auto _ : state) {
        int32_t w, h;
        benchmark::DoNotOptimize(PNG_Decode(b.data(), int32_t(b.size()), &w, &h, false));
        PNG_FreeReader();
    }
    Throughput(state, b.size());
}

void BM_Png_Libpng(benchmark::State& state) {
    const auto& b = PngPage();
    std::vector<uint32_t> out(size_t(kSide) * kSide);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, b.data(), b.size());
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    Throughput(state, b.size());
}

}  // namespace

BENCHMARK(BM_DrawSprite_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawSprite_Rotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawSprite_OnePage_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawSprite_OnePage_Rotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer_TPE_DrawExt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer_Texture_BatchQuad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer_BatchAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

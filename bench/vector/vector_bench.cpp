// 1,000 SWF sprites, each one shape of 200 solid triangles, drawn per frame
// on the null device: from the vector sprite cache, on the immediate path
// (cache off), and a plain loop writing the same 600,000 vertices into the
// batch. The cached run reports its hit rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "PairedRuns.h"
#include "VectorSpriteWriter.h"
#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "assets/VectorSpriteDraw.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/VectorSpriteCache.h"
#include "graphics/host/NullDevice.h"
#include "runtime/MainLoop.h"

namespace {

constexpr int kSprites = 1000;
// A fan over n + 2 outline points gives n triangles, hence the kTriangles + 2 points below. Each
// sprite is 600 vertices, and 1,000 sprites make 600,000.
constexpr int kTriangles = 200;

// Each benchmark may be the first one run, as a filter can skip the others, so the device starts
// on first use and just once.
void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
}

// The sprites are built on the first call and shared by all later ones. Benchmarks call this
// before their loops so that the building stays out of the measured time.
std::vector<CSprite*>& Sprites() {
    static std::vector<CSprite*> sprites = [] {
        StartNullGraphics();
        namespace vb = vorrel::builder;
        std::vector<float> points;
        for (int i = 0; i < kTriangles + 2; ++i) {
            const double a = 6.283185307 * i / (kTriangles + 2);
            // SWF coordinates are twips, 20 to a pixel, so a radius of 400 matches the radius of
            // 20 in Ring.
            points.push_back(float(400 * std::cos(a)));
            points.push_back(float(400 * std::sin(a)));
        }
        std::vector<CSprite*> out;
        for (int k = 0; k < kSprites; ++k) {
            vb::VectorSpriteDesc d;
            d.version = 6;
            d.characters.emplace_back();
            d.characters[0].id = 1;
            vb::VectorGroupDesc g;
            vb::VectorFillDesc f;
            // The unsigned product wraps and its low 24 bits become the colour under an opaque
            // alpha. The multiplier is odd, so every sprite gets a different colour: k = 1 gives
            // 0xFF3779B1.
            f.colour = 0xFF000000u | uint32_t(k * 2654435761u & 0xFFFFFF);
            g.fills.push_back(f);
            vb::VectorSubshapeDesc sub = vb::VectorTess_Polygon(points, 0);
            // Dropping the antialiasing edges and normals leaves only the solid triangles, the
            // same geometry the plain loop writes.
            sub.fillAAEdges.clear();
            sub.fillAANormals.clear();
            g.subshapes.push_back(sub);
            d.characters[0].shape.groups.push_back(g);
            d.frames.emplace_back();
            d.frames[0].objects.emplace_back();
            const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(d);
            auto* s = new CSprite();
            VectorSprite_LoadSwf(s, data.data(), data.size(), 0, 0, nullptr);
            s->m_kind = SPRITE_SWF;
            out.push_back(s);
        }
        return out;
    }();
    return sprites;
}

void DrawAll() {
    int k = 0;
    for (CSprite* s : Sprites()) {
        // Places the sprites 40 to a row, 8 apart. The row uses integer division: k = 85 lands in
        // column 5 of row 2, at (40, 16). PlainFrame uses the same grid.
        VectorSprite_DrawFrame(s, 0, float(k % 40) * 8, float(k / 40) * 8, 1, 1, 0, 0xFFFFFF, 1.0f);
        ++k;
    }
    // Flushing inside the frame charges this frame for its own vertices instead of leaving them to
    // the next.
    Graphics_FlushBatch();
}

void BM_VectorSpritesCached(benchmark::State& state) {
    Sprites();
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = false;
    int64_t draws = 0;
    for (auto _ : state) {
        DrawAll();
        draws += kSprites;
        // No main loop runs here, so the frame number is advanced by hand, once per drawn frame.
        g_FrameTiming.frameNumber += 1;
    }
    const double built = double(g_VectorSpriteCache.entries.size());
    // Counts each entry held at the end as one miss. With 1,000 entries after 100 frames, that is
    // 1 - 1,000 / 100,000 = 0.99. The test avoids dividing by zero when nothing was drawn.
    state.counters["hit_rate"] = draws > 0 ? 1.0 - built / double(draws) : 0.0;
}
BENCHMARK(BM_VectorSpritesCached)->Unit(benchmark::kMicrosecond);

void BM_VectorSpritesImmediate(benchmark::State& state) {
    Sprites();
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = false;
    // A limit of 0 turns the cache off. It is set after the reset, so the reset cannot undo it.
    g_VectorSpriteCache.limit = 0;
    for (auto _ : state) DrawAll();
}
BENCHMARK(BM_VectorSpritesImmediate)->Unit(benchmark::kMicrosecond);

std::vector<float> Ring() {
    std::vector<float> ring;
    for (int i = 0; i < kTriangles + 2; ++i) {
        const double a = 6.283185307 * i / (kTriangles + 2);
        ring.push_back(float(20 * std::cos(a)));
        ring.push_back(float(20 * std::sin(a)));
    }
    return ring;
}

// The same triangles written straight into the batch.
void PlainFrame(const std::vector<float>& ring) {
    for (int k = 0; k < kSprites; ++k) {
        const float ox = float(k % 40) * 8, oy = float(k / 40) * 8;
        // Allocates per sprite rather than once per frame, so the plain loop also makes 1,000
        // requests to the batch.
        auto* v = static_cast<VertexXYZC*>(
            Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, nullptr, VERTEX_FORMAT_XYZC, kTriangles * 3));
        for (int t = 0; t < kTriangles; ++t) {
            // Every triangle shares point 0: the first is 0, 1, 2 and the last, t = 199, is 0,
            // 200, 201, which ends on the last of the 202 points.
            const int idx[3] = {0, t + 1, t + 2};
            for (int j = 0; j < 3; ++j)
                v[t * 3 + j] = {ring[size_t(2 * idx[j])] + ox, ring[size_t(2 * idx[j] + 1)] + oy, 0, 0xFFFFFFFFu};
        }
    }
    Graphics_FlushBatch();
}

// Takes a plain function pointer, so DrawAll, which needs no ring, is passed through a lambda that
// captures nothing and ignores the argument.
double Microseconds(void (*frame)(const std::vector<float>&), const std::vector<float>& ring) {
    const auto start = std::chrono::steady_clock::now();
    frame(ring);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The immediate path (cache off) and the plain loop, frame by frame in
// the same run.
void BM_ImmediateAgainstPlainLoop(benchmark::State& state) {
    Sprites();
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = false;
    g_VectorSpriteCache.limit = 0;
    const std::vector<float> ring = Ring();
    PairedRuns runs;
    // C++ does not fix which argument of Add is evaluated first, so either side may run first in a
    // pair. Each call reads its own start and end, so the times do not mix.
    for (auto _ : state)
        runs.Add(Microseconds([](const std::vector<float>&) { DrawAll(); }, ring), Microseconds(PlainFrame, ring));
    runs.Print("1,000 sprites, cache off", "plain batch loop", "us");
}
BENCHMARK(BM_ImmediateAgainstPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_PlainTrianglesIntoTheBatch(benchmark::State& state) {
    // The sprites are not drawn here. This call matters because building them starts the null
    // device, which PlainFrame needs.
    Sprites();
    const std::vector<float> ring = Ring();
    for (auto _ : state) PlainFrame(ring);
}
BENCHMARK(BM_PlainTrianglesIntoTheBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

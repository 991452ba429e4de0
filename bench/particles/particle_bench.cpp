// Particles per frame: 100,000 in one emitter and 100 emitters of 1,000
// (three colours, size wiggle, half of the emitters additive), ns per
// particle for the update and for the update plus the draw into the null
// device's batch; a plain structure-of-arrays loop with the same maths and
// the same vertices as the reference; bursts of 10,000 gaussian particles in
// an ellipse.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/Colour.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/host/NullDevice.h"
#include "particles/Particles.h"
#include "runtime/MainLoop.h"

namespace {

// Measures the cost per particle of updating and drawing on the null device, beside a hand-written
// loop over plain arrays. Run builds a scene of bursts, plays one frame untimed and then times
// whole frames; Reference does comparable maths on Soa. Both report particles processed, so their
// rates can be compared directly. The device is started once per process, guarded by a static
// flag, and Run does this before it builds its scene.
void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    g_MainLoopSettings.timingMethod = 0;
}

int32_t MakeType(bool additive) {
    const int32_t t = ParticleType_Create();
    CParticleType* p = ParticleType_Get(t);
    // A life this long keeps particles from expiring during a run, so each frame handles the same
    // number.
    p->life_min = p->life_max = 1000000000;
    p->color_mode = 2;
    // These colours, and the wiggle of 0.2 below, are repeated as constants in Reference; change
    // both together.
    p->color[0] = 0x0000FF, p->color[1] = 0x00FF00, p->color[2] = 0xFF0000;
    p->size_xwiggle = p->size_ywiggle = 0.2f;
    p->speed_min = 0.5f, p->speed_max = 1.5f;
    p->dir_min = 0, p->dir_max = 360;
    p->shape = 1;
    p->additive = additive;
    return t;
}

// A system of `emitters` emitters with `each` particles.
int32_t MakeScene(int32_t emitters, int32_t each) {
    // Clears what an earlier benchmark left. The types must be made after this, or they would be
    // freed with the rest.
    Particles_FreeAll();
    const int32_t plain = MakeType(false), glow = MakeType(true);
    const int32_t s = ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), -1);
    for (int32_t i = 0; i < emitters; ++i) {
        const int32_t e = ParticleEmitter_Create(s);
        CParticleEmitter* em = ParticleEmitter_GetInUse(s, e);
        em->mode = 1;  // no stream: the count stays
        em->xmax = em->ymax = 64;
        // Odd emitters use the additive type: a single emitter is all plain, while 100 emitters
        // split into 50 and 50.
        ParticleEmitter_Burst(s, e, (i % 2) ? glow : plain, static_cast<float>(each));
    }
    return s;
}

void Run(benchmark::State& state, int32_t emitters, int32_t each, bool draw) {
    StartNullGraphics();
    const int32_t s = MakeScene(emitters, each);
    // One frame of the game: the update, and the draw between the frame's
    // begin and end (which lets the batch reuse its buffers).
    auto frame = [&] {
        ParticleSystem_Update(s);
        if (!draw) return;
        Graphics_BeginFrame();
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        Graphics_EndFrame(false);
    };
    // One untimed frame keeps first-frame set-up, such as buffer growth, out of the measurement.
    frame();
    for (auto _ : state) frame();
    // Both scenes hold 100,000 particles, so their per-particle figures differ by how the
    // particles are grouped and blended, not by how many there are.
    state.SetItemsProcessed(state.iterations() * int64_t{emitters} * each);
    Particles_FreeAll();
}

void BM_Update_OneEmitterOf100k(benchmark::State& state) { Run(state, 1, 100000, false); }
void BM_Update_100EmittersOf1k(benchmark::State& state) { Run(state, 100, 1000, false); }
void BM_UpdateDraw_OneEmitterOf100k(benchmark::State& state) { Run(state, 1, 100000, true); }
void BM_UpdateDraw_100EmittersOf1k(benchmark::State& state) { Run(state, 100, 1000, true); }

// The reference: the same per-particle maths over plain arrays, writing the
// same six vertices a particle.
struct Soa {
    std::vector<float> x, y, speed, dir, xsize, ysize, alpha;
    std::vector<int32_t> age, life, seed, colour;
    // Particles start identical and move in step; the arrays give the loop its memory traffic, not
    // varied values.
    explicit Soa(size_t n)
        : x(n),
          y(n),
          speed(n, 1),
          dir(n, 45),
          xsize(n, 1),
          ysize(n, 1),
          alpha(n, 1),
          age(n),
          life(n, 1000000000),
          seed(n, 7),
          colour(n) {}
};

// A triangle wave from -1 to 1 over one period. With period 20, phase 4 and seed 7, age 1 gives 29
// % 20 = 9, then 9 / 5 = 1.8 and a result of 0.8. Age 3 gives 11, then 2.2, folded back to 1.8 and
// again 0.8.
float Wiggle(int32_t age, int32_t seed, int32_t period, int32_t phase) {
    float w = static_cast<float>((age + phase * seed) % period) / (static_cast<float>(period) / 4.0f);
    if (w > 2) w = 4 - w;
    return w - 1;
}

void Reference(benchmark::State& state, bool draw) {
    constexpr size_t kCount = 100000;
    Soa p(kCount);
    // Six vertices a particle, allocated once outside the timed loop.
    std::vector<VertexUVCXYZ> vertices(kCount * 6);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) {
            ++p.age[i];
            const float d = p.dir[i] * 3.1415927f / 180.0f;
            const float sp = p.speed[i] + Wiggle(p.age[i], p.seed[i], 20, 4) * 0.1f;
            p.x[i] += std::cos(d) * sp;
            // Subtracted because screen y grows downwards, so 45 degrees moves up and to the
            // right.
            p.y[i] -= std::sin(d) * sp;
            // Runs from 0 to 2 over a life: below 1 blends the first two colours, above it the
            // last two. Age 750,000,000 gives 1.5, halfway through the second blend. Benchmark
            // ages stay tiny, so the first branch is the one taken in practice.
            const float f = std::min(2.0f, 2.0f * static_cast<float>(p.age[i]) / static_cast<float>(p.life[i]));
            p.colour[i] = static_cast<int32_t>(f < 1 ? Colour_Merge(0x0000FF, 0x00FF00, f)
                                                     : Colour_Merge(0x00FF00, 0xFF0000, f - 1));
            p.alpha[i] = 1 - f * 0.5f;
        }
        if (draw) {
            for (size_t i = 0; i < kCount; ++i) {
                // At age 1 with seed 7 this is 8 / 4 - 1 = 1, so the half-width is 32 * 1.2 =
                // 38.4.
                const float ws = Wiggle(p.age[i], p.seed[i], 16, 1);
                const float hx = 32 * (p.xsize[i] + ws * 0.2f), hy = 32 * (p.ysize[i] + ws * 0.2f);
                const float cx = std::trunc(p.x[i]), cy = std::trunc(p.y[i]);
                const uint32_t c = static_cast<uint32_t>(p.colour[i]) | 0xFF000000u;
                VertexUVCXYZ* v = &vertices[i * 6];
                v[0] = {0, 0, c, cx - hx, cy - hy, 0};
                v[1] = {1, 0, c, cx + hx, cy - hy, 0};
                v[2] = {1, 1, c, cx + hx, cy + hy, 0};
                // The quad is two triangles sharing the diagonal from v[0] to v[2], whose corners
                // are therefore written twice.
                v[3] = v[2];
                v[4] = {0, 1, c, cx - hx, cy + hy, 0};
                v[5] = v[0];
            }
            benchmark::DoNotOptimize(vertices.data());
        }
        // Makes the compiler treat memory as touched, so stores are not held back or merged across
        // iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kCount});
}

void BM_Reference_Update(benchmark::State& state) { Reference(state, false); }
void BM_Reference_UpdateDraw(benchmark::State& state) { Reference(state, true); }

void BM_Burst_10kGaussianInAnEllipse(benchmark::State& state) {
    Particles_FreeAll();
    const int32_t t = MakeType(false);
    const int32_t s = ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), -1);
    const int32_t e = ParticleEmitter_Create(s);
    CParticleEmitter* em = ParticleEmitter_GetInUse(s, e);
    em->xmax = em->ymax = 200;
    em->shape = 1;
    em->distribution = 1;
    for (auto _ : state) {
        ParticleEmitter_Burst(s, e, t, 10000);
        // Clearing is kept off the clock, yet it must happen each time: otherwise the system would
        // grow by 10,000 particles per iteration and later bursts would meet a fuller one.
        state.PauseTiming();
        ParticleSystem_ClearParticles(s);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    Particles_FreeAll();
}

BENCHMARK(BM_Update_OneEmitterOf100k);
BENCHMARK(BM_Update_100EmittersOf1k);
BENCHMARK(BM_Reference_Update);
BENCHMARK(BM_UpdateDraw_OneEmitterOf100k);
BENCHMARK(BM_UpdateDraw_100EmittersOf1k);
BENCHMARK(BM_Reference_UpdateDraw);
BENCHMARK(BM_Burst_10kGaussianInAnEllipse);

}  // namespace

BENCHMARK_MAIN();

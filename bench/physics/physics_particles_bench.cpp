// 10,000 physics particles resting as a liquid in a static box: the
// particle step per particle (neighbours, pressure, damping and collision
// with the box), and physics_particle_draw's quads into the null device's
// batch against 10,000 particles of a particle system drawn with the same
// sprite (the draw and the batch flush timed, not the frame's pacing). The
// closing lines print the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "assets/Sprite.h"
#include "assets/SpriteRuntime.h"
#include "gamedata/Objects.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/host/NullDevice.h"
#include "particles/Particles.h"
#include "physics/Physics.h"
#include "platform/Thread.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"

namespace {

// Measures physics particles in two ways: the cost of stepping a settled liquid, and the cost of
// drawing it compared with an ordinary particle system. LiquidScene builds and settles the liquid
// for the step and physics draw benchmarks, while the system benchmark makes its own particles;
// both draws share the sprite from DotSprite. Results go into globals in seconds, which main turns
// into the closing lines. The graphics device and the sprite are made once and kept for the whole
// process, whereas scenes and particle systems are torn down by the benchmark that made them.
constexpr float kScale = 0.1f;
constexpr int kParticles = 10000;

// Both draw benchmarks call this, and the static flag keeps the device from being started a second
// time when both run.
void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    g_MainLoopSettings.timingMethod = 0;
}

// Creates an opaque white 8 x 8 sprite on first use and returns the same index afterwards. The
// slot has to be appended before g_Sprites can be indexed with it.
int32_t DotSprite() {
    static int32_t index = -1;
    if (index >= 0) return index;
    index = Sprite_AppendSlot(nullptr);
    Sprite_EnterName(index);
    std::vector<uint32_t> px(8 * 8, 0xFFFFFFFFu);
    g_Sprites[size_t(index)]->LoadFromPixels(px.data(), 8, 8, 1, 1, false, false, 4, 4, true);
    return index;
}

// A room world with a static box (inside 0..1000 x 0..1000 pixels) and
// 100 x 100 particles 6 pixels apart, stepped until they rest.
struct LiquidScene {
    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    std::vector<CInstance*> instances;

    LiquidScene() {
        g_CollisionPairSet.clear();
        g_CollisionPairSet.insert(0);
        room = Room_Create();
        g_CurrentRoom = room;
        world = new CPhysicsWorld(kScale, 60);
        room->physicsWorldObject = world;
        Wall(500, 1010, 520, 10);
        Wall(-10, 500, 10, 520);
        Wall(1010, 500, 10, 520);
        // Radius 3 gives a diameter equal to the 6-pixel spacing, so neighbours start out just
        // touching.
        world->particles->SetRadius(3 * kScale);
        for (int i = 0; i < kParticles; ++i) {
            // The remainder gives the column and the quotient the row: particle 250 is column 50,
            // row 2, at (500, 412). The last, 9999, is at (794, 994), so with its radius it
            // reaches 997 and starts clear of the floor at 1000.
            const b2Vec2 at((200.0f + 6.0f * static_cast<float>(i % 100)) * kScale,
                            (400.0f + 6.0f * static_cast<float>(i / 100)) * kScale);
            world->particles->CreateParticle(0, at, b2Vec2(0, 0), {32, 144, 255, 255}, 0);
        }
        for (int i = 0; i < 240; ++i) world->Update(60, false);
    }
    ~LiquidScene() {
        // Pointers to the world and its bodies are cleared before their holders are deleted, so no
        // destructor follows one into freed memory.
        room->physicsWorldObject = nullptr;
        delete world;
        for (CInstance* i : instances) {
            i->physics_body = nullptr;
            delete i;
        }
        g_CurrentRoom = nullptr;
        Room_Delete(room);
    }
    // Centre and half-extents are in pixels. Every wall is object 0, which is why the single pair
    // 0 in the collision set is enough.
    void Wall(float x, float y, float hw, float hh) {
        auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(instances.size()), 0, false);
        instances.push_back(i);
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetBoxShape(hw * kScale, hh * kScale);
        world->CreateBody(f, i, 0, 0, false);
        PhysicsFixture_Delete(f->id);
    }
};

// Seconds per particle and step, then seconds per frame for the two draws; 0 means that the
// benchmark didn't run.
double g_stepPerParticle = 0, g_physicsDraw = 0, g_systemDraw = 0;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ParticleStep(benchmark::State& state) {
    GameSpeed_Set(60);
    LiquidScene scene;
    const int32_t count = scene.world->particles->Count();
    int64_t steps = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Steps the particles alone, not the whole world, so body simulation and write-back stay
        // out of the figure.
        scene.world->particles->Step(1.0f / 60.0f);
        ++steps;
    }
    // For example, 3 s over 600 steps of 10,000 particles is 5e-7 s, printed by main as 500 ns.
    g_stepPerParticle = Seconds(start) / double(steps) / double(count);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["particles"] = count;
}

void BM_PhysicsParticleDraw(benchmark::State& state) {
    StartNullGraphics();
    GameSpeed_Set(60);
    LiquidScene scene;
    const int32_t sprite = DotSprite();
    int64_t frames = 0;
    double drawing = 0;
    for (auto _ : state) {
        Graphics_BeginFrame();
        const auto start = std::chrono::steady_clock::now();
        scene.world->DrawParticles(0, 0, sprite, 0);
        // The flush belongs inside the timed span: quads still waiting in the batch would
        // otherwise be handled after the clock was read. The time the benchmark library reports
        // covers the whole loop body, frame begin and end included, so the ratio uses this
        // separate sum.
        Graphics_FlushBatch();
        drawing += Seconds(start);
        Graphics_EndFrame(false);
        ++frames;
    }
    g_physicsDraw = drawing / double(frames);
    state.SetItemsProcessed(state.iterations() * scene.world->particles->Count());
}

void BM_ParticleSystemDraw(benchmark::State& state) {
    StartNullGraphics();
    // Clears whatever particle state exists, so that only the burst below is drawn.
    Particles_FreeAll();
    const int32_t type = ParticleType_Create();
    CParticleType* t = ParticleType_Get(type);
    // Equal bounds give every particle the same lifetime, far longer than the 600 frames, so the
    // number drawn doesn't shrink during the run.
    t->life_min = t->life_max = 1000000000;
    t->sprite = DotSprite();
    const int32_t s = ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), -1);
    const int32_t e = ParticleEmitter_Create(s);
    CParticleEmitter* em = ParticleEmitter_GetInUse(s, e);
    em->mode = 1;
    em->xmax = em->ymax = 600;
    ParticleEmitter_Burst(s, e, type, static_cast<float>(kParticles));
    int64_t frames = 0;
    double drawing = 0;
    for (auto _ : state) {
        Graphics_BeginFrame();
        const auto start = std::chrono::steady_clock::now();
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        Graphics_FlushBatch();
        drawing += Seconds(start);
        Graphics_EndFrame(false);
        ++frames;
    }
    g_systemDraw = drawing / double(frames);
    state.SetItemsProcessed(state.iterations() * kParticles);
    Particles_FreeAll();
}

BENCHMARK(BM_ParticleStep)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhysicsParticleDraw)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParticleSystemDraw)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    Thread_SetMainMarker();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_stepPerParticle > 0) std::printf("particle step: %.1f ns per particle\n", g_stepPerParticle * 1e9);
    // The ratio needs both draws; 300 us against 200 us prints as 1.50, the physics draw taking
    // half as long again.
    if (g_physicsDraw > 0 && g_systemDraw > 0) {
        std::printf("10,000 particles drawn: physics_particle_draw %.1f us, particle system %.1f us, ratio %.2f\n",
                    g_physicsDraw * 1e6, g_systemDraw * 1e6, g_physicsDraw / g_systemDraw);
    }
    benchmark::Shutdown();
    return 0;
}

// 1,000 dynamic boxes piled in 20 touching columns on a static floor (about
// 2,000 resting contacts once settled), stepped frame by frame at update speeds 60
// and 120 with a game speed of 60: the engine's world update (pre-step,
// sub-steps with the contact listener, write-back into instances and the
// Collision event pass) against the same scene on the library's world with
// the same steps. The engine's update is also timed phase by phase (pre-step,
// step with contact recording, write-back, Collision events); contact
// recording is the engine's step less the library's. The closing lines print
// the engine's overhead and the split.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "gamedata/Objects.h"
#include "physics/Physics.h"
#include "platform/Thread.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"

namespace {

// Builds the same pile of boxes twice, once through the engine's room, instances and fixtures and
// once straight on b2World, and times frames of each after 120 untimed settling frames. Each
// benchmark leaves its seconds per frame in a global slot chosen by SpeedIndex, and main combines
// the slots once the benchmarks have run. Both scenes must keep the same sizes, positions,
// density, friction and step lengths, or the overhead would compare different work. EngineScene
// works through the globals g_CollisionPairSet and g_CurrentRoom, so two of them must not be alive
// at once.
constexpr float kScale = 0.1f;
constexpr int kColumns = 20, kRows = 50;

// Owns the room, the world and every instance in the vector; the destructor deletes them all, so a
// scene must not be copied.
struct EngineScene {
    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    std::vector<CInstance*> instances;

    explicit EngineScene(int32_t updateSpeed) {
        // The set is global, so pairs left by an earlier scene are dropped first. The keys below
        // rely on the object numbers given to Make: 0 for boxes, 1 for the floor.
        g_CollisionPairSet.clear();
        g_CollisionPairSet.insert(0);           // boxes with boxes
        g_CollisionPairSet.insert(1ull << 32);  // boxes with the floor
        room = Room_Create();
        g_CurrentRoom = room;
        world = new CPhysicsWorld(kScale, updateSpeed);
        room->physicsWorldObject = world;
        Bind(Make(500, 1010, 1), 600, 10, 0);
        for (int c = 0; c < kColumns; ++c) {
            // Columns stand 20 pixels apart, twice the half-width of 10, so neighbours touch. Rows
            // are 20.5 apart, which leaves half a pixel between boxes for the settling frames to
            // close. Row 0 is centred at 990 with its lower edge at 1000, the floor's top (1010 -
            // 10); row 49 is at 990 - 1004.5 = -14.5.
            for (int r = 0; r < kRows; ++r) Bind(Make(30.0f + 20.0f * c, 990.0f - 20.5f * r, 0), 10, 10, 1);
        }
    }
    ~EngineScene() {
        // The room lets go of the world before the world is deleted, so Room_Delete later finds no
        // stale pointer. For the same reason each instance's physics_body is cleared before the
        // instance goes, as the world is already gone by then.
        room->physicsWorldObject = nullptr;
        delete world;
        for (CInstance* i : instances) {
            i->physics_body = nullptr;
            delete i;
        }
        g_CurrentRoom = nullptr;
        Room_Delete(room);
    }
    // The id is taken from the vector's size before the push, so ids are unique within a scene:
    // the floor gets 100000 and the boxes 100001 to 101000.
    CInstance* Make(float x, float y, int32_t object) {
        auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(instances.size()), object, false);
        instances.push_back(i);
        return i;
    }
    // Sizes are half-extents in pixels, scaled here to world units: 10 becomes 1. The fixture is
    // only a carrier for the call to CreateBody and is deleted by its id straight after, so
    // fixtures don't pile up over 1,001 bodies.
    void Bind(CInstance* i, float hw, float hh, float density) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetBoxShape(hw * kScale, hh * kScale);
        f->density = density;
        f->friction = 0.5f;
        world->CreateBody(f, i, 0, 0, false);
        PhysicsFixture_Delete(f->id);
    }
};

// A listener that takes the library's reports and does nothing with them:
// what the library spends on reporting, apart from what the engine records.
class SilentListener final : public b2ContactListener {
public:
    void PostSolve(b2Contact*, const b2ContactImpulse*) override {}
};

struct LibraryScene {
    b2World world{b2Vec2(0, 10)};
    int32_t updateSpeed;
    SilentListener silent;

    LibraryScene(int32_t speed, bool listen) : updateSpeed(speed) {
        // The world stores the address of this scene's own member, so the scene has to stay where
        // it was built while the world is stepped.
        if (listen) world.SetContactListener(&silent);
        Add(500, 1010, 600, 10, 0);
        for (int c = 0; c < kColumns; ++c) {
            for (int r = 0; r < kRows; ++r) Add(30.0f + 20.0f * c, 990.0f - 20.5f * r, 10, 10, 1);
        }
    }
    // Counterpart of Make and Bind: any change to shape or material there has to be repeated here.
    // Density also picks the body type, 0 giving the static floor. The definition and shape can be
    // locals because Box2D copies what it needs from them.
    void Add(float x, float y, float hw, float hh, float density) {
        b2BodyDef def;
        def.type = density > 0 ? b2_dynamicBody : b2_staticBody;
        def.position.Set(x * kScale, y * kScale);
        b2Body* b = world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(hw * kScale, hh * kScale);
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = density;
        fd.friction = 0.5f;
        b->CreateFixture(&fd);
    }
    void Frame() {
        // Step lengths come from the engine's own SubSteps, so both sides advance by the same
        // amounts; 10 and 10 are the velocity and position iterations.
        for (const float dt : CPhysicsWorld::SubSteps(updateSpeed, 60)) world.Step(dt, 10, 10);
    }
};

// Seconds per frame, slot 0 for update speed 60 and slot 1 for 120. A slot stays 0 when its
// benchmark was filtered out on the command line.
double g_engine[2], g_library[2], g_engineStep[2], g_libraryReporting[2];
// Seconds per frame of each phase of the engine's update, by speed.
struct Split {
    double preStep = 0, step = 0, writeBack = 0, events = 0;
};
Split g_split[2];

int SpeedIndex(int64_t speed) { return speed == 60 ? 0 : 1; }

void BM_EngineWorldUpdate(benchmark::State& state) {
    GameSpeed_Set(60);
    EngineScene scene(static_cast<int32_t>(state.range(0)));
    for (int i = 0; i < 120; ++i) scene.world->Update(60, false);  // settle
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.world->Update(60, false);
        ++frames;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_engine[SpeedIndex(state.range(0))] = s / double(frames);
    // Box2D counts a contact for each pair whose bounding boxes overlap, so this can exceed the
    // number of pairs that really touch.
    state.counters["contacts"] = scene.world->world->GetContactCount();
}

// The engine's world stepped alone: the library's step with the engine's
// contact filter and listener (recording contacts), without the pre-step,
// write-back and event passes.
void BM_EngineStepAndContacts(benchmark::State& state) {
    GameSpeed_Set(60);
    EngineScene scene(static_cast<int32_t>(state.range(0)));
    for (int i = 0; i < 120; ++i) scene.world->Update(60, false);
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Update is bypassed here, so the loop itself empties the record at the start of each
        // frame; otherwise the listener's entries would add up from frame to frame.
        scene.world->contactCount = 0;
        for (const float dt : CPhysicsWorld::SubSteps(scene.world->updateSpeed, 60)) {
            scene.world->world->Step(dt, 10, 10);
        }
        ++frames;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_engineStep[SpeedIndex(state.range(0))] = s / double(frames);
}

// The engine's update phase by phase, each timed on its own.
void BM_EngineUpdateSplit(benchmark::State& state) {
    GameSpeed_Set(60);
    EngineScene scene(static_cast<int32_t>(state.range(0)));
    for (int i = 0; i < 120; ++i) scene.world->Update(60, false);
    using Clock = std::chrono::steady_clock;
    Split total;
    int64_t frames = 0;
    // Adds the phase's elapsed time to a running total. Both clock reads belong to the
    // measurement, so very short phases carry a little of that cost.
    auto timed = [](double* into, auto&& phase) {
        const auto t0 = Clock::now();
        phase();
        *into += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        // The phases depend on each other's results and must run in this order in every frame: the
        // step produces the positions to write back and the contacts that the events are raised
        // from.
        timed(&total.preStep, [&] { scene.world->PreStep(); });
        timed(&total.step, [&] { scene.world->StepWorld(60); });
        timed(&total.writeBack, [&] { scene.world->WriteBack(); });
        timed(&total.events, [&] { scene.world->RaiseCollisionEvents(); });
        ++frames;
    }
    Split& out = g_split[SpeedIndex(state.range(0))];
    out = {total.preStep / double(frames), total.step / double(frames), total.writeBack / double(frames),
           total.events / double(frames)};
    state.counters["pre_step_us"] = out.preStep * 1e6;
    state.counters["step_us"] = out.step * 1e6;
    state.counters["write_back_us"] = out.writeBack * 1e6;
    state.counters["events_us"] = out.events * 1e6;
}

void BM_LibraryStepWithSilentListener(benchmark::State& state) {
    LibraryScene scene(static_cast<int32_t>(state.range(0)), true);
    for (int i = 0; i < 120; ++i) scene.Frame();
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.Frame();
        ++frames;
    }
    g_libraryReporting[SpeedIndex(state.range(0))] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(frames);
}

void BM_LibraryStep(benchmark::State& state) {
    LibraryScene scene(static_cast<int32_t>(state.range(0)), false);
    for (int i = 0; i < 120; ++i) scene.Frame();
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.Frame();
        ++frames;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_library[SpeedIndex(state.range(0))] = s / double(frames);
    state.counters["contacts"] = scene.world.GetContactCount();
}

// The iteration count is fixed, so every benchmark times the same 600 frames after settling
// instead of a number the library would pick by speed.
BENCHMARK(BM_EngineWorldUpdate)->Arg(60)->Arg(120)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineStepAndContacts)->Arg(60)->Arg(120)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineUpdateSplit)->Arg(60)->Arg(120)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryStep)->Arg(60)->Arg(120)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryStepWithSilentListener)->Arg(60)->Arg(120)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    Thread_SetMainMarker();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int i = 0; i < 2; ++i) {
        // The library's time is the divisor of every percentage below, so nothing is printed for a
        // speed at which BM_LibraryStep didn't run.
        if (g_library[i] > 0) {
            std::printf(
                "update speed %d: engine %.1f us/frame, library %.1f us/frame, overhead %.1f %% (aim <= 15 %%)\n",
                i == 0 ? 60 : 120, g_engine[i] * 1e6, g_library[i] * 1e6, (g_engine[i] / g_library[i] - 1) * 100);
            std::printf("  the engine's step with contact recording alone: %.1f us/frame\n", g_engineStep[i] * 1e6);
            const Split& p = g_split[i];
            // All shares use the library's step without a listener as their base. With a library
            // step of 1000 us and an engine step of 1100 us, contact recording shows as 100 us (10
            // %), and a pre-step of 30 us as 3 %.
            const double lib = g_library[i];
            std::printf(
                "  split (%% of the library's step): step %.1f us, of which contact recording %.1f us (%.1f %%); "
                "pre-step %.1f us (%.1f %%); write-back %.1f us (%.1f %%); events %.1f us (%.1f %%)\n",
                p.step * 1e6, (p.step - lib) * 1e6, (p.step / lib - 1) * 100, p.preStep * 1e6, p.preStep / lib * 100,
                p.writeBack * 1e6, p.writeBack / lib * 100, p.events * 1e6, p.events / lib * 100);
            std::printf("  the library's own reporting to a listener that does nothing: %.1f us (%.1f %%)\n",
                        (g_libraryReporting[i] - lib) * 1e6, (g_libraryReporting[i] / lib - 1) * 100);
        }
    }
    benchmark::Shutdown();
    return 0;
}

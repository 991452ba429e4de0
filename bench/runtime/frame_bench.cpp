// Cost of one main loop pass (one frame) with many instances:
//   EmptyStep/N   N instances whose Step event has no code
//   SmallStep/N   N instances whose Step event adds to a variable and compares
//   Churn5k       5,000 spawners, each creating an instance per frame that
//                 destroys itself in its Create event
// Each reports microseconds per frame, nanoseconds per dispatched event and,
// as its reference, the ratio to a plain walk over the same instances
// measured in the same run (the floor of any per-instance pass).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "GameDataBuilder.h"
#include "GameHost.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"

namespace {

std::string GameFile(const std::string& name, const std::string& text) {
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, name + ".txt"));
    std::string path = "/tmp/vorrel_bench_" + name + ".win";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    return path;
}

std::string Instances(const char* object, int64_t n) {
    std::string s;
    s.reserve(size_t(n) * 24);
    for (int64_t i = 0; i < n; ++i) s += std::string("instance ") + object + " 0 0\n";
    return s;
}

std::string EmptyStepGame(int64_t n) {
    return "[code step_empty]\nexit.i\n\n[object o]\nevent step 0 = step_empty\n\n[room r0]\n" + Instances("o", n);
}

std::string SmallStepGame(int64_t n) {
    return "[code create]\npush.i.e 0\npop.v.i self.$n$\n\n"
           "[code step]\npush.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n"
           "push.v self.$n$\npush.i.e 100\nset.i.v gt\nbf done\npush.i.e 0\npop.v.i self.$n$\ndone:\n\n"
           "[object o]\nevent create = create\nevent step 0 = step\n\n[room r0]\n" +
           Instances("o", n);
}

std::string ChurnGame(int64_t spawners) {
    return "[code spawn]\npush.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 0\nconv.i.v\n"
           "call.i instance_create_depth(4)\npopz.v\n\n"
           "[code vanish]\ncall.i instance_destroy(0)\npopz.v\n\n"
           "[object o_spawner]\nevent step 0 = spawn\n\n"
           "[object o_tmp]\nevent create = vanish\n\n"
           "[room r0]\n" +
           Instances("o_spawner", spawners);
}

// Nanoseconds of one plain walk over the room's active instances.
double WalkNs() {
    double best = 1e300;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        float sum = 0;
        for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next)
            if (!(i->flags & INSTFLAG_DESTROYED)) sum += i->x;
        benchmark::DoNotOptimize(sum);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    }
    return std::max(best, 1.0);
}

void RunFrames(benchmark::State& state, const std::string& name, const std::string& text, double eventsPerFrame) {
    std::string path = GameFile(name, text);
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;
    std::string error;
    if (!Host_LoadGame(path, &error) || !Host_StartGame()) {
        state.SkipWithError(("cannot run the game: " + error).c_str());
        return;
    }
    MainLoop_Tick();  // warm-up frame
    double walk = WalkNs();
    int64_t frames = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        MainLoop_Tick();
        ++frames;
    }
    auto t1 = std::chrono::steady_clock::now();
    double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    double perFrame = ns / double(frames);
    state.counters["us_per_frame"] = perFrame / 1000.0;
    state.counters["ns_per_event"] = perFrame / eventsPerFrame;
    state.counters["x_walk"] = perFrame / walk;
    state.counters["instances"] = double(g_CurrentRoom ? g_CurrentRoom->active.count : 0);
    // Removed instances still held in memory at the end of the run.
    state.counters["released"] = double(InstanceRoots_ReleasedCount());
    Host_EndGame();
    std::remove(path.c_str());
}

void EmptyStep(benchmark::State& state) {
    int64_t n = state.range(0);
    RunFrames(state, "empty", EmptyStepGame(n), double(n));
}

void SmallStep(benchmark::State& state) {
    int64_t n = state.range(0);
    RunFrames(state, "small", SmallStepGame(n), double(n));
}

// Per frame: a Step for each spawner, and Create and Destroy for each
// instance made.
void Churn5k(benchmark::State& state) { RunFrames(state, "churn", ChurnGame(5000), 3.0 * 5000); }

BENCHMARK(EmptyStep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallStep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Churn5k)->Unit(benchmark::kMicrosecond);

// For instruction counts (callgrind): `--frames=F N` loads SmallStep's game
// of N instances and runs a warm-up frame and F frames, outside the
// benchmark library's repetitions. Two frame counts subtracted give the cost
// of a frame.
int FixedFrames(int64_t frames, int64_t n) {
    std::string path = GameFile("small", SmallStepGame(n));
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;
    std::string error;
    if (!Host_LoadGame(path, &error) || !Host_StartGame()) {
        std::fprintf(stderr, "cannot run the game: %s\n", error.c_str());
        return 1;
    }
    for (int64_t f = 0; f <= frames; ++f) MainLoop_Tick();
    Host_EndGame();
    std::remove(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program's start-up does: the memory manager's pools on.
    MemoryManager_StartUp();
    if (argc == 3 && std::string(argv[1]).rfind("--frames=", 0) == 0)
        return FixedFrames(std::atoll(argv[1] + 9), std::atoll(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

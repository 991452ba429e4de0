// Collision and motion in loaded games, each against a reference measured
// in the same run:
//   EventPass/N       the collision-event pass over N instances of an object
//                     that collides with itself, 30 % of them moving each
//                     frame; references: the O(n²) pair scan (Oracle/N) and a
//                     sort-and-sweep over x (Sweep/N) finding the same
//                     overlapping boxes.
//   InstancePlace     instance_place(x, y, obj) among 10,000 instances;
//                     reference: a plain walk over the object's instances
//                     testing boxes (PlaceWalk).
//   MotionPass        the motion pass over 100,000 instances under friction
//                     and gravity, 10,000 of them on paths; reference: a
//                     flat loop doing the same arithmetic (MotionFlat).
// Paired rounds of the event pass and the sort-and-sweep then give minimum
// and median per frame of each; the closing lines give the ratios (engine /
// reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "GameHost.h"
#include "PairedRuns.h"
#include "collision/InstanceCollision.h"
#include "collision/Queries.h"
#include "collision/Trees.h"
#include "collision/planning/Path.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/Objects.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"

namespace {

std::map<std::string, double> g_times;

// Builds a game image from project text, writes it to a temporary file, since the host loads from
// a path, and starts the game. On success the caller has to close it with Host_EndGame.
bool LoadGame(const std::string& name, const std::string& text, std::string* error) {
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, name + ".txt"));
    const std::string path = "/tmp/vorrel_bench_" + name + ".win";
    {
        // The stream lives in its own block so that it is flushed and closed before the host opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    }
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;
    // The start is tried only after a successful load. The result is kept so that the file below
    // is deleted on failure as well.
    const bool ok = Host_LoadGame(path, error) && Host_StartGame();
    std::remove(path.c_str());
    return ok;
}

// For use inside a benchmark: a failure marks the run as skipped with the error text. The caller
// must then return at once, without touching the room or ending the game.
bool LoadGame(benchmark::State& state, const std::string& name, const std::string& text) {
    std::string error;
    const bool ok = LoadGame(name, text, &error);
    if (!ok) state.SkipWithError(("cannot run the game: " + error).c_str());
    return ok;
}

// Lines to append to a project text. This works because the game texts used with it end inside
// their room section, so the lines belong to that room. All instances start at 0, 0 and are placed
// later by the scenes.
std::string Instances(const char* object, int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += std::string("instance ") + object + " 0 0\n";
    return s;
}

// A snapshot of the active list of the current room. The pointers are borrowed from the game, so
// they must not be used after Host_EndGame.
std::vector<CInstance*> RoomInstances() {
    std::vector<CInstance*> out;
    for (CInstance* i = g_CurrentRoom->active.head; i; i = i->room_list_next) out.push_back(i);
    return out;
}

// ---- the collision-event pass ------------------------------------------------------------------

constexpr const char* kBallGame = R"(
[sprite spr_box]
size = 16 16
shape = box

[code hit]
exit.i

[object o_ball]
sprite = spr_box
event collision o_ball = hit

[room r0]
width = 4096
height = 4096
)";

// Spreads n instances over a square holding about one overlap per instance.
struct Scene {
    // moving, vx and vy run in parallel: entry k of each belongs to the same instance, and moving
    // is a subset of all.
    std::vector<CInstance*> all, moving;
    std::vector<float> vx, vy;
    float side = 0;
    void Setup(int64_t n) {
        all = RoomInstances();
        // Each instance gets 32x32 units of area. Two 16x16 boxes overlap when they are less than
        // 16 apart on both axes, which is also a 32x32 area, hence about one partner each. For
        // 1000 instances the side is about 1012.
        side = float(std::sqrt(double(n)) * 32);
        // The fixed seed gives the event pass and its references the same start and the same
        // velocities for equal n.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(0, side), vel(-2, 2);
        for (CInstance* i : all) i->SetPosition(pos(rng), pos(rng));
        // Picks the first three of every ten instances: 0, 1, 2, 10, 11, 12 and so on, which is
        // the 30 % that move. The entries are appended, so Setup is meant to run once per scene.
        for (size_t k = 0; k < all.size(); k += 10)
            for (size_t j = k; j < k + 3 && j < all.size(); ++j) {
                moving.push_back(all[j]);
                vx.push_back(vel(rng)), vy.push_back(vel(rng));
            }
    }
    void Move() {
        for (size_t k = 0; k < moving.size(); ++k) {
            CInstance* i = moving[k];
            float x = i->x + vx[k], y = i->y + vy[k];
            // At an edge the velocity flips and the coordinate stays where it was for this frame,
            // so nothing leaves 0..side. With x = 1 and vx = -2 the step would reach -1, so x
            // stays 1 and the next frame gives 3.
            if (x < 0 || x > side) vx[k] = -vx[k], x = i->x;
            if (y < 0 || y > side) vy[k] = -vy[k], y = i->y;
            i->SetPosition(x, y);
        }
    }
};

struct Box {
    float l, t, r, b;
};

// The 16 has to match the size of spr_box in the game text, since the references work on these
// boxes and not on the sprite.
std::vector<Box> Boxes(const std::vector<CInstance*>& all) {
    std::vector<Box> out;
    out.reserve(all.size());
    for (CInstance* i : all) out.push_back({i->x, i->y, i->x + 16, i->y + 16});
    return out;
}

// The comparisons are strict, so boxes that only touch do not count: left sides 0 and 16 give no
// overlap, 0 and 15 do if the rows meet.
bool Overlap(const Box& a, const Box& b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; }

void EventPass(benchmark::State& state) {
    if (!LoadGame(state, "events", std::string(kBallGame) + Instances("o_ball", state.range(0)))) return;
    Scene scene;
    scene.Setup(state.range(0));
    scene.Move();
    Collision_ProcessEvents();  // warm-up: trees built, lists sized
    for (auto _ : state) {
        // Moving the scene is part of the measured time here and in both references, so it weighs
        // on each side of the ratio.
        scene.Move();
        Collision_ProcessEvents();
    }
    // Read before the game ends; this is the count after the last pass, not a sum over the frames.
    state.counters["pairs"] = double(Collision_PairCount());
    Host_EndGame();
}

// Reference: every pair of boxes tested.
void Oracle(benchmark::State& state) {
    if (!LoadGame(state, "oracle", std::string(kBallGame) + Instances("o_ball", state.range(0)))) return;
    Scene scene;
    scene.Setup(state.range(0));
    for (auto _ : state) {
        scene.Move();
        // The boxes are copied anew each frame, within the measured time, because the instances
        // have moved. The pair loop then reads a flat array.
        const std::vector<Box> boxes = Boxes(scene.all);
        int64_t pairs = 0;
        // Starting at a + 1 takes each pair once and no box with itself: 1000 boxes make 499,500
        // tests, 20,000 make 199,990,000.
        for (size_t a = 0; a < boxes.size(); ++a)
            for (size_t b = a + 1; b < boxes.size(); ++b) pairs += Overlap(boxes[a], boxes[b]);
        benchmark::DoNotOptimize(pairs);
    }
    Host_EndGame();
}

// Reference: boxes sorted by their left side, each compared with those
// whose left side lies before its right side.
int64_t SweepPairs(const Scene& scene, std::vector<Box>& boxes) {
    boxes = Boxes(scene.all);
    // The early stop of the inner loop below rests on this order: once a left side reaches the
    // right side of box a, all later ones do too. With a from 0 to 16 and left sides 5, 15, 16, 40
    // it tests two boxes and stops at 16.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.l < b.l; });
    int64_t pairs = 0;
    for (size_t a = 0; a < boxes.size(); ++a)
        for (size_t b = a + 1; b < boxes.size() && boxes[b].l < boxes[a].r; ++b) pairs += Overlap(boxes[a], boxes[b]);
    return pairs;
}

void Sweep(benchmark::State& state) {
    if (!LoadGame(state, "sweep", std::string(kBallGame) + Instances("o_ball", state.range(0)))) return;
    Scene scene;
    scene.Setup(state.range(0));
    std::vector<Box> boxes;
    for (auto _ : state) {
        scene.Move();
        benchmark::DoNotOptimize(SweepPairs(scene, boxes));
    }
    Host_EndGame();
}

// Paired rounds on one scene: each round times kRoundFrames frames of the
// pass, then as many of the sort-and-sweep (each frame moving the scene
// first); a pair is the two per-frame times of a round.
void PairedEventPass(int64_t n) {
    // Both sides of a round run close together in time, so a slow spell of the machine tends to
    // hit both and disturbs their comparison less than two separate runs would.
    constexpr int kRounds = 15, kRoundFrames = 20;
    std::string error;
    if (!LoadGame("paired", std::string(kBallGame) + Instances("o_ball", n), &error)) {
        std::printf("  event pass %lld: cannot run the game: %s\n", static_cast<long long>(n), error.c_str());
        return;
    }
    Scene scene;
    scene.Setup(n);
    // One untimed frame first, so that the first round does not carry the cost of the first pass.
    scene.Move();
    Collision_ProcessEvents();
    PairedRuns runs;
    std::vector<Box> boxes;
    int64_t events = 0;
    using Clock = std::chrono::steady_clock;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        for (int f = 0; f < kRoundFrames; ++f) {
            scene.Move();
            Collision_ProcessEvents();
            // Each pair counts as two events, one for either instance, as o_ball has a collision
            // event with itself.
            events += 2 * Collision_PairCount();
        }
        auto t1 = Clock::now();
        int64_t pairs = 0;
        // The sweep goes on from where the pass left the instances, so the two sides see the same
        // scene some frames apart and not identical positions.
        for (int f = 0; f < kRoundFrames; ++f) {
            scene.Move();
            pairs += SweepPairs(scene, boxes);
        }
        benchmark::DoNotOptimize(pairs);
        // The pass is timed from t0 to t1, the sweep from t1 on. Dividing by the 20 frames makes
        // both values seconds per frame.
        runs.Add(std::chrono::duration<double>(t1 - t0).count() / kRoundFrames, PairedRuns_Seconds(t1) / kRoundFrames);
    }
    Host_EndGame();
    // The event count is the average over all 15 * 20 = 300 frames of the pass, rounded down by
    // the integer division.
    const std::string what =
        "event pass " + std::to_string(n) + " (" + std::to_string(events / (kRounds * kRoundFrames)) + " events)";
    runs.Print(what.c_str(), "sort-and-sweep", "us", 1e6);
}

BENCHMARK(EventPass)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sweep)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
// The pair scan grows with the square of n, so its iterations are fixed at 3. This also adds
// /iterations:3 to the benchmark's name, which main needs for its lookup.
BENCHMARK(Oracle)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(3);

// ---- instance_place -------------------------------------------------------------------------------

constexpr const char* kPlaceGame = R"(
[sprite spr_box]
size = 16 16
shape = box

[object o_rock]
sprite = spr_box

[object o_probe]
sprite = spr_box

[room r0]
width = 4096
height = 4096
instance o_probe 0 0
)";

struct PlaceScene {
    CInstance* probe = nullptr;
    // Object index of the rocks, -1 until Setup has met one.
    int32_t rock = -1;
    std::vector<std::pair<float, float>> queries;
    void Setup() {
        std::mt19937 rng(3);
        // 10,000 rocks on 3200x3200 leave 1024 units of area for each, so a 16x16 box at a random
        // spot meets about one on average.
        std::uniform_real_distribution<float> pos(0, 3200);
        // Whatever is not the probe is taken for a rock, which holds as long as the game text has
        // just these two objects. The probe keeps its place.
        for (CInstance* i : RoomInstances()) {
            if (i->object && std::string(Object_GetName(i->object_index)) == "o_probe") probe = i;
            else i->SetPosition(pos(rng), pos(rng)), rock = i->object_index;
        }
        for (int k = 0; k < 1024; ++k) queries.push_back({pos(rng), pos(rng)});
    }
};

void InstancePlace(benchmark::State& state) {
    if (!LoadGame(state, "place", std::string(kPlaceGame) + Instances("o_rock", 10000))) return;
    PlaceScene s;
    s.Setup();
    size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the counter over the 1024 queries, so index 1024 is 0 again. It works
        // only while their number is a power of two and the mask is one less.
        const auto& q = s.queries[k++ & 1023];
        benchmark::DoNotOptimize(Collision_InstancePlace(s.probe, q.first, q.second, s.rock, nullptr));
    }
    Host_EndGame();
}

void PlaceWalk(benchmark::State& state) {
    if (!LoadGame(state, "walk", std::string(kPlaceGame) + Instances("o_rock", 10000))) return;
    PlaceScene s;
    s.Setup();
    CObject* rock = Object_Find(s.rock);
    size_t k = 0;
    for (auto _ : state) {
        const auto& q = s.queries[k++ & 1023];
        const Box me{q.first, q.second, q.first + 16, q.second + 16};
        CInstance* found = nullptr;
        // Stops at the first overlap. A query without a hit walks all 10,000 instances, so the
        // mean time depends on how many queries miss.
        for (InstanceListNode* n = rock->allInstances.first; n && !found; n = n->next) {
            CInstance* i = n->instance;
            if (Overlap(me, {i->x, i->y, i->x + 16, i->y + 16})) found = i;
        }
        benchmark::DoNotOptimize(found);
    }
    Host_EndGame();
}

BENCHMARK(InstancePlace);
BENCHMARK(PlaceWalk);

// ---- the motion pass -----------------------------------------------------------------------------

constexpr const char* kMotionGame = R"(
[path p_square]
closed = true
point = 0 0
point = 200 0
point = 200 200
point = 0 200

[object o_mover]

[room r0]
width = 4096
height = 4096
)";

// Shared by the engine run and the flat loop, so that both handle the same number of movers and
// the same share on paths.
constexpr int64_t kMovers = 100000, kOnPaths = 10000;

void MotionPass(benchmark::State& state) {
    if (!LoadGame(state, "motion", std::string(kMotionGame) + Instances("o_mover", kMovers))) return;
    int64_t k = 0;
    for (CInstance* i : RoomInstances()) {
        i->friction = 0.01f;
        i->gravity = 0.2f;
        i->speed = 3;
        // Directions are spread over 0 to 359 degrees, the same way as in MotionFlat.
        i->SetDirection(float(k % 360));
        if (k < kOnPaths) i->StartPath(0, 4, 1, 0, true, 1);
        ++k;
    }
    // Nothing is reset between iterations: each pass goes on from the speeds and positions the
    // last one left.
    for (auto _ : state) Instance_UpdateAllMotion(true);
    Host_EndGame();
}

// Reference: the same friction, gravity and move arithmetic over a flat
// array, the path share done as a straight interpolation.
void MotionFlat(benchmark::State& state) {
    struct Mover {
        float x, y, hspeed, vspeed, speed, direction, friction, gravity, gdir, pos;
    };
    std::vector<Mover> m(kMovers);
    // hspeed starts at 3 whatever the direction. The friction step of the first frame replaces it,
    // as it works out both parts anew from speed and direction. Gravity points to 270 degrees,
    // which is down.
    for (int64_t k = 0; k < kMovers; ++k) m[size_t(k)] = {0, 0, 3, 0, 3, float(k % 360), 0.01f, 0.2f, 270, 0};
    constexpr float kRad = 3.1415927f / 180;
    for (auto _ : state) {
        for (size_t k = 0; k < m.size(); ++k) {
            Mover& i = m[k];
            if (i.friction != 0 && i.speed != 0) {
                // Friction pulls the speed towards zero but never past it: 3 becomes 2.99, and
                // 0.005 becomes 0 and not -0.005.
                i.speed = i.speed > 0 ? std::max(0.0f, i.speed - i.friction) : std::min(0.0f, i.speed + i.friction);
                i.hspeed = std::cos(i.direction * kRad) * i.speed;
                i.vspeed = -std::sin(i.direction * kRad) * i.speed;
            }
            i.hspeed += std::cos(i.gdir * kRad) * i.gravity;
            // y grows downwards, hence the minus: the sine of 270 degrees is -1, so vspeed rises
            // by 0.2 a frame.
            i.vspeed -= std::sin(i.gdir * kRad) * i.gravity;
            // Direction and speed are derived again from the two parts, since the friction step of
            // the next frame starts from them. The sign of vspeed is turned back for the same
            // reason as above.
            i.direction = std::atan2(-i.vspeed, i.hspeed) / kRad;
            i.speed = std::sqrt(i.hspeed * i.hspeed + i.vspeed * i.vspeed);
            if (int64_t(k) < kOnPaths) {
                // 0.005 is a step of 4 on a path 800 long, the outline of the 200x200 square, so
                // the position wraps about every 200 frames.
                i.pos = std::fmod(i.pos + 0.005f, 1.0f);
                i.x = i.pos * 800, i.y = 0;
                // With the speeds cleared, the common move below leaves the path position as it
                // is, and the friction branch is skipped in the next frame.
                i.hspeed = i.vspeed = i.speed = 0;
            }
            i.x += i.hspeed;
            i.y += i.vspeed;
        }
        benchmark::DoNotOptimize(m.data());
    }
}

BENCHMARK(MotionPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(MotionFlat)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Runs before the console output; main reads the times once all benchmarks are done.
        for (const Run& r : runs) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    MemoryManager_StartUp();
    // --paired=N: the paired rounds of N instances only.
    std::vector<int64_t> paired{1000, 5000, 20000};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--paired=", 9) == 0) {
            // Skips the 9 characters of the option name. If the option is given more than once,
            // the last one counts.
            paired = {std::atoll(argv[i] + 9)};
            // The option is taken out of argv because the check for unrecognized arguments below
            // would otherwise end the program. Stepping i back makes the loop look at the argument
            // that moved into its place.
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc, --i;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\npaired rounds of the collision-event pass and the sort-and-sweep (same scene, same run):\n");
    // These rounds are not registered benchmarks, so a benchmark filter does not leave them out.
    for (int64_t n : paired) PairedEventPass(n);
    std::printf("\nratios (engine / reference; lower is better for the engine):\n");
    for (const char* n : {"1000", "5000", "20000"}) {
        const std::string k = n;
        // The keys must match the registered names exactly, including the suffix for the fixed
        // iterations of Oracle. A name that did not run reads as 0, and its line is left out.
        const double ours = g_times["EventPass/" + k], sweep = g_times["Sweep/" + k],
                     oracle = g_times["Oracle/" + k + "/iterations:3"];
        if (ours > 0 && sweep > 0 && oracle > 0)
            std::printf("  event pass %-6s vs sort-and-sweep %.2f, vs pair scan %.3f\n", n, ours / sweep,
                        ours / oracle);
    }
    if (g_times["PlaceWalk"] > 0)
        std::printf("  instance_place vs list walk %.3f\n", g_times["InstancePlace"] / g_times["PlaceWalk"]);
    if (g_times["MotionFlat"] > 0)
        std::printf("  motion pass vs flat loop %.2f\n", g_times["MotionPass"] / g_times["MotionFlat"]);
    benchmark::Shutdown();
    return 0;
}

// A UI layer of 200 elements (170 sprites, 25 texts, 5 instances in a
// wrapping row of 24-pixel panels) drawn by the frame on the test host's
// null device, laid out by its view pass every frame: microseconds per
// frame and the allocations per frame in steady state (the main thread's
// blocks from the memory manager; the aim is 0). The peer, measured in the
// same run frame by frame, is the same 200 elements at the same places as
// plain room-layer sprites, texts and instances of the same room, with the
// UI layer hidden: the ratio says what the UI layer adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "GameDataBuilder.h"
#include "PairedRuns.h"
#include "app/GameHost.h"
#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/RoomRender.h"
#include "graphics/host/NullDevice.h"
#include "layers/Layers.h"
#include "runtime/Room.h"

namespace {

constexpr int kElements = 200;
constexpr int kCell = 24, kColumns = 640 / kCell;

// Every 40th element an instance, every 8th a text, the others sprites.
const char* KindOf(int i) { return i % 40 == 0 ? "instance" : i % 8 == 1 ? "text" : "sprite"; }

std::string Project() {
    std::string p = R"([game]
name = uidrawbench
window_width = 640
window_height = 480
debugger_disabled = true

[sprite spr_a]
size = 16 16
colour = 0xFF0000FF

[font fnt]
file = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
size = 12
range = 32 127

[object obj_b]
sprite = spr_a

[ui_layer Hud]
display = view
flex_direction = row
flex_wrap = wrap
)";
    for (int i = 0; i < kElements; ++i) {
        p += "panel none width=" + std::to_string(kCell) + " height=" + std::to_string(kCell) + "\n";
        const std::string kind = KindOf(i);
        p += kind == "instance" ? "instance obj_b\n" : kind == "text" ? "text fnt \"A1\"\n" : "sprite spr_a\n";
    }
    p += "\n[room rm]\nwidth = 640\nheight = 480\nlayer PlainInstances type=instances depth=100\n"
         "layer Plain type=assets depth=200\n";
    for (int i = 0; i < kElements; ++i) {
        const std::string x = std::to_string(i % kColumns * kCell), y = std::to_string(i / kColumns * kCell);
        const std::string kind = KindOf(i);
        if (kind == "instance") p += "instance obj_b " + x + " " + y + " layer=PlainInstances\n";
        else if (kind == "text") p += "text fnt " + x + " " + y + " \"A1\"\n";
        else p += "sprite spr_a " + x + " " + y + "\n";
    }
    return p;
}

CLayer* FindLayer(const char* name) {
    if (!g_CurrentRoom) return nullptr;
    for (CLayer* l = Room_Layers(g_CurrentRoom)->layers.first; l; l = l->next)
        if (l->name && std::strcmp(l->name, name) == 0) return l;
    return nullptr;
}

struct Scene {
    bool ok = false;
    CLayer* hud = nullptr;
    CLayer* plain[2] = {nullptr, nullptr};

    // Shows the UI layer alone, or the plain layers alone.
    void Show(bool ui) const {
        hud->visible = ui ? 1 : 0;
        for (CLayer* l : plain) l->visible = ui ? 0 : 1;
    }
};

const Scene& StartScene() {
    static Scene scene;
    static bool started = false;
    if (started) return scene;
    started = true;
    NullDevice& dev = NullDevice_Get();
    dev.recording = false;
    g_GpuDevice = &dev;
    const auto bytes = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(Project(), "bench.txt")).bytes;
    const std::string path = "/tmp/vorrel_ui_draw_bench.win";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Host_RegisterBuiltins();
    std::string error;
    const bool started_ = Host_LoadGame(path, &error) && Graphics_StartUp(nullptr, 0, 0) && Host_StartGame();
    std::remove(path.c_str());
    if (!started_) {
        std::fprintf(stderr, "ui draw bench: %s\n", error.c_str());
        return scene;
    }
    scene.hud = FindLayer("Hud");
    scene.plain[0] = FindLayer("Plain");
    scene.plain[1] = FindLayer("PlainInstances");
    scene.ok = scene.hud && scene.plain[0] && scene.plain[1];
    if (!scene.ok) std::fprintf(stderr, "ui draw bench: the room's layers are missing\n");
    return scene;
}

// The frame's drawing, without the pacing to the game's speed.
void DrawFrame() {
    Graphics_BeginFrame();
    Graphics_DrawFrame();
    Graphics_EndScene();
}

// One frame in microseconds.
double TimedFrame() {
    const auto t0 = std::chrono::steady_clock::now();
    DrawFrame();
    return PairedRuns_Seconds(t0) * 1e6;
}

// The main thread's allocations per frame over `frames` frames.
double AllocationsPerFrame(int frames) {
    const uint64_t before = MemoryManager_ThreadAllocations();
    for (int i = 0; i < frames; ++i) DrawFrame();
    return double(MemoryManager_ThreadAllocations() - before) / frames;
}

// The started scene, or null with the benchmark marked as failed.
const Scene* SceneFor(benchmark::State& state) {
    const Scene& scene = StartScene();
    if (scene.ok) return &scene;
    state.SkipWithError("the room did not start");
    return nullptr;
}

// Frames of one side alone: the UI layer (1) or the plain layers (0).
void BM_OneSideFrame(benchmark::State& state) {
    const Scene* scene = SceneFor(state);
    if (!scene) return;
    scene->Show(state.range(0) != 0);
    for (auto _ : state) DrawFrame();
}
BENCHMARK(BM_OneSideFrame)->ArgName("ui")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Frame by frame, the UI layer and then the plain layers; then each side's
// allocations per frame after a warm-up.
void BM_UILayerAgainstPlainLayers(benchmark::State& state) {
    const Scene* found = SceneFor(state);
    if (!found) return;
    const Scene& scene = *found;
    for (int i = 0; i < 20; ++i) {
        scene.Show(i % 2 == 0);
        DrawFrame();
    }
    PairedRuns runs;
    for (auto _ : state) {
        scene.Show(true);
        const double ui = TimedFrame();
        scene.Show(false);
        runs.Add(ui, TimedFrame());
    }
    runs.Print("UI layer frame, 200 elements", "plain room layers", "us");
    scene.Show(true);
    for (int i = 0; i < 100; ++i) DrawFrame();
    const double ui = AllocationsPerFrame(200);
    scene.Show(false);
    for (int i = 0; i < 100; ++i) DrawFrame();
    const double plain = AllocationsPerFrame(200);
    const uint32_t calls0 = g_Batch.drawCalls;
    scene.Show(true);
    DrawFrame();
    state.counters["ui_allocations_per_frame"] = ui;
    state.counters["plain_allocations_per_frame"] = plain;
    state.counters["ui_draw_calls"] = double(g_Batch.drawCalls - calls0);
    std::printf("allocations per frame in steady state: UI layer %.2f, plain room layers %.2f\n", ui, plain);
}
BENCHMARK(BM_UILayerAgainstPlainLayers)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();

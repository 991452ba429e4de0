// A room drawn by the frame on the test host's null device: 10,000 sprites
// of instances without Draw events on three layers, a 1920 x 1080 tilemap
// of 16-pixel tiles and four views. Reported per frame: draw calls, view
// set-up cache hits, batch allocations; beside it a plain loop writing the
// same number of quads into memory, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "app/GameHost.h"
#include "graphics/Batch.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/RoomRender.h"
#include "graphics/host/NullDevice.h"
#include "runtime/MainLoop.h"

namespace {

// Times two loops: whole frames of a generated room, and plain stores of as many quads.
// RoomProject writes the room as project text; StartRoom builds that into a game image, loads it
// through a temporary file and starts the game on the null device, once per process. BM_RoomFrame
// then repeats begin, draw and end, and reports how far the shared batch and frame counters moved
// per frame. The constants size both the room and the plain loop, so the two stay comparable.
constexpr int kInstances = 10000;
// 1080 / 16 is 67.5, so 68 rows are needed to cover the height, 8160 cells in all.
constexpr int kCellsWide = 120, kCellsHigh = 68;  // 1920 x 1088

// The four 960 x 544 views tile the room without overlap, and their 540-high ports fill the
// 1080-high window.
std::string RoomProject() {
    std::string p = R"([game]
name = roombench
window_width = 1920
window_height = 1080

[sprite spr_a]
size = 16 16
colour = 0xFF0000FF

[sprite spr_tiles]
size = 64 16
colour = 0xFF00FF00

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4

[object obj_a]
sprite = spr_a

[room rm]
width = 1920
height = 1088
views_enabled = true
view visible=1 x=0 y=0 w=960 h=544 port_x=0 port_y=0 port_w=960 port_h=540
view visible=1 x=960 y=0 w=960 h=544 port_x=960 port_y=0 port_w=960 port_h=540
view visible=1 x=0 y=544 w=960 h=544 port_x=0 port_y=540 port_w=960 port_h=540
view visible=1 x=960 y=544 w=960 h=544 port_x=960 port_y=540 port_w=960 port_h=540
)";
    p += "layer Ground type=tilemap depth=300 tileset=ts width=" + std::to_string(kCellsWide) +
         " height=" + std::to_string(kCellsHigh) + "\ntiles";
    // Tile numbers cycle through 1, 2 and 3, below the tileset's count of 4.
    for (int i = 0; i < kCellsWide * kCellsHigh; ++i) p += " " + std::to_string(1 + i % 3);
    p += "\n";
    for (int layer = 0; layer < 3; ++layer) {
        p += "layer L" + std::to_string(layer) + " type=instances depth=" + std::to_string(100 - layer * 100) + "\n";
        // Deals the instances out by index modulo 3, giving layers of 3334, 3333 and 3333.
        // Instance 100 lands at (3700 % 1900, 5300 % 1070) = (1800, 1020); the moduli keep each
        // origin inside the room.
        for (int i = layer; i < kInstances; i += 3)
            p += "instance obj_a " + std::to_string((i * 37) % 1900) + " " + std::to_string((i * 53) % 1070) + "\n";
    }
    return p;
}

// Sets started before doing the work, so a failed start is remembered and not tried again when the
// benchmark function is called once more.
bool StartRoom() {
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    NullDevice& dev = NullDevice_Get();
    dev.recording = false;
    g_GpuDevice = &dev;
    const auto bytes = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(RoomProject(), "bench.txt")).bytes;
    const std::string path = "/tmp/vorrel_room_bench.win";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // Host_LoadGame opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Host_RegisterBuiltins();
    std::string error;
    // Each step runs only if the one before it succeeded. The file is removed either way.
    ok = Host_LoadGame(path, &error) && Graphics_StartUp(nullptr, 0, 0) && Host_StartGame();
    std::remove(path.c_str());
    if (!ok) std::fprintf(stderr, "room bench: %s\n", error.c_str());
    return ok;
}

void BM_RoomFrame(benchmark::State& state) {
    if (!StartRoom()) {
        state.SkipWithError("the room did not start");
        return;
    }
    // The counters are running totals that include start-up and earlier calls, so only differences
    // from here are reported.
    const uint32_t calls0 = g_Batch.drawCalls, allocs0 = g_Batch.allocations;
    const int64_t hits0 = g_FrameRender.setupCacheHits, misses0 = g_FrameRender.setupCacheMisses;
    int64_t frames = 0;
    for (auto _ : state) {
        Graphics_BeginFrame();
        Graphics_DrawFrame();
        Graphics_EndFrame(false);
        ++frames;
    }
    const double n = double(frames);
    state.counters["draw_calls"] = double(g_Batch.drawCalls - calls0) / n;
    state.counters["batch_allocations"] = double(g_Batch.allocations - allocs0) / n;
    // Three hits and one miss give 75; with no lookups at all the result is 0, which avoids
    // dividing by zero.
    const double hits = double(g_FrameRender.setupCacheHits - hits0);
    const double all = hits + double(g_FrameRender.setupCacheMisses - misses0);
    state.counters["setup_cache_hit_pct"] = all > 0 ? 100.0 * hits / all : 0;
}
BENCHMARK(BM_RoomFrame)->Unit(benchmark::kMicrosecond);

// The floor: the same quads written by a plain loop.
void BM_PlainQuadLoop(benchmark::State& state) {
    // 10000 + 8160 = 18160 quads, at six vertices each.
    const int quads = kInstances + kCellsWide * kCellsHigh;
    std::vector<VertexUVCXYZ> v(size_t(quads) * 6);
    for (auto _ : state) {
        for (int q = 0; q < quads; ++q) {
            const float x = float(q % 1920), y = float(q / 1920);
            VertexUVCXYZ* p = &v[size_t(q) * 6];
            p[0] = {0, 0, 0xFFFFFFFFu, x, y, 0};
            p[1] = {1, 0, 0xFFFFFFFFu, x + 16, y, 0};
            p[2] = {0, 1, 0xFFFFFFFFu, x, y + 16, 0};
            // The second triangle reuses two corners of the first.
            p[3] = p[2];
            p[4] = p[1];
            p[5] = {1, 1, 0xFFFFFFFFu, x + 16, y + 16, 0};
        }
        // Together these two calls make the compiler carry out the stores, though nothing reads
        // them.
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainQuadLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

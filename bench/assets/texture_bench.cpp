// The texture loader and PNG saving against plain library use:
// - main-thread time per frame while 100 queued dynamic pages load (reads
//   and decodes on the job workers), against decoding the same 100 files
//   with libpng on the main thread;
// - write_png_file of a 1920 x 1080 image against stb_image_write;
// - the convex hull of a 4096 x 4096 frame against Andrew's monotone chain
//   over the same row extremes.
#include <benchmark/benchmark.h>

#include <png.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "assets/Bitmap.h"
#include "assets/SpriteHull.h"
#include "assets/SpriteInstall.h"
#include "assets/TextureLoad.h"
#include "gamedata/Textures.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/TexturePages.h"
#include "graphics/host/NullDevice.h"
#include "io/FileArea.h"
#include "io/PngWrite.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "platform/Jobs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kPages = 100, kPageSide = 256;

void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice& dev = NullDevice_Get();
    dev.recording = false;
    g_GpuDevice = &dev;
    GraphicsStartInfo info;
    info.width = info.clientWidth = 64;
    info.height = info.clientHeight = 48;
    GR_D3D_Init(info);
    Sprites_AttachToLoader();
    JobManager_Init(0);
}

std::vector<uint32_t> Noise(int32_t w, int32_t h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    uint32_t x = 12345;
    for (uint32_t& p : px) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        p = (x & 0x3F3F3F3Fu) | 0xFF000000u;  // compressible but not flat
    }
    return px;
}

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w), image.height = uint32_t(h), image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// 100 page files and a group of load type 3 whose pages they are.
struct PageSet {
    fs::path folder;
    std::vector<std::string> files;
    int32_t group = -1;
};

PageSet& Pages() {
    static PageSet set;
    if (set.group >= 0) return set;
    StartNullGraphics();
    set.folder = fs::temp_directory_path() / "vorrel_texture_bench";
    fs::create_directories(set.folder);
    const std::vector<uint8_t> png = EncodePng(Noise(kPageSide, kPageSide), kPageSide, kPageSide);
    set.group = TextureGroup_AllocSlot();
    CTextureGroup* g = TextureGroup_Get(set.group);
    g->loadType = TEXTUREGROUP_ADDED;
    g->nameStorage = "bench";
    g->name = g->nameStorage.c_str();
    for (int32_t i = 0; i < kPages; ++i) {
        const fs::path f = set.folder / ("page_" + std::to_string(i) + ".png");
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        set.files.push_back(f.string());
        const int32_t id = TexturePage_AllocSlot();
        CTexturePage& p = TexturePages()[size_t(id)];
        p.width = p.height = p.deviceWidth = p.deviceHeight = 1;
        p.texelWidth = p.texelHeight = 1;
        p.inUse = true;
        p.groupIndex = set.group;
        p.txtrIndex = -2;
        g = TextureGroup_Get(set.group);
        g->pages.push_back(id);
        g->pageFiles.push_back(f.string());
        g->pageBuffers.push_back(nullptr);
        g->pageBufferSlots.push_back(-1);
        g->pageBufferGenerations.push_back(0);
    }
    return set;
}

// Main-thread time of the frames that load the queued pages; the time the
// frames wait for the workers between updates is not counted.
void QueuedPagesPerFrame(benchmark::State& state) {
    PageSet& set = Pages();
    TextureLoadManager& m = TextureLoadManager_Get();
    int64_t frames = 0;
    double total = 0;
    for (auto _ : state) {
        m.UnloadGroup(set.group);
        double busy = 0;
        auto t0 = Clock::now();
        m.LoadGroup(set.group, true, true);
        busy += std::chrono::duration<double>(Clock::now() - t0).count();
        for (int guard = 0; !TextureGroup_Get(set.group)->loaded; ++guard) {
            if (guard > 20000) {
                const CTextureGroup* g = TextureGroup_Get(set.group);
                const CTexturePage& p = TexturePages()[size_t(g->pages[0])];
                std::fprintf(stderr, "stuck: pages %d groups %d error %d page0 tex %p err %d\n", m.m_pages.count,
                             m.m_groups.count, int(g->pageError), p.texture, p.loadError);
                state.SkipWithError("the group never loaded");
                return;
            }
            t0 = Clock::now();
            m.Update();
            busy += std::chrono::duration<double>(Clock::now() - t0).count();
            ++frames;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(busy);
        total += busy;
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    state.counters["ms_per_frame"] = frames ? total * 1000.0 / double(frames) : 0.0;
}
BENCHMARK(QueuedPagesPerFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same files decoded with libpng on the calling thread.
void SynchronousLibpngDecode(benchmark::State& state) {
    PageSet& set = Pages();
    std::vector<uint32_t> px(size_t(kPageSide) * kPageSide);
    for (auto _ : state) {
        for (const std::string& f : set.files) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_file(&image, f.c_str());
            image.format = PNG_FORMAT_RGBA;
            png_image_finish_read(&image, nullptr, px.data(), 0, nullptr);
            png_image_free(&image);
        }
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(SynchronousLibpngDecode)->Unit(benchmark::kMillisecond);

const std::vector<uint32_t>& Screen() {
    static const std::vector<uint32_t> px = Noise(1920, 1080);
    return px;
}

void WritePngFile(benchmark::State& state) {
    StartNullGraphics();
    const int32_t buffer = Buffer_Create(1 << 20, BUFFER_GROW, 1);
    for (auto _ : state) {
        Buffer_Get(buffer)->Seek(BUFFER_SEEK_START, 0);
        if (!write_png_file(nullptr, Screen().data(), 1920, 1080, buffer)) state.SkipWithError("write failed");
    }
    Buffer_FreeSlot(buffer);
}
BENCHMARK(WritePngFile)->Unit(benchmark::kMillisecond);

void StbImageWrite(benchmark::State& state) {
    for (auto _ : state) {
        int length = 0;
        unsigned char* out = stbi_write_png_to_mem(reinterpret_cast<const unsigned char*>(Screen().data()), 1920 * 4,
                                                   1920, 1080, 4, &length);
        benchmark::DoNotOptimize(out);
        STBIW_FREE(out);
    }
}
BENCHMARK(StbImageWrite)->Unit(benchmark::kMillisecond);

// A 4096 x 4096 frame holding an opaque disc.
const CRGBABitmap& Disc() {
    static CRGBABitmap b(4096, 4096);
    static bool made = false;
    if (!made) {
        made = true;
        for (int32_t y = 0; y < 4096; ++y)
            for (int32_t x = 0; x < 4096; ++x) {
                const float dx = float(x) - 2048, dy = float(y) - 2048;
                b.pixels[size_t(y) * 4096 + size_t(x)] = dx * dx + dy * dy < 2000.0f * 2000.0f ? 0xFF000000u : 0;
            }
    }
    return b;
}

void SpriteHull(benchmark::State& state) {
    const CRGBABitmap& b = Disc();
    for (auto _ : state) benchmark::DoNotOptimize(Bitmap_ConvexHull(b, 0, 0, -1));
}
BENCHMARK(SpriteHull)->Unit(benchmark::kMillisecond);

// The same row extremes through Andrew's monotone chain.
void MonotoneChain(benchmark::State& state) {
    const CRGBABitmap& b = Disc();
    struct P {
        int64_t x, y;
    };
    for (auto _ : state) {
        std::vector<P> pts;
        for (int32_t row = b.height - 1; row >= 0; --row) {
            const uint32_t* px = b.pixels + size_t(row) * size_t(b.width);
            int32_t l = 0, r = b.width - 1;
            while (l < b.width && !(px[l] >> 24)) ++l;
            if (l == b.width) continue;
            while (!(px[r] >> 24)) --r;
            pts.push_back({r, row});
            if (l != r) pts.push_back({l, row});
        }
        std::sort(pts.begin(), pts.end(),
                  [](const P& a, const P& c) { return a.x < c.x || (a.x == c.x && a.y < c.y); });
        auto cross = [](const P& o, const P& a, const P& c) {
            return (a.x - o.x) * (c.y - o.y) - (a.y - o.y) * (c.x - o.x);
        };
        std::vector<P> hull(pts.size() * 2);
        size_t k = 0;
        for (const P& p : pts) {
            while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
            hull[k++] = p;
        }
        for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
            hull[k++] = pts[i - 1];
        }
        hull.resize(k > 0 ? k - 1 : 0);
        benchmark::DoNotOptimize(hull.data());
    }
}
BENCHMARK(MonotoneChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

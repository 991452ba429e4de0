// The texture loader and PNG saving against plain library use:
// - main-thread time per frame while 100 queued dynamic pages load (reads
//   and decodes on the job workers), against decoding the same 100 files
//   with libpng on the main thread;
// - write_png_file of a 1920 x 1080 image against stb_image_write;
// - the convex hull of a 4096 x 4096 frame against Andrew's monotone chain
//   over the same row extremes;
// - JPEG page decoding (2048 x 2048, photo-like and flat pages) through the
//   engine's decoder against libjpeg's own reader decoding the same bytes to
//   the same RGBA rows in a plain loop, paired round by round.
#include <benchmark/benchmark.h>

#include <png.h>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>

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

#include "assets/AssetsModule.h"
#include "assets/Bitmap.h"
#include "assets/ImageDecode.h"
#include "assets/SpriteHull.h"
#include "assets/SpriteInstall.h"
#include "assets/TextureLoad.h"
#include "core/MemoryManager.h"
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
#include "runtime/GameRun.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A full pass decodes 100 x 256 x 256 pixels, which is 25 MiB as RGBA.
constexpr int32_t kPages = 100, kPageSide = 256;

// The flag makes later calls return at once, so each benchmark that needs the engine can call this
// itself and still work when it runs alone or in another order. The device is started first, then
// the assets module, then the job manager.
void StartNullGraphics() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    Runtime_InstallModule(g_AssetsModule);
    JobManager_Init(0);
}

// A xorshift generator with a fixed seed, so each run encodes the same pixels. The seed must not
// be zero, since shifts and xors of zero stay zero.
std::vector<uint32_t> Noise(int32_t w, int32_t h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    uint32_t x = 12345;
    for (uint32_t& p : px) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // The mask leaves each channel six bits, 0 to 63, and the OR then forces alpha to 255:
        // 0xFFFFFFFF becomes 0xFF3F3F3F.
        p = (x & 0x3F3F3F3Fu) | 0xFF000000u;  // compressible but not flat
    }
    return px;
}

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w), image.height = uint32_t(h), image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null target libpng only works out the size needed; the second call writes the bytes.
    // The row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
    // The second call has put the number of bytes really written in size, so the vector is cut to
    // it.
    out.resize(size);
    return out;
}

// 100 page files and a group of load type 3 whose pages they are.
struct PageSet {
    fs::path folder;
    std::vector<std::string> files;
    // -1 also marks the set as not built yet; Pages() tests it.
    int32_t group = -1;
};

// Builds the files and the group on the first call and returns the same set afterwards, so the
// queued loader and the libpng loop read identical files. Both callers fetch it before their timed
// loop, which keeps the encoding and file writing out of the figures.
PageSet& Pages() {
    static PageSet set;
    if (set.group >= 0) return set;
    StartNullGraphics();
    set.folder = fs::temp_directory_path() / "vorrel_texture_bench";
    fs::create_directories(set.folder);
    // The image is encoded once and the same bytes are written to all 100 files.
    const std::vector<uint8_t> png = EncodePng(Noise(kPageSide, kPageSide), kPageSide, kPageSide);
    set.group = TextureGroup_AllocSlot();
    CTextureGroup* g = TextureGroup_Get(set.group);
    g->loadType = TEXTUREGROUP_ADDED;
    g->nameStorage = "bench";
    g->name = g->nameStorage.c_str();
    for (int32_t i = 0; i < kPages; ++i) {
        const fs::path f = set.folder / ("page_" + std::to_string(i) + ".png");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path is handed on.
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        set.files.push_back(f.string());
        const int32_t id = TexturePage_AllocSlot();
        CTexturePage& p = TexturePages()[size_t(id)];
        // The page starts as a 1 x 1 placeholder, with a texel size of 1/1 to match; the 256 x 256
        // size of the file is not entered here.
        p.width = p.height = p.deviceWidth = p.deviceHeight = 1;
        p.texelWidth = p.texelHeight = 1;
        p.inUse = true;
        p.groupIndex = set.group;
        p.txtrIndex = -2;
        g = TextureGroup_Get(set.group);
        // These five lists run in parallel, one entry per page at the same index, so they must
        // grow together. No buffer exists yet, hence the null pointer and slot -1.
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
        // Unloading first makes each iteration load the pages afresh; it happens before the clock
        // is read and is not counted.
        m.UnloadGroup(set.group);
        double busy = 0;
        auto t0 = Clock::now();
        // Queuing the group is main-thread work too, so its time goes into busy although it is not
        // counted as a frame.
        m.LoadGroup(set.group, true, true);
        busy += std::chrono::duration<double>(Clock::now() - t0).count();
        // The group is looked up again by its id on each pass. The guard ends a load that never
        // completes: over 20000 passes of at least 200 microseconds' sleep is at least 4 seconds.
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
            // The sleep lets the workers get on and lies outside the two clock reads, so it does
            // not add to busy.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(busy);
        total += busy;
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    // Average over all iterations, with the queuing time included: 0.05 s over 25 frames gives 2
    // ms. If no frame was needed the result is 0 instead of a division by zero.
    state.counters["ms_per_frame"] = frames ? total * 1000.0 / double(frames) : 0.0;
}
// Manual time makes the library report the busy sums passed to SetIterationTime; its own clock
// would also count the unloading and the sleeps.
BENCHMARK(QueuedPagesPerFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same files decoded with libpng on the calling thread.
void SynchronousLibpngDecode(benchmark::State& state) {
    PageSet& set = Pages();
    // One output buffer serves all the files, so its allocation is not part of the measured time.
    std::vector<uint32_t> px(size_t(kPageSide) * kPageSide);
    for (auto _ : state) {
        for (const std::string& f : set.files) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_file(&image, f.c_str());
            // The format is set between the two calls because the first fills in the file's own
            // format and the second converts to whatever stands here.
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
        // Going back to the start makes each iteration write over the last image instead of
        // appending to it.
        Buffer_Get(buffer)->Seek(BUFFER_SEEK_START, 0);
        if (!write_png_file(nullptr, Screen().data(), 1920, 1080, buffer)) state.SkipWithError("write failed");
    }
    Buffer_FreeSlot(buffer);
}
BENCHMARK(WritePngFile)->Unit(benchmark::kMillisecond);

void StbImageWrite(benchmark::State& state) {
    for (auto _ : state) {
        int length = 0;
        // The stride is in bytes, 1920 x 4 = 7680. The result is a fresh allocation each time, so
        // allocating and freeing it are part of the measured time.
        unsigned char* out = stbi_write_png_to_mem(reinterpret_cast<const unsigned char*>(Screen().data()), 1920 * 4,
                                                   1920, 1080, 4, &length);
        benchmark::DoNotOptimize(out);
        STBIW_FREE(out);
    }
}
BENCHMARK(StbImageWrite)->Unit(benchmark::kMillisecond);

// A 4096 x 4096 frame holding an opaque disc.
const CRGBABitmap& Disc() {
    // 4096 x 4096 pixels of four bytes take 64 MiB, so one bitmap is filled once and shared by
    // both hull benchmarks.
    static CRGBABitmap b(4096, 4096);
    static bool made = false;
    if (!made) {
        made = true;
        for (int32_t y = 0; y < 4096; ++y)
            for (int32_t x = 0; x < 4096; ++x) {
                const float dx = float(x) - 2048, dy = float(y) - 2048;
                // The comparison is strict, so the middle row is opaque from x = 49 to 4047, and
                // rows 0 to 48 and 4048 onwards stay empty.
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
            // An empty row must be left here: the scan from the right has no bound of its own and
            // relies on there being an opaque pixel to stop at.
            if (l == b.width) continue;
            while (!(px[r] >> 24)) --r;
            pts.push_back({r, row});
            // A row with a single opaque pixel gives one point, not the same point twice.
            if (l != r) pts.push_back({l, row});
        }
        // The chain needs its points ordered by x, then y; the order in which the rows were
        // scanned does not matter.
        std::sort(pts.begin(), pts.end(),
                  [](const P& a, const P& c) { return a.x < c.x || (a.x == c.x && a.y < c.y); });
        // Positive when o, a, c turn anticlockwise with y pointing up, zero when they lie on a
        // line. The loops drop the middle point at <= 0, so points along a straight edge go too:
        // (0,0), (1,0), (2,0) gives 0 and loses (1,0).
        auto cross = [](const P& o, const P& a, const P& c) {
            return (a.x - o.x) * (c.y - o.y) - (a.y - o.y) * (c.x - o.x);
        };
        // Both halves of the hull are built in this one array; each adds at most one entry per
        // point, so twice the count is enough room.
        std::vector<P> hull(pts.size() * 2);
        size_t k = 0;
        for (const P& p : pts) {
            while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
            hull[k++] = p;
        }
        // The way back starts at the last point but one, as the last already ends the first half.
        // With t = k + 1, popping cannot reach into that half. It needs at least one point, which
        // the disc supplies.
        for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
            hull[k++] = pts[i - 1];
        }
        // The way back ends on the starting point, so the repeat is dropped. The corners of a unit
        // square leave k at 5 and a hull of 4 points.
        hull.resize(k > 0 ? k - 1 : 0);
        benchmark::DoNotOptimize(hull.data());
    }
}
BENCHMARK(MonotoneChain)->Unit(benchmark::kMillisecond);

// ---- JPEG pages ---------------------------------------------------------------------

constexpr int32_t kJpegSide = 2048;

// A page of photo-like content: smooth light and shade with fine texture and
// hard-edged tiles (sprites packed on a page), RGB bytes.
std::vector<uint8_t> PhotoPage() {
    std::vector<uint8_t> rgb(size_t(kJpegSide) * kJpegSide * 3);
    uint32_t x32 = 2463534242u;
    for (int32_t y = 0; y < kJpegSide; ++y)
        for (int32_t x = 0; x < kJpegSide; ++x) {
            x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
            // Tiles are 128 pixels square and numbered 0 to 15. At x = 300, y = 130 the sum is 2 *
            // 7 + 1 * 13 = 27, and 27 & 15 = 11.
            const int32_t tile = ((x >> 7) * 7 + (y >> 7) * 13) & 15;
            // The tile number shifts the phase of the waves, so the shading jumps where two
            // differently numbered tiles meet; that makes the hard edges.
            const float fx = float(x) / 97.0f + float(tile), fy = float(y) / 61.0f - float(tile);
            const float shade = 0.5f + 0.25f * std::sin(fx) * std::cos(fy) + 0.2f * std::sin((fx + fy) * 0.37f);
            const int32_t grain = int32_t(x32 & 31) - 16;
            uint8_t* p = &rgb[(size_t(y) * kJpegSide + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) {
                // Each of the low three tile bits picks full or 0.6 strength for one channel: tile
                // 11 (binary 1011) keeps red and green full and dims blue.
                const float tint = 0.6f + 0.4f * float((tile >> c) & 1);
                // Shade lies between 0.05 and 0.95 and grain between -16 and 15, so the sum can
                // reach 242 + 15 = 257 or fall below 0. Without the clamp it would wrap round in
                // the byte.
                p[c] = uint8_t(std::clamp(int32_t(shade * tint * 255.0f) + grain, 0, 255));
            }
        }
    return rgb;
}

// A page of flat content: blocks of a few solid colours with straight edges
// (interface pieces, tiles), RGB bytes.
std::vector<uint8_t> FlatPage() {
    std::vector<uint8_t> rgb(size_t(kJpegSide) * kJpegSide * 3);
    static const uint8_t kColours[6][3] = {{250, 250, 250}, {30, 30, 40},   {200, 60, 50},
                                           {40, 140, 220},  {250, 200, 40}, {90, 180, 90}};
    for (int32_t y = 0; y < kJpegSide; ++y)
        for (int32_t x = 0; x < kJpegSide; ++x) {
            // Blocks are 96 x 80 pixels. At x = 200, y = 100 the sum is 2 * 5 + 1 * 3 = 13, and 13
            // % 6 picks colour 1.
            const int32_t cell = ((x / 96) * 5 + (y / 80) * 3) % 6;
            // The left three columns and top three rows of each block take the dark colour 1,
            // which draws a grid of sharp lines.
            const bool border = x % 96 < 3 || y % 80 < 3;
            const uint8_t* c = kColours[border ? 1 : cell];
            std::memcpy(&rgb[(size_t(y) * kJpegSide + size_t(x)) * 3], c, 3);
        }
    return rgb;
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int quality, bool fullChroma) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With out null, libjpeg allocates the output itself and enlarges it as needed. The pointer
    // and size are final only after jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = c.image_height = kJpegSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before this call; quality and
    // sampling are changed after it, or they would be overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // By default the luma component is sampled 2 x 2 against the chroma ones, which is 4:2:0.
    // Setting it to 1 x 1 gives all three the same resolution, 4:4:4.
    if (fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * kJpegSide * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// libjpeg's own reader: the file from memory to RGBA rows of a fresh image,
// one scanline per call.
uint8_t* LibjpegDecode(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    // Reading the header chooses a default output colour space, so this comes after it, and before
    // decompression starts. The RGBA form is an extension of libjpeg-turbo.
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    const size_t stride = size_t(d.output_width) * 4;
    // Allocated with malloc inside the timed call, 8192 x 2048 bytes or 16 MiB for these pages;
    // the caller releases it with std::free.
    auto* out = static_cast<uint8_t*>(std::malloc(stride * d.output_height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + size_t(d.output_scanline) * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Processor time of the whole process, all threads added together: work a decoder gave to other
// threads would count in full, while time spent waiting for a processor does not.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Spread {
    double median, min, max;
};

// Sorts its own copy, so the caller's rounds keep their order. The list must not be empty. With 15
// values the median is element 7; with an even count it is the mean of the middle two.
Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// Rounds of engine, libjpeg, engine, libjpeg, ... on the same bytes; the
// counters and the closing line give each side's median time and the
// per-round ratio engine / libjpeg (median, min, max).
void JpegPagePaired(benchmark::State& state, const char* name, const std::vector<uint8_t>& (*file)()) {
    // The first call builds and encodes the page, so it is made here, before any clock is read.
    const std::vector<uint8_t>& bytes = file();
    constexpr int kRounds = 15;
    std::vector<double> engine, peer, ratio;
    for (auto _ : state) {
        // The lists start empty in each iteration, so the figures after the loop describe the last
        // one.
        engine.clear(), peer.clear(), ratio.clear();
        // One round more than is kept: 16 are run, and round 0 is thrown away below.
        for (int r = 0; r < kRounds + 1; ++r) {
            double t0 = CpuSeconds();
            int32_t w = 0, h = 0;
            uint32_t* px = JPEG_Decode(bytes.data(), int32_t(bytes.size()), &w, &h);
            // The time is taken before the result is checked and freed, so neither counts; the
            // libjpeg side is timed the same way.
            const double a = CpuSeconds() - t0;
            benchmark::DoNotOptimize(px);
            if (!px || w != kJpegSide || h != kJpegSide) {
                state.SkipWithError("the engine did not decode the page");
                return;
            }
            MEM_FREE(px);
            t0 = CpuSeconds();
            uint8_t* ref = LibjpegDecode(bytes);
            const double b = CpuSeconds() - t0;
            benchmark::DoNotOptimize(ref);
            std::free(ref);
            if (r == 0) continue;  // warm-up round
            // The ratio is formed within a round, where both decodes ran back to back, so slow
            // changes in machine speed largely cancel out. Below 1 the engine took less time.
            engine.push_back(a), peer.push_back(b), ratio.push_back(a / b);
        }
    }
    const Spread e = SpreadOf(engine), p = SpreadOf(peer), q = SpreadOf(ratio);
    state.counters["engine_ms"] = e.median * 1e3;
    state.counters["libjpeg_ms"] = p.median * 1e3;
    state.counters["ratio"] = q.median;
    std::printf("%-28s %7zu bytes  engine %7.2f ms  libjpeg %7.2f ms  engine/libjpeg %.3f (%.3f-%.3f)\n", name,
                bytes.size(), e.median * 1e3, p.median * 1e3, q.median, q.min, q.max);
}

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> b = EncodeJpeg(PhotoPage(), 90, false);
    return b;
}
// The page is generated again but has the same pixels as in PhotoJpeg, because the noise seed is
// fixed; only quality and chroma sampling differ.
const std::vector<uint8_t>& PhotoJpeg444() {
    static const std::vector<uint8_t> b = EncodeJpeg(PhotoPage(), 95, true);
    return b;
}
const std::vector<uint8_t>& FlatJpeg() {
    static const std::vector<uint8_t> b = EncodeJpeg(FlatPage(), 90, false);
    return b;
}

void JpegPhotoPage(benchmark::State& s) { JpegPagePaired(s, "photo page 4:2:0 q90", PhotoJpeg); }
void JpegPhotoPage444(benchmark::State& s) { JpegPagePaired(s, "photo page 4:4:4 q95", PhotoJpeg444); }
void JpegFlatPage(benchmark::State& s) { JpegPagePaired(s, "flat page 4:2:0 q90", FlatJpeg); }
// One iteration is enough because the function runs its own rounds. The time the library reports
// covers all 16 rounds of both decoders, so the counters and the printed line hold the figures to
// compare.
BENCHMARK(JpegPhotoPage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegPhotoPage444)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegFlatPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Tilemap cells from a script and unpacking packed cells, each beside a
// plain peer in the same run:
//   - tilemap_set then tilemap_get on every cell of a 10000-cell tilemap,
//     per frame, against the same writes and reads of a plain script array;
//   - unpacking the packed cells of a 1000 x 1000 tilemap (runs of repeats
//     and literals, as the builder writes them) against memcpy of the same
//     words.
// Each pair prints min and median of its repetitions and the ratio of the
// medians (tilemap / peer; lower is better for the tilemap).
//   layers_tilemap_bench [repetitions (15)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "GameHost.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "layers/Layers.h"
#include "runtime/MainLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCells = 10000;
constexpr int kFrames = 20;

// A step event that, for i in 0..kCells-1, writes 1 to cell i and reads it
// back: through the tilemap builtins, or through a global array.
std::string CellGame(bool tilemap) {
    const std::string n = std::to_string(kCells);
    std::string create, body;
    if (tilemap) {
        create = "push.s \"Ground\"\nconv.s.v\ncall.i layer_tilemap_get_id(1)\npop.v.v global.$tm$\n";
        body =
            "push.i 0\nconv.i.v\npush.v self.$i$\npush.i 1\nconv.i.v\npush.v global.$tm$\n"
            "call.i tilemap_set(4)\npopz.v\n"
            "push.i 0\nconv.i.v\npush.v self.$i$\npush.v global.$tm$\ncall.i tilemap_get(3)\n"
            "pop.v.v self.$v$\n";
    } else {
        create = "push.i 0\nconv.i.v\npush.i " + n + "\nconv.i.v\ncall.i array_create(2)\npop.v.v global.$arr$\n";
        body =
            "push.i 1\nconv.i.v\npush.v self.$i$\nconv.v.i\npop.v.v global.$arr$ indexed\n"
            "push.v self.$i$\nconv.v.i\npush.v global.$arr$ indexed\npop.v.v self.$v$\n";
    }
    return "[game]\nname = cells\nformat_version = 17\ngame_speed = 60\n\n"
           "[sprite spr_tiles]\nsize = 32 16\n\n"
           "[tileset ts]\nimage = spr_tiles\ntile_size = 16 16\ncolumns = 2\ncount = 2\n\n"
           "[code c_create]\n" +
           create +
           "\n"
           "[code c_step]\npush.i 0\nconv.i.v\npop.v.v self.$i$\n"
           "top: push.v self.$i$\npush.i " +
           n + "\nset.i.v lt\nbf done\n" + body +
           "push.v self.$i$\npush.i 1\nadd.i.v\npop.v.v self.$i$\nb top\ndone: exit.i\n\n"
           "[object o_cells]\nevent create = c_create\nevent step 0 = c_step\n\n"
           "[room r0]\nlayer Ground type=tilemap depth=10 tileset=ts width=" +
           n +
           " height=1\n"
           "layer Instances type=instances depth=0\ninstance o_cells 0 0\n";
}

struct Stats {
    double min, median;
};
Stats Summarise(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2]};
}

void Print(const char* what, const char* peer, Stats a, Stats b, const char* unit) {
    std::printf("%-34s min %9.3f median %9.3f %s | %-10s min %9.3f median %9.3f %s | ratio %.2f\n", what, a.min,
                a.median, unit, peer, b.min, b.median, unit, b.median > 0 ? a.median / b.median : 0.0);
}

// Milliseconds per frame of the game, one sample per repetition.
std::vector<double> TimeGame(const std::string& text, int repetitions) {
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, "cells.txt"));
    const std::string path = "/tmp/vorrel_bench_tilemap_cells.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    }
    std::vector<double> samples;
    std::string error;
    if (!Host_LoadGame(path, &error) || !Host_StartGame()) {
        std::fprintf(stderr, "cannot run the game: %s\n", error.c_str());
        std::exit(1);
    }
    MainLoop_Tick();  // the Create event and the first step
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = Clock::now();
        for (int f = 0; f < kFrames; ++f) MainLoop_Tick();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);
    }
    Host_EndGame();
    std::remove(path.c_str());
    return samples;
}

// Packed cells the way the builder writes them: a run of repeats (at most
// 128) where words repeat, else literals (at most 127).
std::vector<uint8_t> Pack(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    size_t i = 0;
    while (i < words.size()) {
        size_t run = 1;
        while (i + run < words.size() && run < 128 && words[i + run] == words[i]) ++run;
        if (run > 1) {
            out.push_back(uint8_t(0x80 | (run - 1)));
            put(words[i]);
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < words.size() && n < 127 && words[i + n] != words[i + n - 1]) ++n;
        out.push_back(uint8_t(n));
        for (size_t k = 0; k < n; ++k) put(words[i + k]);
        i += n;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    MemoryManager_StartUp();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;

    const Stats tiles = Summarise(TimeGame(CellGame(true), repetitions));
    const Stats array = Summarise(TimeGame(CellGame(false), repetitions));

    // A level: long runs of ground and sky with scattered single tiles.
    std::mt19937 rng(7);
    std::vector<uint32_t> words(1000 * 1000);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t row = uint32_t(i / 1000);
        words[i] = row > 700 ? 1 : (rng() % 8 == 0 ? 2 + rng() % 30 : 0);
    }
    const std::vector<uint8_t> packed = Pack(words);
    std::vector<uint32_t> out(words.size()), copy(words.size());
    std::vector<double> unpackTimes, copyTimes;
    for (int r = 0; r < repetitions; ++r) {
        auto t0 = Clock::now();
        Tilemap_UnpackCells(packed.data(), packed.data() + packed.size(), out.data(), int64_t(out.size()));
        unpackTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        std::memcpy(copy.data(), words.data(), words.size() * 4);
        copyTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (out != words || copy != words) {
            std::fprintf(stderr, "unpacked cells differ from the words\n");
            return 1;
        }
    }

    std::printf("tilemap cells from a script (%d cells set and read per frame), per frame:\n", kCells);
    Print("  tilemap_set + tilemap_get", "array", tiles, array, "ms");
    std::printf("unpacking 1000 x 1000 cells (%zu packed bytes):\n", packed.size());
    Print("  Tilemap_UnpackCells", "memcpy", Summarise(unpackTimes), Summarise(copyTimes), "ms");
    return 0;
}

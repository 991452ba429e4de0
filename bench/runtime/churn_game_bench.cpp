// A game that creates and drops many structs every frame, run the way the
// headless program runs it: memory must stay bounded while the collector
// frees what each frame drops.
//   runtime_churn_game_bench [structs per frame (100000)] [frames (1000)]
// Prints the time per frame and the peak resident memory after the first
// tenth of the frames and at the end: their ratio is the figure (1.0 means
// the game holds a steady size).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "GameDataBuilder.h"
#include "GameHost.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "runtime/MainLoop.h"

namespace {

// Each struct holds a two-element array (a number and another struct); the
// last one of the frame stays in a global until the next frame replaces it.
std::string ChurnGame(long perFrame) {
    return "[game]\nname = churn\nformat_version = 17\ngame_speed = 60\n\n"
           "[code c_create]\ncall.i @@NewObject@@(0)\npop.v.v global.$box$\n\n"
           "[code c_step]\npush.i 0\nconv.i.v\npop.v.v self.$i$\n"
           "top: push.v self.$i$\npush.i " +
           std::to_string(perFrame) +
           "\nset.i.v lt\nbf done\n"
           "call.i @@NewObject@@(0)\npop.v.v self.$tmp$\n"
           "push.v self.$i$\ncall.i @@NewObject@@(0)\ncall.i @@NewLKLArray@@(2)\n"
           "push.v self.$tmp$\npop.v.v value.$arr$\n"
           "push.v self.$tmp$\npush.v global.$box$\npop.v.v value.$last$\n"
           "push.v self.$i$\npush.i 1\nadd.i.v\npop.v.v self.$i$\nb top\n"
           "done: exit.i\n\n"
           "[object o_churn]\nevent create = c_create\nevent step 0 = c_step\n\n"
           "[room r0]\ninstance o_churn 0 0\n";
}

// Peak resident memory of the process so far, in KiB.
long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long perFrame = argc > 1 ? std::atol(argv[1]) : 100000;
    const long frames = argc > 2 ? std::atol(argv[2]) : 1000;
    if (perFrame <= 0 || frames < 10) {
        std::fprintf(stderr, "usage: %s [structs per frame > 0] [frames >= 10]\n", argv[0]);
        return 2;
    }
    auto image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(ChurnGame(perFrame), "churn.txt"));
    const std::string path = "/tmp/vorrel_bench_churn_game.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    }
    // As the program's start-up does: the memory manager's pools on.
    MemoryManager_StartUp();
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_MainLoopSettings.sleepPacingAllowed = false;
    std::string error;
    if (!Host_LoadGame(path, &error) || !Host_StartGame()) {
        std::fprintf(stderr, "cannot run the game: %s\n", error.c_str());
        return 1;
    }
    const long warm = frames / 10;
    long warmPeak = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long f = 1; f <= frames; ++f) {
        MainLoop_Tick();
        if (f == warm) warmPeak = PeakKb();
    }
    const auto t1 = std::chrono::steady_clock::now();
    const long endPeak = PeakKb();
    const GCStatistics stats = GC_Statistics();
    Host_EndGame();
    std::remove(path.c_str());
    const double ms = double(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()) / 1000.0;
    std::printf("%ld structs (each with a two-element array and a second struct) made and dropped per frame, %ld frames\n",
                perFrame, frames);
    std::printf("  time: %.2f ms per frame, %.0f ns per struct\n", ms / double(frames),
                ms * 1e6 / double(frames) / double(perFrame));
    std::printf("  peak RSS after %ld frames: %.1f MB; after %ld frames: %.1f MB; ratio %.3f (1.0 = steady)\n", warm,
                double(warmPeak) / 1024.0, frames, double(endPeak) / 1024.0,
                warmPeak > 0 ? double(endPeak) / double(warmPeak) : 0.0);
    std::printf("  collector: %d cycles ended, last generation %d\n", stats.frame, stats.lastGeneration);
    return 0;
}

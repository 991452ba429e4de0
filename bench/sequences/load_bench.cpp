// Reading sequences from the game data: a SEQN chunk of 200 sequences, each
// 30 real tracks (two of them nested in a group) of 20 keyframes with two
// channels, one channel in ten shaped by an embedded curve, read with every
// check the reader makes, then dropped and collected. Reports keyframes and
// bytes read per second; the collection after each read keeps the heap flat.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "GameDataBuilder.h"
#include "core/CoreServices.h"
#include "core/GarbageCollector.h"
#include "gamedata/GameDataImage.h"
#include "platform/Thread.h"
#include "sequences/SequenceLoad.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"

namespace {

constexpr int kSequences = 200, kTracks = 30, kKeys = 20;

std::unordered_map<std::string, int32_t> g_ids;
int32_t IdOf(const char* name) {
    auto [it, added] = g_ids.emplace(name, static_cast<int32_t>(g_ids.size()) + 100000);
    return it->second;
}

vorrel::builder::GameImage Build() {
    std::string text = "[game]\nname = loadbench\n[animcurve ac]\nchannel x\npoint 0 0\npoint 0.5 1\npoint 1 0\n";
    for (int s = 0; s < kSequences; ++s) {
        text += "[sequence sq" + std::to_string(s) + "]\nlength = " + std::to_string(kKeys * 10) + "\n";
        text += "message 5 hello\nmoment 7 none\ntrack group g\n";
        for (int t = 0; t < kTracks; ++t) {
            text += "track real t" + std::to_string(t) + (t < 2 ? " parent=g" : "") + " subtype=14\n";
            for (int k = 0; k < kKeys; ++k) {
                const std::string at = std::to_string(k * 10);
                text += "key " + at + " 10 channel=0 value=" + std::to_string(k) + "\n";
                text += "key " + at + " 10 channel=1 value=" + std::to_string(k * 2) +
                        (k % 10 == 0 ? " embed=ac" : "") + "\n";
            }
        }
    }
    return vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, "loadbench.txt"));
}

void BM_LoadSequenceChunk(benchmark::State& state) {
    Thread_SetMainMarker();
    g_CoreServices.findOrAddVariableId = IdOf;
    g_CoreServices.lookupVariableId = IdOf;
    static vorrel::builder::GameImage image = Build();
    const vorrel::builder::ChunkInfo* chunk = image.layout.find("SEQN");
    GameImage_Set(image.bytes.data(), image.bytes.size());
    for (auto _ : state) {
        if (!Sequence_LoadAll(image.bytes.data() + chunk->body, chunk->length, image.bytes.data())) {
            state.SkipWithError(GameData_RefusalText());
            break;
        }
        state.PauseTiming();
        Sequences_FreeAll();
        GC_CollectNow();
        state.ResumeTiming();
    }
    const double keyframes = double(kSequences) * kTracks * kKeys;
    state.counters["keyframes/s"] = benchmark::Counter(keyframes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/s"] = benchmark::Counter(double(chunk->length), benchmark::Counter::kIsIterationInvariantRate,
                                                   benchmark::Counter::kIs1024);
    GameImage_Set(nullptr, 0);
}
BENCHMARK(BM_LoadSequenceChunk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// asset_get_index by name in a game of 10,000 assets (5,000 object types and
// 5,000 rooms) against a std::unordered_map from the same names, in one
// run: names of the first object, the last object and the last room (the
// room search comes after every earlier kind), and a name nobody has.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "assets/AssetLookup.h"
#include "platform/CommandLine.h"
#include "vm/Function.h"

namespace {

constexpr int kEach = 5000;

struct Game {
    std::unordered_map<std::string, std::pair<int32_t, int32_t>> map;
    int32_t builtin = -1;
    Game() {
        std::string text = "[game]\nname = lookup_bench\nformat_version = 17\n\n";
        for (int i = 0; i < kEach; ++i) text += "[object obj_" + std::to_string(i) + "]\n";
        for (int i = 0; i < kEach; ++i) text += "[room room_" + std::to_string(i) + "]\n";
        const std::string path = "/tmp/vorrel_lookup_bench.win";
        vtest::WriteFile(path, vtest::BuildGame(text).bytes);
        CommandLine_Parse("vorrel -headless");
        Host_ApplyCommandLine();
        std::string error;
        if (!Host_LoadGame(path, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        for (int i = 0; i < kEach; ++i) {
            int32_t kind = -1;
            const std::string o = "obj_" + std::to_string(i), r = "room_" + std::to_string(i);
            map[o] = {Asset_Find(o.c_str(), &kind), kind};
            map[r] = {Asset_Find(r.c_str(), &kind), kind};
        }
        Function_Find("asset_get_index", &builtin);
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

const char* const kNames[] = {"obj_0", "obj_4999", "room_4999", "nobody"};

void AssetGetIndex(benchmark::State& state) {
    Game& g = TheGame();
    const char* name = kNames[state.range(0)];
    RValue arg;
    RValue_InitString(&arg, name);
    for (auto _ : state) {
        RValue result = RValue_MakeUndefined();
        Function_Call(g.builtin, nullptr, nullptr, 1, &arg, result);
        benchmark::DoNotOptimize(result.bits);
    }
    RValue_Free(&arg);
    state.SetLabel(name);
}

void UnorderedMap(benchmark::State& state) {
    Game& g = TheGame();
    const std::string name = kNames[state.range(0)];
    for (auto _ : state) {
        auto it = g.map.find(name);
        benchmark::DoNotOptimize(it == g.map.end() ? -1 : it->second.first);
    }
    state.SetLabel(name);
}

BENCHMARK(AssetGetIndex)->DenseRange(0, 3);
BENCHMARK(UnorderedMap)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();

// Layer elements as a frame of a busy game churns them: 10,000 elements made
// and freed per frame through the element pools against new/delete of the
// same records, and elements found by id in a room of 10,000 elements
// against a std::unordered_map from id to element. Each pair runs in the
// same process, repeated; the closing lines print min and median per
// benchmark and the ratio of the medians (engine / peer, lower is better).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "layers/Layers.h"
#include "platform/Thread.h"
#include "runtime/Room.h"

namespace {

constexpr int kElements = 10000;

// One frame: every element made, then every element freed.
void BM_ElementChurn_Pool(benchmark::State& state) {
    LayerSystem_Init();
    std::vector<CLayerElement*> made(kElements);
    for (auto _ : state) {
        for (int i = 0; i < kElements; ++i) made[i] = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
        benchmark::DoNotOptimize(made.data());
        for (int i = 0; i < kElements; ++i) LayerElementPool_Free(made[i]);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_ElementChurn_New(benchmark::State& state) {
    std::vector<CLayerElement*> made(kElements);
    for (auto _ : state) {
        for (int i = 0; i < kElements; ++i) {
            made[i] = new CLayerElement();
            made[i]->type = LAYER_ELEMENT_SPRITE;
        }
        benchmark::DoNotOptimize(made.data());
        for (int i = 0; i < kElements; ++i) delete made[i];
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

// A room of kElements sprite elements on 10 layers, and the ids to look up
// in a scattered order (the room's last-found cache does not help).
struct LookupRoom {
    CRoom* room = nullptr;
    std::vector<int32_t> ids;
    std::vector<int32_t> order;

    LookupRoom() {
        LayerSystem_Init();
        room = Room_Create();
        CLayer* layers[10];
        for (int k = 0; k < 10; ++k) layers[k] = Layer_CreateNamed(room, k * 10, "bench", LAYER_KIND_ROOM);
        for (int i = 0; i < kElements; ++i)
            ids.push_back(Layer_AddElement(room, layers[i % 10], LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE), false));
        order = ids;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    }
    ~LookupRoom() {
        Room_ClearLayers(room);
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
    }
};

void BM_ElementFind_Engine(benchmark::State& state) {
    LookupRoom r;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Room_FindElement(r.room, r.order[i], nullptr));
        if (++i == r.order.size()) i = 0;
    }
}

void BM_ElementFind_Std(benchmark::State& state) {
    LookupRoom r;
    std::unordered_map<int32_t, CLayerElement*> map;
    for (int32_t id : r.ids) map[id] = Room_FindElement(r.room, id, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(r.order[i]);
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        if (++i == r.order.size()) i = 0;
    }
}

BENCHMARK(BM_ElementChurn_Pool)->Name("ElementChurn10k/Engine")->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_ElementChurn_New)->Name("ElementChurn10k/Peer")->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_ElementFind_Engine)->Name("ElementFindById/Engine")->Repetitions(7);
BENCHMARK(BM_ElementFind_Std)->Name("ElementFindById/Peer")->Repetitions(7);

// Console output plus, at the end, min and median of each benchmark's
// repetitions and the ratio of the medians per Engine/Peer pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            m_times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nengine / peer (time per iteration, min and median of the repetitions; ratio of medians)\n");
        for (const auto& [name, engine] : m_times) {
            const size_t at = name.find("/Engine");
            if (at == std::string::npos) continue;
            std::string peerName = name;
            peerName.replace(at, 7, "/Peer");
            auto it = m_times.find(peerName);
            if (it == m_times.end()) continue;
            const double em = Median(engine), pm = Median(it->second);
            std::printf("  %-24s engine min %10.2f median %10.2f | peer min %10.2f median %10.2f | ratio %.2f\n",
                        name.substr(0, at).c_str(), Min(engine), em, Min(it->second), pm, pm > 0 ? em / pm : 0.0);
        }
    }

private:
    static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    Thread_SetMainMarker();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    LayerSystem_Shutdown();
    return 0;
}

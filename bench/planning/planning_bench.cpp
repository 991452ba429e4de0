// mp_grid_path (the grid's own search writing a path) on 128², 512² and
// 2048² grids with 30 % obstacles, with and without diagonals, against a
// textbook breadth-first search and an octile A* over the same cells. The
// engine's memory manager owns operator new, so allocations per call are
// counted as what can allocate in a search: growths of the shared queue and
// of the path's point and sample arrays ("allocs", 0 once they have grown).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <queue>
#include <random>
#include <vector>

#include "collision/planning/GridPlanning.h"
#include "collision/planning/Path.h"

namespace {

struct Setup {
    int32_t grid = -1;
    int32_t n = 0;
};

int32_t Bfs(const CMPGrid& g, bool diag, std::vector<int32_t>& dist);

// A grid with 30 % forbidden cells on which the far corner can be reached
// from the origin without diagonals (the first such seed).
Setup Make(int32_t n) {
    MPGrid_FreeAll();
    Setup s{MPGrid_Create(0, 0, n, n, 1, 1), n};
    CMPGrid* g = MPGrid_Get(s.grid);
    std::vector<int32_t> dist;
    for (uint32_t seed = 11;; ++seed) {
        std::mt19937 rng(seed);
        for (int32_t& c : g->cells) c = (rng() % 100) < 30 ? MPGRID_FORBIDDEN : MPGRID_FREE;
        g->Cell(0, 0) = g->Cell(n - 1, n - 1) = MPGRID_FREE;
        if (Bfs(*g, false, dist) >= 0) return s;
    }
}

bool Free(const CMPGrid& g, int32_t c, int32_t r) { return g.InGrid(c, r) && g.CellAt(c, r) == MPGRID_FREE; }

int32_t Bfs(const CMPGrid& g, bool diag, std::vector<int32_t>& dist) {
    const int32_t n = g.hcells;
    dist.assign(g.cells.size(), -1);
    std::deque<int32_t> q{0};
    dist[0] = 0;
    while (!q.empty()) {
        const int32_t a = q.front();
        q.pop_front();
        const int32_t c = a / n, r = a % n;
        if (c == n - 1 && r == n - 1) return dist[size_t(a)];
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr) {
                if ((dc == 0 && dr == 0) || (!diag && dc && dr)) continue;
                if (!Free(g, c + dc, r + dr) || (dc && dr && (!Free(g, c + dc, r) || !Free(g, c, r + dr)))) continue;
                const int32_t b = (c + dc) * n + r + dr;
                if (dist[size_t(b)] >= 0) continue;
                dist[size_t(b)] = dist[size_t(a)] + 1;
                q.push_back(b);
            }
    }
    return -1;
}

double AStar(const CMPGrid& g, bool diag, std::vector<double>& cost) {
    const int32_t n = g.hcells;
    cost.assign(g.cells.size(), 1e30);
    auto h = [&](int32_t c, int32_t r) {
        const double dx = n - 1 - c, dy = n - 1 - r;
        return diag ? std::max(dx, dy) + (std::sqrt(2.0) - 1) * std::min(dx, dy) : dx + dy;
    };
    using Item = std::pair<double, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    cost[0] = 0;
    open.push({h(0, 0), 0});
    while (!open.empty()) {
        const auto [f, a] = open.top();
        open.pop();
        const int32_t c = a / n, r = a % n;
        if (c == n - 1 && r == n - 1) return cost[size_t(a)];
        if (f - h(c, r) > cost[size_t(a)] + 1e-9) continue;
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr) {
                if ((dc == 0 && dr == 0) || (!diag && dc && dr)) continue;
                if (!Free(g, c + dc, r + dr) || (dc && dr && (!Free(g, c + dc, r) || !Free(g, c, r + dr)))) continue;
                const int32_t b = (c + dc) * n + r + dr;
                const double step = (dc && dr) ? std::sqrt(2.0) : 1.0;
                if (cost[size_t(a)] + step < cost[size_t(b)]) {
                    cost[size_t(b)] = cost[size_t(a)] + step;
                    open.push({cost[size_t(b)] + h(c + dc, r + dr), b});
                }
            }
    }
    return -1;
}

void BM_GridPath(benchmark::State& state) {
    const Setup s = Make(int32_t(state.range(0)));
    const bool diag = state.range(1) != 0;
    CPath path;
    CMPGrid* g = MPGrid_Get(s.grid);
    g->FindPath(&path, 0, 0, s.n - 1, s.n - 1, diag);  // the queue grows once
    long long grows = 0;
    for (auto _ : state) {
        const int32_t queue = MPQueue_Capacity(), points = path.PointCapacity(), samples = path.SampleCapacity();
        benchmark::DoNotOptimize(g->FindPath(&path, 0, 0, s.n - 1, s.n - 1, diag));
        grows += (MPQueue_Capacity() != queue) + (path.PointCapacity() != points) + (path.SampleCapacity() != samples);
    }
    state.counters["allocs"] = double(grows) / double(state.iterations());
}

void BM_TextbookBfs(benchmark::State& state) {
    const Setup s = Make(int32_t(state.range(0)));
    std::vector<int32_t> dist;
    for (auto _ : state) benchmark::DoNotOptimize(Bfs(*MPGrid_Get(s.grid), state.range(1) != 0, dist));
}

void BM_OctileAStar(benchmark::State& state) {
    const Setup s = Make(int32_t(state.range(0)));
    std::vector<double> cost;
    for (auto _ : state) benchmark::DoNotOptimize(AStar(*MPGrid_Get(s.grid), state.range(1) != 0, cost));
}

#define SIZES ->ArgsProduct({{128, 512, 2048}, {0, 1}})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_GridPath) SIZES;
BENCHMARK(BM_TextbookBfs) SIZES;
BENCHMARK(BM_OctileAStar) SIZES;

}  // namespace

BENCHMARK_MAIN();

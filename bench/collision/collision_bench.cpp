// The spatial tree of instance boxes next to Boost.Geometry's
// rtree<quadratic<6, 2>> and Box2D's b2DynamicTree on 1k, 10k and 50k boxes,
// uniform and clustered: per iteration 10 % of the boxes move, then 1000
// rectangle and 1000 line queries. The memory kept and the growth of the
// peak after warm-up are shown (the target for the tree is 0). Then the unscaled precise test of two
// 64x64 masks against a plain 64-bit row AND. The closing lines print the
// ratios (lower is better for the engine).

#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "collision/RTree.h"
#include "collision/SpriteCollide.h"
#include "core/MemoryManager.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Memory after warm-up: the engine's allocator takes every operator new of
// the program, so the growth of its peak shows any allocation that is kept.
int64_t PeakBytes() { return int64_t(MemoryManager_PeakBytesInUse()); }
int64_t InUse() { return int64_t(MemoryManager_BytesInUse()); }

namespace {

// One set of input for all three tree benchmarks. The boxes are the start state, and each entry of
// moves holds an index into them with the absolute box it gets in that frame, not an offset.
struct Scene {
    std::vector<RTreeRect> boxes;
    std::vector<RTreeRect> queries;
    std::vector<RTreeLine> lines;
    std::vector<std::vector<std::pair<int32_t, RTreeRect>>> moves;  // per frame
};

// The seed comes from the arguments alone, e.g. 2000 for 1000 uniform boxes and 2001 for 1000
// clustered ones, so each tree gets the same boxes, queries and moves and the times can be set
// against each other.
Scene MakeScene(int32_t n, bool clustered) {
    std::mt19937 rng(uint32_t(n) * 2 + (clustered ? 1 : 0));
    const float world = 4000;
    std::uniform_real_distribution<float> pos(0, world), size(8, 48), unit(0, 1), step(-6, 6);
    std::normal_distribution<float> around(0, 120);
    std::vector<std::pair<float, float>> centres;
    for (int i = 0; i < 20; ++i) centres.push_back({pos(rng), pos(rng)});
    auto place = [&]() {
        float x = pos(rng), y = pos(rng);
        if (clustered) {
            // The uniform position drawn above is thrown away here. The new one lies around one of
            // the 20 centres with a deviation of 120, so it can fall outside 0..4000.
            const auto& c = centres[rng() % centres.size()];
            x = c.first + around(rng), y = c.second + around(rng);
        }
        const float w = size(rng), h = size(rng);
        return RTreeRect{x, y, x + w, y + h};
    };
    Scene s;
    for (int32_t i = 0; i < n; ++i) s.boxes.push_back(place());
    for (int i = 0; i < 1000; ++i) {
        RTreeRect q = place();
        // Queries are larger than the boxes: with sides of 8 to 48 plus 64 they span 72 to 112.
        q.maxX += 64, q.maxY += 64;
        s.queries.push_back(q);
        const RTreeRect a = place();
        // A line starts at the corner of a random box and is stored as start plus offset: dx runs
        // from 0 to 200 and dy from -200 to 200, so lines never point left.
        s.lines.push_back({a.minX, a.minY, 200 * unit(rng), 400 * unit(rng) - 200});
    }
    // Moves build on each other across frames, so the current boxes are tracked in a copy and
    // s.boxes stays the start state the trees are filled from.
    std::vector<RTreeRect> cur = s.boxes;
    for (int f = 0; f < 16; ++f) {
        std::vector<std::pair<int32_t, RTreeRect>> m;
        for (int32_t k = 0; k < n / 10; ++k) {
            // The same index can be drawn twice in a frame. The second move then starts from the
            // result of the first, so the moves of a frame must be replayed in order.
            const int32_t i = int32_t(rng() % uint32_t(n));
            RTreeRect r = cur[size_t(i)];
            const float dx = step(rng), dy = step(rng);
            r.minX += dx, r.maxX += dx, r.minY += dy, r.maxY += dy;
            cur[size_t(i)] = r;
            m.push_back({i, r});
        }
        s.moves.push_back(std::move(m));
    }
    return s;
}

std::map<std::string, double> g_times;

// Turns an index into a distinct, non-null key: 0 gives address 16, 9 gives 160. No object lives
// there, so the pointer serves as identity only and must not be dereferenced.
CInstance* Fake(int32_t i) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(16 * (i + 1))); }

// The context must be the address of an int64_t counter, as the cast takes it on trust.
bool Count(CInstance*, void* ctx) {
    ++*static_cast<int64_t*>(ctx);
    return true;
}

void BM_CRTree(benchmark::State& state) {
    const Scene s = MakeScene(int32_t(state.range(0)), state.range(1) != 0);
    CRTree tree;
    // The box under which each entry now sits in the tree. Removal needs it, so it has to follow
    // each move at once, also when a box moves twice in one frame.
    std::vector<RTreeRect> stored = s.boxes;
    for (size_t i = 0; i < stored.size(); ++i) tree.Insert({stored[i], nullptr, Fake(int32_t(i))}, 0);
    size_t frame = 0;
    int64_t hits = 0;
    auto run = [&]() {
        for (const auto& [i, r] : s.moves[frame % s.moves.size()]) {
            // If the first Remove returns true, the same key is tried again with the cover of the
            // root instead of the stored box.
            if (tree.Remove(stored[size_t(i)], Fake(i))) tree.Remove(CRTree::Cover(tree.Root()), Fake(i));
            tree.Insert({r, nullptr, Fake(i)}, 0);
            stored[size_t(i)] = r;
        }
        for (const RTreeRect& q : s.queries) {
            const float lo[2] = {q.minX, q.minY}, hi[2] = {q.maxX, q.maxY};
            tree.Search(lo, hi, Count, &hits);
        }
        for (const RTreeLine& l : s.lines) tree.SearchLine(l, Count, &hits);
        ++frame;
    };
    for (int w = 0; w < 16; ++w) run();  // warm-up: every move history once
    // Read after the warm-up, so that building the scene and the tree and the first pass over the
    // 16 move frames do not count as growth.
    const int64_t peak = PeakBytes(), used = InUse();
    for (auto _ : state) run();
    benchmark::DoNotOptimize(hits);
    state.counters["peak_growth_bytes"] = double(PeakBytes() - peak);
    state.counters["kept_bytes"] = double(InUse() - used);
}

using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int32_t>;
BBox ToBox(const RTreeRect& r) { return BBox(BPoint(r.minX, r.minY), BPoint(r.maxX, r.maxY)); }

void BM_BoostRtree(benchmark::State& state) {
    const Scene s = MakeScene(int32_t(state.range(0)), state.range(1) != 0);
    // Nodes hold at most 6 and at least 2 entries, split by the quadratic method.
    bgi::rtree<BValue, bgi::quadratic<6, 2>> tree;
    std::vector<RTreeRect> stored = s.boxes;
    for (size_t i = 0; i < stored.size(); ++i) tree.insert({ToBox(stored[i]), int32_t(i)});
    size_t frame = 0;
    int64_t hits = 0;
    std::vector<BValue> out;
    // Room for the results up front, so that a query with up to 4096 hits allocates nothing for
    // them. clear() below keeps the capacity.
    out.reserve(4096);
    auto run = [&]() {
        for (const auto& [i, r] : s.moves[frame % s.moves.size()]) {
            // Boost removes by value: box and index must both equal what was inserted, which is
            // why the stored box is passed and not the new one.
            tree.remove(BValue{ToBox(stored[size_t(i)]), i});
            tree.insert({ToBox(r), i});
            stored[size_t(i)] = r;
        }
        for (const RTreeRect& q : s.queries) {
            out.clear();
            tree.query(bgi::intersects(ToBox(q)), std::back_inserter(out));
            hits += int64_t(out.size());
        }
        for (const RTreeLine& l : s.lines) {
            out.clear();
            // The segment needs two end points, while RTreeLine holds a start and an offset.
            bg::model::segment<BPoint> seg(BPoint(l.x0, l.y0), BPoint(l.x0 + l.dx, l.y0 + l.dy));
            tree.query(bgi::intersects(seg), std::back_inserter(out));
            hits += int64_t(out.size());
        }
        ++frame;
    };
    for (int w = 0; w < 16; ++w) run();
    const int64_t peak = PeakBytes(), used = InUse();
    for (auto _ : state) run();
    benchmark::DoNotOptimize(hits);
    state.counters["peak_growth_bytes"] = double(PeakBytes() - peak);
    state.counters["kept_bytes"] = double(InUse() - used);
}

// Callbacks for the templates b2DynamicTree::Query and RayCast. The tree reports leaves by their
// enlarged boxes, so its hit count can exceed that of a tree with exact boxes.
struct B2Query {
    int64_t* hits;
    bool QueryCallback(int32) {
        ++*hits;
        return true;
    }
    float RayCastCallback(const b2RayCastInput& in, int32) {
        ++*hits;
        // Handing back the fraction unchanged keeps the ray at full length, so that all leaves
        // along it are counted. Zero would end the cast, and a smaller value would shorten it.
        return in.maxFraction;
    }
};

b2AABB ToAabb(const RTreeRect& r) {
    b2AABB a;
    a.lowerBound.Set(r.minX, r.minY);
    a.upperBound.Set(r.maxX, r.maxY);
    return a;
}

void BM_Box2DTree(benchmark::State& state) {
    const Scene s = MakeScene(int32_t(state.range(0)), state.range(1) != 0);
    b2DynamicTree tree;
    std::vector<int32> proxies;
    std::vector<RTreeRect> stored = s.boxes;
    for (size_t i = 0; i < stored.size(); ++i) proxies.push_back(tree.CreateProxy(ToAabb(stored[i]), nullptr));
    size_t frame = 0;
    int64_t hits = 0;
    B2Query cb{&hits};
    auto run = [&]() {
        for (const auto& [i, r] : s.moves[frame % s.moves.size()]) {
            // Box2D stretches the enlarged box along this displacement when it puts the proxy in
            // anew. It must be taken before stored is overwritten, or it would be zero.
            const b2Vec2 d(r.minX - stored[size_t(i)].minX, r.minY - stored[size_t(i)].minY);
            tree.MoveProxy(proxies[size_t(i)], ToAabb(r), d);
            stored[size_t(i)] = r;
        }
        for (const RTreeRect& q : s.queries) tree.Query(&cb, ToAabb(q));
        for (const RTreeLine& l : s.lines) {
            b2RayCastInput in;
            in.p1.Set(l.x0, l.y0);
            // The small extra keeps the ray from having no length, which RayCast asserts against:
            // with both offsets 0, x runs from 4000 to about 4000.001.
            in.p2.Set(l.x0 + l.dx + 0.001f, l.y0 + l.dy);
            in.maxFraction = 1;
            tree.RayCast(&cb, in);
        }
        ++frame;
    };
    for (int w = 0; w < 16; ++w) run();
    const int64_t peak = PeakBytes(), used = InUse();
    for (auto _ : state) run();
    benchmark::DoNotOptimize(hits);
    state.counters["peak_growth_bytes"] = double(PeakBytes() - peak);
    state.counters["kept_bytes"] = double(InUse() - used);
}

// Gives six runs per tree with names such as BM_CRTree/1000/0. main looks these names up, so a
// size added here shows no ratio until it is added there too.
void TreeArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : {1000, 10000, 50000})
        for (int64_t clustered : {0, 1}) b->Args({n, clustered});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CRTree)->Apply(TreeArgs);
BENCHMARK(BM_BoostRtree)->Apply(TreeArgs);
BENCHMARK(BM_Box2DTree)->Apply(TreeArgs);

// ---- precise masks ----------------------------------------------------------------------

CSprite* MaskSprite(uint32_t seed) {
    // A hand-made sprite with one 64x64 mask: 8 bytes per row times 64 rows is 512 bytes, and the
    // bounding box names the last column and row, 63.
    auto* sp = new CSprite;
    sp->m_width = sp->m_height = 64;
    sp->m_bboxRight = sp->m_bboxBottom = 63;
    sp->m_numFrames = 1;
    sp->m_maskType = 1;
    sp->m_numMasks = 1;
    sp->m_masks = new SpriteMask[1];
    sp->m_masks[0].size = 8 * 64;
    sp->m_masks[0].bits = new uint8_t[512]();
    std::mt19937 rng(seed);
    // ANDing five random values leaves each bit set with a chance of 1 in 32. The fixed seed gives
    // the same mask on each call.
    for (int i = 0; i < 512; ++i) sp->m_masks[0].bits[i] = uint8_t(rng() & rng() & rng() & rng() & rng());
    // The mask arrays are flagged as belonging to the sprite. The benchmarks delete the sprite and
    // free nothing else.
    sp->m_masksOwned = true;
    return sp;
}

// Two 64x64 masks overlapping by 32 columns and rows: every pixel of the
// overlap tested until the first common one (these rarely meet).
void BM_PreciseSampled(benchmark::State& state) {
    CSprite* a = MaskSprite(1);
    CSprite* b = MaskSprite(2);
    const uint8_t* ba = Sprite_GetFrameMask(a, 0);
    const uint8_t* bb = Sprite_GetFrameMask(b, 0);
    int64_t met = 0;
    for (auto _ : state) {
        bool hit = false;
        // Pixel (32, 32) of a lies on (0, 0) of b, and (63, 63) on (31, 31). The second mask is
        // read only where the first has its pixel set.
        for (int i = 32; i < 64 && !hit; ++i)
            for (int j = 32; j < 64 && !hit; ++j)
                hit = Sprite_TestMaskPixel(a, float(i), float(j), ba, 1, 1, false) &&
                      Sprite_TestMaskPixel(b, float(i - 32), float(j - 32), bb, 1, 1, false);
        met += hit;
    }
    benchmark::DoNotOptimize(met);
    delete a;
    delete b;
}

void BM_PreciseRowAnd(benchmark::State& state) {
    CSprite* a = MaskSprite(1);
    CSprite* b = MaskSprite(2);
    // Packs the 8 bytes of a row with byte 0 on top, so columns 0 to 31 land in the upper 32 bits
    // and columns 32 to 63 in the lower.
    auto row = [](const uint8_t* bits, int y) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | bits[y * 8 + k];
        return v;
    };
    int64_t met = 0;
    for (auto _ : state) {
        bool hit = false;
        // Same seeds and same overlap as the sampled test. For row 40 of a, its low half (columns
        // 32 to 63) meets the high half of row 8 of b (columns 0 to 31) shifted down, so 32
        // columns are tested in one AND.
        for (int j = 32; j < 64 && !hit; ++j)
            hit = ((row(a->m_masks[0].bits, j) & 0xFFFFFFFFull) & (row(b->m_masks[0].bits, j - 32) >> 32)) != 0;
        met += hit;
    }
    benchmark::DoNotOptimize(met);
    delete a;
    delete b;
}
BENCHMARK(BM_PreciseSampled);
BENCHMARK(BM_PreciseRowAnd);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Times are per iteration in the unit of the run, so a ratio makes sense only between
        // benchmarks registered with the same unit. A name reported again replaces its earlier
        // time.
        for (const Run& r : runs) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (engine / reference; lower is better for the engine):\n");
    for (const char* n : {"1000/0", "1000/1", "10000/0", "10000/1", "50000/0", "50000/1"}) {
        const std::string k = n;
        // operator[] yields 0 for a name that did not run, for instance under a filter, and the
        // check below then drops the line instead of dividing by zero.
        const double ours = g_times["BM_CRTree/" + k], boost = g_times["BM_BoostRtree/" + k],
                     box2d = g_times["BM_Box2DTree/" + k];
        if (ours > 0 && boost > 0 && box2d > 0)
            std::printf("  tree %-8s vs boost rtree %.2f, vs b2DynamicTree %.2f\n", n, ours / boost, ours / box2d);
    }
    if (g_times["BM_PreciseRowAnd"] > 0)
        std::printf("  precise test vs 64-bit row AND %.1f\n",
                    g_times["BM_PreciseSampled"] / g_times["BM_PreciseRowAnd"]);
    benchmark::Shutdown();
    return 0;
}

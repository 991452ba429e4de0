// ds_map insert and find for 10^3 .. 10^6 number keys, and ds_list add, find
// and sort of 10^6 values, each next to the same work on std::unordered_map /
// std::vector + std::sort and on a Lua 5.4 table driven by a Lua loop (the
// cost a script pays in another embedded language). The map runs twice: with
// the fixed 256 buckets every runtime-made map has, and with 65536 buckets
// (ds_map_create(65536)), which shows what the fixed count costs at large
// sizes. The closing lines print the ratios (lower is better for ds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "library/ds/DsContainers.h"

namespace {

// Times the ds containers and their references on identical number sequences, which Keys and
// Probes derive from fixed seeds. The C++ sides call their containers directly, while the Lua
// sides get their input as global tables through LuaWith and run short chunks through RunLua. Map
// cases take the key count from the benchmark argument and list cases use kListSize. RatioReporter
// then gathers the times by registered name and derives the reference names from each ds name, so
// the registration names and the millisecond unit are part of how the results are computed.
constexpr int kFinds = 1000;  // finds per map iteration
// Far fewer than kFinds because a list search is a linear scan: in the std and Lua versions one
// find may walk up to 1,000,000 values.
constexpr int kListFinds = 20;

// Yields whole numbers from 0 up to about 1e9, which a double holds exactly, so equality tests on
// them are reliable. The same n and seed give the same sequence, which is how separate benchmarks
// share their input. Values may repeat: among 1,000,000 draws about 500 equal pairs are to be
// expected.
std::vector<double> Keys(int64_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(0, 1e9);
    std::vector<double> k(static_cast<size_t>(n));
    for (double& x : k) x = std::floor(d(rng));
    return k;
}

// Draws from the keys themselves, so every probe is a hit. keys must not be empty, as its size is
// the divisor.
std::vector<double> Probes(const std::vector<double>& keys, int n) {
    std::mt19937 rng(7);
    std::vector<double> p;
    for (int i = 0; i < n; ++i) p.push_back(keys[rng() % keys.size()]);
    return p;
}

// ---- map ----------------------------------------------------------------------

void FillDs(DsMap& m, const std::vector<double>& keys) {
    // Key and value are the same number, as in the std and Lua versions.
    for (double k : keys) {
        const RValue key = RValue_MakeReal(k), value = RValue_MakeReal(k);
        m.Add(&key, &value);
    }
}

void MapInsertDs(benchmark::State& state, int32_t buckets) {
    const auto keys = Keys(state.range(0), 1);
    for (auto _ : state) {
        // Creating and destroying the map falls inside the timed iteration, as it does for the std
        // map.
        DsMap m(buckets);
        FillDs(m, keys);
        benchmark::DoNotOptimize(m.count);
    }
    // The inverted rate comes out as time divided by iterations times keys, that is, the time per
    // insert: an iteration of 0.1 ms over 1000 keys shows as 100 ns.
    state.counters["ns/op"] = benchmark::Counter(double(keys.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
// With 1,000,000 keys, 256 buckets average about 3906 keys each, against about 15 with 65536.
void BM_MapInsert_Ds(benchmark::State& s) { MapInsertDs(s, 256); }
void BM_MapInsert_Ds64k(benchmark::State& s) { MapInsertDs(s, 65536); }

void BM_MapInsert_Std(benchmark::State& state) {
    const auto keys = Keys(state.range(0), 1);
    for (auto _ : state) {
        // No reserve, so the cost of rehashing while the map grows is part of the result.
        std::unordered_map<double, double> m;
        // emplace leaves an existing entry alone; a repeated key would carry the same value
        // anyway.
        for (double k : keys) m.emplace(k, k);
        benchmark::DoNotOptimize(m.size());
    }
    state.counters["ns/op"] = benchmark::Counter(double(keys.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

// Opens a new Lua state and copies values into a global table called name, using Lua's indices
// from 1. The caller owns the state and must lua_close it. Since the numbers are copied, the
// vector may be a temporary.
lua_State* LuaWith(const std::vector<double>& values, const char* name) {
    lua_State* L = luaL_newstate();
    // The sort benchmark needs the table library for table.move and table.sort.
    luaL_openlibs(L);
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, values[i]);
        // The number is on top and the table just below it, hence -2; the call pops the number and
        // leaves the table in place for the next round.
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    lua_setglobal(L, name);
    return L;
}

// Compiles and runs the chunk on every call, so compiling is part of each timed iteration. An
// error is printed to stderr and the benchmark carries on.
void RunLua(lua_State* L, const char* code) {
    if (luaL_dostring(L, code) != LUA_OK) std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
}

void BM_MapInsert_Lua(benchmark::State& state) {
    const auto keys = Keys(state.range(0), 1);
    lua_State* L = LuaWith(keys, "keys");
    // Each pass drops its table t, so garbage collection work can fall into the timed loop. Lua
    // turns float keys with whole values into integer keys, here as well as in lookups.
    for (auto _ : state) RunLua(L, "local t = {} for i = 1, #keys do local k = keys[i] t[k] = k end");
    lua_close(L);
    state.counters["ns/op"] = benchmark::Counter(double(keys.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

void MapFindDs(benchmark::State& state, int32_t buckets) {
    const auto keys = Keys(state.range(0), 1);
    const auto probes = Probes(keys, kFinds);
    // The map is filled once before the loop, so only the lookups are timed.
    DsMap m(buckets);
    FillDs(m, keys);
    for (auto _ : state) {
        for (double p : probes) {
            const RValue key = RValue_MakeReal(p);
            benchmark::DoNotOptimize(m.Find(&key));
        }
    }
    // Divides by the number of probes, not by the number of keys, so the figures of different map
    // sizes compare directly.
    state.counters["ns/op"] = benchmark::Counter(kFinds, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
void BM_MapFind_Ds(benchmark::State& s) { MapFindDs(s, 256); }
void BM_MapFind_Ds64k(benchmark::State& s) { MapFindDs(s, 65536); }

void BM_MapFind_Std(benchmark::State& state) {
    const auto keys = Keys(state.range(0), 1);
    const auto probes = Probes(keys, kFinds);
    std::unordered_map<double, double> m;
    for (double k : keys) m.emplace(k, k);
    for (auto _ : state)
        for (double p : probes) benchmark::DoNotOptimize(m.find(p));
    state.counters["ns/op"] = benchmark::Counter(kFinds, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_MapFind_Lua(benchmark::State& state) {
    const auto keys = Keys(state.range(0), 1);
    lua_State* L = LuaWith(keys, "keys");
    const auto probes = Probes(keys, kFinds);
    lua_createtable(L, kFinds, 0);
    for (int i = 0; i < kFinds; ++i) {
        lua_pushnumber(L, probes[size_t(i)]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "probes");
    // t has to be global: a local would end with this chunk, and the timed chunks look the map up
    // again.
    RunLua(L, "t = {} for i = 1, #keys do local k = keys[i] t[k] = k end");
    // Copying t to a local saves a global lookup per probe. A stored 0 still counts as found,
    // since only nil and false are false in Lua.
    for (auto _ : state) RunLua(L, "local t, s = t, 0 for i = 1, #probes do if t[probes[i]] then s = s + 1 end end");
    lua_close(L);
    state.counters["ns/op"] = benchmark::Counter(kFinds, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// ---- list -----------------------------------------------------------------------

constexpr int64_t kListSize = 1000000;

void BM_ListAdd_Ds(benchmark::State& state) {
    const auto values = Keys(kListSize, 2);
    for (auto _ : state) {
        // Each iteration starts from an empty list, so growing and freeing it are timed as well.
        DsList l;
        for (double v : values) {
            const RValue r = RValue_MakeReal(v);
            l.Add(&r);
        }
        benchmark::DoNotOptimize(l.count);
    }
}

void BM_ListAdd_Std(benchmark::State& state) {
    const auto values = Keys(kListSize, 2);
    for (auto _ : state) {
        // Without reserve, the vector pays for its repeated reallocations, just as a list filled
        // one value at a time would in a script.
        std::vector<double> l;
        for (double v : values) l.push_back(v);
        benchmark::DoNotOptimize(l.data());
    }
}

void BM_ListAdd_Lua(benchmark::State& state) {
    lua_State* L = LuaWith(Keys(kListSize, 2), "values");
    // The append form l[#l + 1] asks for the table length once per value, and that cost is
    // included.
    for (auto _ : state) RunLua(L, "local l = {} for i = 1, #values do l[#l + 1] = values[i] end");
    lua_close(L);
}

void BM_ListFind_Ds(benchmark::State& state) {
    const auto values = Keys(kListSize, 2);
    const auto probes = Probes(values, kListFinds);
    // Filled ahead of the loop, so the timing holds the 20 searches and the building of their
    // RValue arguments.
    DsList l;
    for (double v : values) {
        const RValue r = RValue_MakeReal(v);
        l.Add(&r);
    }
    for (auto _ : state)
        for (double p : probes) {
            const RValue r = RValue_MakeReal(p);
            benchmark::DoNotOptimize(l.FindIndex(&r));
        }
}

void BM_ListFind_Std(benchmark::State& state) {
    const auto values = Keys(kListSize, 2);
    const auto probes = Probes(values, kListFinds);
    // Scans the source vector directly. Probes sit at random places, so a search passes about half
    // the list on average, or some 10 million comparisons per iteration.
    for (auto _ : state)
        for (double p : probes) benchmark::DoNotOptimize(std::find(values.begin(), values.end(), p));
}

void BM_ListFind_Lua(benchmark::State& state) {
    const auto values = Keys(kListSize, 2);
    lua_State* L = LuaWith(values, "values");
    const auto probes = Probes(values, kListFinds);
    lua_createtable(L, kListFinds, 0);
    for (int i = 0; i < kListFinds; ++i) {
        lua_pushnumber(L, probes[size_t(i)]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "probes");
    // break leaves only the inner loop, so each probe stops at its first match, like std::find.
    for (auto _ : state)
        RunLua(L,
               "local v = values for j = 1, #probes do local p = probes[j] "
               "for i = 1, #v do if v[i] == p then break end end end");
    lua_close(L);
}

void BM_ListSort_Ds(benchmark::State& state) {
    const auto values = Keys(kListSize, 3);
    DsList l;
    for (auto _ : state) {
        // The refill is untimed but must happen every round; otherwise later iterations would sort
        // a list that is already in order.
        state.PauseTiming();
        l.Clear();
        for (double v : values) {
            const RValue r = RValue_MakeReal(v);
            l.Add(&r);
        }
        state.ResumeTiming();
        l.Sort(true);
    }
}

void BM_ListSort_Std(benchmark::State& state) {
    const auto values = Keys(kListSize, 3);
    for (auto _ : state) {
        state.PauseTiming();
        // A new copy per round keeps the input unsorted. Copying is outside the timing, but l is
        // destroyed after ResumeTiming, so freeing it is inside.
        std::vector<double> l = values;
        state.ResumeTiming();
        std::sort(l.begin(), l.end());
        benchmark::DoNotOptimize(l.data());
    }
}

void BM_ListSort_Lua(benchmark::State& state) {
    lua_State* L = LuaWith(Keys(kListSize, 3), "values");
    for (auto _ : state) {
        state.PauseTiming();
        // Moves the values into a new table and leaves the global values unsorted for the next
        // round. l is global because the sort runs in a separate chunk.
        RunLua(L, "l = table.move(values, 1, #values, 1, {})");
        state.ResumeTiming();
        RunLua(L, "table.sort(l)");
    }
    lua_close(L);
}

}  // namespace

// Starts with -> so that it continues the BENCHMARK chain. Each Arg adds the size to the name, as
// in MapInsert/Ds/1000, and the unit must stay milliseconds because the reporter prints its
// numbers as ms.
#define MAP_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MapInsert_Ds)->Name("MapInsert/Ds") MAP_SIZES;
BENCHMARK(BM_MapInsert_Ds64k)->Name("MapInsert/Ds64k") MAP_SIZES;
BENCHMARK(BM_MapInsert_Std)->Name("MapInsert/Std") MAP_SIZES;
BENCHMARK(BM_MapInsert_Lua)->Name("MapInsert/Lua") MAP_SIZES;
BENCHMARK(BM_MapFind_Ds)->Name("MapFind/Ds") MAP_SIZES;
BENCHMARK(BM_MapFind_Ds64k)->Name("MapFind/Ds64k") MAP_SIZES;
BENCHMARK(BM_MapFind_Std)->Name("MapFind/Std") MAP_SIZES;
BENCHMARK(BM_MapFind_Lua)->Name("MapFind/Lua") MAP_SIZES;
// List cases take no Arg, so their names end in /Ds; the reporter handles this form separately.
BENCHMARK(BM_ListAdd_Ds)->Name("ListAdd/Ds")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAdd_Std)->Name("ListAdd/Std")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAdd_Lua)->Name("ListAdd/Lua")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFind_Ds)->Name("ListFind/Ds")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFind_Std)->Name("ListFind/Std")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFind_Lua)->Name("ListFind/Lua")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSort_Ds)->Name("ListSort/Ds")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSort_Std)->Name("ListSort/Std")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSort_Lua)->Name("ListSort/Lua")->Unit(benchmark::kMillisecond);

namespace {

// Console output, then per measured pair the ds time against the reference.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // GetAdjustedRealTime is in the unit the benchmark was registered with. Aggregates and
        // failed runs are left out, and a repeated name keeps its latest time.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nds time / reference time (lower is better for ds)\n");
        for (const auto& [name, time] : m_times) {
            // Matches names with a size, such as MapInsert/Ds/1000. The closing slash keeps
            // MapInsert/Ds64k/1000 out.
            const size_t at = name.find("/Ds/");
            // Starting at the last three characters accepts /Ds only as the ending, as in
            // ListAdd/Ds.
            const size_t atEnd = name.find("/Ds", name.size() - 3);
            if (at == std::string::npos && atEnd == std::string::npos) continue;
            const size_t pos = at != std::string::npos ? at : atEnd;
            for (const char* ref : {"Std", "Lua"}) {
                std::string other = name;
                // pos is the slash, so the two characters after it are replaced: MapInsert/Ds/1000
                // becomes MapInsert/Std/1000, then MapInsert/Lua/1000 in the next round.
                other.replace(pos + 1, 2, ref);
                auto it = m_times.find(other);
                // A filtered run may lack the reference, and a zero time cannot be divided by.
                if (it == m_times.end() || it->second <= 0) continue;
                std::printf("  %-26s vs %-4s %10.3f ms vs %10.3f ms  ratio %8.2f\n", name.c_str(), ref, time,
                            it->second, time / it->second);
            }
            std::string wide = name;
            // Only map cases have a Ds64k variant; for a list the lookup fails and no line is
            // printed. A ratio above 1 means the 256-bucket map was slower.
            wide.replace(pos + 1, 2, "Ds64k");
            auto it = m_times.find(wide);
            if (it != m_times.end() && it->second > 0)
                std::printf("  %-26s vs 65536 buckets %10.3f ms vs %10.3f ms  ratio %8.2f\n", name.c_str(), time,
                            it->second, time / it->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    // Removes the library's own flags from argv first, so the check below sees only arguments
    // nobody understood.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The engine hash maps against std::unordered_map on the work they do in
// the runtime: member lookups by variable id (hits and misses), building a
// member table, insert/remove churn on a pointer set, and name lookups.
// Each pair runs in the same process; the closing lines print the ratio
// (engine map time / std::unordered_map time, lower is better).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/HashMap.h"

namespace {

// Prepares repeatable key sets and has Google Benchmark time the same steps on an engine map and
// on its standard counterpart. The member cases are templates over the map type, with FillMembers
// and FindMember hiding the two interfaces, while the pointer and name cases are hand-matched
// pairs of functions. RatioReporter stores the measured times under their registered names and,
// after the last run, pairs names that differ only in /Engine and /Std. Keys come from a fixed
// seed or a formula, so both sides see the same input; random ids may repeat.
std::vector<int32_t> MemberIds(int n) {
  // Ids as a game gives them: 100000 + variable index, scattered.
  std::vector<int32_t> ids;
  std::mt19937 rng(42);
  for (int i = 0; i < n; ++i) ids.push_back(100000 + static_cast<int32_t>(rng() % 5000));
  return ids;
}

// Turns an index into a distinct, non-null pointer value: 0 gives 16, 1 gives 32. No object lives
// at these addresses, so they may be stored and compared but not dereferenced.
RValue* Slot(size_t i) { return reinterpret_cast<RValue*>((i + 1) * 16); }

template <typename Map>
void FillMembers(Map& map, const std::vector<int32_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    // The branch not taken is discarded at compile time, so neither map needs the other's
    // interface. On a repeated id operator[] overwrites, which leaves the standard map with fewer
    // entries than ids.
    if constexpr (std::is_same_v<Map, MemberMap>) {
      map.Insert(ids[i], Slot(i));
    } else {
      map[ids[i]] = Slot(i);
    }
  }
}

// Gives both maps one result form: the stored pointer, or null for an absent id. Slot yields no
// null, so null can only mean a miss.
template <typename Map>
RValue* FindMember(const Map& map, int32_t id) {
  if constexpr (std::is_same_v<Map, MemberMap>) {
    RValue* const* v = map.Find(id);
    return v ? *v : nullptr;
  } else {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }
}

template <typename Map>
void BM_MemberFindHit(benchmark::State& state) {
  const auto ids = MemberIds(static_cast<int>(state.range(0)));
  Map map;
  FillMembers(map, ids);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindMember(map, ids[i]));
    // Wrapping by comparison keeps a modulo out of the timed loop.
    if (++i == ids.size()) i = 0;
  }
}

template <typename Map>
void BM_MemberFindMiss(benchmark::State& state) {
  const auto ids = MemberIds(static_cast<int>(state.range(0)));
  Map map;
  FillMembers(map, ids);
  // Stored ids lie in 100000..104999, so the probes 200000..204095 cannot match one.
  int32_t probe = 200000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindMember(map, probe));
    if (++probe == 200000 + 4096) probe = 200000;
  }
}

template <typename Map>
void BM_MemberBuild(benchmark::State& state) {
  const auto ids = MemberIds(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The map lives inside the loop, so its construction and destruction are timed together with
    // the inserts.
    Map map;
    FillMembers(map, ids);
    benchmark::DoNotOptimize(&map);
  }
}

void BM_PtrChurn_Engine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<CScriptObject*> objs;
  // Made-up addresses 96 bytes apart, used only as keys. There are four times as many as stay
  // live: 256 for n = 64.
  for (int i = 0; i < 4 * n; ++i) objs.push_back(reinterpret_cast<CScriptObject*>(0x100000 + i * 96));
  PtrHashMap map;
  for (int i = 0; i < n; ++i) map.Insert(objs[i], objs[i]);
  // The live keys form a window that moves round objs. Since in stays n places ahead of out, a key
  // has left the map before it is inserted again: with n = 64, out stands at 192 when in wraps to
  // 0.
  size_t in = n, out = 0;
  for (auto _ : state) {
    map.Insert(objs[in], objs[in]);
    map.Remove(objs[out]);
    if (++in == objs.size()) in = 0;
    if (++out == objs.size()) out = 0;
  }
}

void BM_PtrChurn_Std(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 4 * n; ++i) objs.push_back(reinterpret_cast<CScriptObject*>(0x100000 + i * 96));
  std::unordered_map<CScriptObject*, CScriptObject*> map;
  for (int i = 0; i < n; ++i) map[objs[i]] = objs[i];
  // Same window as in BM_PtrChurn_Engine; the two loops must change together, or the ratio
  // compares different work.
  size_t in = n, out = 0;
  for (auto _ : state) {
    map[objs[in]] = objs[in];
    map.erase(objs[out]);
    if (++in == objs.size()) in = 0;
    if (++out == objs.size()) out = 0;
  }
}

// The names share a 15-character prefix and differ only in the number, so a comparison has to get
// past the prefix: i = 3 gives obj_player_var_111.
std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("obj_player_var_" + std::to_string(i * 37));
  return names;
}

void BM_NameFind_Engine(benchmark::State& state) {
  const auto names = Names(static_cast<int>(state.range(0)));
  CStringHashMap<int32_t> map;
  for (size_t i = 0; i < names.size(); ++i) map.Insert(names[i].c_str(), static_cast<int32_t>(i));
  // Looked up through other copies of the texts, as names from scripts are.
  const auto queries = Names(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.Find(queries[i].c_str()));
    if (++i == queries.size()) i = 0;
  }
}

void BM_NameFind_Std(benchmark::State& state) {
  const auto names = Names(static_cast<int>(state.range(0)));
  // The keys are views into names, so that vector must outlive the map and stay unchanged.
  std::unordered_map<std::string_view, int32_t> map;
  for (size_t i = 0; i < names.size(); ++i) map[names[i]] = static_cast<int32_t>(i);
  const auto queries = Names(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(queries[i]));
    if (++i == queries.size()) i = 0;
  }
}

using StdMemberMap = std::unordered_map<int32_t, RValue*>;

// The reporter matches these names as text, so the two sides of a pair need the same prefix and
// the same Arg values.
BENCHMARK(BM_MemberFindHit<MemberMap>)->Name("MemberFindHit/Engine")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_MemberFindHit<StdMemberMap>)->Name("MemberFindHit/Std")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_MemberFindMiss<MemberMap>)->Name("MemberFindMiss/Engine")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_MemberFindMiss<StdMemberMap>)->Name("MemberFindMiss/Std")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_MemberBuild<MemberMap>)->Name("MemberBuild/Engine")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_MemberBuild<StdMemberMap>)->Name("MemberBuild/Std")->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_PtrChurn_Engine)->Name("PtrChurn/Engine")->Arg(64)->Arg(4096);
BENCHMARK(BM_PtrChurn_Std)->Name("PtrChurn/Std")->Arg(64)->Arg(4096);
BENCHMARK(BM_NameFind_Engine)->Name("NameFind/Engine")->Arg(64)->Arg(2048);
BENCHMARK(BM_NameFind_Std)->Name("NameFind/Std")->Arg(64)->Arg(2048);

// Console output plus, at the end, one ratio line per Engine/Std pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Aggregates such as mean or median, and failed runs, stay out of the table.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nengine map / std::unordered_map (time ratio, lower is better)\n");
    for (const auto& [name, engineTime] : m_times) {
      const size_t at = name.find("/Engine");
      if (at == std::string::npos) continue;
      std::string stdName = name;
      // The 7 is the length of "/Engine": MemberFindHit/Engine/8 becomes MemberFindHit/Std/8.
      stdName.replace(at, 7, "/Std");
      auto it = m_times.find(stdName);
      // The partner may be absent, for instance when a filter selected one side only; a zero time
      // would break the division.
      if (it == m_times.end() || it->second <= 0) continue;
      std::printf("  %-32s %9.2f ns vs %9.2f ns  ratio %.2f\n", name.c_str(), engineTime,
                  it->second, engineTime / it->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so what is left for the next check is an
  // error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

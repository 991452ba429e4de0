// Animation work per frame against Lua 5.4 doing the same in one run:
// - animcurve_channel_evaluate's lookup, 10^6 positions on a Catmull-Rom
//   channel of 20 points (its cache, 16 samples a span), against a Lua binary
//   search and lerp over the same samples;
// - 200 sequence instances x 30 tracks x 20 keyframes: the keyframe covering
//   the head and the lerp to the next, against a Lua keyframe tween loop
//   (what a LÖVE game runs). No allocation per frame on the engine side.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/CoreServices.h"
#include "platform/Thread.h"
#include "sequences/AnimCurves.h"
#include "sequences/Keyframes.h"

namespace {

std::unordered_map<std::string, int32_t> g_ids;
int32_t IdOf(const char* name) {
    auto [it, added] = g_ids.emplace(name, static_cast<int32_t>(g_ids.size()) + 100000);
    return it->second;
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    Thread_SetMainMarker();
    g_CoreServices.findOrAddVariableId = IdOf;
    g_CoreServices.lookupVariableId = IdOf;
}

AnimationCurveChannel* MakeChannel() {
    Setup();
    std::vector<CurvePoint*> points;
    for (int i = 0; i < 20; ++i) {
        CurvePoint* p = CurvePoint::Create();
        p->posx = float(i) / 19.0f;
        p->value = float((i * 37) % 11);
        p->Touch();
        points.push_back(p);
    }
    AnimationCurveChannel* c = AnimationCurveChannel::Create();
    c->type = ANIMCURVE_TYPE_CATMULL_ROM;
    c->SetPoints(points);
    c->Samples();
    return c;
}

constexpr int kEvaluations = 1000000;

void BM_ChannelEvaluate_Engine(benchmark::State& state) {
    AnimationCurveChannel* c = MakeChannel();
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kEvaluations; ++i) sum += c->EvaluateAt(float(i) * (1.0f / kEvaluations));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ChannelEvaluate_Engine)->Unit(benchmark::kMillisecond);

void BM_ChannelEvaluate_Lua(benchmark::State& state) {
    AnimationCurveChannel* c = MakeChannel();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_createtable(L, int(c->cache.size()) * 2, 0);
    for (size_t i = 0; i < c->cache.size(); ++i) {
        lua_pushnumber(L, c->cache[i].x);
        lua_rawseti(L, -2, lua_Integer(2 * i + 1));
        lua_pushnumber(L, c->cache[i].y);
        lua_rawseti(L, -2, lua_Integer(2 * i + 2));
    }
    lua_setglobal(L, "samples");
    const char* code = R"(
local s, n = samples, #samples // 2
local function eval(p)
  if p < 0 then p = 0 elseif p > 1 then p = 1 end
  local lo, hi = 0, n - 1
  local mid = hi >> 1
  while mid ~= lo do
    if s[2 * mid + 1] <= p then lo = mid else hi = mid end
    mid = (lo + hi) >> 1
  end
  local ax, ay, bx, by = s[2 * mid + 1], s[2 * mid + 2], s[2 * mid + 3], s[2 * mid + 4]
  if ax == bx then return ay end
  return ay + (p - ax) / (bx - ax) * (by - ay)
end
local sum = 0
for i = 0, 999999 do sum = sum + eval(i * 1e-6) end
return sum)";
    for (auto _ : state) {
        luaL_dostring(L, code);
        lua_pop(L, 1);
    }
    lua_close(L);
}
BENCHMARK(BM_ChannelEvaluate_Lua)->Unit(benchmark::kMillisecond);

constexpr int kInstances = 200, kTracks = 30, kKeys = 20;

void BM_TrackLookups_Engine(benchmark::State& state) {
    Setup();
    std::vector<SequenceKeyframeStore*> stores;
    for (int s = 0; s < kInstances * kTracks; ++s) {
        SequenceKeyframeStore* store = SequenceKeyframeStore::Create(3);
        for (int k = 0; k < kKeys; ++k) store->AddKeyframe(float(k * 6), 6, false, {});
        stores.push_back(store);
    }
    float head = 0;
    for (auto _ : state) {
        float sum = 0;
        for (SequenceKeyframeStore* store : stores) {
            const int32_t i = store->FindIndexAt(head, 120);
            if (i < 0) continue;
            const SequenceKeyframe* a = store->keyframes[size_t(i)];
            const float t = (head - a->frame) / a->length;
            sum += float(i) + t;
        }
        benchmark::DoNotOptimize(sum);
        head = head >= 119 ? 0 : head + 1;
    }
}
BENCHMARK(BM_TrackLookups_Engine)->Unit(benchmark::kMicrosecond);

void BM_TrackLookups_Lua(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, R"(
tracks = {}
for s = 1, 200 * 30 do
  local keys = {}
  for k = 0, 19 do keys[#keys + 1] = {frame = k * 6, length = 6, value = k} end
  tracks[s] = keys
end
head = 0
function frame()
  local sum = 0
  for s = 1, #tracks do
    local keys = tracks[s]
    for k = 1, #keys do
      local key = keys[k]
      if key.frame <= head and head < key.frame + key.length then
        sum = sum + key.value + (head - key.frame) / key.length
        break
      end
    end
  end
  if head >= 119 then head = 0 else head = head + 1 end
  return sum
end)");
    for (auto _ : state) {
        lua_getglobal(L, "frame");
        lua_call(L, 0, 1);
        lua_pop(L, 1);
    }
    lua_close(L);
}
BENCHMARK(BM_TrackLookups_Lua)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Animation work per frame against Lua 5.4 doing the same in one run:
// - animcurve_channel_evaluate's lookup, 10^6 positions on a Catmull-Rom
//   channel of 20 points (its cache, 16 samples a span), against a Lua binary
//   search and lerp over the same samples;
// - 200 sequence instances x 30 tracks x 20 keyframes: the keyframe covering
//   the head and the lerp to the next, against a Lua keyframe tween loop
//   (what a LÖVE game runs). No allocation per frame on the engine side;
// - the same size played for real: sequence elements updated (head, loop,
//   parameter channels sampled from their caches, node tree and transforms),
//   against a Lua tween loop doing the same sampling.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/CoreServices.h"
#include "layers/Layers.h"
#include "platform/Thread.h"
#include "runtime/MainLoop.h"
#include "sequences/AnimCurves.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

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

// The whole playback of one frame: 200 sequence elements whose sequences
// hold 10 graphic tracks with 3 real parameter tracks each (position,
// rotation, scale: 30 tracks of 20 keyframes, linear), every head advanced,
// wrapped and evaluated into its node tree.
void BM_Playback_Engine(benchmark::State& state) {
    Setup();
    LayerSystem_Init();
    GameSpeed_Set(60);
    static const char* const kNames[] = {"position", "rotation", "scale"};
    std::vector<CLayerElement*> elements;
    for (int e = 0; e < kInstances; ++e) {
        Sequence* s = Sequence_CreateInTable();
        s->length = float(kKeys * 6);
        s->loopMode = 1;
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;
        for (int g = 0; g < kTracks / 3; ++g) {
            SequenceTrack* graphic = SequenceTrack::Create(SEQ_TRACK_GRAPHIC);
            Sequence_AddTrack(s, graphic, true);
            for (const char* name : kNames) {
                SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_REAL);
                t->SetName(name);
                t->interpolation = 1;
                for (int k = 0; k < kKeys; ++k) {
                    std::vector<std::pair<int32_t, CScriptObject*>> channels;
                    for (int32_t c = 0; c < 2; ++c) {
                        SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_REAL);
                        d->channel = c;
                        d->value = float((k * 7 + g + c) % 13);
                        channels.push_back({c, d});
                    }
                    t->store->AddKeyframe(float(k * 6), 1, false, channels);
                }
                SequenceTrack_AddChild(graphic, t, true);
            }
        }
        SequenceInstance* si = SequenceInstance::Create();
        si->sequence = s->index;
        si->headPosition = float(e % 100);
        CLayerElement* el = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
        el->id = e;
        el->sequence.sequence = s->index;
        el->sequence.instanceIndex = si->id;
        elements.push_back(el);
    }
    for (CLayerElement* el : elements) Sequence_UpdateElement(el->id, el, false);  // bindings, caches, nodes
    // Playing changes no sequence object: the change counter stands still,
    // so the point caches are never checked against their stores again.
    const int64_t stampsBefore = g_SequenceChangeCounter;
    int64_t frames = 0;
    for (auto _ : state) {
        for (CLayerElement* el : elements) Sequence_UpdateElement(el->id, el, false);
        benchmark::DoNotOptimize(g_SequenceInstances.items[0]->activeTracks);
        ++frames;
    }
    state.counters["stamps/frame"] = frames ? double(g_SequenceChangeCounter - stampsBefore) / double(frames) : 0.0;
}
BENCHMARK(BM_Playback_Engine)->Unit(benchmark::kMicrosecond);

// The same animation as a Lua keyframe tween loop: per instance and track,
// the keyframe under the head by binary search and a lerp of both channels
// to the next keyframe, the values written into a transform table.
void BM_Playback_Lua(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, R"(
local instances = {}
for e = 1, 200 do
  local tracks = {}
  for t = 1, 30 do
    local g = (t - 1) // 3
    local keys = {}
    for k = 0, 19 do
      keys[#keys + 1] = {frame = k * 6, a = (k * 7 + g) % 13, b = (k * 7 + g + 1) % 13}
    end
    tracks[t] = {keys = keys, x = 0, y = 0}
  end
  instances[e] = {head = (e - 1) % 100, tracks = tracks}
end
local function sample(keys, head)
  local n = #keys
  if head <= keys[1].frame then return keys[1].a, keys[1].b end
  if head >= keys[n].frame then return keys[n].a, keys[n].b end
  local lo, hi = 1, n
  while hi - lo > 1 do
    local mid = (lo + hi) // 2
    if keys[mid].frame <= head then lo = mid else hi = mid end
  end
  local k0, k1 = keys[lo], keys[hi]
  local f = (head - k0.frame) / (k1.frame - k0.frame)
  return k0.a + (k1.a - k0.a) * f, k0.b + (k1.b - k0.b) * f
end
function frame()
  for e = 1, #instances do
    local inst = instances[e]
    local head = inst.head + 1
    if head >= 120 then head = head - 120 end
    inst.head = head
    local tracks = inst.tracks
    for t = 1, #tracks do
      local tr = tracks[t]
      tr.x, tr.y = sample(tr.keys, head)
    end
  end
end)");
    for (auto _ : state) {
        lua_getglobal(L, "frame");
        lua_call(L, 0, 0);
    }
    lua_close(L);
}
BENCHMARK(BM_Playback_Lua)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

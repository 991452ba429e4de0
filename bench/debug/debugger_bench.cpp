// Costs of the editor debugger's work: one profiler Begin/End pair under a
// node with 1 or 100 children, next to a bare clock read (the floor of any
// sample); the symbols packet of a game with 20,000 code blocks and 5,000
// object types; and a frame-update reply with samples, messages and output.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "debug/DebugLink.h"
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "gamedata/EventKinds.h"
#include "gamedata/Objects.h"
#include "platform/Timing.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

void ClockRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Timing_GetTime());
    state.counters["ns/op"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ClockRead);

// A sample of the last of `siblings` children of the root, opened and
// closed once per iteration.
void ProfilerPair(benchmark::State& state) {
    const int32_t siblings = int32_t(state.range(0));
    Debug_Reset();
    Profiler_Init(nullptr, 0);
    g_DebugLink.profilingWanted = true;
    Profiler_BeginPass();
    for (int32_t i = 0; i < siblings; ++i) {
        Profiler_BeginSample(PROFILE_KIND_BUILTIN, i);
        Profiler_EndSample();
    }
    int64_t pairs = 0;
    for (auto _ : state) {
        Profiler_BeginSample(PROFILE_KIND_BUILTIN, siblings - 1);
        Profiler_EndSample();
        ++pairs;
        // A frame's worth at a time: the block keeps the tree from growing
        // past what a game sends between two frame updates.
        if ((pairs & 0xFFFF) == 0) {
            state.PauseTiming();
            Profiler_EndFrame();
            Profiler_BeginPass();
            state.ResumeTiming();
        }
    }
    state.counters["ns/pair"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Profiler_Shutdown();
    Debug_Reset();
}
BENCHMARK(ProfilerPair)->Arg(1)->Arg(100);

// The same pair, each iteration under another of the 100 (or 1000)
// children (no repeated call, so no shortcut for the last one found): the
// child lookup's cost does not grow with the number of siblings.
void ProfilerPairCycling(benchmark::State& state) {
    const int32_t siblings = int32_t(state.range(0));
    Debug_Reset();
    Profiler_Init(nullptr, 0);
    g_DebugLink.profilingWanted = true;
    Profiler_BeginPass();
    for (int32_t i = 0; i < siblings; ++i) {
        Profiler_BeginSample(PROFILE_KIND_BUILTIN, i);
        Profiler_EndSample();
    }
    int32_t next = 0;
    for (auto _ : state) {
        Profiler_BeginSample(PROFILE_KIND_BUILTIN, next);
        Profiler_EndSample();
        next = next == siblings - 1 ? 0 : next + 1;
    }
    state.counters["ns/pair"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Profiler_Shutdown();
    Debug_Reset();
}
BENCHMARK(ProfilerPairCycling)->Arg(100)->Arg(1000);

// A game of 20,000 code blocks (names in the code entries) and 5,000 object
// types, each with four events of its own code.
struct LargeGame {
    std::vector<std::string> names;
    std::vector<CodeEntryInfo> entries;
    std::vector<CCodeBlock*> blocks;
    std::vector<CEvent*> events;
    std::vector<uint8_t> bytecode = std::vector<uint8_t>(64, 0);
    CodeGameTables saved;

    LargeGame() {
        saved = g_CodeTables;
        constexpr int32_t kCodes = 20000, kObjects = 5000;
        names.reserve(kCodes);
        for (int32_t i = 0; i < kCodes; ++i)
            names.push_back("gml_Object_obj_" + std::to_string(i / 4) + "_Step_" + std::to_string(i % 4));
        for (int32_t i = 0; i < kCodes; ++i) {
            entries.push_back(CodeEntryInfo{names[size_t(i)].c_str(), bytecode.data(), 64, 0, 0, 0});
            auto* b = new CCodeBlock();
            b->m_notListed = true;
            b->m_codeIndex = i;
            b->m_name = names[size_t(i)].c_str();
            b->m_body = new CBytecodeBody();
            b->m_body->bytecode = bytecode.data();
            b->m_body->length = 64;
            blocks.push_back(b);
        }
        g_CodeTables.entries = entries.data();
        g_CodeTables.entryCount = kCodes;
        ObjectTable_Create();
        for (int32_t o = 0; o < kObjects; ++o) {
            auto* object = new CObject(o);
            object->SetName(("obj_" + std::to_string(o)).c_str());
            for (int32_t e = 0; e < 4; ++e) {
                CEvent* ev = ObjectEvent_New(o);
                ev->code = blocks[size_t(o * 4 + e)];
                events.push_back(ev);
                object->events.Insert(EventKey_Make(e == 0 ? 0 : 3, e), ev);
            }
            ObjectTable_Add(o, object);
        }
    }
    ~LargeGame() {
        Object_FreeAll();
        for (CEvent* e : events) e->code = nullptr;  // the blocks are this game's own
        ObjectEvent_FreeAll();
        for (CCodeBlock* b : blocks) delete b;
        g_CodeTables = saved;
    }
};

void SymbolsPacket(benchmark::State& state) {
    LargeGame game;
    size_t bytes = 0;
    for (auto _ : state) {
        DebugReplyBuffer reply;
        Debug_WriteSymbols(reply);
        bytes = reply.Size();
        benchmark::DoNotOptimize(reply.Data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(SymbolsPacket)->Unit(benchmark::kMillisecond);

// A frame update after a frame of a running game: 60 samples, 10 messages
// and a line of output.
void FrameUpdateReply(benchmark::State& state) {
    Debug_Reset();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    const uint8_t request[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 60; ++i) g_DebugLink.frameSamples.push_back(60.0f);
        for (int i = 0; i < 10; ++i) Debug_QueueMessage(1, "message %d", i);
        g_OutputChannel.Printf("a line of the game's output\n");
        state.ResumeTiming();
        DebugReplyBuffer reply;
        DebugRequestReader r(request, sizeof request);
        Debug_WriteFrameUpdate(reply, r);
        benchmark::DoNotOptimize(reply.Data());
    }
    DebugOutput_ResetSinks();
    Debug_Reset();
}
BENCHMARK(FrameUpdateReply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

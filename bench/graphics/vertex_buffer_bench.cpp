// Vertices per second into script vertex buffers through the checked and
// the fast writers, and through vertex_submit of an unfrozen buffer (copied
// into the batch) and of a frozen one (drawn from its device buffer), on the
// null device. Aims: fast writers at least 5x the checked ones; frozen
// submits flat in the buffer's size. The reference is writing the same
// vertex bytes with plain stores, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/VertexBuffers.h"
#include "graphics/VertexFormats.h"
#include "graphics/host/NullDevice.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

constexpr int32_t kVertices = 30000;

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    NullDevice_Start(64, 48, false);
    VertexFormat_RegisterBuiltins();
    VertexBuffer_RegisterBuiltins();
}

RValue Invoke(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    Function_Find(name, &index);
    RValue r = RValue_MakeUndefined();
    Function_GetEntry(index)->function(r, nullptr, nullptr, int(args.size()), args.data());
    return r;
}

// A position-colour format (12 bytes a vertex).
int32_t Format() {
    static int32_t id = -1;
    if (id >= 0) return id;
    Invoke("vertex_format_begin", {});
    Invoke("vertex_format_add_position", {});
    Invoke("vertex_format_add_colour", {});
    RValue r = Invoke("vertex_format_end", {});
    id = Ref_Index(&r);
    return id;
}

VertexWriterFn Writer(const char* name, bool fast) {
    for (const VertexWriterForms& w : VertexBuffer_WriterForms())
        if (std::strcmp(w.name, name) == 0) return fast ? w.fast : w.checked;
    return nullptr;
}

void Fill(int32_t buffer, int32_t n, bool fast) {
    const VertexWriterFn position = Writer("vertex_position", fast), colour = Writer("vertex_colour", fast);
    RValue b = RValue_MakeRef(REFTAG_VERTEX_BUFFER, buffer);
    RValue f = RValue_MakeRef(REFTAG_VERTEX_FORMAT, Format());
    RValue begin[2] = {b, f};
    RValue r = RValue_MakeUndefined();
    Function_GetEntry([] {
        int32_t i = -1;
        Function_Find("vertex_begin", &i);
        return i;
    }())
        ->function(r, nullptr, nullptr, 2, begin);
    RValue p[3] = {b, RValue_MakeReal(0), RValue_MakeReal(0)};
    RValue c[3] = {b, RValue_MakeReal(0xFFFFFF), RValue_MakeReal(1)};
    for (int32_t i = 0; i < n; ++i) {
        p[1].real = double(i & 1023);
        p[2].real = double(i >> 10);
        position(r, nullptr, nullptr, 3, p);
        colour(r, nullptr, nullptr, 3, c);
    }
    Invoke("vertex_end", {b});
}

void Writers(benchmark::State& state, bool fast) {
    Start();
    const int32_t buffer = VertexBuffer_Create(32768);
    for (auto _ : state) Fill(buffer, kVertices, fast);
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_CheckedWriters(benchmark::State& state) { Writers(state, false); }
void BM_FastWriters(benchmark::State& state) { Writers(state, true); }

void Submit(benchmark::State& state, bool frozen) {
    Start();
    const int32_t n = int32_t(state.range(0));
    const int32_t buffer = VertexBuffer_Create(32768);
    Fill(buffer, n, true);
    if (frozen) VertexBuffer_Freeze(VertexBuffer_Get(buffer));
    for (auto _ : state) {
        VertexBuffer_Submit(buffer, PRIM_TRIANGLELIST, nullptr, 0, -1);
        Graphics_FlushBatch();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SubmitUnfrozen(benchmark::State& state) { Submit(state, false); }
void BM_SubmitFrozen(benchmark::State& state) { Submit(state, true); }

// Reference: the same 12-byte vertices written with plain stores.
void BM_Reference_PlainStores(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(kVertices) * 12);
    for (auto _ : state) {
        uint8_t* p = out.data();
        for (int32_t i = 0; i < kVertices; ++i, p += 12) {
            const float xy[2] = {float(i & 1023), float(i >> 10)};
            const uint32_t c = 0xFFFFFFFFu;
            std::memcpy(p, xy, 8);
            std::memcpy(p + 8, &c, 4);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_CheckedWriters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastWriters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubmitUnfrozen)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubmitFrozen)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_PlainStores)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Collector figures, each printed next to its reference from the same run:
//  1. collector step pause (p50, p99, max) with 10^4, 10^5 and 10^6 live
//     objects under steady allocation, with and without stores of young
//     objects into the old heap, against the 100 µs step target and the
//     machine's own stalls;
//  2. struct churn with nested arrays: engine objects and the collector
//     against Lua 5.4 tables (time and peak resident memory, each side in
//     its own child process), and the bytes one churn item (a struct, its
//     array and the inner struct) holds while it is alive, beside the bytes
//     of the same item as Lua tables;
// The memory manager's alloc/free mix is core_memorymanager_bench.
// Build with the native-release preset (pools on, no sanitizer). Arguments
// "pauses" or "churn" run only the sections named; none runs all.
// "pauses=LIVE,STORES" runs one pause case in this process (for profiling).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/ObjectTable.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

#ifdef VORREL_BENCH_LUA
#include <lua.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// CPU time of the calling thread in µs: on a shared machine a pause's wall
// time also holds the time the thread waited for a core.
double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Times the thread was taken off its core so far.
long InvoluntarySwitches() {
    struct rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Time the hypervisor took from a CPU so far (its steal counter in
// /proc/stat, in clock ticks; -1 when unknown). Inside a virtual machine a
// thread's CPU time also holds what was stolen from its CPU while it ran.
long long StealTicks(int cpu) {
    static const int fd = open("/proc/stat", O_RDONLY);
    static char text[1 << 16];
    if (fd < 0 || cpu < 0) return -1;
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = 0;
    char name[32];
    std::snprintf(name, sizeof name, "\ncpu%d ", cpu);
    const char* line = std::strstr(text, name);
    if (!line) return -1;
    unsigned long long f[8] = {};
    if (std::sscanf(line + std::strlen(name), "%llu %llu %llu %llu %llu %llu %llu %llu", &f[0], &f[1], &f[2], &f[3],
                    &f[4], &f[5], &f[6], &f[7]) != 8)
        return -1;
    return (long long)f[7];
}

// One collector call: wall and thread CPU time, whether the thread was
// taken off its core meanwhile, and whether it was disturbed at all (taken
// off, moved to another CPU, or its CPU stolen from by the hypervisor; read
// outside the timed call).
struct Pause {
    double wall;
    double cpu;
    bool preempted;
    bool disturbed;
};
template <typename Call>
Pause TimeCall(Call call, bool* worked = nullptr) {
    const int cpuBefore = sched_getcpu();
    const long long stealBefore = StealTicks(cpuBefore);
    const long switches = InvoluntarySwitches();
    const double c0 = ThreadCpuMicros();
    const auto t0 = Clock::now();
    const bool w = call();
    const double wall = Micros(t0, Clock::now());
    const double cpu = ThreadCpuMicros() - c0;
    const bool preempted = InvoluntarySwitches() != switches;
    const int cpuAfter = sched_getcpu();
    const bool stolen = stealBefore < 0 || StealTicks(cpuAfter) != stealBefore;
    if (worked) *worked = w;
    return {wall, cpu, preempted, preempted || stolen || cpuAfter != cpuBefore};
}

// p50 / p99 / max of wall and of CPU time, the share of calls the
// machine preempted, and the CPU time of the undisturbed calls with their
// share of all.
struct PauseFigures {
    double wall[3] = {};
    double cpu[3] = {};
    double quiet[3] = {};
    double preempted = 0;
    double disturbed = 0;
    size_t count = 0;
};
PauseFigures Figures(const std::vector<Pause>& pauses) {
    PauseFigures f;
    f.count = pauses.size();
    if (pauses.empty()) return f;
    std::vector<double> wall, cpu, quiet;
    size_t preempted = 0;
    for (const Pause& p : pauses) {
        wall.push_back(p.wall);
        cpu.push_back(p.cpu);
        if (!p.disturbed) quiet.push_back(p.cpu);
        preempted += p.preempted ? 1 : 0;
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(quiet.begin(), quiet.end());
    auto at = [](const std::vector<double>& v, double q) { return v[size_t(double(v.size() - 1) * q)]; };
    f.wall[0] = at(wall, 0.5);
    f.wall[1] = at(wall, 0.99);
    f.wall[2] = wall.back();
    f.cpu[0] = at(cpu, 0.5);
    f.cpu[1] = at(cpu, 0.99);
    f.cpu[2] = cpu.back();
    f.preempted = double(preempted) / double(pauses.size());
    f.disturbed = 1.0 - double(quiet.size()) / double(pauses.size());
    if (!quiet.empty()) {
        f.quiet[0] = at(quiet, 0.5);
        f.quiet[1] = at(quiet, 0.99);
        f.quiet[2] = quiet.back();
    }
    return f;
}

constexpr int32_t kIdItems = 100001;
constexpr int32_t kIdNext = 100002;
constexpr int32_t kIdValue = 100003;

RValue ArrayValue(ValueArray* a) {
    RValue v = RValue_MakeUndefined();
    v.kind = VALUE_ARRAY;
    v.arr = a;
    return v;
}

// A struct with a nested array of three numbers and one inner struct.
CScriptObject* MakeChurnStruct(int i) {
    CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    s->SetMemberRealById(kIdValue, i);
    ValueArray* a = ValueArray_Create();
    for (int k = 0; k < 3; ++k) {
        RValue n = RValue_MakeReal(k);
        a->Push(&n);
    }
    CScriptObject* inner = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    inner->SetMemberRealById(kIdValue, i + 1);
    RValue innerValue = RValue_MakeUndefined();
    innerValue.kind = VALUE_OBJECT;
    innerValue.obj = inner;
    a->Push(&innerValue);
    RValue av = ArrayValue(a);
    s->SetMemberValueById(kIdItems, &av);
    return s;
}

std::vector<CScriptObject*> g_live;
void ProvideLive() {
    for (CScriptObject* o : g_live) GC_MarkRoot(o);
}

// ---- 1. pauses -------------------------------------------------------------

// The live heap: chains of structs rooted in a handful of roots. Every frame
// (paced at 60 per second) 2,000 structs are made and dropped; with `stores`, that many of the frame's
// structs are also stored into random structs of the live heap (older to
// younger references through the barrier), replacing what the frame before
// stored there. The frame's phases end every 250 objects, where the engine's
// frame lets the collector assist (GC_Assist); the assists' durations and the
// peak live object count are printed beside the step pauses. Each pause is
// given as wall time and as the thread's CPU time, with the share of calls
// during which the machine took the thread off its core.
void PauseBench(int32_t liveCount, int32_t stores) {
    g_live.clear();
    std::vector<CScriptObject*> heap;
    heap.reserve(size_t(liveCount));
    CScriptObject* head = nullptr;
    for (int32_t i = 0; i < liveCount; ++i) {
        CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        s->SetMemberRealById(kIdValue, i);
        if (head) s->SetMemberObjectById(kIdNext, head, 0);
        head = s;
        heap.push_back(s);
        if (i % 4096 == 0) {
            g_live.push_back(head);
            head = nullptr;
        }
    }
    if (head) g_live.push_back(head);
    GC_CollectNow();
    std::mt19937 rng(5);
    std::vector<Pause> pauses, assists;
    int32_t cycles[GC_GENERATION_COUNT] = {};
    int32_t peakLive = 0;
    // Frames of a 60 fps game (the free worker wakes once per frame), enough
    // for several collections of every automatic generation.
    const int frames = 1200;
    const auto period = std::chrono::microseconds(16667);
    auto frameStart = Clock::now();
    for (int f = 0; f < frames; ++f) {
        std::this_thread::sleep_until(frameStart + period);
        frameStart = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
            if (i < stores) heap[rng() % heap.size()]->SetMemberObjectById(kIdItems, s, 0);
            // The frame's phases end every 250 objects: the collector's
            // assist points.
            if (i % 250 == 249) {
                bool worked = false;
                const Pause p = TimeCall([] { return GC_Assist(); }, &worked);
                if (worked) {
                    assists.push_back(p);
                    const GCStatistics st = GC_Statistics();
                    if (st.completed) ++cycles[st.lastGeneration];
                }
            }
        }
        peakLive = std::max(peakLive, ObjectTable_LiveCount());
        pauses.push_back(TimeCall([] {
            GC_Step(-1);
            return true;
        }));
        const GCStatistics st = GC_Statistics();
        if (st.completed) ++cycles[st.lastGeneration];
    }
    const PauseFigures sf = Figures(pauses), af = Figures(assists);
    std::printf(
        "  live %8d, %4d stores/frame: step p50 %6.1f us  p99 %7.1f us  max %8.1f us (CPU %5.1f / %6.1f / %7.1f us; "
        "%4.1f%% preempted)  target 100 us: p99 x%.2f  cycles g0..g3: %d/%d/%d/%d\n"
        "  %31s undisturbed steps CPU %5.1f / %6.1f / %7.1f us (%4.1f%% disturbed: preempted, moved or stolen from)\n"
        "  %31s assists %5zu: p50 %6.1f us  p99 %7.1f us  max %8.1f us (CPU %5.1f / %6.1f / %7.1f us; "
        "%4.1f%% preempted); peak live %d (heap %d)\n",
        liveCount, stores, sf.wall[0], sf.wall[1], sf.wall[2], sf.cpu[0], sf.cpu[1], sf.cpu[2], sf.preempted * 100,
        sf.wall[1] / 100.0, cycles[0], cycles[1], cycles[2], cycles[3], "", sf.quiet[0], sf.quiet[1], sf.quiet[2],
        sf.disturbed * 100, "", af.count, af.wall[0], af.wall[1], af.wall[2], af.cpu[0], af.cpu[1], af.cpu[2],
        af.preempted * 100, peakLive, liveCount);
    g_live.clear();
    GC_CollectNow();
}

// The machine's own stalls, the reference for the pauses' tails: spins of
// 60 µs, each after a sleep as a frame's step comes after the frame's wait,
// and the share of them in which the clock jumped by more than 15 and 30 µs
// between two reads. On a shared or virtual machine such stalls count in the
// thread's CPU time too; a step that meets one near its deadline ends late.
void MachineStalls() {
    const int spins = 1500;
    int over15 = 0, over30 = 0;
    double worst = 0, worstCpu = 0;
    for (int i = 0; i < spins; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(2000));
        const double c0 = ThreadCpuMicros();
        const auto start = Clock::now();
        auto last = start;
        double gap = 0;
        for (auto now = start; Micros(start, now) < 60; now = Clock::now()) {
            gap = std::max(gap, Micros(last, now));
            last = now;
        }
        worstCpu = std::max(worstCpu, ThreadCpuMicros() - c0);
        over15 += gap > 15 ? 1 : 0;
        over30 += gap > 30 ? 1 : 0;
        worst = std::max(worst, gap);
    }
    std::printf(
        "  machine: %d spins of 60 us after a sleep: %.1f%% stalled > 15 us, %.1f%% > 30 us; worst stall %.1f us, "
        "worst spin CPU %.1f us\n",
        spins, 100.0 * over15 / spins, 100.0 * over30 / spins, worst, worstCpu);
}

struct PauseCase {
    int32_t live;
    int32_t stores;
};
constexpr PauseCase kPauseCases[] = {{10000, 0},   {100000, 0},   {1000000, 0},
                                     {10000, 200}, {100000, 200}, {1000000, 200}};
PauseCase g_pauseCase{};  // the case a forked child runs

void PauseChild() {
    GC_StartFreeWorker();
    PauseBench(g_pauseCase.live, g_pauseCase.stores);
}

// ---- 2. churn against Lua ---------------------------------------------------

constexpr int kChurnFrames = 200;
constexpr int kChurnPerFrame = 20000;

// Also prints where the main thread's time went (making the structs, the
// collector's steps) and the memory manager's peak of heap bytes (pool
// chunks included), beside the process's peak resident memory.
void ChurnVorrel() {
    GC_StartFreeWorker();
    CScriptObject* keep = nullptr;
    g_live.clear();
    double makeUs = 0, stepUs = 0;
    for (int f = 0; f < kChurnFrames; ++f) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kChurnPerFrame; ++i) {
            CScriptObject* s = MakeChurnStruct(i);
            if (i == 0) keep = s;
        }
        g_live.assign(1, keep);
        const auto t1 = Clock::now();
        GC_Step(-1);
        makeUs += Micros(t0, t1);
        stepUs += Micros(t1, Clock::now());
    }
    GC_CollectNow();
    std::printf("  main thread: making structs %.1f ms, collector steps %.1f ms; memory manager peak %.1f MB\n",
                makeUs / 1000, stepUs / 1000, double(MemoryManager_PeakBytesInUse()) / (1024.0 * 1024.0));
}

// Bytes per live churn item: kItemCount items made and kept, the memory
// manager's bytes in use (pool chunks included) before and after.
constexpr int kItemCount = 100000;

// Run in the main process after the children: the items stay (nothing
// collects them before the process ends).
double ItemBytesVorrel() {
    static std::vector<CScriptObject*> items;
    items.reserve(kItemCount);
    const uint64_t before = MemoryManager_BytesInUse();
    for (int i = 0; i < kItemCount; ++i) items.push_back(MakeChurnStruct(i));
    const uint64_t after = MemoryManager_BytesInUse();
    return double(after - before) / kItemCount;
}

#ifdef VORREL_BENCH_LUA
const char* kLuaChurn = R"(
local frames, per = ...
local keep
for f = 1, frames do
  for i = 1, per do
    local inner = { value = i + 1 }
    local s = { value = i, items = { 0, 1, 2, inner } }
    if i == 1 then keep = s end
  end
end
return keep.value
)";

// The list that keeps the items is filled before the first count, so only
// the items' own tables are counted.
const char* kLuaItemBytes = R"(
local n = ...
local keep = {}
for i = 1, n do keep[i] = false end
collectgarbage("collect")
local before = collectgarbage("count")
for i = 1, n do
  local inner = { value = i + 1 }
  keep[i] = { value = i, items = { 0, 1, 2, inner } }
end
local after = collectgarbage("count")
return (after - before) * 1024 / n
)";

double ItemBytesLua() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, kLuaItemBytes);
    lua_pushinteger(L, kItemCount);
    lua_call(L, 1, 1);
    const double bytes = lua_tonumber(L, -1);
    lua_close(L);
    return bytes;
}

void ChurnLua() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, kLuaChurn);
    lua_pushinteger(L, kChurnFrames);
    lua_pushinteger(L, kChurnPerFrame);
    lua_call(L, 2, 1);
    lua_close(L);
}
#endif

// Runs body in a child process; returns its wall time (µs) and peak RSS (KB).
bool RunChild(void (*body)(), double* micros, long* peakKb) {
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    *micros = Micros(t0, Clock::now());
    *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto wanted = [&](const char* section) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], section) == 0) return true;
        return false;
    };
    Thread_SetMainMarker();
    CoreServices_Reset();
    MemoryManager_SetPoolsEnabled(true);
    GC_AddRootProvider(ProvideLive);

    for (int i = 1; i < argc; ++i) {
        int live = 0, stores = 0;
        if (std::sscanf(argv[i], "pauses=%d,%d", &live, &stores) == 2 && live > 0 && stores >= 0) {
            g_pauseCase = {live, stores};
            PauseChild();
            return 0;
        }
    }

    // The free worker is started in each child (a forked child has no other
    // threads).
    if (wanted("pauses")) {
        std::printf("Collector step pause under steady allocation (generational, incremental steps of 100 us):\n");
        MachineStalls();
        std::fflush(stdout);
        double unusedUs = 0;
        long unusedKb = 0;
        for (const PauseCase& c : kPauseCases) {
            g_pauseCase = c;
            RunChild(PauseChild, &unusedUs, &unusedKb);
        }
    }

    std::fflush(stdout);
    if (wanted("churn")) {
        std::printf("\nStruct churn with nested arrays, %d frames x %d structs (each side in its own process):\n",
                    kChurnFrames, kChurnPerFrame);
        double vorrelUs = 0;
        long vorrelKb = 0;
        std::fflush(stdout);
        if (RunChild(ChurnVorrel, &vorrelUs, &vorrelKb))
            std::printf("  engine objects + collector: %8.1f ms   peak RSS %7ld KB\n", vorrelUs / 1000, vorrelKb);
#ifdef VORREL_BENCH_LUA
        double luaUs = 0;
        long luaKb = 0;
        if (RunChild(ChurnLua, &luaUs, &luaKb)) {
            std::printf("  Lua 5.4 tables:             %8.1f ms   peak RSS %7ld KB\n", luaUs / 1000, luaKb);
            std::printf("  ratio engine / Lua: time x%.2f, peak memory x%.2f\n", vorrelUs / luaUs,
                        double(vorrelKb) / double(luaKb));
        }
#else
        std::printf("  (Lua 5.4 not found at build time: no reference)\n");
#endif
        std::printf("\nBytes held per live churn item, %d items kept:\n", kItemCount);
        const double engineBytes = ItemBytesVorrel();
        std::printf("  engine objects:  %7.1f bytes\n", engineBytes);
#ifdef VORREL_BENCH_LUA
        const double luaBytes = ItemBytesLua();
        std::printf("  Lua 5.4 tables:  %7.1f bytes\n", luaBytes);
        std::printf("  ratio engine / Lua: bytes per item x%.2f\n", engineBytes / luaBytes);
#endif
    }

    return 0;
}

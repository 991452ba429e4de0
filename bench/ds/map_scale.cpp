// One side of map_vs_lua.sh: a ds_map of N number or string keys driven
// through the builtins a script calls (ds_map_set, ds_map_find_value,
// ds_map_delete), with the same keys, probe order and values as the Lua
// side. Prints one line of figures:
//   insert_ns=... find_ns=... miss_ns=... delete_ns=... bytes_per_key=... map_find_ns=...
// (CPU time per operation; bytes_per_key: heap bytes the filled map holds
// per key; map_find_ns: the same finds through DsMap::Find without the
// builtin around it).
//   ds_map_scale number|string N
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "library/ds/DsContainers.h"
#include "library/ds/DsModule.h"
#include "runtime/GameRun.h"
#include "vm/Function.h"

namespace {

// CPU time summed over the threads of the process; the value has meaning only as the difference of
// two calls.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// glibc keeps large blocks it gets through mmap out of uordblks and counts them in hblkhd, so a
// big table shows up only in the sum.
uint64_t HeapBytes() { return uint64_t(mallinfo2().uordblks) + uint64_t(mallinfo2().hblkhd); }

// Key i: a bijection of i onto 30 bits (distinct, scattered); misses set
// bit 30, which no key has.
int64_t KeyNumber(int64_t i) { return (i * 2654435761LL) & 0x3FFFFFFF; }

// KeyNumber(1) is 506952113, giving the real 506952113.0 or the string "key506952113". The caller
// releases the value with RValue_Free.
RValue MakeKey(bool text, int64_t k) {
    if (!text) return RValue_MakeReal(double(k));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "key%lld", static_cast<long long>(k));
    RValue v;
    RValue_InitString(&v, buffer);
    v.flags = 0;
    return v;
}

// Exits the process when the name isn't registered, so callers use the returned entry without a
// null check.
BuiltinFunctionEntry* Builtin(const char* name) {
    int32_t index = -1;
    if (!Function_Find(name, &index) || !Function_GetEntry(index)) {
        std::fprintf(stderr, "no builtin %s\n", name);
        std::exit(1);
    }
    return Function_GetEntry(index);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "number") != 0 && std::strcmp(argv[1], "string") != 0)) {
        std::fprintf(stderr, "usage: ds_map_scale number|string N\n");
        return 2;
    }
    const bool text = std::strcmp(argv[1], "string") == 0;
    // atoll yields 0 for text that isn't a number, which the next test turns away along with
    // negative counts.
    const int64_t n = std::atoll(argv[2]);
    if (n <= 0) return 2;
    // Registration has to precede the Builtin lookups below, which end the run on an unknown name.
    Runtime_InstallModule(g_DsModule);
    Ds_RegisterBuiltins();
    BuiltinFunctionEntry* create = Builtin("ds_map_create");
    BuiltinFunctionEntry* set = Builtin("ds_map_set");
    BuiltinFunctionEntry* find = Builtin("ds_map_find_value");
    BuiltinFunctionEntry* remove = Builtin("ds_map_delete");

    // All keys are built before any clock starts, so formatting and allocating strings stays out
    // of the figures.
    std::vector<RValue> keys(static_cast<size_t>(n)), probes(static_cast<size_t>(n)), misses(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) keys[size_t(i)] = MakeKey(text, KeyNumber(i));
    for (int64_t j = 0; j < n; ++j) {
        // 7919 is prime, so this visits each index once provided n isn't a multiple of it: n = 10
        // gives 0, 9, 8, 7 and so on. The delete loop relies on that to empty the map.
        const int64_t i = (j * 7919) % n;
        probes[size_t(j)] = MakeKey(text, KeyNumber(i));
        misses[size_t(j)] = MakeKey(text, KeyNumber(i) | 0x40000000);
    }

    RValue map = RValue_MakeUndefined();
    create->function(map, nullptr, nullptr, 0, nullptr);
    // Slot 0 keeps the map's handle for all later calls; finds and deletes pass a count of 2,
    // leaving slot 2 out.
    RValue args[3] = {map, RValue_MakeUndefined(), RValue_MakeUndefined()};
    RValue result = RValue_MakeUndefined();

    // Taken once the key vectors and the empty map exist, so the difference covers only what the
    // inserts add.
    const uint64_t heapBefore = HeapBytes();
    double t0 = CpuSeconds();
    for (int64_t i = 0; i < n; ++i) {
        args[1] = keys[size_t(i)];
        args[2] = RValue_MakeReal(double(i));
        set->function(result, nullptr, nullptr, 3, args);
    }
    const double insert = CpuSeconds() - t0;
    const uint64_t heapAfter = HeapBytes();

    // Each stored value is a real, so a result of kind VALUE_REAL counts as a hit. Freeing and
    // resetting the result is part of the measured time, which the direct DsMap::Find loop doesn't
    // have.
    auto finds = [&](const std::vector<RValue>& which, int64_t* hits) {
        const double start = CpuSeconds();
        for (int64_t j = 0; j < n; ++j) {
            args[1] = which[size_t(j)];
            find->function(result, nullptr, nullptr, 2, args);
            *hits += RValue_GetKind(&result) == VALUE_REAL;
            RValue_Free(&result);
            result = RValue_MakeUndefined();
        }
        return CpuSeconds() - start;
    };
    int64_t hits = 0, missHits = 0;
    const double found = finds(probes, &hits);
    const double missed = finds(misses, &missHits);

    // Only the low 32 bits of the value serve as the map's index.
    DsMap* m = g_DsMaps.Get(int64_t(uint32_t(map.bits)));
    int64_t direct = 0;
    t0 = CpuSeconds();
    // With a null m, direct stays 0 and the check below fails the run.
    for (int64_t j = 0; j < n; ++j) direct += m && m->Find(&probes[size_t(j)]) != nullptr;
    const double mapFind = CpuSeconds() - t0;

    t0 = CpuSeconds();
    for (int64_t j = 0; j < n; ++j) {
        args[1] = probes[size_t(j)];
        remove->function(result, nullptr, nullptr, 2, args);
    }
    const double deleted = CpuSeconds() - t0;
    // Timings print only if every probe was found both ways, no miss was, and the deletes emptied
    // the map.
    if (hits != n || missHits != 0 || direct != n || (m && m->count != 0)) {
        std::fprintf(stderr, "wrong answers: %lld hits, %lld misses found, %lld direct, %d left\n",
                     static_cast<long long>(hits), static_cast<long long>(missHits), static_cast<long long>(direct),
                     m ? m->count : -1);
        return 1;
    }
    // Seconds become nanoseconds per key: 0.05 s over 1000000 keys prints 50.0. The heap totals
    // are subtracted as signed numbers, so a shrinking heap gives a negative figure instead of
    // wrapping.
    std::printf("insert_ns=%.1f find_ns=%.1f miss_ns=%.1f delete_ns=%.1f bytes_per_key=%.1f map_find_ns=%.1f\n",
                insert * 1e9 / double(n), found * 1e9 / double(n), missed * 1e9 / double(n), deleted * 1e9 / double(n),
                double(int64_t(heapAfter) - int64_t(heapBefore)) / double(n), mapFind * 1e9 / double(n));
    for (RValue& v : keys) RValue_Free(&v);
    for (RValue& v : probes) RValue_Free(&v);
    for (RValue& v : misses) RValue_Free(&v);
    return 0;
}

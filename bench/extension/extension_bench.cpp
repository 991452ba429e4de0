// 10^6 calls of a two-real extension function (the native call table with
// its argument conversion, as scripts reach it) against 10^6 calls of a
// builtin of the same shape and of the same C function called directly
// through its address. Ratios close the output: the extension call over the
// builtin (the aim is 1.5 or less) and over the direct call. Built in both
// builds: under Wine the direct call is the MinGW program's own.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/RValue.h"
#include "extension/NativeCalls.h"
#include "platform/Thread.h"
#include "vm/ArgReaders.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 1'000'000;
volatile double g_sink;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void F_BenchAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(ZBGetReal(args, 0) + ZBGetReal(args, 1));
}

template <typename F>
double Best(F run) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        run();
        const double s = Seconds(start);
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    Thread_SetMainMarker();
    const char* path = argc > 1 ? argv[1] : BENCH_ADDER_DLL;
    NativeLibraryHandle module = NativeLibrary_Open(path);
    if (!module) {
        std::fprintf(stderr, "extension_bench: cannot load %s\n", path);
        return 1;
    }
    const int32_t flags[2] = {0, 0};
    const int32_t entry = Extension_RegisterFunction(module, path, "bench_add", NATIVE_CALL_PLAIN, 2, flags, 0);
    auto direct = reinterpret_cast<double (*)(double, double)>(NativeLibrary_Symbol(module, "bench_add"));
    if (entry < 0 || !direct) return 1;

    RValue args[2] = {RValue_MakeReal(1), RValue_MakeReal(2)};
    RValue result = RValue_MakeReal(0);
    const double extension = Best([&] {
        for (int i = 0; i < kCalls; ++i) {
            args[0].real = i;
            Extension_CallNative(nullptr, nullptr, entry, 2, args, &result);
        }
        g_sink = result.real;
    });
    void (*volatile builtin)(RValue&, CInstance*, CInstance*, int, RValue*) = F_BenchAdd;
    const double builtinTime = Best([&] {
        for (int i = 0; i < kCalls; ++i) {
            args[0].real = i;
            builtin(result, nullptr, nullptr, 2, args);
        }
        g_sink = result.real;
    });
    double (*volatile call)(double, double) = direct;
    const double directTime = Best([&] {
        double sum = 0;
        for (int i = 0; i < kCalls; ++i) sum += call(i, 2);
        g_sink = sum;
    });
    std::printf("%-40s %10.2f ns/call\n", "extension function (two reals)", extension * 1e9 / kCalls);
    std::printf("%-40s %10.2f ns/call\n", "builtin of the same shape", builtinTime * 1e9 / kCalls);
    std::printf("%-40s %10.2f ns/call\n", "the C function called directly", directTime * 1e9 / kCalls);
    std::printf("ratio extension / builtin: %.2f (aim <= 1.5)\n", extension / builtinTime);
    std::printf("ratio extension / direct:  %.2f\n", extension / directTime);
    return 0;
}

// json_wine_bench FILE [runs]: json_parse's conversion (Json_Parse) of the
// JSON text in FILE, then json_stringify's (Json_Render) of the values
// parsed, as Vorrel.exe runs them (the pools on, the parse tree built and
// released on the parse thread); one line per run: "parse stringify"
// seconds. bench/files/json_wine.sh runs it under Wine beside Python.
// json_wine_bench FILE runs split: json-c's own parse in its phases, on this
// thread: "build convert release" seconds (JsonCPhases.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "JsonCPhases.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "library/files/Json.h"
#include "platform/Thread.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMInit.h"
#include "vm/Variables.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    MemoryManager_StartUp();
    VM_InstallCoreServices();
    Thread_SetMainMarker();
    Variable_InitTables(0, 0);
    ObjectModel_InstallHooks();
    Json_InstallHooks();
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    if (text.empty()) return 1;
    using Clock = std::chrono::steady_clock;
    const bool split = argc > 3 && std::string(argv[3]) == "split";
    for (int run = 0; split && run < runs; ++run) {
        const JsonCPhases phases = JsonCPhases_Time(text);
        std::printf("%.4f %.4f %.4f\n", phases.build, phases.convert, phases.release);
        std::fflush(stdout);
    }
    for (int run = 0; !split && run < runs; ++run) {
        auto t = Clock::now();
        RValue value;
        Json_Parse(&value, text.c_str());
        const double parse = std::chrono::duration<double>(Clock::now() - t).count();
        t = Clock::now();
        std::string rendered;
        bool none = false;
        Json_Render(&value, false, &rendered, &none);
        const double stringify = std::chrono::duration<double>(Clock::now() - t).count();
        RValue_Free(&value);
        std::printf("%.4f %.4f\n", parse, stringify);
        std::fflush(stdout);
    }
    return 0;
}

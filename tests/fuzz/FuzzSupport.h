// What the libFuzzer targets of this folder share: a clean interpreter whose
// script errors leave the builtin at once (as a game's error does), builtins
// called by name as the interpreter calls them, and a scratch folder for the
// parsers that read files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "GameEnd.h"
#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

namespace fuzz {

// A script error raised by a builtin (the error's report is not kept).
struct ScriptError {};

[[noreturn]] inline void ThrowScriptError(const ScriptErrorInfo& info) {
    if (std::getenv("VORREL_FUZZ_SHOW_ERRORS")) std::fprintf(stderr, "script error: %s\n", info.message);
    throw ScriptError{};
}

// The interpreter reset, messages kept off the console, errors thrown.
inline void ResetScripts() {
    vtest::ResetScriptState(ThrowScriptError);
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_ErrorState.headless = true;
}

// A value that owns its payload.
struct Val {
    Val() : v(RValue_MakeUndefined()) {}
    Val(double d) : v(RValue_MakeReal(d)) {}
    Val(const std::string& text) {
        RValue_InitString(&v, text.c_str());
        v.flags = 0;
    }
    Val(const Val& o) { RValue_InitCopy(&v, &o.v); }
    Val& operator=(const Val& o) {
        RValue_Copy(&v, &o.v);
        return *this;
    }
    ~Val() { RValue_Free(&v); }
    // A real's value or a reference's index (-1 otherwise).
    double Real() const {
        if (RValue_GetKind(&v) == VALUE_REF) return double(int32_t(uint32_t(v.bits)));
        return RValue_GetKind(&v) == VALUE_REAL ? v.real : -1;
    }
    RValue v;
};

// Calls a registered builtin; a script error or a game end it raises ends
// the call (undefined result).
inline Val Call(const char* name, std::initializer_list<Val> args = {}) {
    Val result;
    int32_t index = -1;
    if (!Function_Find(name, &index)) return result;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    if (!entry) return result;
    std::vector<RValue> argv;
    for (const Val& a : args) argv.push_back(a.v);
    try {
        Function_CallBuiltin(entry->function, entry, result.v, nullptr, nullptr, int(argv.size()), argv.data());
    } catch (const ScriptError&) {
    } catch (const vtest::GameEnded&) {
        vtest::CatchGameEnd();
    }
    FrameArena_EndFrame();
    return result;
}

// A folder of its own under the system's temporary folder (one per process:
// parallel fuzzing jobs do not share files), removed when the process ends
// normally (scripts/fuzz.sh gives each target a temporary folder of its own
// and removes it too, for the jobs that end on a finding).
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("vorrel-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code ec;
                                           std::filesystem::remove_all(dir, ec);
                                       }),
                                       true);
    (void)removedAtExit;
    return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace fuzz

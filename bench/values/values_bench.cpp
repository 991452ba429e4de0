// 1. Formatting 10^7 random doubles as text: the object model's shortest
//    round-trip form against std::to_chars (shortest) on the same values.
// 2. Struct member get/set: 10^6 structs of 8 members, each member read and
//    written once per pass, against Lua 5.4 tables with 8 string keys (through
//    the C API, and as a Lua loop).
// Each pair runs in this process; the ratios (ours / reference) close the
// output, lower is better.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "platform/Thread.h"
#include "vm/VMInit.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Volatile, so storing each loop's total here is an effect the compiler must keep, and the totals
// it depends on with it.
volatile size_t g_sink;

// Random bit patterns (every exponent), or game-like numbers in +-10^6.
void FormatBench(bool anyExponent, double* ours, double* reference) {
    constexpr size_t N = 10'000'000;
    std::vector<double> values(N);
    // The fixed seed gives the same values on every run, and both formatters then read this one
    // vector, so neither gets easier numbers.
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> gameRange(-1e6, 1e6);
    for (double& d : values) {
        if (!anyExponent) {
            d = gameRange(rng);
            continue;
        }
        uint64_t bits;
        do {
            bits = rng();
            // NaN fails d == d. Infinity passes that test, but infinity minus infinity is NaN,
            // which is unequal to 0, so it is drawn again too. Only an exponent field of all ones
            // is rejected, about one draw in 2,048.
            std::memcpy(&d, &bits, 8);
        } while (!(d == d) || d - d != 0);  // finite only
    }
    char buffer[NUMBER_TEXT_BUFFER];
    auto t0 = Clock::now();
    size_t total = 0;
    for (double d : values) {
        Number_ToText(buffer, d);
        total += std::strlen(buffer);
    }
    *ours = Seconds(t0);
    g_sink = total;
    t0 = Clock::now();
    total = 0;
    for (double d : values) {
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double. It adds no terminating zero, so the length comes from r.ptr rather than strlen.
        auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
        total += size_t(r.ptr - buffer);
    }
    *reference = Seconds(t0);
    g_sink = total;
}

// The Lua script in LuaBench spells these names out again. A name changed only here would leave
// the script adding 1 to nil, which is a Lua error.
const char* const kNames[8] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
constexpr int kStructs = 1'000'000;
// The script's outer loop has this count written as a literal 3, so change both together or the
// loop ratio compares unequal work.
constexpr int kPasses = 3;

// Resolves the names to ids once, before the clock starts, so the timed loop measures access by id
// with no name lookup. Returns the seconds for all passes.
double StructBench() {
    int32_t ids[8];
    for (int i = 0; i < 8; ++i) ids[i] = Variable_FindOrAddId(kNames[i]);
    std::vector<RValue> structs(kStructs);
    for (RValue& s : structs) {
        Struct_CreateValue(&s);
        for (int i = 0; i < 8; ++i) {
            // Member i starts at i, a real, which is why the timed loop can add to v.real
            // directly.
            RValue v = RValue_MakeReal(i);
            Variable_Instance_Set(s.obj, ids[i], ARRAY_INDEX_WHOLE_VALUE, &v);
        }
    }
    auto t0 = Clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        for (RValue& s : structs) {
            for (int i = 0; i < 8; ++i) {
                RValue v = RValue_MakeUndefined();
                Variable_Instance_Get(s.obj, ids[i], ARRAY_INDEX_WHOLE_VALUE, &v, false);
                v.real += 1;
                Variable_Instance_Set(s.obj, ids[i], ARRAY_INDEX_WHOLE_VALUE, &v);
            }
        }
    }
    const double t = Seconds(t0);
    RValue check = RValue_MakeUndefined();
    Variable_Instance_Get(structs[7].obj, ids[7], ARRAY_INDEX_WHOLE_VALUE, &check, false);
    // Checks that the writes landed: member 7 starts at 7 and gains 1 per pass, so after 3 passes
    // it must read 10.
    if (check.real != 7 + kPasses) std::printf("struct bench: wrong result %g\n", check.real);
    return t;
}

// Builds one table of tables and times it twice, first through the C API and then from a script.
// The second run continues from the values the first left behind.
void LuaBench(double* api, double* loop) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Sizing the array part here, and 8 hash slots for each inner table, avoids rehashing while
    // they fill.
    lua_createtable(L, kStructs, 0);
    for (int n = 1; n <= kStructs; ++n) {
        lua_createtable(L, 0, 8);
        for (int i = 0; i < 8; ++i) {
            lua_pushnumber(L, i);
            lua_setfield(L, -2, kNames[i]);
        }
        // Pops the finished inner table into slot n, leaving the outer table on top for the next
        // round.
        lua_rawseti(L, -2, n);
    }
    auto t0 = Clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int n = 1; n <= kStructs; ++n) {
            lua_rawgeti(L, -1, n);
            for (int i = 0; i < 8; ++i) {
                lua_getfield(L, -1, kNames[i]);
                const lua_Number v = lua_tonumber(L, -1);
                // Dropping the number that was read puts the inner table back on top, so once the
                // new value is pushed the table sits at -2, where lua_setfield expects it.
                lua_pop(L, 1);
                lua_pushnumber(L, v + 1);
                lua_setfield(L, -2, kNames[i]);
            }
            lua_pop(L, 1);
        }
    }
    *api = Seconds(t0);
    // Pops the outer table and makes it reachable from the script, whose local copy then saves a
    // global lookup on each use.
    lua_setglobal(L, "ts");
    const char* script = R"(
        local ts = ts
        for pass = 1, 3 do
          for n = 1, #ts do
            local t = ts[n]
            t.alpha = t.alpha + 1; t.beta = t.beta + 1; t.gamma = t.gamma + 1; t.delta = t.delta + 1
            t.epsilon = t.epsilon + 1; t.zeta = t.zeta + 1; t.eta = t.eta + 1; t.theta = t.theta + 1
          end
        end)";
    // This time includes compiling the script, a small fixed cost beside 24 million updates.
    t0 = Clock::now();
    if (luaL_dostring(L, script) != 0) std::printf("lua: %s\n", lua_tostring(L, -1));
    *loop = Seconds(t0);
    lua_close(L);
}

}  // namespace

int main() {
    Thread_SetMainMarker();
    VM_Init();
    double ours = 0, reference = 0, oursGame = 0, referenceGame = 0;
    FormatBench(true, &ours, &reference);
    std::printf("format 10^7 random doubles: object model %.3f s, std::to_chars %.3f s\n", ours, reference);
    FormatBench(false, &oursGame, &referenceGame);
    std::printf("format 10^7 doubles in +-10^6: object model %.3f s, std::to_chars %.3f s\n", oursGame,
                referenceGame);
    const double structs = StructBench();
    double luaApi = 0, luaLoop = 0;
    LuaBench(&luaApi, &luaLoop);
    // One access is a get and a set together: 1,000,000 x 8 x 3 = 24 million, so 0.24 s would
    // print as 10 ns.
    const double accesses = double(kStructs) * 8 * kPasses;
    std::printf("struct get+set, %d structs x 8 members x %d passes: %.3f s (%.1f ns per get+set)\n", kStructs,
                kPasses, structs, structs * 1e9 / accesses);
    std::printf("lua 5.4 C API getfield+setfield: %.3f s (%.1f ns), lua loop t.k = t.k + 1: %.3f s (%.1f ns)\n",
                luaApi, luaApi * 1e9 / accesses, luaLoop, luaLoop * 1e9 / accesses);
    std::printf("ratio format / to_chars (random bit patterns): %.2f\n", ours / reference);
    std::printf("ratio format / to_chars (+-10^6): %.2f\n", oursGame / referenceGame);
    std::printf("ratio struct / lua C API: %.2f\n", structs / luaApi);
    std::printf("ratio struct / lua loop: %.2f\n", structs / luaLoop);
    return 0;
}

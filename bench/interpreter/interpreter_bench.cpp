// Times assembled programs in the interpreter and prints "name seconds".
// bench/interpreter/run.sh runs the same programs in Lua 5.4 and CPython.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "AsmRun.h"
#include "AsmText.h"
#include "Assembler.h"
#include "core/ScriptObject.h"
#include "library/ArrayBuiltins.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/Switches.h"

using namespace vorrel::assembler;

namespace {
// Assembles each program of kPrograms, runs it in the interpreter and times the run alone. main
// first prepares the runtime and registers what the programs use: the two benchmark builtins, the
// array builtins, the global struct and the variables x and y. It then collects the sources in a
// list, adding a renamed variant of one, passes each through InForm, and assembles, loads and runs
// it with a fresh struct as self. The global struct is shared by all programs of a process, and
// the first program that fails to assemble or load ends the whole run.
void Bi_Add1(RValue& result, CInstance*, CInstance*, int, RValue* args) { result = RValue_MakeReal(args[0].real + 1); }
// Fills the result by hand: the new struct goes into obj, and the kind marks it as an object.
// Programs call this to get a struct without going through the struct literal path, which
// --literal switches to.
void Bi_Struct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.obj = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
// Created once in main and handed out by the globalStruct hook. It lives at file level so that the
// hook's lambda needs no capture.
CScriptObject* g_global = nullptr;
// x and y are builtin instance variables in a game: a struct's members of
// those names then have builtin ids, as they do here.
bool Bv_Get(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(0);
    return true;
}
// Drops the value and still returns true. Nothing is stored, so Bv_Get keeps giving 0.
bool Bv_Set(CInstance*, int32_t, RValue*) { return true; }

// Pairs of name and assembly source, each starting at the code named main. The loops test at the
// bottom, so their bodies run at least once. For a store to a struct member the value is pushed
// first and the struct after it. The returned values help to check a change: fib gives 832040,
// structupdate 5,000,000 * 2 = 10,000,000, arrays2d 100 (one per pass) and arraylength 10,000 *
// 1,000 = 10,000,000. The sum in intloop, 4999999950000000, is below 2^53, so a double holds it
// exactly.
const char* kPrograms[][2] = {
    {"fib", R"(
.code main
push.d 30
conv.d.v
call.i fib(1)
ret.v
.code fib args=1
push.v argument.$argument0$
push.i 2
set.i.v lt
bf recurse
push.v argument.$argument0$
ret.v
recurse:
push.v argument.$argument0$
push.i 1
sub.i.v
call.i fib(1)
push.v argument.$argument0$
push.i 2
sub.i.v
call.i fib(1)
add.v.v
ret.v
)"},
    {"intloop", R"(
.code main locals=2
push.d 0
conv.d.v
pop.v.v local.$s$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
push.v local.$i$
add.v.v
pop.v.v local.$s$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 100000000
set.i.v lt
bt top
push.v local.$s$
ret.v
)"},
    {"floatloop", R"(
.code main locals=2
push.d 0
conv.d.v
pop.v.v local.$x$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$x$
push.d 1.5
conv.d.v
mul.v.v
push.d 0.25
conv.d.v
add.v.v
push.d 1.0001
conv.d.v
div.v.v
pop.v.v local.$x$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 10000000
set.i.v lt
bt top
push.v local.$x$
ret.v
)"},
    {"strcat", R"(
.code main locals=2
push.s ""
conv.s.v
pop.v.v local.$s$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
push.s "x"
conv.s.v
add.v.v
pop.v.v local.$s$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 100000
set.i.v lt
bt top
push.d 0
conv.d.v
ret.v
)"},
    {"builtincalls", R"(
.code main locals=1
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$i$
call.i bench_add1(1)
pop.v.v local.$i$
push.v local.$i$
push.i 10000000
set.i.v lt
bt top
push.v local.$i$
ret.v
)"},
    {"scriptcalls", R"(
.code main locals=1
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$i$
call.i add1(1)
pop.v.v local.$i$
push.v local.$i$
push.i 10000000
set.i.v lt
bt top
push.v local.$i$
ret.v
.code add1 args=1
push.v argument.$argument0$
push.i 1
add.i.v
ret.v
)"},
    {"instvars", R"(
.code main
push.d 0
conv.d.v
pop.v.v self.$s$
push.d 0
conv.d.v
pop.v.v self.$i$
top:
push.v self.$s$
push.v self.$i$
add.v.v
pop.v.v self.$s$
push.v self.$i$
push.i 1
add.i.v
pop.v.v self.$i$
push.v self.$i$
push.i 10000000
set.i.v lt
bt top
push.v self.$s$
ret.v
)"},
    {"globals", R"(
.code main
push.d 0
conv.d.v
pop.v.v global.$gs$
push.d 0
conv.d.v
pop.v.v global.$gi$
top:
push.v global.$gs$
push.v global.$gi$
add.v.v
pop.v.v global.$gs$
push.v global.$gi$
push.i 1
add.i.v
pop.v.v global.$gi$
push.v global.$gi$
push.i 10000000
set.i.v lt
bt top
push.v global.$gs$
ret.v
)"},
    {"arrays", R"(
.code main locals=3
push.d 0
conv.d.v
pop.v.v local.$j$
fill:
push.d 0
conv.d.v
push.v local.$j$
conv.v.i
pop.v.v local.$a$ indexed
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.i 1000
set.i.v lt
bt fill
push.d 0
conv.d.v
pop.v.v local.$k$
outer:
push.d 0
conv.d.v
pop.v.v local.$j$
inner:
push.v local.$j$
conv.v.i
push.v local.$a$ indexed
push.i 1
add.i.v
push.v local.$j$
conv.v.i
pop.v.v local.$a$ indexed
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.i 1000
set.i.v lt
bt inner
push.v local.$k$
push.i 1
add.i.v
pop.v.v local.$k$
push.v local.$k$
push.i 10000
set.i.v lt
bt outer
push.d 0
conv.d.v
ret.v
)"},
    {"structmembers", R"(
.code main locals=2
call.i bench_struct(0)
pop.v.v local.$s$
push.d 0
conv.d.v
push.v local.$s$
pop.v.v value.$x$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
push.v value.$x$
push.i 1
add.i.v
push.v local.$s$
pop.v.v value.$x$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 10000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$x$
ret.v
)"},
    // A struct updated from its own members: s.x = s.x + s.vx; s.y = s.y + s.vy.
    {"structupdate", R"(
.code main locals=2
call.i bench_struct(0)
pop.v.v local.$s$
push.d 0
conv.d.v
push.v local.$s$
pop.v.v value.$x$
push.d 0
conv.d.v
push.v local.$s$
pop.v.v value.$y$
push.d 1
conv.d.v
push.v local.$s$
pop.v.v value.$vx$
push.d 2
conv.d.v
push.v local.$s$
pop.v.v value.$vy$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
push.v value.$x$
push.v local.$s$
push.v value.$vx$
add.v.v
push.v local.$s$
pop.v.v value.$x$
push.v local.$s$
push.v value.$y$
push.v local.$s$
push.v value.$vy$
add.v.v
push.v local.$s$
pop.v.v value.$y$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 5000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$y$
ret.v
)"},
    {"with", R"(
.code main locals=2
call.i bench_struct(0)
pop.v.v local.$s$
push.d 0
conv.d.v
push.v local.$s$
pop.v.v value.$x$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
pushenv done struct
body:
push.v self.$x$
push.i 1
add.i.v
pop.v.v self.$x$
popenv body
done:
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 2000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$x$
ret.v
)"},
    // 2D arrays: 100 passes adding 1 to each element of a 100 x 100 array
    // (rows read with pushaf, elements written through pushac and popaf).
    {"arrays2d", R"(
.code main locals=4
call.i array_create(0)
pop.v.v local.$a$
push.d 0
conv.d.v
pop.v.v local.$i$
fill_rows:
push.d 0
conv.d.v
pop.v.v local.$j$
fill_cols:
push.d 0
conv.d.v
push.v local.$a$
push.v local.$i$
conv.v.i
pushac
push.v local.$j$
conv.v.i
popaf
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.i 100
set.i.v lt
bt fill_cols
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 100
set.i.v lt
bt fill_rows
push.d 0
conv.d.v
pop.v.v local.$k$
outer:
push.d 0
conv.d.v
pop.v.v local.$i$
rows:
push.d 0
conv.d.v
pop.v.v local.$j$
cols:
push.v local.$a$
push.v local.$i$
conv.v.i
pushaf
push.v local.$j$
conv.v.i
pushaf
push.i 1
add.i.v
push.v local.$a$
push.v local.$i$
conv.v.i
pushac
push.v local.$j$
conv.v.i
popaf
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.i 100
set.i.v lt
bt cols
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 100
set.i.v lt
bt rows
push.v local.$k$
push.i 1
add.i.v
pop.v.v local.$k$
push.v local.$k$
push.i 100
set.i.v lt
bt outer
push.v local.$a$
push.i 99
pushaf
push.i 99
pushaf
ret.v
)"},
    // 100 passes pushing 100,000 numbers onto a new array (long enough for
    // the loop, not the start of the process, to decide the time).
    {"arraypush", R"(
.code main locals=3
push.d 0
conv.d.v
pop.v.v local.$k$
outer:
call.i array_create(0)
pop.v.v local.$a$
push.d 0
conv.d.v
pop.v.v local.$j$
inner:
push.v local.$j$
push.v local.$a$
call.i array_push(2)
popz.v
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.i 100000
set.i.v lt
bt inner
push.v local.$k$
push.i 1
add.i.v
pop.v.v local.$k$
push.v local.$k$
push.i 100
set.i.v lt
bt outer
push.v local.$a$
call.i array_length(1)
ret.v
)"},
    // 10,000 passes summing 1,000 elements, the loop bound read with
    // array_length on every step.
    {"arraylength", R"(
.code main locals=4
push.d 1
conv.d.v
push.i 1000
conv.i.v
call.i array_create(2)
pop.v.v local.$a$
push.d 0
conv.d.v
pop.v.v local.$s$
push.d 0
conv.d.v
pop.v.v local.$k$
outer:
push.d 0
conv.d.v
pop.v.v local.$j$
inner:
push.v local.$s$
push.v local.$j$
conv.v.i
push.v local.$a$ indexed
add.v.v
pop.v.v local.$s$
push.v local.$j$
push.i 1
add.i.v
pop.v.v local.$j$
push.v local.$j$
push.v local.$a$
call.i array_length(1)
set.v.v lt
bt inner
push.v local.$k$
push.i 1
add.i.v
pop.v.v local.$k$
push.v local.$k$
push.i 10000
set.i.v lt
bt outer
push.v local.$s$
ret.v
)"},
};

// The program in the forms a compiler also emits: with --ints, values that
// start as whole-number doubles start as int32 values and small integer
// constants are 16-bit immediates (see Asm_IntegerConstantsAsInt32); with
// --literal, the structs are made
// as struct literals are (@@NewLKLObject@@, the members then set by name)
// in place of the benchmark builtin.
std::string InForm(std::string text, bool ints, bool literal) {
    if (ints) text = Asm_IntegerConstantsAsInt32(text);
    // The dot and brackets are escaped, so just the literal call is replaced. Programs that make
    // no struct come back unchanged.
    if (literal)
        text = std::regex_replace(text, std::regex(R"(call\.i bench_struct\(0\))"), "call.i @@NewLKLObject@@(0)");
    return text;
}

}  // namespace

// Usage: interpreter_bench [--unfused] [--ints] [--literal] [name].
// --unfused runs the programs without the linker's fused instruction
// sequences; --ints and --literal pick the form (see InForm).
int main(int argc, char** argv) {
    Asm_PrepareRuntime();
    // A pump that does nothing, so no message handling enters the timings.
    g_VMHooks.messagePump = [] {};
    // The argument counts, 1 here and 0 below, agree with the calls bench_add1(1) and
    // bench_struct(0) in the sources.
    Function_Add("bench_add1", Bi_Add1, 1);
    Function_Add("bench_struct", Bi_Struct, 0);
    // Needed by arrays2d, arraypush and arraylength, which call array_create, array_push and
    // array_length.
    Library_RegisterArrayBuiltins();
    // Made before the hook is installed, so the hook has a struct to return from its first call
    // on.
    g_global = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMGameDataHooks.globalStruct = [] { return g_global; };
    ObjectModel_RegisterBuiltins();
    Variable_BuiltIn_Add("x", Bv_Get, Bv_Set);
    Variable_BuiltIn_Add("y", Bv_Get, Bv_Set);
    // Null means that all programs run. Otherwise it points into argv, which lives as long as
    // main.
    const char* only = nullptr;
    bool ints = false, literal = false;
    // An argument that is none of the three options is taken as a program name, and the last such
    // name wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Set before any program is assembled or loaded, so it holds for the whole run.
        if (arg == "--unfused") g_VMFuseSequences = false;
        else if (arg == "--ints") ints = true;
        else if (arg == "--literal") literal = true;
        else only = argv[i];
    }
    // Holds copies as strings because the structupdate_p source is generated here and has no
    // constant to point to.
    std::vector<std::pair<std::string, std::string>> programs;
    for (auto& p : kPrograms) {
        // The variant follows directly after its source, so the two times print next to each
        // other. Its patterns include both dollar signs: $x$ is renamed while $vx$ stays as it is.
        // In the replacement $$ stands for one dollar, so value.$x$ becomes value.$px$.
        programs.emplace_back(p[0], p[1]);
        // structupdate with members named px and py, which no builtin has.
        if (std::string(p[0]) == "structupdate")
            programs.emplace_back("structupdate_p",
                                  std::regex_replace(std::regex_replace(p[1], std::regex(R"(\$x\$)"), "$$px$$"),
                                                     std::regex(R"(\$y\$)"), "$$py$$"));
    }
    for (auto& [name, source] : programs) {
        // Compares the whole name, so "arrays" does not also run arrays2d.
        if (only && name != only) continue;
        // These pointers stay valid for the pass because the list no longer changes.
        const char* p[2] = {name.c_str(), source.c_str()};
        const std::string text = InForm(p[1], ints, literal);
        AsmResult r = Asm_Assemble(text.c_str(), "bench.asm", 17, "main");
        // A copy of the assembler's errors that Load can add its own to, so one list serves both
        // kinds of failure.
        std::vector<AsmError> errors = r.errors;
        AsmProgram program;
        // Load is tried only after a clean assembly, and it takes over the module. The message
        // shows the first error, or "load failed" when there is no text to show.
        if (!r.ok() || !program.Load(std::move(r.module), errors)) {
            std::fprintf(stderr, "%s: %s\n", p[0], errors.empty() ? "load failed" : errors[0].Text().c_str());
            return 1;
        }
        // self of the programs: a struct holding their instance variables.
        CScriptObject* self = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        // Starts as undefined and belongs to this pass, which frees it at the end.
        RValue result = RValue_MakeUndefined();
        // The steady clock does not jump when the system time is changed. It is read after
        // assembling, loading and creating self, so none of that is counted.
        auto t0 = std::chrono::steady_clock::now();
        // self is a struct here and not an instance, hence the cast. Programs such as instvars
        // keep their variables in it.
        program.Run(program.FindEntry("main"), &result, 0, nullptr, reinterpret_cast<CInstance*>(self));
        auto t1 = std::chrono::steady_clock::now();
        // Standard output carries just the name and the seconds, so a script can read it line by
        // line. Errors and results go to standard error.
        std::printf("%s %.3f\n", p[0], std::chrono::duration<double>(t1 - t0).count());
        // It is enough that the variable is set; its value is not looked at.
        if (std::getenv("VORREL_BENCH_RESULT")) {
            // Only real and int32 results are shown, and other kinds print as 0. %g keeps six
            // digits, so fib shows 832040 in full while the sum of intloop shows as 5e+15.
            std::fprintf(stderr, "%s result kind %u value %g\n", p[0], result.kind & RVALUE_KIND_MASK,
                         RValue_GetKind(&result) == VALUE_REAL    ? result.real
                         : RValue_GetKind(&result) == VALUE_INT32 ? result.v32
                                                                  : 0.0);
        }
        // Releases whatever the result holds before the next program starts.
        RValue_Free(&result);
        // Each pass recycles its own self, so variables such as s and i in instvars do not carry
        // over into the next program.
        CScriptObject::Recycle(self, false);
    }
    return 0;
}

// Times assembled programs in the interpreter and prints "name seconds".
// bench/interpreter/run.sh runs the same programs in Lua 5.4 and CPython.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AsmRun.h"
#include "Assembler.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"

using namespace vorrel::assembler;

namespace {
void Bi_Add1(RValue& result, CInstance*, CInstance*, int, RValue* args) { result = RValue_MakeReal(args[0].real + 1); }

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
};

}  // namespace

int main(int argc, char** argv) {
    Asm_PrepareRuntime();
    g_VMHooks.messagePump = [] {};
    Function_Add("bench_add1", Bi_Add1, 1);
    for (auto& p : kPrograms) {
        if (argc > 1 && std::string(argv[1]) != p[0]) continue;
        AsmResult r = Asm_Assemble(p[1], "bench.asm", 17, "main");
        std::vector<AsmError> errors = r.errors;
        AsmProgram program;
        if (!r.ok() || !program.Load(std::move(r.module), errors)) {
            std::fprintf(stderr, "%s\n", errors.empty() ? "load failed" : errors[0].Text().c_str());
            return 1;
        }
        RValue result = RValue_MakeUndefined();
        auto t0 = std::chrono::steady_clock::now();
        program.Run(program.FindEntry("main"), &result, 0, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("%s %.3f\n", p[0], std::chrono::duration<double>(t1 - t0).count());
        RValue_Free(&result);
    }
    return 0;
}

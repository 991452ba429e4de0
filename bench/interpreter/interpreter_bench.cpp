// Times assembled programs in the interpreter and prints "name seconds".
// bench/interpreter/run.sh runs the same programs in Lua 5.4 and CPython.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
std::vector<std::string> g_names;

int32_t VarId(std::string_view name) {
    std::string n(name);
    if (n == "argument") return 0;
    if (n.rfind("argument", 0) == 0) return 1 + std::atoi(n.c_str() + 8);
    for (size_t i = 0; i < g_names.size(); ++i)
        if (g_names[i] == n) return 100000 + static_cast<int32_t>(i);
    g_names.push_back(n);
    return 100000 + static_cast<int32_t>(g_names.size() - 1);
}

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

struct Loaded {
    AsmModule module;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<CodeEntryInfo> infos;
    std::vector<std::unique_ptr<CCodeBlock>> blocks;
    std::vector<CScriptEntry> scripts;
    std::vector<CScriptEntry*> ptrs;
    std::vector<const char*> strings;
};

void Load(Loaded& l, const char* text) {
    AsmResult r = Asm_Assemble(text, "bench.asm", 17, "main");
    if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.errors[0].Text().c_str());
        std::exit(1);
    }
    l.module = std::move(r.module);
    AsmResolver res;
    res.variableId = VarId;
    res.functionId = [&l](std::string_view name) -> int32_t {
        int32_t e = l.module.FindEntry(name);
        if (e >= 0) return 100000 + e;
        int32_t idx = -1;
        return Function_Find(std::string(name).c_str(), &idx) ? idx : -1;
    };
    for (uint32_t b = 0; b < l.module.blocks.size(); ++b) l.bytes.push_back(Asm_LinkBlock(l.module, b, res));
    for (auto& s : l.module.strings) l.strings.push_back(s.c_str());
    for (auto& e : l.module.entries) {
        l.infos.push_back({e.name.c_str(), l.bytes[e.block].data(), static_cast<int32_t>(l.bytes[e.block].size()),
                           e.locals, e.ArgumentWord(), static_cast<int32_t>(e.offset)});
    }
    g_CodeTables.entries = l.infos.data();
    g_CodeTables.entryCount = static_cast<int32_t>(l.infos.size());
    g_CodeTables.strings = l.strings.data();
    g_CodeTables.stringCount = static_cast<int32_t>(l.strings.size());
    l.scripts.resize(l.infos.size());
    for (size_t i = 0; i < l.infos.size(); ++i) {
        l.blocks.push_back(std::make_unique<CCodeBlock>());
        Code_InitBlock(l.blocks.back().get(), static_cast<int32_t>(i));
        l.scripts[i].name = l.infos[i].name;
        l.scripts[i].codeBlock = l.blocks.back().get();
    }
    for (auto& s : l.scripts) l.ptrs.push_back(&s);
    g_ScriptTable = l.ptrs.data();
    g_ScriptCount = static_cast<int32_t>(l.ptrs.size());
}
}  // namespace

int main(int argc, char** argv) {
    Thread_SetMainMarker();
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
    Variable_InitTables(8, 64);
    g_VMHooks.builtinVariableFind = [](const char* n) -> int32_t { return std::string(n) == "argument" ? 0 : -1; };
    g_VMHooks.builtinVariableCount = [] { return int32_t{17}; };
    g_VMHooks.userVariableCount = [] { return int32_t{64}; };
    g_VMHooks.messagePump = [] {};
    Function_Add("bench_add1", Bi_Add1, 1);
    for (auto& p : kPrograms) {
        if (argc > 1 && std::string(argv[1]) != p[0]) continue;
        Loaded l;
        Load(l, p[1]);
        RValue result = RValue_MakeUndefined();
        auto t0 = std::chrono::steady_clock::now();
        VM_Exec(l.blocks[0].get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("%s %.3f\n", p[0], std::chrono::duration<double>(t1 - t0).count());
        RValue_Free(&result);
        g_ScriptTable = nullptr;
        g_ScriptCount = 0;
    }
    return 0;
}

// Struct members by name and by variable id through the builtins
// (variable_struct_get, struct_set, struct_get_from_hash), 10^6 calls each
// on a struct of 8 members, and the same member read and written directly;
// prints "name seconds". run.sh runs Lua 5.4's string-keyed table access
// beside it.
#include <chrono>
#include <cstdio>
#include <string>

#include "AsmRun.h"
#include "Assembler.h"
#include "core/ScriptObject.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/VariableBuiltins.h"
#include "vm/interpreter/Interpreter.h"

using namespace vorrel::assembler;

namespace {

// A struct of 8 members m0 .. m7.
void Bi_Struct8(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Members m0 to m7 get the values 0 to 7, so m3 starts at 3, which is the value the programs
    // that only read it return.
    CScriptObject* s = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int i = 0; i < 8; ++i) s->SetMemberReal(("m" + std::to_string(i)).c_str(), i);
    // The result slot is filled field by field, and kind is what marks obj as the field in use.
    result.obj = s;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Kept at namespace scope so that the captureless lambda set as the globalStruct hook in main can
// return it.
CScriptObject* g_global = nullptr;

// Each entry is a name and its source. Every program stores the struct in s, the id of "m3" in h
// and 0 in i, even where h is not used. Arguments are pushed last first: struct_set takes the
// value, then the name, then the struct. The test sits at the bottom, after the increment, so the
// body runs for i = 0 to 999,999. The writing programs store i before it is incremented, so m3
// ends at 999,999.
const char* kPrograms[][2] = {
    {"struct_get_name", R"(
.code main locals=3
call.i bench_struct8(0)
pop.v.v local.$s$
push.s "m3"
conv.s.v
call.i variable_get_hash(1)
pop.v.v local.$h$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.s "m3"
conv.s.v
push.v local.$s$
call.i variable_struct_get(2)
popz.v
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 1000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$m3$
ret.v
)"},
    {"struct_set_name", R"(
.code main locals=3
call.i bench_struct8(0)
pop.v.v local.$s$
push.s "m3"
conv.s.v
call.i variable_get_hash(1)
pop.v.v local.$h$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$i$
push.s "m3"
conv.s.v
push.v local.$s$
call.i struct_set(3)
popz.v
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 1000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$m3$
ret.v
)"},
    {"struct_get_hash", R"(
.code main locals=3
call.i bench_struct8(0)
pop.v.v local.$s$
push.s "m3"
conv.s.v
call.i variable_get_hash(1)
pop.v.v local.$h$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$h$
push.v local.$s$
call.i struct_get_from_hash(2)
popz.v
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 1000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$m3$
ret.v
)"},
    {"member_read", R"(
.code main locals=3
call.i bench_struct8(0)
pop.v.v local.$s$
push.s "m3"
conv.s.v
call.i variable_get_hash(1)
pop.v.v local.$h$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$s$
push.v value.$m3$
popz.v
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 1000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$m3$
ret.v
)"},
    {"member_write", R"(
.code main locals=3
call.i bench_struct8(0)
pop.v.v local.$s$
push.s "m3"
conv.s.v
call.i variable_get_hash(1)
pop.v.v local.$h$
push.d 0
conv.d.v
pop.v.v local.$i$
top:
push.v local.$i$
push.v local.$s$
pop.v.v value.$m3$
push.v local.$i$
push.i 1
add.i.v
pop.v.v local.$i$
push.v local.$i$
push.i 1000000
set.i.v lt
bt top
push.v local.$s$
push.v value.$m3$
ret.v
)"},
};

}  // namespace

// Usage: language_bench [name]
int main(int argc, char** argv) {
    Asm_PrepareRuntime();
    g_VMHooks.messagePump = [] {};
    // Names and argument counts match the call.i lines in kPrograms, for example struct_set(3); a
    // change to one needs the same change in the other.
    Function_Add("bench_struct8", Bi_Struct8, 0);
    Function_Add("variable_struct_get", F_VariableStructGet, 2);
    Function_Add("struct_set", F_VariableStructSet, 3);
    Function_Add("struct_get_from_hash", F_StructGetFromHash, 2);
    Function_Add("variable_get_hash", F_VariableGetHash, 1);
    g_global = CScriptObject::Create(16, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMGameDataHooks.globalStruct = [] { return g_global; };
    const char* only = argc > 1 ? argv[1] : nullptr;
    for (auto& p : kPrograms) {
        // With a name given, the other entries are skipped before they are assembled. A name that
        // matches no entry runs nothing and main still returns 0.
        if (only && std::string(only) != p[0]) continue;
        AsmResult r = Asm_Assemble(p[1], "bench.asm", 17, "main");
        // Copied out so that one list can hold the errors of both steps; Load is reached only when
        // assembling succeeded, because || stops at the first failure.
        std::vector<AsmError> errors = r.errors;
        AsmProgram program;
        if (!r.ok() || !program.Load(std::move(r.module), errors)) {
            std::fprintf(stderr, "%s: %s\n", p[0], errors.empty() ? "load failed" : errors[0].Text().c_str());
            return 1;
        }
        CScriptObject* self = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        // Starts as undefined; a program that ends with anything but a real prints -1 in the last
        // column.
        RValue result = RValue_MakeUndefined();
        // Assembling and loading stay outside the timed span. Inside it are the entry lookup, the
        // program's own set-up and the loop counting, which is the same in all five programs, so
        // compare the times with each other.
        auto t0 = std::chrono::steady_clock::now();
        program.Run(program.FindEntry("main"), &result, 0, nullptr, reinterpret_cast<CInstance*>(self));
        auto t1 = std::chrono::steady_clock::now();
        // The member ends as the loop left it (999,999 after the writes, 3 after the reads).
        std::printf("%s %.4f %g\n", p[0], std::chrono::duration<double>(t1 - t0).count(),
                    RValue_GetKind(&result) == VALUE_REAL ? result.real : -1.0);
        RValue_Free(&result);
        CScriptObject::Recycle(self, false);
    }
    return 0;
}

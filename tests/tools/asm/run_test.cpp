// The run command: a module runs in the minimal runtime as a game's global
// scripts run (self the global struct), prints through show_debug_message
// and reports what its entry returns or the error that ended it.
#include <gtest/gtest.h>

#include <string>

#include "AsmRun.h"
#include "Assembler.h"
#include "vm/VMOutput.h"

using namespace vorrel::assembler;

namespace {

// Assembles small programs, runs one entry of each through Asm_RunEntry and compares the exit
// code, the captured output and the error text. RunText does the whole trip and returns an
// Outcome; one test walks a table over the entries of the program below, the other runs a call
// that cannot be resolved.
const char* kProgram = R"(
.code main
push.s "hello"
conv.s.v
call.i show_debug_message(1)
popz.v
push.d 20
conv.d.v
call.i twice(1)
ret.v
.code twice args=1
push.v argument.$argument0$
push.v argument.$argument0$
add.v.v
ret.v
.code quiet
push.d 1
conv.d.v
popz.v
; self is the global struct, as for a game's global scripts; an array
; element updated in place
.code globals locals=1
push.d 3
conv.d.v
pop.v.v self.$x$
push.d 1
conv.d.v
push.i 0
pop.v.v local.$a$ indexed
push.i 0
push.v local.$a$ indexed
push.i 1
add.i.v
push.i 0
pop.v.v local.$a$ indexed
push.v self.$x$
push.v global.$x$
add.v.v
push.i 0
push.v local.$a$ indexed
add.v.v
ret.v
.code broken
push.s "a"
conv.s.v
push.d 1
conv.d.v
sub.v.v
ret.v
)";

struct Outcome {
    int code;
    std::string output;
    std::string errors;
};

Outcome RunText(const char* text, const std::string& entry, const char* extraSource = nullptr) {
    AsmModule module;
    std::vector<AsmError> errors;
    EXPECT_TRUE(Asm_AddSource(module, text, "run.asm", errors, "main"));
    if (extraSource) Asm_AddSource(module, extraSource, "extra.asm", errors, "main");
    EXPECT_TRUE(errors.empty()) << errors[0].Text();
    Outcome o{};
    std::string debug;
    // The capture points at locals, so it has to be taken off again before they go out of scope.
    VMOutput_SetCapture(&o.output, &debug);
    o.code = Asm_RunEntry(std::move(module), entry, o.errors);
    VMOutput_SetCapture(nullptr, nullptr);
    return o;
}

TEST(RunCommand, PrintsOutputAndResultOrTheError) {
    struct Case {
        const char* entry;
        int code;
        const char* output;
        const char* errorStart;
    };
    // main doubles 20 to 40. In globals, x is 3 and is read through both self and global, giving
    // 6, and the element goes from 1 to 2, giving 8. quiet ends without ret, so no result line is
    // printed.
    const Case cases[] = {
        {"main", 0, "hello\n=> 40\n", ""},
        {"quiet", 0, "", ""},
        {"globals", 0, "=> 8\n", ""},
        {"broken", 1, "", "error: "},
        {"missing", 1, "", "no code entry named 'missing'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Outcome o = RunText(kProgram, c.entry);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.output, c.output);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(o.errors.rfind(c.errorStart, 0), 0u) << o.errors;
    }
}

// The bad name stops the run before any code executes, and the message has to name it.
TEST(RunCommand, UnknownFunctionNamesAreLoadErrors) {
    Outcome o = RunText(".code main\ncall.i no_such_function(0)\nret.v\n", "main");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.errors.find("no_such_function"), std::string::npos) << o.errors;
    EXPECT_EQ(o.output, "");
}

}  // namespace

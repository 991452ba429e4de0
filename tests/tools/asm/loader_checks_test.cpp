// The loader's checks made by the tools: a module that passes them loads,
// one that fails names the file, the line and the entry.

#include <gtest/gtest.h>

#include <string>

#include "Assembler.h"
#include "LoaderChecks.h"

using namespace vorrel::assembler;

namespace {

std::string Faults(const char* text, int version = 17) {
    AsmResult r = Asm_Assemble(text, "game.asm", version, "main");
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0].Text());
    std::string all;
    for (const AsmError& e : Asm_CheckAsLoader(r.module, Asm_EntriesAsScripts(r.module))) all += e.Text() + "\n";
    return all;
}

TEST(LoaderChecks, CodeTheLoaderTakesPasses) {
    const char* const good[] = {
        // A builtin of the builtin order, an entry called as a script.
        "push.i.e 1\nconv.i.v\ncall.i show_debug_message(1)\npopz.v\ncall.i helper(0)\npopz.v\n"
        ".code helper\npush.i.e 2\nconv.i.v\nret.v\n",
        // A builtin called with a count it takes: a fixed count, the ends
        // of a range.
        "push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\npush.i.e 3\nconv.i.v\ncall.i draw_text(3)\npopz.v\n"
        "call.i instance_destroy(0)\npopz.v\npush.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\n"
        "call.i instance_destroy(2)\npopz.v\n",
        // A try block: the catch block is entered with the exception value.
        "push.i -1\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
        "call.i @@try_unhook@@(0)\npopz.v\nb done\ncatch:\npopz.v\ncall.i @@finish_catch@@(0)\npopz.v\ndone:\n",
    };
    for (const char* text : good) EXPECT_EQ(Faults(text), "") << text;
}

TEST(LoaderChecks, CodeTheLoaderRefusesIsNamedByItsLine) {
    struct Case {
        const char* name;
        const char* text;
        int version;
        const char* fault;
    };
    const Case cases[] = {
        {"unknown function", "push.i.e 1\nconv.i.v\ncall.i draw_rectangel(1)\npopz.v\n", 17,
         "game.asm:3: unknown function 'draw_rectangel': neither a script nor a builtin\n"},
        {"a builtin called with too few arguments",
         "push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\n\ncall.i draw_text(2)\npopz.v\n", 17,
         "game.asm:6: builtin 'draw_text' takes 3 arguments, called with 2\n"},
        {"a builtin called with more than its range",
         "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\ncall.i instance_destroy(3)\npopz.v\n", 17,
         "game.asm:7: builtin 'instance_destroy' takes 0 to 2 arguments, called with 3\n"},
        {"a builtin called with fewer than its least", "call.i audio_play_sound(0)\npopz.v\n", 17,
         "game.asm:1: builtin 'audio_play_sound' takes at least 3 arguments, called with 0\n"},
        {"an int where a value is popped", "push.i.e 1\npopz.v\n", 17,
         "game.asm:2: code main cannot run: popz: slot of the wrong kind on the stack\n"},
        {"a pop from an empty stack in a second entry", "push.i.e 1\nconv.i.v\nret.v\n.code other\n\npopz.v\n", 17,
         "game.asm:6: code other cannot run: popz: the value stack is empty\n"},
        {"paths that join with different stacks",
         "push.i.e 1\nconv.i.b\nbt skip\npush.i.e 2\nconv.i.v\nskip:\npush.i.e 3\nconv.i.v\nret.v\n", 17,
         "game.asm:5: code main cannot run: the value stack differs where paths join at 20\n"},
        // Old code is checked as the loader checks it once upgraded.
        {"old code with a string where a real is stored", "push.s \"a\"\npop.v.d self.$x$\n", 14,
         "game.asm:2: code main cannot run: pop.v: slot of the wrong kind on the stack\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Faults(c.text, c.version), c.fault) << c.name;
    // The same old code with a real stored passes.
    EXPECT_EQ(Faults("push.d 1\npop.v.d self.$x$\n", 14), "");
}

}  // namespace

// The builder makes the loader's checks of the code before it writes a file:
// calls name scripts or builtins, and every entry passes the interpreter's
// checks. Errors name the description's file and line.

#include <gtest/gtest.h>

#include <string>

#include "GameDataBuilder.h"
#include "TestFiles.h"
#ifdef VORREL_BUILD_TOOL
#include "TestProcess.h"
#endif

using namespace vorrel::builder;

namespace {

std::string CheckFault(const std::string& text) {
    try {
        CheckProjectCode(ParseProject(text, "game.txt"));
    } catch (const BuildError& e) {
        return e.what();
    }
    return "";
}

TEST(ProjectCodeChecks, WhatTheLoaderRefusesIsRefusedWithItsLine) {
    // Line 3 is the [code] header of c_main.
    const std::string head = "[game]\nname = checks\n[code c_main]\n";
    struct Case {
        const char* name;
        const char* code;
        const char* fault;
    };
    const Case cases[] = {
        {"a script and a builtin", "call.i scr_helper(0)\npopz.v\ncall.i game_end(0)\npopz.v\n", ""},
        {"a misspelt builtin", "push.i.e 1\nconv.i.v\ncall.i draw_rectangel(1)\npopz.v\n",
         "game.txt:6: unknown function 'draw_rectangel': neither a script nor a builtin"},
        // A code entry is called through a script of it, not by its own name.
        {"a code entry that is no script", "call.i c_helper(0)\npopz.v\n",
         "game.txt:4: unknown function 'c_helper': neither a script nor a builtin"},
        {"a builtin with a count it does not take",
         "push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\ncall.i draw_text(2)\npopz.v\n",
         "game.txt:8: builtin 'draw_text' takes 3 arguments, called with 2"},
        // Read past what they register: the count they read is taken.
        {"a builtin called with every argument it reads",
         "push.i.e 0\nconv.i.v\npush.i.e 4\nconv.i.v\npush.i.e 4\nconv.i.v\npush.i.e 20\nconv.i.v\n"
         "push.i.e 20\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i draw_roundrect_ext(7)\npopz.v\n",
         ""},
        {"an int popped as a value", "push.i.e 1\n\n; a comment\npopz.v\n",
         "game.txt:7: code c_main cannot run: popz: slot of the wrong kind on the stack"},
    };
    for (const Case& c : cases) {
        const std::string text =
            head + c.code + "[code c_helper]\npush.i.e 1\nconv.i.v\nret.v\n[script scr_helper]\ncode = c_helper\n";
        EXPECT_EQ(CheckFault(text), c.fault) << c.name;
    }
}

#ifdef VORREL_BUILD_TOOL
// vorrel-build refuses such a description and writes no game file.
TEST(ProjectCodeChecks, TheBuildToolRefusesCodeTheLoaderWouldRefuse) {
    const std::string dir = ::testing::TempDir() + "vorrel_builder_code_checks/";
    struct Case {
        const char* code;
        const char* fault;
    };
    const Case cases[] = {
        {"push.i.e 1\npopz.v\n", "game.txt:5: code c_main cannot run: popz: slot of the wrong kind on the stack"},
        {"push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\ncall.i draw_text(2)\npopz.v\n",
         "game.txt:8: builtin 'draw_text' takes 3 arguments, called with 2"},
    };
    for (const Case& c : cases) {
        vtest::RunCommand("mkdir -p '" + dir + "' && rm -f '" + dir + "data.win'");
        ASSERT_TRUE(vtest::WriteFile(dir + "game.txt", std::string("[game]\nname = checks\n[code c_main]\n") + c.code));
        int status = 0;
        const std::string out = vtest::RunCommand(
            std::string(VORREL_BUILD_TOOL) + " -o '" + dir + "data.win' '" + dir + "game.txt' 2>&1", &status);
        EXPECT_EQ(status, 1) << c.fault;
        EXPECT_NE(out.find(c.fault), std::string::npos) << out;
        EXPECT_TRUE(vtest::ReadFile(dir + "data.win").empty()) << c.fault;
    }
}
#endif

}  // namespace

// Game changes in one process: the program runs a game, shuts it down and
// runs another (-exit), over and over. Whatever the game pinned, cached or
// kept (data structures, audio structs and their classes, an exception
// handler, per-index methods, statics) goes with it: every run leaves the
// same objects behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "app/StartUp.h"
#include "core/ObjectTable.h"
#include "platform/CommandLine.h"
#include "vm/VMServices.h"

namespace {

const char* kGame = R"(
[game]
name = change
format_version = 17
game_speed = 60

[code c_get]
push.v self.$k$
ret.v

[script scr_get]
code = c_get

[code c_point]
call.i @@SetStatic@@(0)
popz.v
push.i @scr_get
conv.i.v
call.i @@NullObject@@(0)
call.i method(2)
pop.v.v static.$describe$
push.v argument.$argument0$
pop.v.v self.$k$
exit.i

[script Point]
code = c_point
constructor = true

[code c_create]
; global.map = ds_map_create(); global.map[? "a"] = new Point(1)
call.i ds_map_create(0)
pop.v.v global.$map$
push.d 1
conv.d.v
push.i @Point
conv.i.v
call.i @@NewLKLObject@@(2)
push.s "a"
conv.s.v
push.v global.$map$
call.i ds_map_set(3)
popz.v
; global.fx = audio_effect_create(1); global.bus = audio_bus_main
push.d 1
conv.d.v
call.i audio_effect_create(1)
pop.v.v global.$fx$
push.v builtin.$audio_bus_main$
pop.v.v global.$bus$
; exception_unhandled_handler(scr_get); global.m = method(undefined, scr_get)
push.i @scr_get
conv.i.v
call.i exception_unhandled_handler(1)
popz.v
push.i @scr_get
conv.i.v
call.i @@NullObject@@(0)
call.i method(2)
pop.v.v global.$m$

[code c_step]
call.i game_end(0)
popz.v

[object o]
event create = c_create
event step 0 = c_step

[room r0]
instance o 0 0
)";

TEST(HostGameChange, EveryRunAndEveryPassLeavesTheSameObjectsBehind) {
    const std::string path = ::testing::TempDir() + "/vorrel_game_change.win";
    vtest::WriteFile(path, vtest::BuildGame(kGame).bytes);
    const std::string once = "vorrel -windowless -game " + path;
    const std::string twice = once + " -exit " + path;
    int32_t left = -1;
    for (const std::string& line : {once, twice, twice, once}) {
        SCOPED_TRACE(line);
        CommandLine_Reset();
        const ProgramResult r = App_RunProgram(line, ProgramConfig());
        EXPECT_TRUE(r.loaded) << r.error;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.frames, line == once ? 1 : 2);
        if (left < 0) left = ObjectTable_LiveCount();
        else EXPECT_EQ(ObjectTable_LiveCount(), left);
    }
    CommandLine_Reset();
}

// A run whose configuration is gone leaves the end of a later game to the
// process's own end: an unhandled exception after the run (the next game of
// a test program) must not shut down through the finished run's config.
TEST(HostGameChangeDeathTest, AnEndAfterTheRunDoesNotReachThatRunsConfiguration) {
    const std::string path = ::testing::TempDir() + "/vorrel_game_change_end.win";
    vtest::WriteFile(path, vtest::BuildGame(kGame).bytes);
    CommandLine_Reset();
    EXPECT_TRUE(App_RunProgram("vorrel -windowless -game " + path, ProgramConfig()).loaded);
    CommandLine_Reset();
    EXPECT_EXIT(g_VMExceptionHooks.endGame(3), ::testing::ExitedWithCode(3), "");
}

// game_change on the test host: the next game's parameters are numbered as
// the child process's are on Windows, the program path first.
TEST(HostGameChange, TheNextGameNumbersItsParametersFromTheProgramPath) {
    const std::string dir = ::testing::TempDir() + "/vorrel_gc_params_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string second = dir + "/gcB.win";
    auto show = [](const std::string& pushes) { return pushes + "call.i show_debug_message(1)\npopz.v\n"; };
    vtest::WriteFile(second,
                     vtest::BuildGame("[game]\nname = gcB\nformat_version = 17\n\n[code c_create]\n" +
                                      show("push.s \"params\"\nconv.s.v\n") + show("call.i parameter_count(0)\n") +
                                      show("push.i.e 0\nconv.i.v\ncall.i parameter_string(1)\n") +
                                      show("push.i.e 1\nconv.i.v\ncall.i parameter_string(1)\n") +
                                      show("push.i.e 2\nconv.i.v\ncall.i parameter_string(1)\n") +
                                      "push.i.e 7\nconv.i.v\ncall.i game_end(1)\npopz.v\n"
                                      "\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n")
                         .bytes);
    const std::string first = dir + "/gcA.win";
    vtest::WriteFile(first, vtest::BuildGame("[game]\nname = gcA\nformat_version = 17\n\n[code c_step]\n"
                                             "push.s \"-game gcB.win\"\nconv.s.v\npush.s \"\"\nconv.s.v\n"
                                             "call.i game_change(2)\npopz.v\ncall.i game_end(0)\npopz.v\n"
                                             "\n[object o]\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n")
                                .bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd '" + dir + "' && " + std::string(VORREL_APP) + " -game gcA.win", &status);
    EXPECT_EQ(status, 7) << out;
    const size_t at = out.find("params\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream lines(out.substr(at + 7));
    std::string count, program, option, file;
    std::getline(lines, count);
    std::getline(lines, program);
    std::getline(lines, option);
    std::getline(lines, file);
    EXPECT_EQ(count, "3") << out;
    EXPECT_EQ(program, VORREL_APP) << out;
    EXPECT_EQ(option, "-game") << out;
    EXPECT_EQ(file, "gcB.win") << out;
    std::filesystem::remove_all(dir);
}

}  // namespace

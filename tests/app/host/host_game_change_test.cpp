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
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "app/StartUp.h"
#include "core/MemoryManager.h"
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

// A game of more globals, objects and scripts than kGame: what its load made
// must be gone once it is unloaded, as that of the smaller game is.
std::string BiggerGame() {
    std::string game = std::string(kGame) + "\n[code c_globals]\n";
    for (int i = 0; i < 40; ++i)
        game += "push.d " + std::to_string(i) + "\nconv.d.v\npop.v.v global.$g" + std::to_string(i) + "$\n";
    game += "exit.i\n\n[object o_more]\nevent create = c_globals\n";
    for (int i = 0; i < 12; ++i) game += "\n[object o_extra" + std::to_string(i) + "]\nevent create = c_globals\n";
    game += "\n[room r1]\ninstance o_more 0 0\n";
    return game;
}

TEST(HostGameChange, AnUnloadLeavesNothingOfItsLoadBehind) {
    const std::string small = ::testing::TempDir() + "/vorrel_unload_small.win";
    const std::string big = ::testing::TempDir() + "/vorrel_unload_big.win";
    vtest::WriteFile(small, vtest::BuildGame(kGame).bytes);
    vtest::WriteFile(big, vtest::BuildGame(BiggerGame()).bytes);
    // The bytes in use once the program ended a run of each game (the first
    // runs make what the process keeps for good).
    auto left = [](const std::string& path) {
        CommandLine_Reset();
        const ProgramResult r = App_RunProgram("vorrel -windowless -game " + path, ProgramConfig());
        EXPECT_TRUE(r.loaded) << r.error;
        return MemoryManager_BytesInUse();
    };
    left(small);
    left(big);
    const uint64_t afterSmall = left(small);
    EXPECT_EQ(left(big), afterSmall);
    EXPECT_EQ(left(small), afterSmall);
    // The same over game changes inside one run.
    const uint64_t afterChanges = left(small + " -exit " + big + " -exit " + small);
    EXPECT_EQ(afterChanges, afterSmall);
    CommandLine_Reset();
}

// game_change through the program, to another game and back, several
// times: each game prints the bytes in use when it starts, and a game that
// starts again starts from the same figure (nothing the last load made is
// carried over); the run ends without a leak report.
TEST(HostGameChange, GameChangesBackAndForthCarryNothingOver) {
    const std::string dir = ::testing::TempDir() + "/vorrel_gc_rounds_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    constexpr int kGames = 7;
    for (int i = 0; i < kGames; ++i) {
        std::string step = i + 1 < kGames
                               ? "push.s \"-game g" + std::to_string(i + 1) +
                                     ".win\"\nconv.s.v\npush.s \"\"\nconv.s.v\ncall.i game_change(2)\npopz.v\n"
                               : std::string("call.i game_end(0)\npopz.v\n");
        std::string game =
            "[game]\nname = round\nformat_version = 17\n\n[code c_create]\n"
            "push.s \"DumpMemory\"\nconv.s.v\ncall.i debug_event(1)\npopz.v\n\n[code c_step]\n" +
            step + "\n[object o]\nevent create = c_create\nevent step 0 = c_step\n";
        // Odd games are bigger: more globals and objects.
        if (i % 2 == 1) {
            game += "\n[code c_globals]\n";
            for (int g = 0; g < 30; ++g)
                game += "push.d " + std::to_string(g) + "\nconv.d.v\npop.v.v global.$v" + std::to_string(g) + "$\n";
            game += "exit.i\n";
            for (int o = 0; o < 8; ++o)
                game += "\n[object o_more" + std::to_string(o) + "]\nevent create = c_globals\n";
            game += "\n[room r0]\ninstance o 0 0\ninstance o_more0 0 0\n";
        } else {
            game += "\n[room r0]\ninstance o 0 0\n";
        }
        vtest::WriteFile(dir + "/g" + std::to_string(i) + ".win", vtest::BuildGame(game).bytes);
    }
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd '" + dir + "' && " + std::string(VORREL_APP) + " -game g0.win", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
    // Each game's first figure after its room starts.
    std::vector<std::string> figures;
    for (size_t start = out.find("About to startroom"); start != std::string::npos;
         start = out.find("About to startroom", start + 1)) {
        const size_t at = out.find("Total memory used = ", start);
        if (at != std::string::npos) figures.push_back(out.substr(at, out.find(' ', at + 20) - at));
    }
    ASSERT_EQ(figures.size(), size_t{kGames}) << out;
    // The first run of each kind makes what the process keeps.
    for (int i = 4; i < kGames; ++i)
        EXPECT_EQ(figures[size_t(i)], figures[size_t(i - 2)]) << "game " << i << "\n" << out;
    std::filesystem::remove_all(dir);
}

}  // namespace

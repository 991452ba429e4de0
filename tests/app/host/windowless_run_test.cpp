// The test host's program run as a player would run it: windowless runs of
// built games, compared line by line with the expected output, and the
// errors it gives for command lines and files it cannot run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

using vtest::BuildGame;
using vtest::LogCode;
using vtest::ReadFile;

struct RunResult {
    std::string out;  // standard output
    int status = -1;  // exit status
};

RunResult RunApp(const std::string& arguments, bool withStderr = false) {
    std::string command = std::string(VORREL_APP) + " " + arguments + (withStderr ? " 2>&1" : " 2>/dev/null");
    RunResult r;
    r.out = vtest::RunCommand(command, &r.status);
    return r;
}

// The game's own lines: everything after the start of the first room,
// less the memory usage report (its figures differ from build to build) and
// the pacing note of a late frame (it depends on the machine's load).
std::string GameLines(const std::string& out) {
    const std::string marker = "About to startroom\n";
    size_t at = out.find(marker);
    if (at == std::string::npos) return std::string();
    std::istringstream lines(out.substr(at + marker.size()));
    std::string kept, line;
    while (std::getline(lines, line)) {
        if (line.rfind("Total memory used = ", 0) == 0 || line.rfind("Free memory = ", 0) == 0 ||
            line.rfind("Peak memory used = ", 0) == 0 ||
            // the banner before the main loop
            line == "**********************************." || line == "Entering main loop." ||
            // the frame pacing's note, printed when a frame ran late
            line.rfind("Sync overridden ", 0) == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

// Game files are named by this process too: runs of the test in other
// checkouts at the same time write theirs apart.
std::string WriteGame(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = ::testing::TempDir() + "/vorrel_windowless_" + std::to_string(getpid()) + "_" + name + ".win";
    vtest::WriteFile(path, bytes);
    return path;
}

// The example runs until it is ended from outside; -frames ends it here,
// after its goodbye, with the end line a game_end or a closed window gives.
TEST(WindowlessRun, FirstExampleRunsUntilEnded) {
    RunResult r = RunApp(std::string("-windowless -frames 110 -game ") + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out), ReadFile(std::string(VORREL_TEST_DATA) + "/first_110_frames.txt"));
}

// The preparation of a loaded game writes its steps in their fixed order,
// between the walk of the chunks and the first room.
TEST(WindowlessRun, PreparationStepsAreWrittenInTheirOrder) {
    RunResult r = RunApp(std::string("-windowless -frames 1 -game ") + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(r.status, 0);
    size_t at = 0;
    for (const char* step :
         {"Audio_Init()\n", "Game_Prepare()\n", "Script_Prepare() \n", "Timeline_Prepare() \n", "Object_Prepare() \n",
          "Room_Prepare() \n", "Finished PrepareGame() \n", "About to startroom\n"}) {
        const size_t next = r.out.find(step, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step << r.out;
        at = next;
    }
}

// The start-up trace (-debugoutput) prints the builtin groups' labels in the
// order of the group table, "Fini" after the last, on a line of their own.
TEST(WindowlessRun, StartUpTracePrintsTheBuiltinGroupLabels) {
    const std::string trace = ::testing::TempDir() + "/vorrel_windowless_" + std::to_string(getpid()) + "_trace.txt";
    std::remove(trace.c_str());
    RunResult r = RunApp(std::string("-windowless -frames 1 -debugoutput ") + trace + " -game " + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(r.status, 0);
    const std::string steps = ReadFile(trace);
    EXPECT_NE(
        steps.find("\nGet Resolution\nGame..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time.."
                   "DS..Sound..Physics..Gamepad..Buffers..Networking..Shaders..Zubo..Wallpaper..Fini\nCreate Window\n"),
        std::string::npos)
        << steps;
    std::remove(trace.c_str());
}

// The struct example of the writing-code guide prints what its comment says
// and ends the game itself.
TEST(WindowlessRun, StructExampleCallsItsMethod) {
    RunResult r = RunApp(std::string("-windowless -frames 10 -game ") + VORREL_EXAMPLE_STRUCTS);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out),
              "enemy: 10 hit points\nhit for 3: 7 left\nhit for 3: 4 left\nhit for 3: 1 left\n###game_end###0\n");
}

TEST(WindowlessRun, FirstExampleStopsAtTheFrameLimit) {
    RunResult r = RunApp(std::string("-windowless -frames 5 -game ") + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out), ReadFile(std::string(VORREL_TEST_DATA) + "/first_5_frames.txt"));
}

TEST(WindowlessRun, StepPhasesOfAFrameRunInOrder) {
    std::string text = LogCode("c_begin", "begin step") + LogCode("c_step", "step") + LogCode("c_end", "end step") +
                       LogCode("c_alarm", "alarm 0") +
                       "[code c_create]\npush.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\ncall.i alarm_set(2)\npopz.v\n\n"
                       "[object o_phases]\nevent create = c_create\nevent step 1 = c_begin\nevent step 0 = c_step\n"
                       "event step 2 = c_end\nevent alarm 0 = c_alarm\n\n[room r0]\ninstance o_phases 0 0\n";
    std::string path = WriteGame("phases", BuildGame(text).bytes);
    RunResult r = RunApp("-windowless -frames 2 -game " + path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out),
              "begin step\nalarm 0\nstep\nend step\n"
              "begin step\nstep\nend step\n###game_end###0\n");
}

TEST(WindowlessRun, RoomChangeInBeginStepSkipsTheRestOfThatFrame) {
    std::string text = LogCode("c_begin", "begin step") + LogCode("c_step", "step") + LogCode("c_end", "end step") +
                       LogCode("c_start", "room start") +
                       "[code c_go]\npush.i.e 1\nconv.i.v\ncall.i room_goto(1)\npopz.v\n\n"
                       "[object o_a]\nevent step 1 = c_go\nevent step 0 = c_step\nevent step 2 = c_end\n\n"
                       "[object o_b]\nevent other 4 = c_start\nevent step 1 = c_begin\n\n"
                       "[room r0]\ninstance o_a 0 0\n\n[room r1]\ninstance o_b 0 0\n";
    std::string path = WriteGame("goto", BuildGame(text).bytes);
    RunResult r = RunApp("-windowless -frames 2 -game " + path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out), "room start\nbegin step\n###game_end###0\n");
}

// Calls that once crashed the program, read past their arguments, hung or
// overflowed its stack: each gives its error report (exit code 1) or ends
// normally, and the sanitizers see nothing.
TEST(WindowlessRun, ScriptFaultsAreReportedNotCrashes) {
    for (const vtest::ScriptFaultCase& c : vtest::ScriptFaultCases()) {
        std::string path = WriteGame("fault", BuildGame(vtest::ScriptFaultGame(c)).bytes);
        RunResult r = RunApp("-windowless -frames 10 -game " + path, true);
        EXPECT_EQ(r.status, c.exitCode) << c.what << "\n" << r.out.substr(0, 4000);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.what << "\n" << r.out.substr(0, 4000);
        for (const char* fault : {"AddressSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(r.out.find(fault), std::string::npos) << c.what << "\n" << r.out.substr(0, 4000);
        std::remove(path.c_str());
    }
}

// The argument variables exist before the game is loaded: scripts read
// their arguments through the argument scope and through the builtin
// variables, write them, and read past the count as undefined.
TEST(WindowlessRun, ScriptsReadAndWriteTheirArguments) {
    std::string text =
        "[code c_args]\n"
        "push.v builtin.$argument_count$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.v argument.$argument1$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 0\npush.v builtin.$argument$ indexed\ncall.i show_debug_message(1)\npopz.v\n"
        "push.d 7\nconv.d.v\npop.v.v builtin.$argument0$\n"
        "push.v argument.$argument0$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.v builtin.$argument5$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 0\nconv.i.v\nret.v\n\n"
        "[code c_create]\npush.d 20\nconv.d.v\npush.d 10\nconv.d.v\ncall.i scr_args(2)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[script scr_args]\ncode = c_args\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -game " + WriteGame("arguments", BuildGame(text).bytes));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GameLines(r.out).substr(0, 20), "2\n20\n10\n7\nundefined\n") << r.out;
}

// Structs print through the root prototype's toString, and a script marked
// as a constructor in the game file builds structs with new.
TEST(HeadlessRun, StructsPrintAndConstructorsBuildThem) {
    std::string text =
        "[code c_point]\n"
        "push.v argument.$argument0$\npop.v.v self.$x$\nexit.i\n\n"
        "[code c_create]\n"
        "push.d 1\nconv.d.v\npush.s \"a\"\nconv.s.v\ncall.i @@NewObject@@(2)\n"
        "call.i show_debug_message(1)\npopz.v\n"
        "call.i @@NewObject@@(0)\ncall.i show_debug_message(1)\npopz.v\n"
        "push.d 3\nconv.d.v\npush.i @Point\nconv.i.v\ncall.i @@NewLKLObject@@(2)\n"
        "call.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[script Point]\ncode = c_point\nconstructor = true\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-headless -game " + WriteGame("structs", BuildGame(text).bytes));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(GameLines(r.out).substr(0, 25), "{ a : 1 }\n{  }\n{ x : 3 }\n") << r.out;
}

// A game that makes structs every frame and keeps some of them in globals,
// an instance variable, an array element, a list and in each other, while
// the collector's cycles run between its frames (and, in verification
// builds, span frames and check every sweep): what it keeps reads back
// intact at the end.
TEST(WindowlessRun, StructsKeptAcrossCollectionsReadBackIntact) {
    std::string text =
        "[code c_create]\n"
        "push.d 8\nconv.d.v\ncall.i array_create(1)\npop.v.v global.$ring$\n"
        "push.d 0\nconv.d.v\npop.v.v global.$n$\n"
        "push.d 0\nconv.d.v\npop.v.v global.$sum$\n"
        "push.d 0\nconv.d.v\npop.v.v global.$last$\n"
        "call.i ds_list_create(0)\npop.v.v global.$list$\n"
        "push.d 0\nconv.d.v\ncall.i array_create(1)\npop.v.v self.$trail$\n\n"
        "[code c_step]\n"
        // self.mine = { v : 1, inner : { w : 2 } }
        "push.d 2\nconv.d.v\npush.s \"w\"\nconv.s.v\ncall.i @@NewObject@@(2)\n"
        "push.s \"inner\"\nconv.s.v\npush.d 1\nconv.d.v\npush.s \"v\"\nconv.s.v\ncall.i @@NewObject@@(4)\n"
        "pop.v.v self.$mine$\n"
        // global.keep = { p : global.last } (the struct of the frame before)
        "push.v global.$last$\npush.s \"p\"\nconv.s.v\ncall.i @@NewObject@@(2)\npop.v.v global.$keep$\n"
        "push.v self.$mine$\npop.v.v global.$last$\n"
        // global.ring[n % 8] = self.mine
        "push.v self.$mine$\npush.v global.$n$\npush.d 8\nconv.d.v\nmod.v.v\nconv.v.i\n"
        "pop.v.v global.$ring$ indexed\n"
        // ds_list_add(global.list, self.mine); array_push(self.trail, { q : self.mine })
        "push.v self.$mine$\npush.v global.$list$\ncall.i ds_list_add(2)\npopz.v\n"
        "push.v self.$mine$\npush.s \"q\"\nconv.s.v\ncall.i @@NewObject@@(2)\n"
        "push.v self.$trail$\ncall.i array_push(2)\npopz.v\n"
        // self.mine.inner.back = global.keep (a young struct into an older one)
        "push.v global.$keep$\npush.v self.$mine$\npush.v value.$inner$\npop.v.v value.$back$\n"
        // sum += global.keep.p.inner.w once there is a frame before
        "push.v global.$n$\npush.i.e 0\nset.i.v gt\nbf skip_sum\n"
        "push.v global.$sum$\npush.v global.$keep$\npush.v value.$p$\npush.v value.$inner$\npush.v value.$w$\n"
        "add.v.v\npop.v.v global.$sum$\n"
        "skip_sum:\n"
        "push.v global.$n$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.$n$\n"
        "push.v global.$n$\npush.i.e 300\nset.i.v eq\nbf done\n"
        "push.v global.$sum$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 3\npush.v global.$ring$ indexed\npush.v value.$inner$\npush.v value.$back$\npush.v value.$p$\n"
        "push.v value.$v$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.d 0\nconv.d.v\npush.v global.$list$\ncall.i ds_list_find_value(2)\npush.v value.$inner$\n"
        "push.v value.$w$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 150\npush.v self.$trail$ indexed\npush.v value.$q$\npush.v value.$inner$\npush.v value.$w$\n"
        "call.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n"
        "done:\n\n"
        "[object o]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -game " + WriteGame("churn", BuildGame(text).bytes), true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(GameLines(r.out).find("598\n1\n2\n2\n"), std::string::npos) << r.out;
}

// The same with the builtins that store values into arrays, maps and
// methods: array_push, array_insert, array_set, array_copy, ds_map_set,
// method binding, with older arrays and maps given new structs every frame
// while some are dropped again.
TEST(WindowlessRun, StructsStoredByBuiltinsAcrossCollectionsReadBackIntact) {
    const std::string make = "push.v global.$n$\npush.s \"k\"\nconv.s.v\ncall.i @@NewObject@@(2)\n";
    std::string text =
        "[code c_get]\npush.v self.$k$\nret.v\n\n"
        "[script scr_get]\ncode = c_get\n\n"
        "[code c_create]\n"
        "push.d 0\nconv.d.v\ncall.i array_create(1)\npop.v.v global.$arr$\n"
        "push.d 4\nconv.d.v\ncall.i array_create(1)\npop.v.v global.$dst$\n"
        "call.i ds_map_create(0)\npop.v.v global.$map$\n"
        "push.d 0\nconv.d.v\npop.v.v global.$n$\n"
        "push.d 0\nconv.d.v\npop.v.v global.$m$\n\n"
        "[code c_step]\n" +
        // array_push(global.arr, {k:n}); array_insert(global.arr, 0, {k:n})
        make + "push.v global.$arr$\ncall.i array_push(2)\npopz.v\n" + make +
        "push.d 0\nconv.d.v\npush.v global.$arr$\ncall.i array_insert(3)\npopz.v\n" +
        // array_set(global.dst, 1, {k:n}); array_copy(global.dst, 2, global.arr, 0, 2)
        make + "push.d 1\nconv.d.v\npush.v global.$dst$\ncall.i array_set(3)\npopz.v\n" +
        "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\npush.v global.$arr$\npush.d 2\nconv.d.v\npush.v global.$dst$\n"
        "call.i array_copy(5)\npopz.v\n" +
        // ds_map_set(global.map, "a", {k:n})
        make + "push.s \"a\"\nconv.s.v\npush.v global.$map$\ncall.i ds_map_set(3)\npopz.v\n" +
        // global.m = method({k:n}, scr_get)
        "push.i @scr_get\nconv.i.v\n" + make + "call.i method(2)\npop.v.v global.$m$\n" +
        // every 16 frames the array is emptied
        "push.v global.$n$\npush.d 16\nconv.d.v\nmod.v.v\npush.i.e 15\nset.i.v eq\nbf keep\n"
        "push.d 0\nconv.d.v\npush.v global.$arr$\ncall.i array_resize(2)\npopz.v\n"
        "keep:\n"
        "push.v global.$n$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.$n$\n"
        "push.v global.$n$\npush.i.e 200\nset.i.v eq\nbf done\n"
        "push.i 0\npush.v global.$arr$ indexed\npush.v value.$k$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 1\npush.v global.$dst$ indexed\npush.v value.$k$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i 3\npush.v global.$dst$ indexed\npush.v value.$k$\ncall.i show_debug_message(1)\npopz.v\n"
        "push.s \"a\"\nconv.s.v\npush.v global.$map$\ncall.i ds_map_find_value(2)\npush.v value.$k$\n"
        "call.i show_debug_message(1)\npopz.v\n"
        "push.v global.$m$\npush.v global.$m$\ncall.v 0\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n"
        "done:\n\n"
        "[object o]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -game " + WriteGame("builtin_churn", BuildGame(text).bytes), true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(GameLines(r.out).find("199\n199\n198\n199\n199\n"), std::string::npos) << r.out;
}

// -exit runs another game in the same process once the first has ended,
// even when an error ended it: the second game still reports its errors.
// An error that nothing catches ends the program at once: the statement
// after it never runs, nothing later is printed, the exit game does not
// start, and the exit status is 1 (or the result of the game's
// unhandled-exception handler).
TEST(WindowlessRun, AnUncaughtErrorEndsTheProgramAtOnce) {
    const std::string bad =
        "[code c_bad]\npush.i.e 99\nconv.i.v\ncall.i room_goto(1)\npopz.v\n"
        "push.s \"after the error\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n\n";
    auto game = [&](const std::string& name, const std::string& create) {
        return LogCode("c_hello", name + " runs") + bad + create + "[object o]\nevent create = c_hello\n" +
               "event step 0 = c_bad\n\n[room r0]\ninstance o 0 0\n";
    };
    const std::string second = WriteGame("exit_second", BuildGame(game("second", "")).bytes);
    const std::string first = WriteGame("exit_first", BuildGame(game("first", "")).bytes);
    RunResult r = RunApp("-windowless -frames 5 -game " + first + " -exit " + second);
    EXPECT_EQ(r.status, 1) << r.out;
    const size_t firstRuns = r.out.find("first runs");
    ASSERT_NE(firstRuns, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR!!!", firstRuns), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("room_goto"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("after the error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("second runs"), std::string::npos) << r.out;
    // Only one report: the frames after the error never ran.
    EXPECT_EQ(r.out.find("ERROR!!!", r.out.find("ERROR!!!") + 1), std::string::npos) << r.out;

    // The game's handler: called once with the exception; its result is the
    // exit status, and no report is shown.
    const std::string handler =
        "[code c_handler]\npush.i.e 5\nconv.i.v\nret.v\n[script scr_handler]\n"
        "code = c_handler\n[code c_install]\npush.i @scr_handler\nconv.i.v\n"
        "call.i exception_unhandled_handler(1)\npopz.v\n";
    const std::string handled =
        WriteGame("exit_handled", BuildGame(LogCode("c_hello", "handled runs") + bad + handler +
                                            "[object o]\nevent create = c_install\nevent step 0 = c_bad\n\n"
                                            "[room r0]\ninstance o 0 0\n")
                                      .bytes);
    RunResult h = RunApp("-windowless -frames 5 -game " + handled);
    EXPECT_EQ(h.status, 5) << h.out;
    EXPECT_EQ(h.out.find("after the error"), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("ERROR!!!"), std::string::npos) << h.out;
}

TEST(WindowlessRun, GameEndExitCodeIsTheProgramsExitStatus) {
    std::string text =
        "[code c_end]\npush.i.e 7\nconv.i.v\ncall.i game_end(1)\npopz.v\n\n"
        "[object o]\nevent create = c_end\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -game " + WriteGame("exit", BuildGame(text).bytes));
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.out.find("###game_end###7"), std::string::npos);
}

// The game-end list (LKEN) runs once when the game ends, in its order,
// before the end line; the feature names (FEAT) load and change nothing.
TEST(WindowlessRun, GameEndListRunsOnceWhenTheGameEnds) {
    std::string text = LogCode("c_first", "end one", "show_debug_message") +
                       LogCode("c_second", "end two", "show_debug_message") +
                       "[code c_end]\npush.i.e 3\nconv.i.v\ncall.i game_end(1)\npopz.v\n\n"
                       "[game_end]\ncode = c_first\ncode = c_second\n\n"
                       "[features]\nfeature = physics\nfeature = lighting\n\n"
                       "[object o]\nevent step = c_end\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -game " + WriteGame("end_list", BuildGame(text).bytes));
    EXPECT_EQ(r.status, 3) << r.out;
    const size_t one = r.out.find("end one\n"), two = r.out.find("end two\n"), end = r.out.find("###game_end###3");
    ASSERT_NE(one, std::string::npos) << r.out;
    ASSERT_NE(two, std::string::npos) << r.out;
    EXPECT_LT(one, two);
    EXPECT_LT(two, end) << r.out;
    EXPECT_EQ(r.out.find("end one\n", one + 1), std::string::npos) << "the list runs once";
}

// -jsonErrors: an exception no handler catches is written to standard error
// as the JSON form of the exception struct, and the game ends with status 1.
TEST(WindowlessRun, JsonErrorsWriteTheUnhandledExceptionAsJson) {
    std::string text =
        "[code c_create]\npush.d 1\nconv.d.v\npush.s \"a\"\nconv.s.v\ncall.i @@NewObject@@(2)\n"
        "call.i @@throw@@(1)\npopz.v\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    const std::string game = WriteGame("json_errors", BuildGame(text).bytes);
    const std::string command = std::string(VORREL_APP) + " -windowless -jsonErrors -game " + game + " 2>&1 >/dev/null";
    int status = -1;
    const std::string err = vtest::RunCommand(command, &status);
    EXPECT_EQ(status, 1);
    // The members come in the struct's own order, which follows the ids
    // of their names (any builtin added shifts them): each line is checked,
    // with the comma of all but the last.
    const std::string kLines[] = {
        "  \"line\":0.0",
        "  \"stacktrace\":[\n    \"c_create (line 0)\"\n  ]",
        "  \"message\":\"Unable to find a handler for exception { a : 1 }\\n\"",
        "  \"longMessage\":\"ERROR in action number 1\\nof Create Event for object o:\\nUnable to find a handler for "
        "exception { a : 1 }\\n\\nat c_create\\n\"",
        "  \"script\":\"c_create\"",
    };
    ASSERT_EQ(err.rfind("FATAL ERROR:\n{\n", 0), 0u) << err;
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err.substr(err.size() - 3), "\n}\n") << err;
    std::string rest = err.substr(std::string("FATAL ERROR:\n{\n").size());
    for (const std::string& line : kLines) {
        const std::size_t at = rest.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << err;
        const std::size_t end = at + line.size();
        const bool last = rest.compare(end, 3, "\n}\n") == 0 && end + 3 == rest.size();
        EXPECT_TRUE(last || rest.compare(end, 2, ",\n") == 0) << line;
        rest.erase(at, end - at + (last ? 1 : 2));
    }
    EXPECT_EQ(rest, "}\n") << "no other member";
    // Without the option the same exception is the usual report on standard output.
    RunResult plain = RunApp("-windowless -game " + game);
    EXPECT_NE(plain.out.find("Unable to find a handler for exception { a : 1 }"), std::string::npos) << plain.out;
    // Either way the game ends with exit status 1.
    EXPECT_EQ(plain.status, 1);
}

TEST(WindowlessRun, FilesThatCannotRunGiveAClearErrorAndExitStatus1) {
    vorrel::builder::GameImage valid = BuildGame("[object o]\n\n[room r0]\ninstance o 0 0\n");
    std::vector<uint8_t> garbage(64, 0x5A);
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        {"missing", ::testing::TempDir() + "/vorrel_no_such_file.win", "cannot read the game data file"},
        {"garbage", WriteGame("garbage", garbage), "is not valid"},
        {"empty", WriteGame("empty", {}), "is not valid"},
        {"chunk past end", WriteGame("pastend", MakeBrokenVariant(valid, vorrel::builder::BrokenVariant::ChunkPastEnd)),
         "is not valid"},
        {"form size", WriteGame("formsize", MakeBrokenVariant(valid, vorrel::builder::BrokenVariant::FormSize)),
         "is not valid"},
        // Refused after the rooms were read: what the load made is freed (the
        // leak checker would print its report).
        {"unknown chunk",
         WriteGame("unknownchunk", MakeBrokenVariant(valid, vorrel::builder::BrokenVariant::UnknownChunk)),
         "Failed to load the game"},
        {"room entry outside",
         WriteGame("roomentry", MakeBrokenVariant(valid, vorrel::builder::BrokenVariant::RoomEntryOutside)),
         "Malformed game data: chunk ROOM"},
        {"layer list entry outside",
         WriteGame("layerentry", MakeBrokenVariant(valid, vorrel::builder::BrokenVariant::RoomLayerOutside)),
         "Malformed game data: chunk ROOM"},
        // Particle types and assets read before the refusal are freed too.
        {"particle game with code that cannot run",
         WriteGame("particlecode", BuildGame("[emitter e]\nshape = 1\n[particle_system p]\nemitters = e\n"
                                             "[code bad]\npush.d 1\ncall.i show_debug_message(1)\npopz.v\n"
                                             "[object o]\nevent create = bad\n[room r0]\ninstance o 0 0\n")
                                       .bytes),
         "cannot run"},
    };
    for (const Case& c : cases) {
        RunResult r = RunApp("-windowless -game " + c.path, true);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("vorrel: ")), std::string::npos) << c.name;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << c.name << "\n" << r.out;
    }
}

// No option runs the frames windowless as -windowless does; -headless
// starts the game (its first room's events run) and ends it without a frame.
TEST(WindowlessRun, WindowlessIsTheDefaultAndHeadlessRunsNoFrames) {
    const std::string expected = ReadFile(std::string(VORREL_TEST_DATA) + "/first_110_frames.txt");
    RunResult plain = RunApp(std::string("-frames 110 -game ") + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(GameLines(plain.out), expected);

    RunResult headless = RunApp(std::string("-headless -game ") + VORREL_EXAMPLE_FIRST);
    EXPECT_EQ(headless.status, 0);
    EXPECT_EQ(GameLines(headless.out), "spawner: created\nspawner: room start\n");
    EXPECT_EQ(headless.out.find("spark"), std::string::npos) << headless.out;
}

// A game whose room start ends it: -headless still reports its exit code,
// and a game that cannot be loaded is exit status 1 in either mode.
TEST(WindowlessRun, HeadlessStartUpKeepsExitCodesAndLoadFailures) {
    std::string text =
        "[code c_end]\npush.i.e 5\nconv.i.v\ncall.i game_end(1)\npopz.v\n\n"
        "[object o]\nevent create = c_end\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-headless -game " + WriteGame("headless_end", BuildGame(text).bytes));
    EXPECT_EQ(r.status, 5) << r.out;
    r = RunApp("-headless -game " + ::testing::TempDir() + "/vorrel_no_such_game.win", true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("vorrel: cannot read the game data file"), std::string::npos) << r.out;
}

// A windowless run is not paced: the frames of a 20 frames-per-second game
// run as fast as they go (20 of them take far less than the second a paced
// run takes), and -paced runs them at the game's speed.
TEST(WindowlessRun, FramesAreNotPacedUnlessAsked) {
    const std::string text =
        "[game]\nname = pace\ngame_speed = 20\n\n[global_init]\ncode = init\n\n"
        "[code init]\npush.i.e 0\npop.v.i global.$f$\n\n"
        "[code step]\npush.v global.$f$\npush.i.e 1\nadd.i.v\npop.v.v global.$f$\n"
        "push.v global.$f$\npush.i.e 1\nset.i.v eq\nbf later\ncall.i get_timer(0)\npop.v.v global.$t0$\n"
        "later:\npush.v global.$f$\npush.i.e 21\nset.i.v eq\nbf done\n"
        "call.i get_timer(0)\npush.v global.$t0$\nsub.v.v\npush.s \"elapsed {0}\"\nconv.s.v\n"
        "call.i show_debug_message(2)\npopz.v\ncall.i game_end(0)\npopz.v\ndone:\n\n"
        "[object o]\nevent step = step\n\n[room r0]\ninstance o 0 0\n";
    const std::string game = WriteGame("pacing", BuildGame(text).bytes);
    auto elapsedMs = [](const std::string& out) {
        const size_t at = out.find("elapsed ");
        return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 8) / 1000.0;
    };
    const RunResult fast = RunApp("-windowless -game " + game);
    EXPECT_EQ(fast.status, 0) << fast.out;
    const double unpaced = elapsedMs(fast.out);
    EXPECT_GE(unpaced, 0.0) << fast.out;
    EXPECT_LT(unpaced, 500.0) << "20 frames at 20 per second took a paced second";
    const RunResult paced = RunApp("-windowless -paced -game " + game);
    EXPECT_EQ(paced.status, 0) << paced.out;
    EXPECT_GE(elapsedMs(paced.out), 900.0) << paced.out;
}

// A builtin that sets its result and then raises (json_stringify and
// json_encode at the nesting cap, string_set_byte_at past the end) inside a
// try: the catch runs each time, and the results the raises abandoned are
// freed (the sanitizer's leak check at exit finds none).
TEST(WindowlessRun, BuiltinsThatRaiseInsideATryLeaveNoResultBehind) {
    // `body` with a counter from 0 to n in self.i.
    auto loop = [](const std::string& label, int n, const std::string& body) {
        return "push.i.e 0\nconv.i.v\npop.v.v self.$i$\n" + label + ":\n" + body +
               "push.v self.$i$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v self.$i$\n"
               "push.v self.$i$\npush.i.e " +
               std::to_string(n) + "\nconv.i.v\nset.v.v lt\nbt " + label + "\n";
    };
    // try { <call>; } catch (e) { show_debug_message("caught <what>") }
    auto caught = [](const std::string& what, const std::string& call) {
        const std::string c = "catch_" + what;
        return "push.i -1\nconv.i.v\npush.i &" + c + "\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n" + call +
               "popz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after_" + what + "\n" + c + ":\npopz.v\npush.s \"caught " +
               what +
               "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
               "call.i @@finish_catch@@(0)\npopz.v\nafter_" +
               what + ":\n";
    };
    const std::string text =
        "[code c_create]\n"
        // a: an array nested 300 deep; m: a ds_map nested 300 deep
        "push.i.e 0\nconv.i.v\npop.v.v self.$a$\n" +
        loop("deep_array", 300, "push.v self.$a$\ncall.i @@NewLKLArray@@(1)\npop.v.v self.$a$\n") +
        "call.i ds_map_create(0)\npop.v.v self.$m$\n" +
        loop("deep_map", 300,
             "call.i ds_map_create(0)\npop.v.v self.$n$\npush.v self.$m$\npush.s \"k\"\nconv.s.v\n"
             "push.v self.$n$\ncall.i ds_map_add_map(3)\npopz.v\npush.v self.$n$\npop.v.v self.$m$\n") +
        caught("stringify", "push.v self.$a$\ncall.i json_stringify(1)\n") +
        caught("encode", "push.v self.$m$\ncall.i json_encode(1)\n") +
        caught("set_byte",
               "push.i.e 65\nconv.i.v\npush.i.e 99\nconv.i.v\npush.s \"abc\"\nconv.s.v\n"
               "call.i string_set_byte_at(3)\n") +
        "call.i game_end(0)\npopz.v\n\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    RunResult r = RunApp("-windowless -frames 5 -game " + WriteGame("raise_in_try", BuildGame(text).bytes), true);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"caught stringify\n", "caught encode\n", "caught set_byte\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << r.out;
}

TEST(WindowlessRun, AskingForHelp) {
    RunResult r = RunApp("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("-frames N"), std::string::npos);
    EXPECT_NE(r.out.find("-windowless"), std::string::npos);
    EXPECT_NE(r.out.find("Frames are not paced"), std::string::npos) << "what it does about pacing";
    EXPECT_NE(r.out.find("-paced"), std::string::npos);
}

}  // namespace

namespace {

// Windowless is not drawless: the Draw events run every frame after the
// step, through the null device, and a game may end in one.
TEST(WindowlessRun, DrawEventsRunAndCanEndTheGame) {
    const std::string logStepAndDraw =
        LogCode("c_step", "step") + LogCode("c_draw", "draw") +
        "[object o]\nevent step 0 = c_step\nevent draw 0 = c_draw\n[room r0]\ninstance o 0 0\n";
    const std::string endInDraw =
        "[code c_draw]\npush.s \"draw: ending\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "push.i.e 7\nconv.i.v\ncall.i game_end(1)\npopz.v\n"
        "[object o]\nevent draw 0 = c_draw\n[room r0]\ninstance o 0 0\n";
    const struct {
        const char* name;
        std::string text;
        const char* arguments;
        int status;
        const char* lines;
    } cases[] = {
        {"step then draw", logStepAndDraw, "-frames 2", 0, "step\ndraw\nstep\ndraw\n###game_end###0\n"},
        {"ends in draw", endInDraw, "-frames 100", 7, "draw: ending\n###game_end###7\n"},
    };
    for (const auto& c : cases) {
        RunResult r =
            RunApp(std::string("-windowless ") + c.arguments + " -game " + WriteGame("draw", BuildGame(c.text).bytes));
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        EXPECT_EQ(GameLines(r.out), c.lines) << c.name;
    }
}

// Ctrl-C (SIGINT) and SIGTERM end a windowless run as a normal end does:
// the end line, the game's exit code and no temporary folder left behind.
// A game stuck in an endless loop is ended by the watchdog a few seconds
// later, the same way.
TEST(WindowlessRun, SignalsEndTheGameAndRemoveItsTemporaryFolder) {
    const std::string looping =
        WriteGame("looping", BuildGame(LogCode("c_step", "probe: looping") +
                                       "[object o]\nevent step 0 = c_step\n[room r0]\ninstance o 0 0\n")
                                 .bytes);
    const std::string stuck = WriteGame(
        "stuck", BuildGame("[code c_step]\npush.s \"probe: looping\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
                           "forever:\nb forever\n[object o]\nevent step 0 = c_step\n[room r0]\ninstance o 0 0\n")
                     .bytes);
    const struct {
        const char* name;
        const std::string& game;
        const char* signal;
        bool watchdog;
    } cases[] = {
        {"looping, SIGINT", looping, "INT", false},
        {"looping, SIGTERM", looping, "TERM", false},
        {"stuck, SIGINT", stuck, "INT", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of each case's own: the wait for the probe never reads the
        // previous case's output before the new run truncates it.
        const std::string own = std::to_string(getpid()) + "_" + std::to_string(index++);
        const std::string dir = ::testing::TempDir() + "/vorrel_signal_tmp_" + own;
        const std::string out = ::testing::TempDir() + "/vorrel_signal_" + own + ".out";
        const std::string script = "rm -rf '" + dir + "'; mkdir -p '" + dir + "'; TMPDIR='" + dir + "' " + VORREL_APP +
                                   " -windowless -game '" + c.game + "' >'" + out + "' 2>&1 & pid=$!; " +
                                   "for i in $(seq 300); do grep -q 'probe: looping' '" + out +
                                   "' && break; sleep 0.05; done; " + "ls '" + dir + "' | wc -l; kill -" + c.signal +
                                   " $pid; wait $pid; echo status $?; ls '" + dir + "' | wc -l";
        const std::string report = vtest::RunCommand(script);
        EXPECT_EQ(report, "1\nstatus 0\n0\n") << c.name << "\n" << ReadFile(out);
        const std::string text = ReadFile(out);
        EXPECT_NE(text.find("###game_end###0"), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("did not end when asked") != std::string::npos, c.watchdog) << c.name << "\n" << text;
    }
}

// game_restart ends the run as the final end does: the looping sound of the
// first run is stopped and the draw colour (the game's @@DrawColour, green),
// alpha, alignments, font and cursor are those of a game start again; the
// first run starts with that colour too.
TEST(WindowlessRun, GameRestartEndsTheRunAndStartsFromTheGamesDrawState) {
    char pattern[] = "/tmp/vorrel_restart_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_TRUE(vtest::WriteFile(folder + "/tone.wav", vtest::ToneWav(8000)));
    const std::string text = R"([game]
name = restart_probe
debugger_disabled = true

[options]
constant @@DrawColour = 0x00FF00

[sound snd_tone]
file = )" + folder + R"(/tone.wav

[global_init]
code = init_globals

[code init_globals]
push.i.e 0
pop.v.i global.$runs$

[code c_create]
call.i draw_get_alpha(0)
call.i draw_get_valign(0)
call.i draw_get_halign(0)
call.i draw_get_font(0)
call.i window_get_cursor(0)
push.i.e 0
conv.i.v
call.i audio_is_playing(1)
call.i draw_get_colour(0)
push.s "probe: colour {0} playing {1} cursor {2} font {3} halign {4} valign {5} alpha {6}"
conv.s.v
call.i show_debug_message(8)
popz.v
push.v global.$runs$
push.i.e 1
add.i.v
pop.v.v global.$runs$
push.v global.$runs$
push.i.e 1
set.i.v eq
bf second
push.i.e 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.d 0.5
conv.d.v
call.i draw_set_alpha(1)
popz.v
push.i.e 2
conv.i.v
call.i draw_set_halign(1)
popz.v
push.i.e 1
conv.i.v
call.i draw_set_valign(1)
popz.v
push.i.e -1
conv.i.v
call.i window_set_cursor(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 1
conv.i.v
push.i.e 0
conv.i.v
call.i audio_play_sound(3)
popz.v
b done
second:
call.i game_end(0)
popz.v
done:

[code c_step]
call.i game_restart(0)
popz.v

[object o_probe]
event create = c_create
event step 0 = c_step

[room r0]
instance o_probe 0 0
)";
    const std::string game = WriteGame("restart", BuildGame(text).bytes);
    RunResult r = RunApp("-windowless -frames 10 -game " + game, true);
    EXPECT_EQ(r.status, 0);
    const std::string start = "probe: colour 65280 playing 0 cursor 0 font ref font -1 halign 0 valign 0 alpha 1\n";
    std::string lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("probe: ", 0) == 0) lines += line + "\n";
    EXPECT_EQ(lines, start + start) << r.out;
    std::remove(game.c_str());
    vtest::RunCommand("rm -rf '" + folder + "'");
}

// An error the engine raises after the frame's drawing, outside any event,
// names the end of the frame rather than the event that ran last.
TEST(WindowlessRun, AnErrorAtTheEndOfTheFrameNamesIt) {
    const std::string game = WriteGame("frame_end", BuildGame(R"([game]
name = frame_end
debugger_disabled = true

[code c_draw]
push.i.e 16
conv.i.v
push.i.e 16
conv.i.v
call.i surface_create(2)
call.i surface_set_target(1)
popz.v

[object o]
event draw = c_draw

[room r0]
instance o 0 0
)")
                                                        .bytes);
    RunResult r = RunApp("-windowless -frames 3 -game " + game, true);
    EXPECT_NE(r.out.find("ERROR in the end of the frame:\nUnbalanced surface stack."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Create Event"), std::string::npos) << r.out;
    std::remove(game.c_str());
}

// room_get_info describes the room's layers in depth order, each with its
// elements (the tilemap with its tile words) unless they are not asked for.
TEST(WindowlessRun, RoomGetInfoDescribesTheLayersAndTheirElements) {
    std::string text = R"([game]
name = info_probe
debugger_disabled = true

[sprite spr_a]
size = 16 16
shape = box

[tileset ts_a]
image = spr_a
tile_size = 8 8
columns = 2
count = 4

[code c_create]
)";
    // room_get_info(r0), then without elements, then without tile words
    // (the arguments after the room: views, instances, layers, elements,
    // tile data).
    const std::vector<std::vector<int>> calls = {{}, {1, 1, 1, 0}, {1, 1, 1, 1, 0}};
    for (const std::vector<int>& flags : calls) {
        for (auto it = flags.rbegin(); it != flags.rend(); ++it)
            text += "push.i.e " + std::to_string(*it) + "\nconv.i.v\n";
        text += "push.i.e 0\nconv.i.v\ncall.i room_get_info(" + std::to_string(flags.size() + 1) +
                ")\npush.s \"probe: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n";
    }
    text += R"(call.i game_end(0)
popz.v

[object o]
event create = c_create

[room r0]
layer Back type=background depth=100 sprite=0 colour=0xFFFFFFFF htiled=1 vtiled=0 stretch=0 foreground=0 bg_visible=1 first_frame=0 anim_speed=1 speed_type=0
layer Ground type=tilemap depth=50 tileset=ts_a width=3 height=1
tiles 1 2 0x10000003
layer Decor type=assets depth=10
sprite spr_a 32 48 name=statue
layer Instances type=instances depth=0
instance o 0 0 layer=Instances
)";
    const std::string game = WriteGame("room_info", BuildGame(text).bytes);
    RunResult r = RunApp("-windowless -frames 3 -game " + game, true);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("probe: ", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string& all = lines[0];
    size_t at = 0;
    for (const char* name : {"name : \"Instances\"", "name : \"Decor\"", "name : \"Ground\"", "name : \"Back\""}) {
        const size_t next = all.find(name, at);
        EXPECT_NE(next, std::string::npos) << name << " after offset " << at << " in " << all;
        if (next != std::string::npos) at = next;
    }
    for (const char* member : {"inst_id : ref instance 100000", "sprite_index : ref sprite spr_a",
                               "tiles : [ 1,2,268435459 ]", "tileset_index : ref tileset ts_a", "x : 32", "y : 48",
                               "htiled : 1", "depth : 100", "shaderID : ref shader -1"})
        EXPECT_NE(all.find(member), std::string::npos) << member << " in " << all;
    EXPECT_EQ(lines[1].find("elements"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("name : \"Ground\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("tileset_index"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("tiles :"), std::string::npos) << lines[2];
    std::remove(game.c_str());
}

}  // namespace

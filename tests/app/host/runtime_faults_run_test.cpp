// Faults of the language and the runtime as a game meets them, each in a
// built game run by the test host's program: the error it raises names
// what was running, a write that cannot be made is an error, a texture
// group whose page file is missing ends its load and names the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

struct Case {
    const char* what;
    std::string game;      // the game's text
    std::string expected;  // printed by the program
    std::string absent;    // never printed ("" for no check)
    int exitCode;
};

// A game whose one instance runs `create` in its Create event, with `more`
// sections beside it; its step ends the game.
std::string Game(const std::string& create, const std::string& more = "") {
    return "[game]\nname = language_probe\ndebugger_disabled = true\n\n" + more + "[code c_create]\n" + create +
           "\n[code c_step]\npush.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\n\n"
           "[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o_probe 0 0\n";
}

const std::string kShowDone = "push.s \"probe: done\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";

// var a = [1, 2]; a[<index>] = 5; in a script with a local.
std::string LocalWrite(int index) {
    return "[code c_local]\n.code c_local locals=1\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
           "call.i @@NewLKLArray@@(2)\npop.v.v local.$a$\n"
           "push.d 5\nconv.d.v\npush.i " +
           std::to_string(index) +
           "\npop.v.v local.$a$ indexed\n"
           "push.l.v local.$a$\npush.s \"probe: a = {0}\"\nconv.s.v\n"
           "call.i show_debug_message(2)\npopz.v\npush.i 0\nconv.i.v\nret.v\n\n"
           "[script scr_local]\ncode = c_local\n\n";
}

std::vector<Case> Cases() {
    return {
        {"a negative index written to a local array", Game("call.i scr_local(0)\npopz.v\n" + kShowDone, LocalWrite(-1)),
         "Pop :: Execution Error - Variable Index [-1] out of range", "probe: done", 1},
        {"an index written to a local array", Game("call.i scr_local(0)\npopz.v\n" + kShowDone, LocalWrite(1)),
         "probe: a = [ 1,5 ]\nprobe: done\n", "Execution Error", 0},
        {"an error in a global initialisation script",
         Game(kShowDone,
              "[code c_init]\npush.v global.$never_set$\ncall.i show_debug_message(1)\npopz.v\n\n"
              "[global_init]\ncode = c_init\n\n"),
         "ERROR in the global script c_init:", "<undefined>", 1},
        // The save holds one global; a second one made after it no longer
        // matches when the queued load runs after the frame's events.
        {"a saved game whose globals no longer match",
         Game("push.i 1\nconv.i.v\npop.v.v global.$a$\n"
              "push.s \"format.sav\"\nconv.s.v\ncall.i game_save(1)\npopz.v\n"
              "push.i 2\nconv.i.v\npop.v.v global.$b$\n"
              "push.s \"format.sav\"\nconv.s.v\ncall.i game_load(1)\npopz.v\n"),
         "ERROR in the load of a saved game:\nSave game format has changed", "<undefined>", 1},
        // A drive-letter name is outside the save area in both programs:
        // refused, no file of that name in the save folder.
        {"a drive-letter name written",
         Game("push.s \"C:\\\\x.sav\"\nconv.s.v\ncall.i file_text_open_write(1)\n"
              "push.s \"probe: handle {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"),
         "not allowing file operation with filename 'C:\\x.sav'.\nERROR!!! :: Failed to open file: \nprobe: handle "
         "-1\n",
         "", 0},
        // The group's sprite is drawn every frame (the default draw) and
        // its page file (lost_0.png beside the game) is missing: the load
        // ends with the page's error, which names the file, and the group
        // reads unloaded (0), no longer loading (1).
        {"a texture group whose page file is missing",
         "[game]\nname = lost_page\ndebugger_disabled = true\n\n[texture_group lost]\nload_type = 1\n\n"
         "[sprite spr_lost]\nsize = 8 8\ngroup = lost\n\n"
         // Prints the status when it changes; ends once it has gone from
         // loading back to unloaded, or after 20000 frames.
         "[code c_step]\npush.s \"lost\"\nconv.s.v\ncall.i texturegroup_get_status(1)\npop.v.v global.$s$\n"
         "push.v global.$s$\npush.v global.$last$\nset.v.v eq\nbt same\n"
         "push.v global.$s$\npush.s \"probe: status {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
         "push.v global.$s$\npush.i 1\nset.i.v eq\nbf notloading\npush.i 1\nconv.i.v\npop.v.v global.$seen$\n"
         "notloading:\npush.v global.$s$\npush.i 0\nset.i.v eq\nbf same\npush.v global.$seen$\npush.i 1\nset.i.v eq\n"
         "bf same\npush.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\nsame:\npush.v global.$s$\npop.v.v global.$last$\n"
         "push.v global.$n$\npush.i 1\nadd.i.v\npop.v.v global.$n$\npush.v global.$n$\npush.i 20000\nset.i.v lt\nbt "
         "keep\n"
         "push.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\nkeep:\n\n"
         "[code c_create]\npush.i 0\nconv.i.v\npop.v.v global.$n$\npush.i 0\nconv.i.v\npop.v.v global.$seen$\n"
         "push.i -2\nconv.i.v\npop.v.v global.$last$\n\n"
         "[object o_drawn]\nsprite = spr_lost\nevent create = c_create\nevent step 0 = c_step\n\n"
         "[room r0]\ninstance o_drawn 10 10\n",
         "lost_0.png\" could not be read", "", 0},
    };
}

// An endless recursion inside a try: the stack overflow is reported once
// and ends the program (exit 1); the try does not catch it.
TEST(RuntimeFaultsRun, AStackOverflowEndsTheProgramOnce) {
    const std::string game = Game(
        "push.i &fin\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
        "call.i scr_recurse(0)\npopz.v\ncall.i @@try_unhook@@(0)\nb fin\n"
        "catch:\npop.v.v global.$e$\npush.s \"probe: caught\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i @@finish_catch@@(0)\nfin:\npopz.v\ncall.i @@finish_finally@@(0)\npopz.v\n" +
            kShowDone,
        "[code c_recurse]\ncall.i scr_recurse(0)\nret.v\n\n[script scr_recurse]\ncode = c_recurse\n\n");
    const std::string path = ::testing::TempDir() + "/vorrel_runtime_overflow_" + std::to_string(getpid()) + ".win";
    vtest::WriteFile(path, vtest::BuildGame(game).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(
        "timeout 300 " + std::string(VORREL_APP) + " -windowless -frames 10 -game " + path + " 2>&1", &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 1) << out.substr(0, 4000);
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("Stack Overflow detected!!! exiting...\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << out.substr(0, 4000);
    EXPECT_NE(out.find("Stack overflow detected - c_recurse"), std::string::npos) << out.substr(0, 4000);
    for (const char* never : {"probe: caught", "probe: done"})
        EXPECT_EQ(out.find(never), std::string::npos) << never << "\n" << out.substr(0, 4000);
}

TEST(RuntimeFaultsRun, EachGameGivesItsAnswer) {
    for (const Case& c : Cases()) {
        const std::string path = ::testing::TempDir() + "/vorrel_runtime_faults_" + std::to_string(getpid()) + ".win";
        vtest::WriteFile(path, vtest::BuildGame(c.game).bytes);
        int status = -1;
        const std::string out = vtest::RunCommand(
            "timeout 120 " + std::string(VORREL_APP) + " -windowless -frames 30000 -game " + path + " 2>&1", &status);
        EXPECT_EQ(status, c.exitCode) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
        if (std::string(c.what) == "a texture group whose page file is missing") {
            const size_t last = out.rfind("probe: status ");
            ASSERT_NE(last, std::string::npos) << out;
            EXPECT_EQ(out.substr(last, 15), "probe: status 0") << out;
            EXPECT_NE(out.find("probe: status 1\n"), std::string::npos) << out;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.what << "\n" << out;
        }
        std::remove(path.c_str());
    }
}

}  // namespace

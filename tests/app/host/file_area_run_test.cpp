// The test host's program (the real `vorrel` binary, not the tests' start-up
// calls) on a game that writes, reads back and saves files: the file area is
// named after the game, its folders are real folders, the program folder
// ends in the host's separator and the game's sandbox option is honoured.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Shows one builtin variable's value.
std::string ShowVariable(const std::string& name) {
    return "push.v builtin.$" + name + "$\ncall.i show_debug_message(1)\npopz.v\n";
}

// Writes "saved text" into probe.txt, loads it into a second buffer and shows
// it, writes the same buffer to `outside` (an absolute path outside the
// save folder), saves the game to x.sav and loads it and shows the folder
// variables between markers; its first step ends the game.
std::string ProbeGame(const std::string& outside, bool sandboxOff) {
    std::string text = "[game]\nname = probe_game\ndebugger_disabled = true\n\n[options]\n";
    if (sandboxOff) text += "file_sandbox_off = true\n";
    text +=
        "\n[code c_create]\n"
        "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 64\nconv.i.v\ncall.i buffer_create(3)\n"
        "pop.v.v self.$b$\n"
        "push.s \"saved text\"\nconv.s.v\npush.i.e 11\nconv.i.v\npush.v self.$b$\ncall.i buffer_write(3)\npopz.v\n"
        "push.s \"probe.txt\"\nconv.s.v\npush.v self.$b$\ncall.i buffer_save(2)\npopz.v\n"
        "push.s \"probe.txt\"\nconv.s.v\ncall.i buffer_load(1)\npop.v.v self.$c$\n"
        "push.i.e 11\nconv.i.v\npush.v self.$c$\ncall.i buffer_read(2)\ncall.i show_debug_message(1)\npopz.v\n"
        "push.s \"" +
        outside +
        "\"\nconv.s.v\npush.v self.$b$\ncall.i buffer_save(2)\npopz.v\n"
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_save(1)\npopz.v\n"
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_load(1)\npopz.v\n"
        "push.s \"working:\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" +
        ShowVariable("working_directory") + "push.s \"save:\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" +
        ShowVariable("game_save_id") + "push.s \"cache:\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" +
        ShowVariable("cache_directory") + "push.s \"temp:\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" +
        ShowVariable("temp_directory") + "push.s \"program:\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n" +
        ShowVariable("program_directory") +
        "\n[code c_step]\ncall.i game_end(0)\npopz.v\n\n"
        "[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o_probe 0 0\n";
    return text;
}

// The line after `marker` in the output.
std::string After(const std::string& out, const std::string& marker) {
    const size_t at = out.find(marker + "\n");
    if (at == std::string::npos) return "(no " + marker + ")";
    const size_t start = at + marker.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

TEST(FileAreaRun, TheProgramsGameWritesReadsAndSavesFilesInItsOwnFolders) {
    const struct {
        bool sandboxOff;
        bool outsideWritten;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sandboxOff ? "sandbox off" : "sandbox on");
        char pattern[] = "/tmp/vorrel_file_area_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string root = pattern;
        const std::string gameFolder = root + "/game", data = root + "/data", temp = root + "/temp";
        for (const std::string& f : {gameFolder, data, temp}) ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
        const std::string outside = root + "/outside.txt";
        const std::string game = gameFolder + "/probe.win";
        ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(ProbeGame(outside, c.sandboxOff)).bytes));

        int status = -1;
        const std::string out =
            vtest::RunCommand("XDG_DATA_HOME=" + data + " TMPDIR=" + temp + " " + std::string(VORREL_APP) +
                                  " -windowless -frames 10 -game " + game + " 2>&1",
                              &status);
        EXPECT_EQ(status, 0) << out;
        const std::string save = data + "/probe_game/";
        EXPECT_NE(out.find("\nsaved text\n"), std::string::npos) << out;
        EXPECT_EQ(vtest::ReadFile(save + "probe.txt").substr(0, 10), "saved text");
        EXPECT_TRUE(Exists(save + "x.sav")) << out;
        EXPECT_EQ(Exists(outside), c.outsideWritten) << out;
        for (const char* name : {"'probe.txt'", "'x.sav'"})
            EXPECT_EQ(out.find(std::string("not allowing file operation with filename ") + name), std::string::npos)
                << out;
        EXPECT_EQ(out.find("not allowing file operation with filename '" + outside + "'") != std::string::npos,
                  !c.outsideWritten)
            << out;

        EXPECT_EQ(After(out, "working:"), gameFolder + "/");
        EXPECT_EQ(After(out, "save:"), save);
        EXPECT_EQ(After(out, "program:"), gameFolder + "/");
        const std::string cache = After(out, "cache:");
        EXPECT_EQ(cache.rfind(temp + "/", 0), 0u) << cache;
        EXPECT_TRUE(IsFolder(cache)) << cache;
        // The run's temporary folder is named after the game and goes with it.
        const std::string tempFolder = After(out, "temp:");
        EXPECT_EQ(tempFolder.rfind(temp + "/probe_game.", 0), 0u) << tempFolder;
        EXPECT_FALSE(Exists(tempFolder));

        vtest::RunCommand("rm -rf '" + root + "'");
    }
}

}  // namespace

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
        ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(vtest::FileProbeGame(outside, c.sandboxOff)).bytes));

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

        EXPECT_EQ(vtest::LineAfter(out, "working:"), gameFolder + "/");
        EXPECT_EQ(vtest::LineAfter(out, "save:"), save);
        EXPECT_EQ(vtest::LineAfter(out, "program:"), gameFolder + "/");
        const std::string cache = vtest::LineAfter(out, "cache:");
        EXPECT_EQ(cache.rfind(temp + "/", 0), 0u) << cache;
        EXPECT_TRUE(IsFolder(cache)) << cache;
        // The run's temporary folder is named after the game and goes with it.
        const std::string tempFolder = vtest::LineAfter(out, "temp:");
        EXPECT_EQ(tempFolder.rfind(temp + "/probe_game.", 0), 0u) << tempFolder;
        EXPECT_FALSE(Exists(tempFolder));

        vtest::RunCommand("rm -rf '" + root + "'");
    }
}

}  // namespace

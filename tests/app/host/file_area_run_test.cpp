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
    // In wallpaper mode the game's sandbox option is refused: the sandbox stays.
    const struct {
        bool sandboxOff;
        bool wallpaper;
        bool outsideWritten;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sandboxOff ? (c.wallpaper ? "sandbox off, wallpaper mode" : "sandbox off") : "sandbox on");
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
            // (The wallpaper link looks for its host on port 1, where none listens.)
            vtest::RunCommand(std::string(c.wallpaper ? "VORREL_WALLPAPER_PORT=1 " : "") + "XDG_DATA_HOME=" + data +
                                  " TMPDIR=" + temp + " " + std::string(VORREL_APP) +
                                  (c.wallpaper ? " -wallpaper" : "") + " -windowless -frames 10 -game " + game +
                                  " 2>&1",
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

// A file beside the game is found in the game's folder: audio_group_load
// reads the group's file there.
TEST(FileAreaRun, TheProgramLoadsAnAudioGroupFileBesideTheGame) {
    char pattern[] = "/tmp/vorrel_group_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string tone = folder + "/tone.wav";
    // A 10 ms tone.
    ASSERT_TRUE(vtest::WriteFile(tone, vtest::ToneWav(80)));
    const std::string text =
        "[game]\nname = group_file\ndebugger_disabled = true\n\n"
        "[audio_group audiogroup_default]\n[audio_group music]\nfile = music.dat\n\n"
        "[sound snd_tone]\nfile = " +
        tone +
        "\ngroup = music\n\n"
        "[code c_create]\npush.i.e 1\nconv.i.v\ncall.i audio_group_load(1)\npopz.v\n\n"
        // the game ends when the loader thread has finished, however long it takes
        "[code c_loaded]\npush.s \"probe: group loaded\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[object o]\nevent create = c_create\nevent other 72 = c_loaded\n\n[room r0]\ninstance o 0 0\n";
    const vorrel::builder::GameImage image = vtest::BuildGame(text);
    ASSERT_EQ(image.groupFiles.size(), 1u);
    ASSERT_TRUE(vtest::WriteFile(folder + "/" + image.groupFiles[0].first, image.groupFiles[0].second));
    ASSERT_TRUE(vtest::WriteFile(folder + "/data.win", image.bytes));
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -windowless -frames 200000 -game " + folder + "/data.win 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Failed to load music.dat"), std::string::npos) << out;
    // The loaded event comes only for a group whose file was found and read.
    EXPECT_NE(out.find("probe: group loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("###game_end###0"), std::string::npos) << out;
    vtest::RunCommand("rm -rf '" + folder + "'");
}

// The program's game saves itself on its first run (score 7) and, on a later
// run that finds the file, sets score 5 and loads it: a sound file brings the
// score back; a damaged one is refused as a whole and leaves score 5.
TEST(FileAreaRun, ADamagedSaveFileChangesNothing) {
    const std::string game = std::string(R"([game]
name = save_probe
debugger_disabled = true

[code c_create]
push.s "x.sav"
conv.s.v
call.i file_exists(1)
conv.v.b
bf first
push.i.e 5
pop.v.i builtin.$score$
push.s "x.sav"
conv.s.v
call.i game_load(1)
popz.v
b done
first:
push.i.e 7
pop.v.i builtin.$score$
push.s "x.sav"
conv.s.v
call.i game_save(1)
popz.v
call.i game_end(0)
popz.v
done:

[code c_step]
push.v builtin.$score$
push.s "score {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i game_end(0)
popz.v

[object o_probe]
event create = c_create
event step 0 = c_step

[room r0]
instance o_probe 0 0
)");
    char pattern[] = "/tmp/vorrel_save_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, data = root + "/data", path = root + "/save.win";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(game).bytes));
    const std::string run = "XDG_DATA_HOME=" + data + " " + std::string(VORREL_APP) + " -windowless -game " + path;
    int status = -1;
    vtest::RunCommand(run + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string saveFile = data + "/save_probe/x.sav";
    const std::string good = vtest::ReadFile(saveFile);
    ASSERT_GT(good.size(), 200u);
    const size_t n = good.size();
    auto filled = [&](size_t from, size_t count) {
        std::string s = good;
        for (size_t i = from; i < from + count && i < n; ++i) s[i] = '\xFF';
        return s;
    };
    std::string version = good;
    version[0] = char(0x55);  // 853
    const struct {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"whole", good, true},
        {"cut by one byte", good.substr(0, n - 1), false},
        {"cut in half", good.substr(0, n / 2), false},
        {"wrong version word", version, false},
        {"second half overwritten", filled(n / 2, n), false},
        {"middle overwritten", filled(n / 2, 64), false},
        {"tail overwritten", filled(n - 8, 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vtest::WriteFile(saveFile, c.bytes));
        const std::string out = vtest::RunCommand(run + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        const size_t at = out.find("\nscore ");
        EXPECT_EQ(at == std::string::npos ? "(none)" : out.substr(at + 1, 7), c.loads ? "score 7" : "score 5") << out;
        EXPECT_EQ(out.find("WARNING: Game load failed, the saved game is damaged or incomplete") != std::string::npos,
                  !c.loads)
            << out;
    }
    vtest::RunCommand("rm -rf '" + root + "'");
}

}  // namespace

// The file builtins in a built game run windowless by the test host's
// program: hostile names leave everything outside the save area as it was,
// an INI beside the game is changed into the save area, damaged saves are
// refused while the game goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs the game in `game` for five frames with its save area under root.
std::string RunFiveFrames(const fs::path& root, const fs::path& game, int* status) {
    return vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                                 VORREL_APP + " -windowless -frames 5 -game " + (game / "data.win").string() + " 2>&1",
                             status);
}

// Every entry under root but the save folder, with file contents.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& save) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == save) {
            it.disable_recursion_pending();
            continue;
        }
        seen[it->path().string()] = it->is_symlink() ? "<link>" : it->is_regular_file() ? Read(it->path()) : "<dir>";
    }
    return seen;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FileGame, HostileNamesIniAndDamagedSavesInARunningGame) {
    // Named per process: other runs (ctest's, or another checkout's) use the
    // same temporary folder.
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_file_game_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path game = root / "game", save = root / "appdata" / "filegame";
    Write(root / "canary.txt", "canary");
    Write(root / "outside" / "victim.txt", "victim");
    fs::create_directories(game);
    fs::create_directories(save);
    fs::create_directory_symlink(root / "outside", save / "out");
    fs::create_symlink(root / "canary.txt", save / "canarylink");

    const auto image = vtest::BuildGame(filegame::GameText((root / "canary.txt").string()));
    vtest::WriteFile((game / "data.win").string(), image.bytes);
    for (const auto& [name, bytes] : image.dataFiles) Write(game / name, std::string(bytes.begin(), bytes.end()));
    const auto before = Snapshot(root, save);

    int status = -1;
    const std::string out = RunFiveFrames(root, game, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Snapshot(root, save), before) << out;
    EXPECT_TRUE(fs::is_symlink(save / "out"));
    EXPECT_NE(out.find("hostile names done\n3\nplayer one\n900150983cd24fb0d6963f7d28e17f72\n"), std::string::npos)
        << out;
    EXPECT_EQ(Read(save / "cfg.ini"), "[main]\r\nvolume=\"3\"\r\nname=\"player one\"\r\n");
    EXPECT_EQ(Read(game / "cfg.ini"), "[main]\nvolume = 3\n");
    EXPECT_EQ(Count(out, "WARNING: Game load failed, the saved game is damaged or incomplete"), 2u) << out;
    EXPECT_EQ(out.find("Unexisting room number"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "\nstep\n"), 5u) << out;
    fs::remove_all(root);
}

// A load group that mixes a file beside the game with one of the save area
// is refused with the script error; a game that catches it can delete the
// buffer the group held.
TEST(FileGame, ARefusedLoadGroupLetsGoOfItsBuffer) {
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_mixed_group_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path game = root / "game";
    Write(game / "bundled.txt", "beside the game");
    const std::string text =
        "[code c_create]\n"
        "push.s \"grp\"\nconv.s.v\ncall.i buffer_async_group_begin(1)\npopz.v\n"
        "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 16\nconv.i.v\ncall.i buffer_create(3)\n"
        "pop.v.v self.$b$\n"
        "push.i.e -1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.s \"bundled.txt\"\nconv.s.v\npush.v self.$b$\n"
        "call.i buffer_load_async(4)\npopz.v\n"
        "push.i.e -1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.s \"saved.txt\"\nconv.s.v\npush.v self.$b$\n"
        "call.i buffer_load_async(4)\npopz.v\n"
        "push.i -1\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
        "call.i buffer_async_group_end(0)\npopz.v\ncall.i @@try_unhook@@(0)\npopz.v\nb after\n"
        "catch:\npopz.v\npush.s \"caught\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i @@finish_catch@@(0)\npopz.v\n"
        "after:\n"
        "push.v self.$b$\ncall.i buffer_delete(1)\npopz.v\n"
        "push.v self.$b$\ncall.i buffer_exists(1)\npush.s \"exists {0}\"\nconv.s.v\n"
        "call.i show_debug_message(2)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(text).bytes);
    int status = -1;
    const std::string out = RunFiveFrames(root, game, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("caught\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot delete buffer"), std::string::npos) << out;
    EXPECT_NE(out.find("exists 0\n"), std::string::npos) << out;
    fs::remove_all(root);
}

// zip_unzip and zip_unzip_async into a destination the save area refuses:
// nothing is written outside it, the entry is a failed write for both, and
// the background unzip ends with status -1.
TEST(FileGame, UnzipIntoARefusedDestinationFailsInARunningGame) {
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_zip_game_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path game = root / "game", appdata = root / "appdata";
    fs::create_directories(game);
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(filegame::ZipGameText()).bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + appdata.string() + " " + VORREL_APP +
                              " -windowless -frames 600 -game " + (game / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("UNZIP: Failed to write compressed file entry :o\n1\n", out.find("saved\n")), std::string::npos)
        << out;
    EXPECT_NE(out.find("Couldn't write file: ../out/in/seed.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unzip status\n-1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Suspicious"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(appdata / "out")) << out;
    EXPECT_FALSE(fs::exists(root / "out")) << out;
    fs::remove_all(root);
}

// A zip_unzip cut off by a kill leaves only whole files under their names:
// each extracted name holds exactly its entry's bytes (what was being
// written at the kill is only a temporary beside it).
TEST(FileGame, AnUnzipCutOffLeavesNoPartFileUnderItsName) {
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_zip_cut_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path game = root / "game", appdata = root / "appdata", dest = appdata / "zipcut" / "dest";
    fs::create_directories(game);
    const std::string makeZip =
        "python3 -c 'import zipfile, random\nrandom.seed(4)\n"
        "with zipfile.ZipFile(\"" +
        (game / "big.zip").string() +
        "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "  for i in range(4000): z.writestr(\"f%d.bin\" % i, random.randbytes(30000))'";
    ASSERT_EQ(std::system(makeZip.c_str()), 0);
    filegame::Code c;
    c.Print("zip_unzip", {std::string("big.zip"), std::string("dest")});
    vtest::WriteFile((game / "data.win").string(),
                     vtest::BuildGame("[game]\nname = zipcut\n\n[code c_create]\n" + c.Text() +
                                      "call.i game_end(0)\npopz.v\n\n[object o]\nevent create = c_create\n\n"
                                      "[room r0]\ninstance o 0 0\n")
                         .bytes);
    // The run is killed once a few hundred files are there.
    const std::string run = "cd " + game.string() + " && (XDG_DATA_HOME=" + appdata.string() + " " + VORREL_APP +
                            " -windowless -frames 5 -game data.win >/dev/null 2>&1 & pid=$!; i=0; "
                            "while [ \"$(ls " +
                            dest.string() +
                            " 2>/dev/null | wc -l)\" -lt 300 ] && [ $i -lt 6000 ]; do sleep 0.005; i=$((i+1)); "
                            "done; kill -9 $pid; wait $pid; true)";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const std::string check =
        "python3 -c 'import zipfile, os, sys\nz = zipfile.ZipFile(\"" + (game / "big.zip").string() + "\")\nd = \"" +
        dest.string() +
        "\"\nnames = [n for n in os.listdir(d) if not n.endswith(\".tmp\")]\n"
        "bad = [n for n in names if open(os.path.join(d, n), \"rb\").read() != z.read(n)]\n"
        "print(len(names), \"whole files,\", len(bad), \"others\")\nsys.exit(1 if bad or not names else 0)'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    fs::remove_all(root);
}

}  // namespace

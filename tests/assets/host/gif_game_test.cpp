// The GIF example (examples/gif/) run windowless by the test host's
// program: the recording it saves decoded by the system Python's imaging
// library (30 frames of 4 hundredths, restored to the background, looping,
// each showing the cleared surface), and the names outside the save folder
// and the second save of a recording refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

std::string Python(const std::string& arguments) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_SYSTEM_PYTHON) + " " + VORREL_GIF_CHECK + " " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

TEST(GifGame, TheExampleSavesThirtyFramesAndRefusesNamesOutsideItsFolder) {
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_gif_game";
    fs::remove_all(root);
    const fs::path game = root / "game" / "in", appdata = root / "appdata", save = appdata / "gifexample";
    fs::create_directories(game);
    vtest::WriteFile(
        (game / "data.win").string(),
        vtest::BuildGame(vtest::ReadFile(std::string(VORREL_SOURCE_DIR) + "/examples/gif/game.txt")).bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + game.string() + " && XDG_DATA_HOME=" + appdata.string() + " " + VORREL_APP +
                              " -windowless -frames 100 -game " + (game / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("gif_save: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gif_save outside the save folder: -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gif_save again: -1\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(save / "again.gif"));
    EXPECT_FALSE(fs::exists(root / "outside.gif"));
    EXPECT_FALSE(fs::exists(root / "game" / "outside.gif"));

    const fs::path gif = save / "moving_square.gif";
    ASSERT_TRUE(fs::exists(gif)) << out;
    std::string info = Python("info " + gif.string());
    std::string expected = "size 160 120\nframes 30\nversion GIF89a\n";
    EXPECT_EQ(info.substr(0, expected.size()), expected);
    std::istringstream lines(info);
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("frame ", 0) != 0) continue;
        std::istringstream words(line.substr(6));
        int k, duration, disposal, transparency, loop;
        words >> k >> duration >> disposal >> transparency >> loop;
        EXPECT_EQ(duration, 40) << line;
        EXPECT_EQ(disposal, 2) << line;
        EXPECT_EQ(loop, 0) << line;
        ++frames;
    }
    EXPECT_EQ(frames, 30);
    // The null device draws no square: every pixel of the last frame is the
    // cleared colour (0x806040 as blue, green, red).
    std::istringstream rgba(Python("rgba " + gif.string() + " 29"));
    std::string word;
    rgba >> word;
    ASSERT_EQ(word, "rgba");
    int channel = 0, pixels = 0;
    const int colour[4] = {0x40, 0x60, 0x80, 255};
    for (int v; rgba >> v; ++channel) {
        ASSERT_EQ(v, colour[channel % 4]) << channel;
        pixels += channel % 4 == 3;
    }
    EXPECT_EQ(pixels, 160 * 120);
    fs::remove_all(root);
}

}  // namespace

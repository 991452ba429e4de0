// The test host's program on games that play a clip through the video
// builtins: every draw's frame number read back from the surface against
// the player's position, pause, seek, the end event, the volume, and a
// file that is not there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "VideoFrames.h"
#include "VideoGame.h"
#include "VideoPlayChecks.h"

namespace {

namespace fs = std::filesystem;

struct GameRun {
    int status = -1;
    std::string out;
};

GameRun RunGame(const std::string& text, const std::string& name, bool withClip) {
    const fs::path root = fs::path(::testing::TempDir()) / ("vorrel_video_run_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    const vorrel::builder::GameImage image = vtest::BuildGame(text);
    vtest::WriteFile((root / "data.win").string(), image.bytes);
    if (withClip) fs::copy_file(vtest::VideoMedia("clip.webm"), root / "clip.webm");
    GameRun run;
    run.out = vtest::RunCommand("cd " + root.string() + " && timeout 60 " + std::string(VORREL_APP) +
                                    " -windowless -paced -frames 100000000 -game data.win 2>&1",
                                &run.status);
    fs::remove_all(root);
    return run;
}

TEST(VideoRun, TheClipPlaysPausesSeeksAndEnds) {
    const GameRun run = RunGame(videogame::PlayGame("clip.webm", 0.5), "play", true);
    ASSERT_EQ(run.status, 0) << run.out;
    videogame::ExpectPlayedClip(run.out);
}

TEST(VideoRun, HostileVolumesAndSeeksAreHeldOrRefused) {
    const GameRun run = RunGame(videogame::HostileGame("clip.webm"), "hostile", true);
    ASSERT_EQ(run.status, 0) << run.out;
    videogame::ExpectHostileAnswers(run.out);
}

TEST(VideoRun, AMissingFileReportsAndNeverDraws) {
    const GameRun run = RunGame(videogame::BadGame(), "bad", false);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Unable to find file in bundle or save area, passing to video open as-is (missing.webm)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Failed to create media source resolver for file. Error: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("opened 0\n"), std::string::npos) << run.out;
    // State 0: no frame, status 0, the volume of a video without sound.
    EXPECT_NE(run.out.find("draw 1 -1 0 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error seeking video (No capability)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Please close video player before attempting to play a new one\n"), std::string::npos)
        << run.out;
    // The close ends it: the end event, then video_draw has no player.
    EXPECT_NE(run.out.find("event video_end"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("draw 4 -1 0 1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("event video_start"), std::string::npos) << run.out;
}

}  // namespace

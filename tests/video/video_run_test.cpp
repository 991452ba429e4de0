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

std::vector<std::string> Lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

struct Draw {
    int n = 0, st = 0, status = 0;
    double position = 0, volume = 0;
};

TEST(VideoRun, TheClipPlaysPausesSeeksAndEnds) {
    const GameRun run = RunGame(videogame::PlayGame("clip.webm", 0.5), "play", true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("before -1\n"), std::string::npos) << run.out;
    double duration = 0;
    int loop = -1, format = -1;
    const std::vector<std::string> opened = Lines(run.out, "opened ");
    ASSERT_EQ(opened.size(), 1u) << run.out;
    ASSERT_EQ(std::sscanf(opened[0].c_str(), "opened %lf %d %d", &duration, &loop, &format), 3);
    EXPECT_NEAR(duration, 3000, 10);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(format, 0);

    std::vector<Draw> draws;
    for (const std::string& l : Lines(run.out, "draw ")) {
        Draw d;
        ASSERT_EQ(std::sscanf(l.c_str(), "draw %d %d %d %lf %lf", &d.n, &d.st, &d.status, &d.position, &d.volume), 5)
            << l;
        draws.push_back(d);
    }
    ASSERT_GT(draws.size(), 60u) << run.out;
    // Every frame drawn carries the number its position gives: the frame
    // on screen ends at the position.
    int checked = 0;
    for (const std::string& l : Lines(run.out, "px ")) {
        int n = 0;
        uint32_t bars[8], lower = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "px %d %u %u %u %u %u %u %u %u %u", &n, &bars[0], &bars[1], &bars[2], &bars[3],
                              &bars[4], &bars[5], &bars[6], &bars[7], &lower),
                  10)
            << l;
        const int32_t frame = vtest::VideoFrameNumberFromPixels(bars, lower);
        ASSERT_GE(frame, 0) << l;
        ASSERT_LE(size_t(n), draws.size());
        const Draw& d = draws[size_t(n) - 1];
        EXPECT_NEAR(d.position, (frame + 1) * 1000.0 / 30.0, 1.5) << l;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    // Paused from draw 30 to 40: status 3 and the position stands still.
    ASSERT_GE(draws.size(), 52u);
    EXPECT_EQ(draws[30].status, 3);
    EXPECT_EQ(draws[35].position, draws[31].position);
    EXPECT_EQ(draws[41].status, 2);
    EXPECT_LT(draws[45].position, 1500);
    // The seek at draw 50 shows the frame at 2 s.
    EXPECT_NEAR(draws[51].position, 2033, 40);
    // The sound plays at the volume set.
    EXPECT_EQ(draws[20].volume, 0.5);
    // The end: the events, then video_draw gives -1 and the status 0.
    const std::vector<std::string> events = Lines(run.out, "event ");
    ASSERT_EQ(events.size(), 2u) << run.out;
    EXPECT_EQ(events[0], "event video_start");
    EXPECT_EQ(events[1], "event video_end");
    EXPECT_EQ(draws.back().st, -1);
    EXPECT_EQ(draws.back().status, 0);
    EXPECT_NE(run.out.find("after -1 0\n"), std::string::npos) << run.out;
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

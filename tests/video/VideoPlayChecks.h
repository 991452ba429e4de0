// What a run of videogame::PlayGame printed, checked: every frame drawn
// carries the number its position gives, the pause holds the position,
// the seek shows the frame at 200 ms, the volume is the one set, and the end
// gives the events and video_draw's -1. Both programs' tests use it, and
// ExpectHostileAnswers for videogame::HostileGame.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "VideoFrames.h"

namespace videogame {

inline std::vector<std::string> Lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

struct Draw {
    int n = 0, st = 0, status = 0;
    double position = 0, volume = 0;
};

inline void ExpectPlayedClip(const std::string& out) {
    EXPECT_EQ(Lines(out, "before "), std::vector<std::string>{"before -1"}) << out;
    double duration = 0;
    int loop = -1, format = -1;
    const std::vector<std::string> opened = Lines(out, "opened ");
    ASSERT_EQ(opened.size(), 1u) << out;
    ASSERT_EQ(std::sscanf(opened[0].c_str(), "opened %lf %d %d", &duration, &loop, &format), 3);
    EXPECT_NEAR(duration, 3000, 10);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(format, 0);

    std::vector<Draw> draws;
    for (const std::string& l : Lines(out, "draw ")) {
        Draw d;
        ASSERT_EQ(std::sscanf(l.c_str(), "draw %d %d %d %lf %lf", &d.n, &d.st, &d.status, &d.position, &d.volume), 5)
            << l;
        draws.push_back(d);
    }
    ASSERT_GT(draws.size(), 60u) << out;
    // Every frame drawn carries the number its position gives: the frame
    // on screen ends at the position.
    int checked = 0;
    for (const std::string& l : Lines(out, "px ")) {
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
        // (Wine's decoder puts the frames a few milliseconds late.)
        EXPECT_NEAR(d.position, (frame + 1) * 1000.0 / 30.0, 5) << l;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    // Paused from draw 30 to 40: status 3 and the position stands still.
    ASSERT_GE(draws.size(), 52u);
    EXPECT_EQ(draws[30].status, 3);
    EXPECT_EQ(draws[35].position, draws[31].position);
    EXPECT_EQ(draws[41].status, 2);
    // The seek back at draw 50 shows a frame just after 200 ms (the next
    // frame step has moved the clock on by its frame time).
    EXPECT_GT(draws[49].position, 500);
    EXPECT_GE(draws[51].position, 228);
    EXPECT_LE(draws[51].position, 340);
    // The sound plays at the volume set.
    EXPECT_EQ(draws[20].volume, 0.5);
    // The end: the events, then video_draw gives -1 and the status 0.
    const std::vector<std::string> events = Lines(out, "event ");
    ASSERT_EQ(events.size(), 2u) << out;
    EXPECT_EQ(events[0], "event video_start");
    EXPECT_EQ(events[1], "event video_end");
    EXPECT_EQ(draws.back().st, -1);
    EXPECT_EQ(draws.back().status, 0);
    EXPECT_EQ(Lines(out, "after "), std::vector<std::string>{"after -1 0"}) << out;
}

// Volumes are held to 0..1; a seek before the start or to no number is
// refused with the seek error and the video plays on; a seek past the end
// ends the video with its end event.
inline void ExpectHostileAnswers(const std::string& out) {
    for (const char* line : {"vol big 1", "vol nan 0", "vol neg 0", "event video_end"})
        EXPECT_EQ(Lines(out, line), std::vector<std::string>{line}) << out;
    // The seek at draw 14 ends the video within a few draws (its frame
    // step closes the player).
    int ended = 0;
    for (const std::string& l : Lines(out, "draw ")) {
        int n = 0, st = 0;
        if (std::sscanf(l.c_str(), "draw %d %d", &n, &st) == 2 && st == -1 && ended == 0) ended = n;
    }
    EXPECT_GT(ended, 14) << out;
    EXPECT_LE(ended, 18) << out;
    size_t refusals = 0;
    for (size_t at = 0; (at = out.find("Error seeking video Error: 80070057.", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 2u) << out;
    const std::vector<std::string> pos = Lines(out, "pos ");
    ASSERT_EQ(pos.size(), 1u) << out;
    EXPECT_GT(std::atof(pos[0].c_str() + 4), 100.0) << "not back at the start\n" << out;
}

}  // namespace videogame

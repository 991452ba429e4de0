// A built game that steers the collector and reads its statistics, run
// windowless by the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

std::string RunGame(const std::string& text, const std::string& name, const std::string& options) {
    const std::string path = ::testing::TempDir() + "/vorrel_gc_" + name + ".win";
    vtest::WriteFile(path, vtest::BuildGame(text).bytes);
    return vtest::RunCommand(std::string(VORREL_APP) + " -windowless " + options + " -game " + path + " 2>/dev/null");
}

// Create: the budget, the switch (as a real), a new budget, a requested
// collection. Every step: the statistics, then the collector switched off,
// so that the steps after the first collect nothing.
const char* kGame = R"([code c_create]
call.i gc_get_target_frame_time(0)
call.i show_debug_message(1)
popz.v
call.i gc_is_enabled(0)
call.i is_real(1)
call.i show_debug_message(1)
popz.v
push.i.e -1000
conv.i.v
call.i gc_target_frame_time(1)
popz.v
call.i gc_get_target_frame_time(0)
call.i show_debug_message(1)
popz.v
call.i gc_collect(0)
popz.v

[code c_step]
call.i gc_get_stats(0)
call.i show_debug_message(1)
popz.v
push.i.e 0
conv.i.v
call.i gc_enable(1)
popz.v
call.i gc_is_enabled(0)
call.i show_debug_message(1)
popz.v

[object o]
event create = c_create
event step 0 = c_step

[room r0]
instance o 0 0
)";

TEST(GCGame, ScriptsSteerTheCollectorAndReadItsStatistics) {
    const std::string out = RunGame(kGame, "stats", "-frames 3");
    EXPECT_NE(out.find("\n100\n1\n-1000\n"), std::string::npos) << out;
    // One line per frame, members in their order; the array holds the five
    // generations' live counts.
    const std::regex line(
        "\\{ objects_touched : (\\d+), objects_collected : (\\d+), traversal_time : (\\d+), collection_time : \\d+, "
        "gc_frame : (\\d+), generation_collected : \\d+, num_generations : 5, "
        "num_objects_in_generation : \\[ \\d+,\\d+,\\d+,\\d+,\\d+ \\] \\}\n0\n");
    std::vector<std::smatch> frames;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        frames.push_back(*it);
    ASSERT_EQ(frames.size(), 3u) << out;
    // Frame 0 runs before any collection.
    EXPECT_EQ(frames[0][4], "0") << out;
    // The collection the create event asked for ran at the end of frame 0,
    // although the step event had switched the collector off.
    EXPECT_NE(frames[1][1], "0") << out;
    EXPECT_EQ(frames[1][4], "1") << out;
    // The step after it completed nothing: the figures of the last
    // collection read 0, the cycle count stays.
    EXPECT_EQ(frames[2][1], "0") << out;
    EXPECT_EQ(frames[2][2], "0") << out;
    EXPECT_EQ(frames[2][3], "0") << out;
    EXPECT_EQ(frames[2][4], "1") << out;
}

}  // namespace

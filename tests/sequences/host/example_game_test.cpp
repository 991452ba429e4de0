// The curves example run by the test host's program: it reads its curve
// from the game data, prints the channels' values at the middle of a lap and
// a line at the end of every lap.
#include <gtest/gtest.h>

#include <string>

#include "TestGames.h"
#include "TestProcess.h"

#if defined(VORREL_APP) && defined(VORREL_EXAMPLE_CURVES)

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CurvesExample, ReadsItsCurveAndFollowsIt) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -windowless -frames 250 -game " + VORREL_EXAMPLE_CURVES + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // x is linear through (0.5, 1); y is the Bezier arc at its lowest, 0.25.
    EXPECT_EQ(vtest::LineAfter(out, "curves: x at the middle"), "1") << out;
    EXPECT_EQ(vtest::LineAfter(out, "curves: y at the middle"), "0.25") << out;
    EXPECT_EQ(Count(out, "curves: lap"), 2) << out;  // frames 120 and 240
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "Malformed", "ERROR"})
        EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}

#if defined(VORREL_EXAMPLE_SEQUENCES)
// The sequences example: its room's sequence element loops twice in 250
// frames; each lap broadcasts its message event and runs its moment.
TEST(SequencesExample, PlaysItsSequenceWithEvents) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -windowless -frames 250 -game " + VORREL_EXAMPLE_SEQUENCES + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Count(out, "sequences: message event: halfway"), 2) << out;  // frames 60 and 180
    EXPECT_EQ(Count(out, "sequences: the lap is nearly done"), 2) << out;  // frames 110 and 230
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error", "Malformed", "ERROR"})
        EXPECT_EQ(out.find(report), std::string::npos) << report << "\n" << out;
}
#endif

}  // namespace

#endif

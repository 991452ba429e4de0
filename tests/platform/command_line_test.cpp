// Command-line tokens, the argument list and the options' settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace {

// Feeds whole command lines to CommandLine_Parse and checks two results: the settings in the
// global g_CommandLine and the token list read through Args(). Both outlive a single test, so the
// fixture resets them before and after each one. A second parse without a reset in between starts
// a new token list but keeps some settings, such as sleepMargin, and the relaunch test relies on
// that.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { CommandLine_Reset(); }
    void TearDown() override { CommandLine_Reset(); }
    std::vector<std::string> Args() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < CommandLine_ArgCount(); ++i) out.push_back(CommandLine_Arg(i));
        return out;
    }
};

TEST_F(CommandLineTest, QuotedValueWithBlankIsOneTokenAndEveryTokenIsListed) {
    // The double blank and the tab both separate tokens, and the quotes are dropped from the
    // stored value. The program name is token 0 of the list.
    CommandLine_Parse("vorrel.exe  -game \"my games/a b.win\"\t-noaudio");
    EXPECT_EQ(g_CommandLine.gameFile, "my games/a b.win");
    EXPECT_TRUE(g_CommandLine.audioOff);
    EXPECT_EQ(Args(), (std::vector<std::string>{"vorrel.exe", "-game", "my games/a b.win", "-noaudio"}));
}

TEST_F(CommandLineTest, OptionsMatchExactlyAndCaseSensitively) {
    // The would-be value of a mistyped option is a token of its own.
    CommandLine_Parse("x -Game a.win -gamex b.win -noaudio");
    EXPECT_EQ(g_CommandLine.gameFile, "");
    EXPECT_TRUE(g_CommandLine.audioOff);
    // Unknown options still enter the list: x, -Game, a.win, -gamex, b.win and -noaudio make 6.
    EXPECT_EQ(CommandLine_ArgCount(), 6);
}

TEST_F(CommandLineTest, DebugOnlyBeforeAGameFileIsKnown) {
    CommandLine_Parse("x -game a.win -debug");
    EXPECT_FALSE(g_CommandLine.debugMode);
    CommandLine_Reset();
    CommandLine_Parse("x -debug -game a.win");
    EXPECT_TRUE(g_CommandLine.debugMode);
    EXPECT_EQ(g_CommandLine.debugOverlayViewMask, 0x40000002u);
    CommandLine_Reset();
    // A default game file counts as known just like one given by -game, so -debug is refused
    // although the line names no game. The flag has to be set before the parse that reads it.
    g_CommandLine.defaultGameFileExists = true;
    CommandLine_Parse("x -debug");
    EXPECT_FALSE(g_CommandLine.debugMode);
}

TEST_F(CommandLineTest, MonitorModes) {
    struct Case {
        const char* value;
        MonitorMode mode;
        int32_t index;
    } cases[] = {
        {"main", MonitorMode::Main, -1},
        {"span", MonitorMode::Span, -1},
        {"2", MonitorMode::Numbered, 2},
        {"abc", MonitorMode::Numbered, 0},
    };
    // The value abc is neither a keyword nor a number, yet it selects Numbered with index 0, while
    // the two keywords leave the index at -1.
    for (const Case& c : cases) {
        CommandLine_Reset();
        CommandLine_Parse((std::string("x -monitor ") + c.value).c_str());
        EXPECT_EQ(g_CommandLine.monitorMode, c.mode) << c.value;
        EXPECT_EQ(g_CommandLine.monitorIndex, c.index) << c.value;
    }
}

TEST_F(CommandLineTest, ProfileDumpTakesTwoTokensAndEmptyAtTheEnd) {
    CommandLine_Parse("x -profiledump prof.txt 600 -noaudio");
    EXPECT_EQ(g_CommandLine.profileFile, "prof.txt");
    EXPECT_EQ(g_CommandLine.profileFrames, 600);
    // Shows that -profiledump consumed exactly its two values and the next token was read as an
    // option again.
    EXPECT_TRUE(g_CommandLine.audioOff);
    CommandLine_Reset();
    CommandLine_Parse("x -profiledump");
    EXPECT_EQ(g_CommandLine.profileFile, "");
    EXPECT_EQ(g_CommandLine.profileFrames, 0);
    EXPECT_EQ(CommandLine_ArgCount(), 2);
}

TEST_F(CommandLineTest, NumbersOutOfRangeAreClampedNotOverflowed) {
    // The 20-digit number is cut to the int32_t maximum and -5 is raised to 0. The leading dash
    // does not stop -5 from being taken as the value of -frames.
    CommandLine_Parse("x -sleepmargin 99999999999999999999 -frames -5");
    EXPECT_TRUE(g_CommandLine.sleepMarginSet);
    EXPECT_EQ(g_CommandLine.sleepMargin, INT32_MAX);
    EXPECT_EQ(g_CommandLine.frameLimit, 0);
    CommandLine_Parse("x -frames 120");
    EXPECT_EQ(g_CommandLine.frameLimit, 120);
}

TEST_F(CommandLineTest, OverlongTokensAndTooManyTokensStayBounded) {
    std::string longName(6000, 'n');
    // The name is cut to one character less than the buffer, and -noaudio behind it must still be
    // recognised as a token of its own.
    CommandLine_Parse(("x -game " + longName + " -noaudio").c_str());
    EXPECT_EQ(g_CommandLine.gameFile.size(), size_t(COMMANDLINE_TOKEN_BUFFER - 1));
    EXPECT_TRUE(g_CommandLine.audioOff);

    CommandLine_Reset();
    std::string line = "x";
    // With x and -inawindow this makes 152 tokens, more than the list keeps.
    for (int i = 0; i < 150; ++i) line += " t" + std::to_string(i);
    line += " -inawindow";
    CommandLine_Parse(line.c_str());
    EXPECT_EQ(CommandLine_ArgCount(), COMMANDLINE_MAX_ARGS);
    EXPECT_TRUE(g_CommandLine.inAWindow);  // still parsed past the list's end
    EXPECT_EQ(CommandLine_Arg(COMMANDLINE_MAX_ARGS), nullptr);
}

// The system's command line may end in blanks: they add no empty argument,
// while a quoted empty value is still one.
TEST_F(CommandLineTest, TrailingSeparatorsAddNoEmptyArgument) {
    CommandLine_Parse("x -noaudio \t ");
    EXPECT_EQ(Args(), (std::vector<std::string>{"x", "-noaudio"}));
    CommandLine_Parse("x \"\" ");
    EXPECT_EQ(Args(), (std::vector<std::string>{"x", ""}));
    CommandLine_Parse("x -game ");
    EXPECT_EQ(Args(), (std::vector<std::string>{"x", "-game"}));
    EXPECT_EQ(g_CommandLine.gameFile, "");
}

TEST_F(CommandLineTest, AbsentLineKeepsTheListAndEmptyLineClearsIt) {
    CommandLine_Parse("x -noaudio");
    CommandLine_Parse(nullptr);
    EXPECT_EQ(CommandLine_ArgCount(), 2);
    CommandLine_Parse("");
    EXPECT_EQ(CommandLine_ArgCount(), 0);
}

TEST_F(CommandLineTest, RelaunchReturnsToTheExitGameOnceAndKeepsOtherSettings) {
    std::string banner;
    // The lambda captures nothing, so it reaches the local banner through this static pointer,
    // which is set anew on each run.
    static std::string* sink;
    sink = &banner;
    CommandLine_Parse("x -noaudio -sleepmargin 3 -game first.win -exit \"back to/menu.win\"",
                      [](const char* t) { *sink += t; });
    EXPECT_NE(banner.find("Lumenkast v1.0.0.1"), std::string::npos);
    EXPECT_TRUE(CommandLine_BuildRelaunch());
    EXPECT_STREQ(CommandLine_Current(), "-game \"back to/menu.win\"");
    EXPECT_TRUE(g_CommandLine.restartRequested);
    // The relaunch line has no program name, so -game is its token 0 and must still be read as an
    // option.
    CommandLine_Parse(CommandLine_Current());
    EXPECT_EQ(g_CommandLine.gameFile, "back to/menu.win");
    EXPECT_EQ(g_CommandLine.sleepMargin, 3);   // kept
    EXPECT_FALSE(g_CommandLine.audioOff);      // reset by every parse
    EXPECT_FALSE(CommandLine_BuildRelaunch());  // -exit works once
}

}  // namespace

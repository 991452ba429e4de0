// Debug output channels: formatting bound, capture limit, line-end
// normalisation on standard output and the log files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/DebugOutput.h"

namespace {

// Rewinds before reading, so each call returns everything written to the file so far. The loop
// runs until fread returns 0, which leaves the position at the end, and later prints then append
// after the text already read.
std::string ReadAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// The sinks are global, so each test resets them on both sides and gets its own temporary file as
// standard output.
class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugOutput_ResetSinks();
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
        g_DebugOutputSinks.standardOutput = m_out;
    }
    void TearDown() override {
        // Runs before the fclose, so the sinks are reset while the file they were given is still
        // open.
        DebugOutput_ResetSinks();
        std::fclose(m_out);
    }
    std::string Stdout() { return ReadAll(m_out); }
    std::FILE* m_out = nullptr;
};

TEST_F(DebugOutputTest, LongMessageIsCutTo4095Bytes) {
    std::string big(5000, 'x');
    g_OutputChannel.Printf("%s", big.c_str());
    EXPECT_EQ(Stdout(), std::string(4095, 'x'));
}

// A long line cut to the buffer keeps its line end: the next message (here
// "next") starts a line of its own.
TEST_F(DebugOutputTest, ACutLineKeepsItsLineEnd) {
    const std::string big(5000, 'x');
    // Worked sizes: 5000 x's and ".\n" make 5002 bytes, cut to 4094 x's plus the line feed, 4095
    // in all. With "\r\n" the cut keeps 4093 x's plus both bytes, and the pair then becomes one
    // line feed on output.
    const struct {
        const char* tail;  // what follows 5000 x's
        size_t kept;       // the x's left of the 4095 bytes
        const char* end;
    } cases[] = {{".\n", 4094, "\n"}, {"\r\n", 4093, "\n"}, {"\n\n", 4093, "\n\n"}};
    for (const auto& c : cases) {
        DebugOutput_ResetSinks();
        std::FILE* out = std::tmpfile();
        g_DebugOutputSinks.standardOutput = out;
        g_OutputChannel.Printf("%s", (big + c.tail).c_str());
        g_OutputChannel.Printf("next\n");
        EXPECT_EQ(ReadAll(out), std::string(c.kept, 'x') + c.end + "next\n") << c.tail;
        std::fclose(out);
    }
    // The loop has closed the last file it installed, so the sinks go back to the fixture's file,
    // which is still open.
    g_DebugOutputSinks.standardOutput = m_out;
}

TEST_F(DebugOutputTest, LineEndPairsBecomeOneLineFeedOnStandardOutput) {
    // "\r\n" and "\n\r" each count as one line end, while the lone "\r" between c and d pairs with
    // nothing and stays.
    g_OutputChannel.Printf("%s", "a\r\nb\n\rc\rd");
    EXPECT_EQ(Stdout(), "a\nb\nc\rd");
    EXPECT_EQ(DebugOutput_NormaliseLineEnds("\r\n\r\n"), "\n\n");
    // Pairs are taken from the left: "\n\r" gives the first line feed and the remaining "\n" gives
    // the second.
    EXPECT_EQ(DebugOutput_NormaliseLineEnds("\n\r\n"), "\n\n");
}

TEST_F(DebugOutputTest, NullFormatPrintsNothing) {
    g_OutputChannel.Printf(nullptr);
    // Capture is switched on first, so the empty captured text below comes from the null format
    // and not from a disabled capture.
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputChannel.Printf(nullptr);
    EXPECT_EQ(Stdout(), "");
    EXPECT_STREQ(DebugOutput_CapturedText(), "");
}

TEST_F(DebugOutputTest, FullCaptureDropsTheMessageButOtherSinksGetIt) {
    g_DebugOutputSinks.captureEnabled = true;
    static std::string seen;
    // The string is static so that the lambda can reach it without capturing; it therefore
    // outlives the test and must be emptied on a repeated run.
    seen.clear();
    g_DebugOutputSinks.callback = [](const char* text) { seen += text; };
    std::string fill(32000, 'a');
    g_OutputChannel.Printf("%s", fill.substr(0, 4000).c_str());
    // Eight messages of 4000 bytes make 32000. One message could not do it, since each is cut to
    // 4095 bytes.
    for (int i = 0; i < 7; ++i) g_OutputChannel.Printf("%s", fill.substr(0, 4000).c_str());
    ASSERT_EQ(g_DebugOutputSinks.capturedLength, 32000u);
    std::string late(1000, 'b');
    g_OutputChannel.Printf("%s", late.c_str());
    EXPECT_EQ(g_DebugOutputSinks.capturedLength, 32000u);
    // The late message is dropped whole: not even a part that would have fitted is stored.
    EXPECT_EQ(std::string(DebugOutput_CapturedText()).find('b'), std::string::npos);
    EXPECT_EQ(seen.size(), 33000u);
    EXPECT_EQ(Stdout().size(), 33000u);
    // 766 bytes still fit (32000 + 766 < 32767), 767 do not.
    g_OutputChannel.Printf("%s", std::string(767, 'c').c_str());
    EXPECT_EQ(g_DebugOutputSinks.capturedLength, 32000u);
    // A dropped message does not close the capture; a shorter one that fits is still taken
    // afterwards.
    g_OutputChannel.Printf("%s", std::string(766, 'c').c_str());
    EXPECT_EQ(g_DebugOutputSinks.capturedLength, 32766u);
}

TEST_F(DebugOutputTest, EachChannelAppendsToItsOwnLogFile) {
    std::string dir = ::testing::TempDir();
    std::string mainLog = dir + "/vorrel_main_log.txt";
    std::string debugLog = dir + "/vorrel_debug_log.txt";
    // The channels append, so text left by an earlier run would break the exact comparisons below.
    std::remove(mainLog.c_str());
    std::remove(debugLog.c_str());
    DebugOutput_SetLogFile(LOG_SELECTOR_OUTPUT, mainLog.c_str());
    DebugOutput_SetLogFile(LOG_SELECTOR_DEBUGOUTPUT, debugLog.c_str());
    g_OutputChannel.Printf("one %d\n", 1);
    g_DebugOutputChannel.Printf("diag\n");
    g_OutputChannel.Printf("two\n");
    auto slurp = [](const std::string& path) {
        // Text mode: the log is written in text mode too (CR LF on Windows).
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(slurp(mainLog), "one 1\ntwo\n");
    EXPECT_EQ(slurp(debugLog), "diag\n");
    std::remove(mainLog.c_str());
    std::remove(debugLog.c_str());
}

TEST_F(DebugOutputTest, SuppressedStandardOutputAndNullChannel) {
    g_DebugOutputSinks.standardOutputSuppressed = true;
    g_OutputChannel.Printf("hidden\n");
    // Suppression is lifted here, so the silence of the next two prints is due to their channels
    // alone.
    g_DebugOutputSinks.standardOutputSuppressed = false;
    g_NullOutputChannel.Printf("never\n");
    g_StartupTraceChannel->Printf("Create Window\n");
    EXPECT_EQ(Stdout(), "");
    EXPECT_TRUE(g_NullOutputChannel.IsEnabled());
}

// Threads printing at once: every line arrives whole, in the capture and on
// standard output, and the capture never grows past its limit.
TEST_F(DebugOutputTest, ThreadsPrintWholeLines) {
    g_DebugOutputSinks.captureEnabled = true;
    std::vector<std::thread> threads;
    // 6 threads times 300 lines of 41 bytes is 73800 bytes, far more than the capture holds, so
    // its limit is reached while threads compete.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            const std::string line(40, static_cast<char>('a' + t));
            for (int i = 0; i < 300; ++i) g_DebugOutputChannel.Printf("%s\n", line.c_str());
        });
    }
    // All threads must have finished before the captured text and its length are read.
    for (std::thread& th : threads) th.join();
    EXPECT_LT(g_DebugOutputSinks.capturedLength, DEBUGOUTPUT_CAPTURE_SIZE);
    for (const std::string& text : {std::string(DebugOutput_CapturedText()), Stdout()}) {
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ASSERT_EQ(line.size(), 40u) << line;
            // Each thread prints a single letter, so a second letter in a line of the right length
            // would show two messages mixed.
            EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
            ++count;
        }
        // The capture drops lines once full, so no exact count is expected; this only keeps the
        // loop from passing on empty text.
        EXPECT_GT(count, 0);
    }
}

}  // namespace

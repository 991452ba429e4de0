// The test host's program on a game that hands files of the save area to
// cloud_file_save and asks os_is_paused each frame (never 1 without a
// window that could lose the activation; Vorrel.exe's window test minimises
// one).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

std::string CloudCall(const char* name) {
    return std::string("push.s \"notes\"\nconv.s.v\npush.s \"") + name +
           "\"\nconv.s.v\ncall.i cloud_file_save(2)\npopz.v\n";
}

const std::string kGame = std::string(
                              "[game]\nname = display_probe\ndebugger_disabled = true\n\n"
                              "[code c_create]\n") +
                          CloudCall("cloudy.txt") + CloudCall("missing.txt") + CloudCall("adir") +
                          "call.i window_minimise(0)\npopz.v\n"
                          "\n[code c_step]\n"
                          "call.i os_is_paused(0)\npush.s \"paused {0}\"\nconv.s.v\n"
                          "call.i show_debug_message(2)\npopz.v\n"
                          "\n[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n"
                          "[room r0]\ninstance o_probe 0 0\n";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DisplayRun, CloudSavesReadTheSaveAreaAndAWindowlessGameIsNeverPaused) {
    char pattern[] = "/tmp/vorrel_display_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, data = root + "/data", save = data + "/display_probe";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((save + "/adir").c_str(), 0700), 0);
    ASSERT_TRUE(vtest::WriteFile(save + "/cloudy.txt", std::vector<uint8_t>{'h', 'i'}));
    const std::string game = root + "/probe.win";
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(kGame).bytes));

    int status = -1;
    const std::string out = vtest::RunCommand(
        "XDG_DATA_HOME=" + data + " " + std::string(VORREL_APP) + " -windowless -frames 5 -game " + game + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    // window_minimise has no window to minimise.
    EXPECT_EQ(Count(out, "paused 0"), 5u) << out;
    EXPECT_EQ(Count(out, "paused 1"), 0u) << out;
    // A file of the save area is found; a missing name and a folder are not.
    EXPECT_EQ(out.find("Failed to open file: cloudy.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to open file: missing.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to open file: adir"), std::string::npos) << out;
    vtest::RunCommand("rm -rf " + root, nullptr);
}

}  // namespace

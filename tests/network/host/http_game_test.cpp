// Built games that make HTTP requests, run by the test host's program
// against the loopback peer: progress events while a body arrives, the
// method of a request with a body, and the game ending with requests on the
// wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "../PeerSupport.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

using namespace nettest;

namespace {

// "key" of async_load pushed as a value.
std::string Field(const char* key) {
    return std::string("push.s \"") + key + "\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n";
}

std::string RunGame(const std::string& text, const std::string& name) {
    const std::string path = ::testing::TempDir() + "/vorrel_http_" + name + ".win";
    vtest::WriteFile(path, vtest::BuildGame(text).bytes);
    int status = -1;
    // Paced, so that the frames keep step with the bodies arriving; a game
    // that waited for its requests to end would be stopped here.
    const std::string out =
        vtest::RunCommand("cd " + ::testing::TempDir() + " && timeout 30 " + std::string(VORREL_APP) +
                              " -windowless -paced -frames 1000000 -game " + path + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    std::filesystem::remove(path);
    return out;
}

class HttpGame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start({"http"}));
        base = "http://127.0.0.1:" + std::to_string(server.Port());
    }
    Peer server;
    std::string base;
};

// Every frame posts an event, whose completion restarts the pump's walk;
// the body that arrives over a second still brings one progress event a
// frame. A GET with a body goes out as GET.
TEST_F(HttpGame, ProgressComesOncePerFrameAndAGetKeepsItsMethod) {
    const std::string text =
        "[code c_create]\n"
        "push.s \"" +
        base +
        "/drip\"\nconv.s.v\ncall.i http_get(1)\npop.v.v self.$drip$\n"
        "push.v self.$drip$\npush.s \"drip {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        "push.s \"abc\"\nconv.s.v\ncall.i ds_map_create(0)\npush.s \"GET\"\nconv.s.v\n"
        "push.s \"" +
        base +
        "/echo\"\nconv.s.v\ncall.i http_request(4)\npopz.v\n\n"
        "[code c_step]\n"
        "call.i ds_map_create(0)\npush.i.e 75\nconv.i.v\ncall.i event_perform_async(2)\npopz.v\n"
        "push.s \"frame\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n\n"
        "[code c_http]\n" +
        Field("result") + Field("status") + Field("id") +
        "push.s \"http {0} {1} {2}\"\nconv.s.v\ncall.i show_debug_message(4)\npopz.v\n" + Field("status") +
        "push.i.e 0\nset.i.v eq\nbf done\n" + Field("id") +
        "push.v self.$drip$\nset.v.v eq\nbf done\ncall.i game_end(0)\npopz.v\ndone:\n\n"
        "[object o]\nevent create = c_create\nevent step 0 = c_step\nevent other 62 = c_http\n\n"
        "[room r0]\ninstance o 0 0\n";
    const std::string out = RunGame(text, "progress");
    const size_t at = out.find("drip ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string drip = out.substr(at + 5, out.find('\n', at) - at - 5);
    std::istringstream lines(out);
    std::string line;
    int inFrame = 0, most = 0, total = 0;
    while (std::getline(lines, line)) {
        if (line == "frame") inFrame = 0;
        if (line.rfind("http " + drip + " 1 ", 0) == 0) ++inFrame, ++total;
        most = std::max(most, inFrame);
    }
    EXPECT_GT(total, 1) << out;
    EXPECT_EQ(most, 1) << out;
    EXPECT_NE(out.find("http " + drip + " 0 " + std::string(2000, 'd') + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 GET abc\n"), std::string::npos) << out;
}

// The game ends while two requests wait for a body that never comes: they
// are cancelled and joined, nothing writes into the maps the game freed,
// and the file request's path is not lost.
TEST_F(HttpGame, EndingTheGameCancelsRequestsOnTheWire) {
    const std::string text =
        "[code c_create]\n"
        "push.s \"stalled.bin\"\nconv.s.v\npush.s \"" +
        base +
        "/stall\"\nconv.s.v\ncall.i http_get_file(2)\npopz.v\n"
        "push.s \"\"\nconv.s.v\ncall.i ds_map_create(0)\npush.s \"GET\"\nconv.s.v\n"
        "push.s \"" +
        base +
        "/stall\"\nconv.s.v\ncall.i http_request(4)\npopz.v\n\n"
        "[code c_http]\n" +
        Field("status") +
        "push.i.e 1\nset.i.v eq\nbf done\n"
        "push.s \"ending\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\ndone:\n\n"
        "[object o]\nevent create = c_create\nevent other 62 = c_http\n\n"
        "[room r0]\ninstance o 0 0\n";
    const std::string out = RunGame(text, "stall");
    EXPECT_NE(out.find("ending\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to find ResponseHeaders map"), std::string::npos) << out;
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
}

}  // namespace

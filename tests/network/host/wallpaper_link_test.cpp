// The wallpaper host link of the test host's program: a built game started
// with -wallpaper against the Python wallpaper host (peers/wallpaper_host.py)
// on 127.0.0.1. The messages both ways, the two builtins, the variables and
// their events; reconnecting after the host went away and came back; and
// hosts that are absent or send what no host should, through which the game
// goes on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../PeerSupport.h"
#include "../WallpaperGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

using namespace nettest;

namespace {

// Per process: the tests of this file run side by side as separate programs.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "/vorrel_wallpaper_" + std::to_string(getpid()) + "_" + name;
}

// A port nothing listens on now (the kernel's pick for a socket just closed).
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Runs the game in wallpaper mode with the link on `port`; its output and
// exit status (124: still running when the time was up).
std::string RunGame(int port, int seconds, int* status, const char* game = kWallpaperGame) {
    const std::string path = TempPath("game.win");
    vtest::WriteFile(path, vtest::BuildGame(game).bytes);
    return vtest::RunCommand("cd " + ::testing::TempDir() + " && VORREL_WALLPAPER_PORT=" + std::to_string(port) +
                                 " timeout " + std::to_string(seconds) + " " + std::string(VORREL_APP) +
                                 " -wallpaper -game " + path + " 2>&1",
                             status);
}

// Starts the host on `port` with the steps (JSON text).
bool StartHost(Peer& host, int port, const std::string& steps, const std::string& name) {
    const std::string file = TempPath(name + ".json");
    vtest::WriteFile(file, steps);
    return host.Start({"wallpaper", std::to_string(port), file});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host greets with values, takes the definition, the configuration and
// the subscriptions (once when declared, again after "connected"), updates
// and resets the configuration, sends a kind the game does not know and
// subscribed data, and the game reads each through its variables in its
// events.
TEST(WallpaperLink, TheHostAndAGameExchangeEveryMessage) {
    Peer host;
    ASSERT_TRUE(StartHost(host, 0,
                          R"([{"accept": 20},
        {"send": {"type": "connected", "value": {"look": {"speed": 5, "glow": 0}, "title": "from host"}}},
        {"expect": "config_definition", "count": 2}, {"expect": "config", "count": 2},
        {"expect": "subscriptions", "count": 2},
        {"send": {"type": "config_update", "value": {"look": {"speed": 7}, "title": "t2"}}},
        {"send": {"type": "config_reset"}},
        {"expect": "config"},
        {"send": {"type": "nonsense", "value": 3}},
        {"send": {"type": "subscription_data", "value": {"weather": "rain"}}},
        {"send": {"type": "subscription_data", "value": {"long": ")" +
                              std::string(5000, 'x') + R"("}}},
        {"send": {"type": "subscription_data", "value": {"quit": 1}}},
        {"sleep": 0.5}])",
                          "exchange"));
    int status = -1;
    const std::string out = RunGame(host.Port(), 60, &status);
    std::string said;
    EXPECT_EQ(host.Wait(&said), 0) << said << out;
    EXPECT_EQ(status, 0) << out;

    // What the host heard: the definition as declared (its other members
    // kept), the configuration built from it, the subscriptions.
    const std::string definition =
        R"(recv {"type":"config_definition","value":[{"name":"look","type":"section","children":[{"name":"speed","value":2.0},{"name":"glow","value":true}],"label":"Look"},{"name":"title","value":"hi"},{"label":"no name"}]})";
    EXPECT_EQ(Count(said, definition + "\n"), 2u) << said;
    const std::string subscriptions =
        R"(recv {"type":"subscriptions","value":{"subscriber":"win_vorrel","subscriptions":["desktop_mouse","weather"]}})";
    EXPECT_EQ(Count(said, subscriptions + "\n"), 2u) << said;
    const std::string initial = R"({"look":{"speed":2.0,"glow":1.0},"title":"hi"})";
    EXPECT_EQ(Count(said, R"(recv {"type":"config","value":)" + initial + "}\n"), 2u) << said;
    EXPECT_NE(said.find(R"(recv {"type":"config","value":{"look":{"speed":5.0,"glow":0.0},"title":"from host"}})"),
              std::string::npos)
        << said;

    // What the game saw, in order: declared, greeted, updated, reset, data.
    const char* seen[] = {
        R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})",
        "#######!!!!!####### Hooking Mouse Input",
        R"(config {"look":{"speed":5.0,"glow":0.0},"title":"from host"})",
        R"(config {"look":{"speed":7.0},"title":"t2"})",
        R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})",
        R"(data {"weather":"rain"})",
        R"(data {"quit":1.0})",
    };
    size_t at = 0;
    for (const char* line : seen) {
        const size_t found = out.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found + 1;
    }
    EXPECT_NE(out.find("Connecting to 127.0.0.1:" + std::to_string(host.Port()) + "...\n"), std::string::npos);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

    // The log line of the long message is cut to the output's 4095 bytes
    // and keeps its line end: the game's next line starts a line.
    const size_t longLine = out.find("NetworkManager::Process, processing message of 5052 bytes: ");
    ASSERT_NE(longLine, std::string::npos) << out;
    const size_t lineEnd = out.find('\n', longLine);
    EXPECT_EQ(lineEnd - longLine, 4094u);
    EXPECT_EQ(out.compare(lineEnd + 1, 6, "data {"), 0) << out.substr(lineEnd - 20, 60);
}

// Outside wallpaper mode the builtins load and the configuration works
// (variables, events); nothing connects and subscriptions do nothing.
TEST(WallpaperLink, OutsideWallpaperModeTheConfigurationStillWorks) {
    const std::string path = TempPath("plain.win");
    const std::string game = std::string(kWallpaperGame) + "\n";
    vtest::WriteFile(path, vtest::BuildGame(game).bytes);
    int status = -1;
    const std::string out = vtest::RunCommand(std::string(VORREL_APP) + " -frames 3 -game " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(R"(config {"look":{"speed":2.0,"glow":1.0},"title":"hi"})"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connecting"), std::string::npos) << out;
    EXPECT_EQ(out.find("Hooking Mouse Input"), std::string::npos) << out;
}

// A definition the configuration cannot be built from names what is wrong
// (the game ends on the unhandled error); one whose section holds itself is
// refused at a depth instead of recursing without end.
TEST(WallpaperLink, ADefinitionThatCannotBeBuiltIsRefusedWithItsReason) {
    const auto parsed = [](const char* json) {
        return std::string("push.s \"") + json +
               "\"\nconv.s.v\ncall.i json_parse(1)\ncall.i wallpaper_set_config(1)\npopz.v\n";
    };
    const struct {
        std::string code;
        const char* message;
    } cases[] = {
        {parsed("5"), "Error in Ambrel config definition. Expected array."},
        {parsed("[3]"), "Error in Ambrel config definition. Array members should be objects."},
        {parsed(R"([{\"name\":\"x\",\"value\":[1]}])"),
         "Error in Ambrel config definition. Unsupported value of property 'x' of kind '2'."},
        {parsed(R"([{\"type\":\"section\",\"name\":\"s\",\"children\":4}])"),
         "Error in Ambrel config definition. Expected array in children property in section."},
        {"push.s \"{\\\"type\\\":\\\"section\\\",\\\"name\\\":\\\"n\\\"}\"\nconv.s.v\ncall.i json_parse(1)\npop.v.v "
         "self.$s$\n"
         "push.v self.$s$\npush.i.e 1\nconv.i.v\ncall.i array_create(2)\npop.v.v self.$a$\n"
         "push.v self.$a$\npush.s \"children\"\nconv.s.v\npush.v self.$s$\ncall.i variable_struct_set(3)\npopz.v\n"
         "push.v self.$a$\ncall.i wallpaper_set_config(1)\npopz.v\n",
         "Error in Ambrel config definition. Sections nested deeper than 64 levels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string path = TempPath("definition.win");
        vtest::WriteFile(path, vtest::BuildGame("[code c_create]\n" + c.code +
                                                "\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n")
                                   .bytes);
        int status = -1;
        const std::string out =
            vtest::RunCommand("timeout 30 " + std::string(VORREL_APP) + " -frames 2 -game " + path + " 2>&1", &status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(status, 124) << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }
}

// In wallpaper mode the script network builtins are refused, each naming
// itself (the game ends on the unhandled error).
TEST(WallpaperLink, TheScriptNetworkBuiltinsAreRefusedInWallpaperMode) {
    const struct {
        const char* call;
        const char* name;
    } cases[] = {
        {"push.i.e 0\nconv.i.v\ncall.i network_create_socket(1)", "network_create_socket"},
        {"push.i.e 0\nconv.i.v\npush.i.e 80\nconv.i.v\npush.i.e 4\nconv.i.v\ncall.i network_create_server(3)",
         "network_create_server"},
        {"push.s \"http://127.0.0.1:1/\"\nconv.s.v\ncall.i http_get(1)", "http_get"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = std::string("[code c_create]\n") + c.call +
                                 "\npopz.v\n\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
        int status = -1;
        const std::string out = RunGame(1, 30, &status, game.c_str());
        EXPECT_NE(out.find(std::string(c.name) + " is not available in wallpaper mode"), std::string::npos) << out;
        EXPECT_NE(status, 124) << out;
    }
}

// The host is absent at start-up; each later host is a new process on the
// same port, reached at the next ping time. In between: texts that are not
// JSON or not objects, nesting 10^5 deep, kinds the game does not know,
// values of the wrong type, 10^4 messages in one write, a frame that
// arrives in two parts, a length of 2^31 (and of 2^31 - 1), and a host that
// closes in the middle of a message. The game answers each as the link
// says, reconnects, and ends normally when the last host asks it to.
TEST(WallpaperLink, AGameGoesOnThroughAbsentAndHostileHosts) {
    const int port = FreePort();
    int status = -1;
    std::string out;
    std::thread game([&] { out = RunGame(port, 90, &status); });

    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    std::ostringstream many;
    many << "[";
    for (int i = 0; i < 10000; ++i)
        many << (i ? "," : "") << R"("{\"type\":\"subscription_data\",\"value\":{\"n\":)" << i << R"(}}")";
    many << "]";
    struct Stage {
        const char* name;
        std::string steps;
    } stages[] = {
        {"hostile",
         R"([{"accept": 30}, {"send": {"type": "connected"}}, {"expect": "subscriptions"},
            {"frames": ["{not json", "[1, 2]", ")" +
             deep + R"(", "{\"value\": 1}", "{\"type\": 5}", "{\"type\": \"config_updatex\"}",
             "{\"type\": \"config_update\", \"value\": 3}", "{\"type\": \"config_update\"}",
             "{\"type\": \"subscription_data\", \"value\": \"x\"}"]},
            {"frames": )" +
             many.str() + R"(},
            {"raw": "310000007b2274797065223a2273756273637269"},
            {"sleep": 0.5},
            {"raw": "7074696f6e5f64617461222c2276616c7565223a7b22737469746368223a317d7d"},
            {"send": {"type": "subscription_data", "value": {"alive": 1}}},
            {"sleep": 0.5},
            {"raw": "00000080"}, {"sleep": 1}])"},
        {"too long", R"([{"accept": 30}, {"send": {"type": "subscription_data", "value": {"alive": 2}}},
            {"raw": "ffffff7f7b7b7b"}, {"sleep": 1}])"},
        {"cut", R"([{"accept": 30}, {"send": {"type": "subscription_data", "value": {"alive": 3}}},
            {"raw": "640000007b2274797065223a"}, {"close": true}])"},
        {"last", R"([{"accept": 30}, {"send": {"type": "connected", "value": {"title": "back"}}},
            {"expect": "config_definition"}, {"expect": "subscriptions"},
            {"send": {"type": "subscription_data", "value": {"quit": 1}}}, {"sleep": 0.5}])"},
    };
    // The first host comes after the game's first connect (at its load
    // start) has found nobody; the game tries again at its next ping.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const Stage& stage : stages) {
        Peer host;
        ASSERT_TRUE(StartHost(host, port, stage.steps, stage.name)) << stage.name;
        std::string said;
        EXPECT_EQ(host.Wait(&said), 0) << stage.name << "\n" << said;
    }
    game.join();
    EXPECT_EQ(status, 0) << out.substr(0, 20000);

    // Absent at start-up: the connect fails or the first send does.
    EXPECT_NE(out.find("Error sending packet. Error code: -1!\n"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(Count(out, "JSON parse error of packet.\n"), 2u);  // not JSON, too deep
    EXPECT_EQ(Count(out, "Unsupported structure of packet.\n"), 1u);
    EXPECT_EQ(Count(out, "Error in Ambrel config update. Expected object as argument.\n"), 3u);
    // All 10^4 in order, then the frame that came in two parts.
    size_t at = 0;
    for (int i : {0, 1, 5000, 9999}) {
        const size_t found = out.find("data {\"n\":" + std::to_string(i) + ".0}\n", at);
        ASSERT_NE(found, std::string::npos) << i;
        at = found;
    }
    EXPECT_EQ(Count(out, "data {\"n\":"), 10000u);
    for (const char* line : {R"(data {"stitch":1.0})", R"(data {"alive":1.0})", R"(data {"alive":2.0})",
                             R"(data {"alive":3.0})", R"(config {"title":"back"})", R"(data {"quit":1.0})"}) {
        const size_t found = out.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // The two lengths the link cannot follow drop the connection.
    EXPECT_EQ(Count(out, "sent a message length outside"), 2u);
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos);
}

}  // namespace

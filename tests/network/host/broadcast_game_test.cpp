// A built game that sends a UDP broadcast to its own port and reads it in
// its Networking event, run by the test host's program: with the size
// given, and with three arguments, where the buffer's used bytes go out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

std::string Num(int n) { return "push.i.e " + std::to_string(n) + "\nconv.i.v\n"; }
std::string Field(const char* key) {
    return std::string("push.s \"") + key + "\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n";
}
std::string Show(const std::string& value, const std::string& label) {
    return value + "push.s \"" + label + " {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n";
}

TEST(BroadcastGame, ABroadcastReachesTheGamesOwnUdpSocket) {
    const int port = 41000 + int(getpid() % 8000);
    const struct {
        const char* name;
        std::string sizeArgument;  // pushed first (the last argument), or nothing
        int argumentCount;
        const char* sent;  // the builtin's result and the size that arrives
    } cases[] = {
        {"size given", Num(2), 4, "2"},
        {"three arguments", "", 3, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A grow buffer holding three bytes; the UDP socket listens on the port
        // the broadcast goes to.
        const std::string text =
            "[game]\nname = broadcastgame\n\n[code c_create]\n" + Num(1) + Num(1) + Num(16) +
            "call.i buffer_create(3)\npop.v.v self.$b$\n" + Num(65) + Num(1) +
            "push.v self.$b$\ncall.i buffer_write(3)\npopz.v\n" + Num(66) + Num(1) +
            "push.v self.$b$\ncall.i buffer_write(3)\npopz.v\n" + Num(67) + Num(1) +
            "push.v self.$b$\ncall.i buffer_write(3)\npopz.v\n" + Num(port) + Num(1) +
            "call.i network_create_socket_ext(2)\npop.v.v self.$s$\n" + c.sizeArgument + "push.v self.$b$\n" +
            Num(port) + "push.v self.$s$\ncall.i network_send_broadcast(" + std::to_string(c.argumentCount) + ")\n" +
            "pop.v.v self.$r$\n" + Show("push.v self.$r$\n", "sent") + "\n[code c_net]\n" +
            Show(Field("type"), "type") + Show(Field("size"), "arrived") +
            "call.i game_end(0)\npopz.v\n"
            "\n[object o]\nevent create = c_create\nevent other 68 = c_net\n\n[room r0]\ninstance o 0 0\n";
        const std::string path = ::testing::TempDir() + "/vorrel_broadcast_" + std::to_string(getpid()) + ".win";
        ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(text).bytes));
        int status = -1;
        // Paced: the game waits for its datagram, and a run that never gets
        // it ends at the frame bound.
        const std::string out = vtest::RunCommand(
            "timeout 60 " + std::string(VORREL_APP) + " -windowless -paced -frames 600 -game " + path + " 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("sent ") + c.sent + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("type 3\n"), std::string::npos) << out;  // network_type_data
        EXPECT_NE(out.find(std::string("arrived ") + c.sent + "\n"), std::string::npos) << out;
        unlink(path.c_str());
    }
}

}  // namespace

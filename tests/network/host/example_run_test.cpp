// The bundled network example run headless as a player would run it: the
// server and the client exchange their three messages and the game ends.
// Paced, as in a window: the game's time-out counts frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestProcess.h"

TEST(NetworkExample, TcpWebSocketAndReliableUdpExchanges) {
    int status = -1;
    const std::string out = vtest::RunCommand(
        std::string(VORREL_APP) + " -paced -game " + VORREL_EXAMPLE_NETWORK + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    // The game's own lines: each exchange in its order (the three run side
    // by side).
    const std::vector<std::vector<const char*>> exchanges = {
        {
            "server: listening on port 6510 (socket 0)\n",
            "client: connecting\n",
            "server: a client connected\n",
            "client: connected (succeeded = 1)\n",
            "client: sent ping\n",
            "server: got ping\n",
            "client: got pong (1)\n",
            "client: got pong (2)\n",
            "client: got pong (3)\n",
            "client: three answers\n",
        },
        {
            "ws: connecting to ws://127.0.0.1:6511/game\n",
            "ws client: connected (succeeded = 1)\n",
            "ws server: got hello over a websocket\n",
            "ws client: got welcome\n",
        },
        {
            "udp: sent 20 bytes reliably\n",
            "udp: got a reliable datagram\n",
        },
    };
    for (const auto& lines : exchanges) {
        size_t at = 0;
        for (const char* line : lines) {
            const size_t found = out.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << out;
            at = found;
        }
    }
    EXPECT_NE(out.find("all three exchanges done, ending the game\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("no answer"), std::string::npos);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

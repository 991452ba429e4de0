// The bundled network example run headless as a player would run it: the
// server and the client exchange their three messages and the game ends.
#include <gtest/gtest.h>

#include <string>

#include "TestProcess.h"


TEST(NetworkExample, ServerAndClientExchangeThreeMessages) {
    int status = -1;
    const std::string out = vtest::RunCommand(std::string(VORREL_APP) + " -game " + VORREL_EXAMPLE_NETWORK + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    // The game's own lines, in order.
    const char* lines[] = {
        "server: listening on port 6510 (socket 0)\n",
        "client: connecting\n",
        "server: a client connected\n",
        "client: connected (succeeded = 1)\n",
        "client: sent ping\n",
        "server: got ping\n",
        "client: got pong (1)\n",
        "client: got pong (2)\n",
        "client: got pong (3)\n",
        "client: three answers, ending the game\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << out;
        at = found;
    }
    EXPECT_EQ(out.find("no answer"), std::string::npos);
}

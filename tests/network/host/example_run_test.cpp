// The bundled network example run headless as a player would run it: the
// server and the client exchange their three messages and the game ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {
std::string RunProgram(const std::string& arguments, int* status) {
    const std::string command = std::string(VORREL_APP) + " " + arguments + " 2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}
}  // namespace

TEST(NetworkExample, ServerAndClientExchangeThreeMessages) {
    int status = -1;
    const std::string out = RunProgram(std::string("-game ") + VORREL_EXAMPLE_NETWORK, &status);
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

// vorrel: the test host's program. Runs a game data file without a window:
//   vorrel -headless -game FILE [-frames N] [other runtime options]
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "GameHost.h"
#include "core/DebugOutput.h"
#include "platform/CommandLine.h"

namespace {

const char kUsage[] =
    "usage: vorrel -headless -game FILE [-frames N] [options]\n"
    "\n"
    "Runs a game data file on the test host without a window, drawing nothing,\n"
    "until the game ends (game_end) or N frames have run. Debug output goes to\n"
    "standard output. Frames are not paced: they run as fast as they go.\n"
    "\n"
    "  -headless           run without a window (required on the test host)\n"
    "  -game FILE          the game data file (default: data.win beside vorrel)\n"
    "  -frames N           stop after N frames (0 or absent: no limit)\n"
    "  -exit FILE          when this game ends, run FILE next\n"
    "  -output FILE        also append the output channel's lines to FILE\n"
    "  -debugoutput FILE   also append the debug-output channel's lines to FILE\n"
    "  -noerrors           record runtime errors without reporting them\n"
    "  -noaudio, -trace, -oldexec, -inawindow, -steam and the other runtime\n"
    "  options are accepted as the Windows runtime accepts them.\n"
    "\n"
    "Exit status: the game's exit code; 1 when the game file cannot be loaded;\n"
    "2 for a wrong command line.\n";

// Joins the arguments into one command line; arguments with separators are
// quoted (a quote character cannot be part of a token).
std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        std::string arg = argv[i];
        bool blank = arg.empty();
        for (unsigned char c : arg)
            if (c >= 0x01 && c <= 0x20) blank = true;
        if (blank) line += '"' + arg + '"';
        else line += arg;
    }
    return line;
}

std::string DefaultGameFile() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "data.win";
    path[n] = '\0';
    std::string dir(path);
    size_t cut = dir.rfind('/');
    return cut == std::string::npos ? "data.win" : dir.substr(0, cut) + "/data.win";
}

void PrintMain(const char* text) { g_OutputChannel.Printf("%s", text); }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    const std::string defaultGame = DefaultGameFile();
    g_CommandLine.defaultGameFileExists = access(defaultGame.c_str(), R_OK) == 0;
    CommandLine_SetCurrent(JoinArguments(argc, argv).c_str());

    int exitCode = 0;
    for (;;) {
        CommandLine_Parse(CommandLine_Current(), PrintMain);
        if (!g_CommandLine.headless) {
            std::fprintf(stderr, "vorrel: the test host runs games only with -headless\n%s", kUsage);
            return 2;
        }
        Host_ApplyCommandLine();
        const std::string game = g_CommandLine.gameFile.empty() ? defaultGame : g_CommandLine.gameFile;
        HostRunResult run = Host_RunGame(game, g_CommandLine.frameLimit);
        if (!run.loaded) {
            std::fflush(stdout);
            std::fprintf(stderr, "vorrel: %s\n", run.error.c_str());
            return 1;
        }
        exitCode = run.exitCode;
        if (!CommandLine_BuildRelaunch()) break;
        Host_PrepareRelaunch();
    }
    std::fflush(stdout);
    return exitCode;
}

// vorrel: the test host's program. Runs a game data file without a window:
//   vorrel [-windowless] -game FILE [-frames N] [other runtime options]
//   vorrel -headless -game FILE      (start-up only, no frames)
#include <cstdio>
#include <cstring>
#include <string>

#include "app/StartUp.h"
#include "graphics/host/NullDevice.h"
#include "platform/Process.h"

namespace {

const char kUsage[] =
    "usage: vorrel [-windowless | -headless] -game FILE [-frames N] [options]\n"
    "\n"
    "Runs a game data file on the test host without a window until the game\n"
    "ends (game_end) or N frames have run. Every frame runs its events, Draw\n"
    "included, on a null device that shows nothing. Debug output goes to\n"
    "standard output. Frames are not paced: they run as fast as they go, not\n"
    "at the game's speed (frames per second), unless -paced is given;\n"
    "delta_time still measures the real time between two frames.\n"
    "\n"
    "  -windowless         run the game's frames without a window (the default)\n"
    "  -paced              run the frames at the game's speed, as a window does\n"
    "  -headless           start the game (its first room) and end it: no frames\n"
    "  -game FILE          the game data file (default: data.win beside vorrel)\n"
    "  -frames N           stop after N frames (0 or absent: no limit)\n"
    "  -exit FILE          when this game ends, run FILE next\n"
    "  -output FILE        also append the output channel's lines to FILE\n"
    "  -debugoutput FILE   also append the debug-output channel's lines to FILE\n"
    "  -noerrors           record runtime errors without reporting them\n"
    "  -wallpaper          wallpaper mode: the game talks to the wallpaper host on\n"
    "                      127.0.0.1 port 38183 (frames without a window here)\n"
    "  -noaudio, -trace, -oldexec, -inawindow, -steam and the other runtime\n"
    "  options are accepted as the Windows runtime accepts them.\n"
    "\n"
    "Exit status: the game's exit code; 1 when the game file cannot be loaded.\n";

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

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Nobody inspects the null device's frames here: keep none of them, or
    // a long run would hold every frame's draws.
    NullDevice_Get().recording = false;
    ProgramConfig config;
    config.window = false;
    config.defaultGameFile = Platform_GetModuleDirectory() + "data.win";
    const ProgramResult result = App_RunProgram(JoinArguments(argc, argv), config);
    std::fflush(stdout);
    if (!result.loaded) {
        std::fprintf(stderr, "vorrel: %s\n", result.error.c_str());
        return 1;
    }
    return result.exitCode;
}

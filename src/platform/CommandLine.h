#pragma once
// The program's command line: tokens, the argument list that scripts read
// (parameter_count, parameter_string) and the settings the options give.
// The parse only records settings; each subsystem reads the ones it needs
// here, where it needs them (start-up only applies what it must turn into
// another subsystem's state: log files, dialogs, the overlay's flags).

#include <cstdint>
#include <string>

// Bounds of the token buffer and the argument list.
constexpr int32_t COMMANDLINE_TOKEN_BUFFER = 4096;  // a longer token is cut to 4095 bytes
constexpr int32_t COMMANDLINE_MAX_ARGS = 100;       // later tokens are parsed but not listed

enum class MonitorMode : int32_t { Main = 0, Numbered = 1, Span = 2 };

struct CommandLineSettings {
    // Reset at the start of every parse.
    bool newExecution = true;      // cleared by -oldexec
    bool debugMode = false;        // -debug
    bool extensionCallsOff = false;  // -ext
    bool record = false;           // -record
    bool playback = false;         // -playback
    bool audioOff = false;         // -noaudio
    bool inAWindow = false;        // -inawindow
    uint32_t debugOverlayViewMask = 0;  // -debug, -audiodebug
    // Kept from an earlier parse unless set again.
    uint32_t debugOverlayViewMask2 = 0;
    bool trace = false;            // -trace
    bool noErrors = false;         // -noerrors
    bool crashHandling = false;    // -minidump, -fullminidump, -headless
    bool fullMinidump = false;     // -fullminidump
    bool outputDebugString = false;  // -outputdebugstring
    std::string minidumpDir;       // -minidumpdir
    std::string gameFile;          // -game
    std::string exitGame;          // -exit
    std::string dir;               // -dir (stored only)
    std::string zbdebugPath;       // -zbdebugpath (stored only)
    std::string inputFile;         // -record / -playback
    bool storeBuild = false;       // -steam
    bool networkDebug = false;     // -networkdebug
    std::string outputFile;        // -output
    std::string debugOutputFile;   // -debugoutput
    bool startupTrace = false;     // -debugoutput
    bool headless = false;         // -headless
    bool gcDisabled = false;       // -headless
    std::string profileFile;       // -profiledump
    int32_t profileFrames = 0;
    bool sleepMarginSet = false;   // -sleepmargin
    int32_t sleepMargin = 10;      // milliseconds
    bool vertexBufferMethodFromCommandLine = false;  // -multivb, -novb
    bool manualVsync = false;      // -manualvsync
    bool noDirectInput = false;    // -nodirectinput
    bool wallpaper = false;        // -wallpaper
    bool jsonErrors = false;       // -jsonErrors
    MonitorMode monitorMode = MonitorMode::Main;
    int32_t monitorIndex = -1;
    bool highPriority = true;      // cleared by -normalprocesspriority
    // Set when a game file is found beside the executable before parsing:
    // -debug then has no effect.
    bool defaultGameFileExists = false;
    // Test host: run the frames without a window (-windowless; the test
    // host's default, as it has no window). -headless runs no frames.
    bool windowless = false;
    // Test host: pace the windowless frames at the game's speed, as a
    // window does (-paced); without it they run as fast as they go.
    bool paced = false;
    // Test host only: stop after this many frames (-frames N; 0 = no limit).
    int64_t frameLimit = 0;
    // Set by CommandLine_BuildRelaunch: run another pass.
    bool restartRequested = false;
};

extern CommandLineSettings g_CommandLine;

// The argument list, program path first.
int32_t CommandLine_ArgCount();
const char* CommandLine_Arg(int32_t index);  // null outside the list

// Reads the next token at `position` of `line` into the token buffer,
// appends a copy to the argument list and returns the position just after it.
int32_t CommandLine_NextArg(int32_t position, const char* line);
// The current token (the last one read).
const char* CommandLine_Token();

// Prints the start-up banner through `print` (when given), then parses.
// A null line leaves the argument list as it was; an empty one empties it.
void CommandLine_Parse(const char* line, void (*print)(const char* text) = nullptr);
// The banner text of this runtime version.
std::string CommandLine_Banner();

// After a game run: when -exit named a game, the command line becomes
// `-game "<that file>"`, the -exit value is cleared and true is returned
// (restartRequested is set); otherwise false.
bool CommandLine_BuildRelaunch();
// The command line to parse for the next pass ("" before any relaunch).
const char* CommandLine_Current();
void CommandLine_SetCurrent(const char* line);

// Forgets every setting and the argument list (tests).
void CommandLine_Reset();

// The runtime's version.
constexpr int32_t VORREL_VERSION_MAJOR = 1;
constexpr int32_t VORREL_VERSION_MINOR = 0;
constexpr int32_t VORREL_VERSION_REVISION = 0;
constexpr int32_t VORREL_VERSION_BUILD = 1;

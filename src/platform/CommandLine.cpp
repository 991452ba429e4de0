/*
 * Splits a command line into tokens and turns the options among them into fields of g_CommandLine.
 * CommandLine_NextArg does the reading: it leaves each token in a shared buffer and also appends
 * it to the argument list. CommandLine_Parse calls it in a loop, and again for each value an
 * option takes. After a game run, CommandLine_BuildRelaunch can compose the line for another pass,
 * which CommandLine_Current then hands out for parsing.
 */
#include "platform/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

CommandLineSettings g_CommandLine;

namespace {

char g_token[COMMANDLINE_TOKEN_BUFFER];
std::vector<std::string> g_args;
std::string g_currentLine;

// Decimal value as the C library's atoi reads it (leading blanks, sign,
// digits, anything else ends it; no digits: 0), clamped instead of
// overflowing.
int64_t ParseDecimal(const char* text, int64_t lo, int64_t hi) {
    errno = 0;
    // strtoll itself stops at the 64-bit limits, so the comparisons below also handle longer
    // numbers. With int bounds, "5000000000" gives 2147483647.
    long long v = std::strtoll(text, nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Space and all control characters separate tokens. Zero is left out because it ends the line, and
// the unsigned type keeps bytes from 0x80 up, as in UTF-8 names, inside tokens.
bool IsSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }

}  // namespace

int32_t CommandLine_ArgCount() { return static_cast<int32_t>(g_args.size()); }

const char* CommandLine_Arg(int32_t index) {
    if (index < 0 || index >= CommandLine_ArgCount()) return nullptr;
    // The pointer belongs to the list and holds only until an argument is added or the list is
    // cleared.
    return g_args[static_cast<size_t>(index)].c_str();
}

const char* CommandLine_Token() { return g_token; }

int32_t CommandLine_NextArg(int32_t position, const char* line) {
    // Emptied before any return, so an option that ends the line without its value gets an empty
    // string and not the previous token.
    g_token[0] = '\0';
    if (!line || position < 0 || line[position] == '\0') return position;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (p[position] != 0 && IsSeparator(p[position])) ++position;
    // Separators at the end of the line start no token: no empty argument.
    if (p[position] == 0) return position;
    bool quoted = false;
    int32_t length = 0;
    while (p[position] != 0) {
        unsigned char c = p[position];
        if (c == '"') {
            // Quotes may open and close anywhere in a token and are dropped: a"b c"d becomes ab
            // cd. An empty pair of quotes gives an empty argument, and an unclosed quote runs to
            // the end of the line.
            quoted = !quoted;
        } else if (!quoted && IsSeparator(c)) {
            break;
        } else if (length < COMMANDLINE_TOKEN_BUFFER - 1) {
            // Bytes past the buffer are read over but not kept.
            g_token[length++] = static_cast<char>(c);
        }
        ++position;
    }
    g_token[length] = '\0';
    if (CommandLine_ArgCount() < COMMANDLINE_MAX_ARGS) g_args.emplace_back(g_token, static_cast<size_t>(length));
    return position;
}

std::string CommandLine_Banner() {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\n***************************************\n *     Lumenkast v%d.%d.%d.%d    *\n"
                  "***************************************\n",
                  VORREL_VERSION_MAJOR, VORREL_VERSION_MINOR, VORREL_VERSION_REVISION, VORREL_VERSION_BUILD);
    return text;
}

void CommandLine_Parse(const char* line, void (*print)(const char* text)) {
    if (print) print(CommandLine_Banner().c_str());
    CommandLineSettings& s = g_CommandLine;
    // Only these settings start afresh with each parse. The others keep their values from an
    // earlier pass, so one that must not carry over has to be cleared by other code.
    s.newExecution = true;
    s.debugMode = false;
    s.extensionCallsOff = false;
    s.record = false;
    s.playback = false;
    s.audioOff = false;
    s.inAWindow = false;
    s.debugOverlayViewMask = 0;
    if (!line) return;
    g_args.clear();

    int32_t position = 0;
    // Takes the next token whatever it looks like: in "-dir -debug" the directory becomes "-debug"
    // and debug mode stays off. The result is a copy, since the next read overwrites the buffer.
    auto value = [&]() -> std::string {
        position = CommandLine_NextArg(position, line);
        return g_token;
    };
    do {
        position = CommandLine_NextArg(position, line);
        const std::string option = g_token;
        if (option == "-debug") {
            // The order of options matters here: "-debug -game a" turns debug mode on, while
            // "-game a -debug" does not, because the game file is already set. A game file kept
            // from an earlier parse has the same effect.
            if (!s.defaultGameFileExists && s.gameFile.empty()) {
                s.debugMode = true;
                s.debugOverlayViewMask = 0x40000002u;
                s.debugOverlayViewMask2 = 0x40000002u;
            }
        } else if (option == "-trace") {
            s.trace = true;
        } else if (option == "-vmtrace") {
        } else if (option == "-ext") {
            s.extensionCallsOff = true;
        } else if (option == "-noerrors") {
            s.noErrors = true;
        } else if (option == "-oldexec") {
            s.newExecution = false;
        } else if (option == "-noaudio") {
            s.audioOff = true;
        } else if (option == "-inawindow") {
            s.inAWindow = true;
        } else if (option == "-minidump") {
            s.crashHandling = true;
            s.fullMinidump = false;
        } else if (option == "-fullminidump") {
            s.crashHandling = true;
            s.fullMinidump = true;
        } else if (option == "-outputdebugstring") {
            s.outputDebugString = true;
        } else if (option == "-minidumpdir") {
            s.minidumpDir = value();
        } else if (option == "-game") {
            s.gameFile = value();
        } else if (option == "-exit") {
            s.exitGame = value();
        } else if (option == "-dir") {
            s.dir = value();
        } else if (option == "-zbdebugpath") {
            s.zbdebugPath = value();
        } else if (option == "-record") {
            s.record = true;
            s.inputFile = value();
        } else if (option == "-steam") {
            s.storeBuild = true;
        } else if (option == "-software" || option == "-intel") {
        } else if (option == "-audiodebug") {
            // Adds to the mask, so after -debug it becomes 0x40000012.
            s.debugOverlayViewMask |= 0x40000010u;
        } else if (option == "-networkdebug") {
            s.networkDebug = true;
        } else if (option == "-vanillaGFX") {
        } else if (option == "-playback") {
            s.playback = true;
            s.inputFile = value();
        } else if (option == "-output") {
            s.outputFile = value();
        } else if (option == "-debugoutput") {
            s.startupTrace = true;
            s.debugOutputFile = value();
        } else if (option == "-headless") {
            s.headless = true;
            s.crashHandling = true;
            // The later option wins: -headless after -fullminidump turns full dumps off, and the
            // reverse order leaves them on.
            s.fullMinidump = false;
            s.gcDisabled = true;
        } else if (option == "-profiledump") {
            // Takes two values in this order, file and then frame count, so they are read in
            // separate statements.
            s.profileFile = value();
            s.profileFrames = static_cast<int32_t>(ParseDecimal(value().c_str(), INT_MIN, INT_MAX));
        } else if (option == "-sleepmargin") {
            s.sleepMarginSet = true;
            s.sleepMargin = static_cast<int32_t>(ParseDecimal(value().c_str(), INT_MIN, INT_MAX));
        } else if (option == "-multivb" || option == "-novb") {
            s.vertexBufferMethodFromCommandLine = true;
        } else if (option == "-compresstextures") {
        } else if (option == "-manualvsync") {
            s.manualVsync = true;
        } else if (option == "-nodirectinput") {
            s.noDirectInput = true;
        } else if (option == "-runTest" || option == "-nosteamrestart") {
        } else if (option == "-wallpaper") {
            s.wallpaper = true;
        } else if (option == "-jsonErrors") {
            s.jsonErrors = true;
        } else if (option == "-monitor") {
            std::string m = value();
            if (m == "span") {
                s.monitorMode = MonitorMode::Span;
            } else if (m == "main") {
                s.monitorMode = MonitorMode::Main;
            } else {
                s.monitorMode = MonitorMode::Numbered;
                // Anything but the two words is read as a number, and text without leading digits
                // gives monitor 0.
                s.monitorIndex = static_cast<int32_t>(ParseDecimal(m.c_str(), INT_MIN, INT_MAX));
            }
        } else if (option == "-normalprocesspriority") {
            s.highPriority = false;
        } else if (option == "-windowless") {
            s.windowless = true;
        } else if (option == "-paced") {
            s.paced = true;
        } else if (option == "-frames") {
            // A negative count is clamped to 0, which means no limit.
            s.frameLimit = ParseDecimal(value().c_str(), 0, INT64_MAX);
        }
    } while (line[position] != '\0');
}

bool CommandLine_BuildRelaunch() {
    CommandLineSettings& s = g_CommandLine;
    if (s.exitGame.empty()) return false;
    // Tokens never hold a quote character, so the quoted name stays one token.
    g_currentLine = "-game \"" + s.exitGame + "\"";
    s.restartRequested = true;
    // A parse does not reset exitGame, so without this each later pass would relaunch the same
    // game again.
    s.exitGame.clear();
    return true;
}

const char* CommandLine_Current() { return g_currentLine.c_str(); }
void CommandLine_SetCurrent(const char* line) { g_currentLine = line ? line : ""; }

// Restores the defaults of all settings, including those that a parse leaves alone, such as
// defaultGameFileExists and restartRequested.
void CommandLine_Reset() {
    g_CommandLine = CommandLineSettings();
    g_args.clear();
    g_token[0] = '\0';
    g_currentLine.clear();
}

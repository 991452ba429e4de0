// The game's settings from the header chunk (GEN8, or the older GEN7 and
// GENL), the options chunk (OPTN) and options.ini beside the game file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/IniFile.h"

#include "gamedata/GameDataImage.h"

// Command-line switches that the header and options readers honour (set by
// start-up before the game file is read).
struct GameCommandLine {
    bool inAWindow = false;         // -inawindow: header flags bit 0 cleared
    bool steam = false;             // -steam: the store flag
    bool manualVSync = false;       // -manualvsync: options.ini may not change it
    bool sleepMarginGiven = false;  // -sleepmargin: options.ini may not change it
    bool noAudio = false;           // -noaudio
    bool headless = false;          // -headless
    bool wallpaperMode = false;     // desktop wallpaper mode
};
extern GameCommandLine g_GameCommandLine;

// Header state, from the pre-pass and GEN8_Load.
struct GameHeader {
    bool present = false;
    uint64_t body = 0;              // image offset of the header body
    uint32_t length = 0;
    uint8_t debuggerDisabled = 0;   // byte 0
    uint8_t formatVersion = 0;      // byte 1
    bool newBytecode = false;       // format version 15 and later
    const char* versionText = nullptr;  // text at offset 4, inside the image
    std::string configName = "Default";
    std::string projectName;
    bool hasProjectName = false;
    std::string displayName;
    bool hasDisplayName = false;
    int32_t gameId = 0;
    int32_t lastInstanceId = 0;
    int32_t secondIdCounter = 0;
    uint8_t reserved[16] = {};
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t windowFlags = 2;
    uint64_t featureMask = ~0ull;
    uint32_t debuggerPort = 6502;
    std::vector<int32_t> roomOrder;
    float gameSpeed = 0.0f;
    bool storeFlag = false;         // flags bit 12 or -steam; never cleared by the header
    bool extensionVisible = false;  // flags bit 16; never cleared by the header
    int32_t appSurfaceWidth = 0;    // initial application surface size (pre-pass)
    int32_t appSurfaceHeight = 0;
};
extern GameHeader g_GameHeader;

// Runtime settings from OPTN and options.ini, read by their subsystems. The
// option bits that are interpreter switches (array copy-on-write, strict
// number parsing, the bound-method other rule) set those switches instead.
struct GameOptions {
    bool saveRoaming = false;            // bit 13: saves in the roaming folder
    bool showCursor = true;              // bit 4
    bool altEnterFullscreen = true;      // bit 9
    bool freezeWhenInactive = false;     // bit 15
    bool abortOnError = false;           // bit 21
    bool collisionCompatibility = false; // bit 27
    bool fileSandboxOff = false;         // bit 28
    bool strictJson = true;              // bit 30 clear
    bool audioThrowOnError = true;       // bit 33 clear
    bool instanceChangeAllowed = true;   // bit 34
    float lineDrawOffset = 1.0f;         // bit 35 clear: 0
    float pointDrawOffset = 1.0f;
    bool mouseFromSystemCursor = false;  // bit 36
    bool errorDialogs = true;            // reset step (see GameOptions_ResetForLoad)
    uint32_t windowColour = 0xFF000000u;
    uint32_t drawColour = 0xFFFFFFFFu;
    uint32_t defaultDrawColour = 0xFFFFFFFFu;
    int32_t sleepMargin = 10;            // milliseconds
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
    bool manualVSync = false;
    std::string debugHost;
    std::string debugToken;              // DEFAULT's DebugToken: the debugger link's token
    int32_t debugPort = 0;
    std::vector<std::pair<std::string, std::string>> preGraphicsInits;  // {file, argument}
};
extern GameOptions g_GameOptions;

// The reset step's option defaults: cursor shown, Alt+Enter toggles full
// screen, no freezing while inactive, no aborting on errors, and the error
// dialogs as the command line left them.
void GameOptions_ResetForLoad();
// The command line's error-dialog setting (off with -noerrors), set by the
// program's start-up; the reset step restores it rather than turning the
// dialogs back on.
void GameOptions_SetCommandLineErrorDialogs(bool enabled);

// ---- header ---------------------------------------------------------------------

// Header fields read by the pre-pass (GEN7, GEN8, GENL). False when the
// chunk was refused.
bool Header_ReadPrePass(const GameChunk& chunk);
// The main-walk reader of GEN8. False when the chunk was refused.
bool GEN8_Load(const GameChunk& chunk);
// The main-walk reader of OPTN: false when the marker is negative and the
// layout version is not 2, or the chunk was refused.
bool OPTN_Load(const GameChunk& chunk);

// A constant of the options chunk that the engine reads: its name, what it
// sets, and the setting it gives from the constant's text.
struct OptionConstant {
    const char* name;
    const char* meaning;
    void (*apply)(GameOptions& options, const std::string& value);
};
// Every constant the options chunk may carry that the engine reads; others
// are kept by the game file only.
std::span<const OptionConstant> Options_Constants();

// ---- options.ini ----------------------------------------------------------------

// options.ini is read by the engine's one INI reader: names compare
// byte by byte, sections and keys keep their file order.
using OptionsIniFile = IniFile;

// The leading decimal integer of a text, 0 when there is none (saturating).
int32_t Options_ParseInt(const std::string& text);

// Pre-graphics keys, vertical synchronisation and the sleep margin; nothing
// without a file.
void Options_LoadPreGraphics(const OptionsIniFile* ini);
// Options_LoadPreGraphics, then DEFAULT's Debug, Trace and debugIP.
void Options_LoadIni(const OptionsIniFile* ini);

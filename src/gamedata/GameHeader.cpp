/*
 * Fills the global game settings from the header chunk, the options chunk and options.ini, and
 * sets several interpreter switches directly. The chunk readers finish their range and text checks
 * before storing anything, so a refused chunk leaves the settings as they were. Header_ReadPrePass
 * takes names, window fields, feature mask and debugger port; GEN8_Load reads the window fields
 * again and adds id counters, room order and game speed. GameOptions_ResetForLoad has to run
 * before OPTN_Load, or it would undo options just read. Command-line switches can hold back window
 * flag bit 0, the sandbox bit, and the sync and sleep margin keys of options.ini.
 */
#include "gamedata/GameHeader.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "core/DebugOverlayState.h"
#include "core/RValue.h"
#include "platform/CommandLine.h"
#include "vm/Error.h"
#include "vm/NumberParse.h"
#include "vm/interpreter/Switches.h"

GameHeader g_GameHeader;
GameOptions g_GameOptions;

namespace {

// Kept apart from g_GameOptions so that the reset step has a value to restore.
bool g_commandLineErrorDialogs = true;

// Bytes of the header that the pre-pass reads, by format version.
uint64_t PrePassLength(uint8_t version) {
    if (version < 8) return 44;
    if (version < 10) return 72;
    if (version < 12) return 104;
    if (version < 14) return 120;
    return 128;
}

// Offset of the room order count, by format version.
uint64_t RoomOrderOffset(uint8_t version) {
    if (version < 8) return 44;
    if (version < 10) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

// The caller must have checked 72 bytes from b. Both header passes come through here, so the
// second read of the flags cannot bring back the bit that the command line cleared: with
// inAWindow, flags of 3 become 2 each time.
void ApplyWindowFields(uint64_t b) {
    GameHeader& h = g_GameHeader;
    h.windowWidth = GameImage_I32(b + 60);
    h.windowHeight = GameImage_I32(b + 64);
    h.windowFlags = GameImage_U32(b + 68);
    if (g_CommandLine.inAWindow) h.windowFlags &= ~1u;
}

}  // namespace

// The error state changes at once; g_GameOptions.errorDialogs follows at the next
// GameOptions_ResetForLoad.
void GameOptions_SetCommandLineErrorDialogs(bool enabled) {
    g_commandLineErrorDialogs = enabled;
    g_ErrorState.dialogsEnabled = enabled;
}

void GameOptions_ResetForLoad() {
    g_GameOptions.showCursor = true;
    g_GameOptions.saveRoaming = false;
    g_GameOptions.altEnterFullscreen = true;
    g_GameOptions.freezeWhenInactive = false;
    g_GameOptions.abortOnError = false;
    g_ErrorState.abortOnEveryError = false;
    // A game without an options chunk runs with the interpreter's start values.
    g_ArrayCopyOnWrite = true;
    g_StrictNumberParsing = true;
    g_VMMethodCallOption = true;
    // -noerrors holds for the whole run, also after the reset.
    g_GameOptions.errorDialogs = g_commandLineErrorDialogs;
    g_ErrorState.dialogsEnabled = g_commandLineErrorDialogs;
}

// ---- header ---------------------------------------------------------------------

bool Header_ReadPrePass(const GameChunk& chunk) {
    ChunkReader r(chunk);
    const uint64_t b = chunk.body;
    // The version byte decides how much more is needed, so these two bytes are checked on their
    // own first.
    if (!r.InChunk(b, 2, "header")) return false;
    const uint8_t version = g_GameImage.start[b + 1];
    if (!r.InChunk(b, PrePassLength(version), "header fields of this format version")) return false;

    GameHeader& h = g_GameHeader;
    const char* versionText = nullptr;
    const char* config = nullptr;
    const char* project = nullptr;
    // A reference of 0 passes and leaves the text null; the defaults for a missing configuration
    // or project name are filled in below.
    if (!r.StringAt(b + 4, &versionText, "version text") || !r.StringAt(b + 8, &config, "configuration name") ||
        !r.StringAt(b + 40, &project, "project name"))
        return false;
    const char* display = nullptr;
    if (version >= 10 && !r.StringAt(b + 100, &display, "display name")) return false;

    h.present = true;
    h.body = b;
    h.length = chunk.length;
    h.debuggerDisabled = g_GameImage.start[b];
    h.formatVersion = version;
    // This pointer goes straight into the image and is valid only while the image is; the other
    // names are copied into strings.
    h.versionText = versionText;
    h.configName = config ? config : "Default";
    h.hasProjectName = project != nullptr;
    h.projectName = project ? project : "";
    h.gameId = GameImage_I32(b + 20);
    if (version >= 10 && display) {
        h.displayName = display;
        h.hasDisplayName = true;
    }
    if (version >= 12) {
        // The low word comes first. Versions before 12 have no mask and get all bits set, so no
        // feature reads as switched off.
        h.featureMask = uint64_t{GameImage_U32(b + 112)} | uint64_t{GameImage_U32(b + 116)} << 32;
    } else {
        h.featureMask = ~0ull;
    }
    if (version >= 14) h.debuggerPort = GameImage_U32(b + 124);
    if (version >= 8) {
        ApplyWindowFields(b);
        if (h.windowFlags & (1u << 12)) h.storeFlag = true;
        if (h.windowFlags & (1u << 16)) h.extensionVisible = true;
        h.appSurfaceWidth = h.windowWidth;
        h.appSurfaceHeight = h.windowHeight;
    }
    if (g_CommandLine.storeBuild) h.storeFlag = true;
    h.newBytecode = version >= 15;
    return true;
}

bool GEN8_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    const uint64_t b = chunk.body;
    if (!r.InChunk(b, 44, "header")) return false;
    const uint8_t version = g_GameImage.start[b + 1];
    const uint64_t countAt = b + RoomOrderOffset(version);
    // The count is checked before it is read, and the list it announces is checked before
    // roomOrder is sized, so a huge count is refused instead of causing a huge allocation.
    if (!r.InChunk(countAt, 4, "room order count")) return false;
    if (version >= 8 && !r.InChunk(b, 72, "window fields")) return false;
    const uint32_t n = GameImage_U32(countAt);
    if (!r.InChunk(countAt + 4, uint64_t{n} * 4, "room order")) return false;
    // For version 14 and later the list starts at 132, so the speed sits 40 bytes past its end.
    // With 3 rooms the list ends at 144 and the speed is at 172 + 12 = 184.
    const uint64_t speedAt = b + 172 + uint64_t{n} * 4;
    if (version >= 14 && !r.InChunk(speedAt, 4, "game speed")) return false;

    GameHeader& h = g_GameHeader;
    h.gameId = GameImage_I32(b + 20);
    std::memcpy(h.reserved, g_GameImage.start + b + 24, sizeof h.reserved);
    h.lastInstanceId = GameImage_I32(b + 12);
    h.secondIdCounter = GameImage_I32(b + 16);
    h.body = b;
    h.length = chunk.length;
    h.formatVersion = version;
    if (version >= 8) ApplyWindowFields(b);
    h.roomOrder.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) h.roomOrder[i] = GameImage_I32(countAt + 4 + uint64_t{i} * 4);
    h.gameSpeed = version >= 14 ? GameImage_F32(speedAt) : 0.0f;
    return true;
}

// ---- options chunk --------------------------------------------------------------

namespace {

// The lambdas capture nothing, so they convert to the plain function pointer in OptionConstant. A
// new constant needs just a row here, as OPTN_Load searches the table by name.
const OptionConstant kOptionConstants[] = {
    {"@@SleepMargin", "the frame pacing's sleep margin, in milliseconds",
     [](GameOptions& o, const std::string& v) { o.sleepMargin = Options_ParseInt(v); }},
    {"@@DrawColour", "the first draw colour (0xAABBGGRR)",
     [](GameOptions& o, const std::string& v) {
         // Base 0 takes the base from the prefix: "0xFF" is 255, "010" is 8 and "10" is 10. The
         // cast keeps the low 32 bits.
         o.drawColour = static_cast<uint32_t>(std::strtoull(v.c_str(), nullptr, 0));
     }},
    {"@@VersionMajor", "the game's major version number",
     [](GameOptions& o, const std::string& v) { o.versionMajor = Options_ParseInt(v); }},
    {"@@VersionMinor", "the game's minor version number",
     [](GameOptions& o, const std::string& v) { o.versionMinor = Options_ParseInt(v); }},
    {"@@VersionBuild", "the game's build number",
     [](GameOptions& o, const std::string& v) { o.versionBuild = Options_ParseInt(v); }},
    {"@@VersionRevision", "the game's revision number",
     [](GameOptions& o, const std::string& v) { o.versionRevision = Options_ParseInt(v); }},
};

}  // namespace

std::span<const OptionConstant> Options_Constants() { return kOptionConstants; }

bool OPTN_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    const uint64_t b = chunk.body;
    if (!r.InChunk(b, 4, "options marker")) return false;
    // A marker of zero or more ends the read as a success with no option changed.
    if (GameImage_I32(b) >= 0) return true;
    if (!r.InChunk(b, 8, "options layout version")) return false;
    // This returns false without recording a refusal, so a false result alone does not mean
    // GameData_Refused() is true.
    if (GameImage_U32(b + 4) != 2) return false;
    if (!r.InChunk(b, 64, "options fields")) return false;
    const uint32_t n = GameImage_U32(b + 60);
    // Each constant takes 8 bytes, a name reference and then a value reference, so two constants
    // fill offsets 64 to 79.
    if (!r.InChunk(b + 64, uint64_t{n} * 8, "options constants")) return false;
    // Every constant's texts are checked before any setting changes.
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = b + 64 + uint64_t{i} * 8;
        const char* name = nullptr;
        const char* value = nullptr;
        if (!r.StringAt(at, &name, "constant name") || !r.StringAt(at + 4, &value, "constant value")) return false;
    }

    // Both words are joined so that option numbers run on past 31: bit 35 is bit 3 of the word at
    // offset 12.
    const uint64_t flags = uint64_t{GameImage_U32(b + 8)} | uint64_t{GameImage_U32(b + 12)} << 32;
    auto bit = [flags](int n) { return ((flags >> n) & 1u) != 0; };
    GameOptions& o = g_GameOptions;
    o.saveRoaming = bit(13);
    o.showCursor = bit(4);
    o.altEnterFullscreen = bit(9);
    o.freezeWhenInactive = bit(15);
    o.abortOnError = bit(21);
    g_ErrorState.abortOnEveryError = o.abortOnError;
    o.collisionCompatibility = bit(27);
    if (!g_CommandLine.wallpaper) o.fileSandboxOff = bit(28);
    // These three are the interpreter's own switches: the option word sets
    // them directly and nothing else keeps a copy.
    g_ArrayCopyOnWrite = bit(29);
    // For the negated bits here and below, a set bit switches the behaviour off, so an options
    // word of 0 leaves strict JSON, strict number parsing and audio errors on.
    o.strictJson = !bit(30);
    g_StrictNumberParsing = !bit(31);
    g_VMMethodCallOption = !bit(32);
    o.audioThrowOnError = !bit(33);
    o.instanceChangeAllowed = bit(34);
    // A set bit leaves the offsets alone instead of writing 1.
    if (!bit(35)) {
        o.lineDrawOffset = 0.0f;
        o.pointDrawOffset = 0.0f;
    }
    o.mouseFromSystemCursor = bit(36);
    // The top byte is forced to FF whatever the file holds: 0x00112233 becomes 0xFF112233.
    o.windowColour = GameImage_U32(b + 20) | 0xFF000000u;

    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = b + 64 + uint64_t{i} * 8;
        const char* name = GameImage_TextAt(GameImage_U32(at));
        const char* value = GameImage_TextAt(GameImage_U32(at + 4));
        // The first loop already checked these references, so null here means a reference of 0. A
        // nameless constant is skipped, while a missing value is applied as empty text, which the
        // parsers read as 0. When a name occurs twice, the later one wins.
        if (!name) continue;
        const std::string v = value ? value : "";
        for (const OptionConstant& c : Options_Constants())
            if (std::strcmp(name, c.name) == 0) c.apply(o, v);
    }
    return true;
}

// ---- options.ini ----------------------------------------------------------------

int32_t Options_ParseInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX so that "-2147483648" still comes out exact; a positive
        // value at the cap is lowered to 2147483647 below. Capping at each digit also keeps long
        // digit strings from overflowing v.
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// Pairs are appended and the list is not cleared here, so reading the same file twice lists each
// pair twice. Options_LoadIni makes this call itself.
void Options_LoadPreGraphics(const OptionsIniFile* ini) {
    if (!ini) return;
    // Any section may name a file, and the pairs keep section order. A section with no file name,
    // or an empty one, is skipped; a missing argument becomes empty text.
    for (const OptionsIniFile::Section* s : ini->Sections()) {
        const std::string* file = OptionsIniFile::FindKey(s, "PreGraphicsInitFile");
        if (!file || file->empty()) continue;
        const std::string* arg = OptionsIniFile::FindKey(s, "PreGraphicsInitArg");
        g_GameOptions.preGraphicsInits.emplace_back(*file, arg ? *arg : std::string());
    }
    const OptionsIniFile::Section* windows = ini->FindSection("Windows");
    if (!g_CommandLine.manualVsync) {
        if (const std::string* v = OptionsIniFile::FindKey(windows, "AlternateSyncMethod"))
            g_GameOptions.manualVSync = Options_ParseInt(*v) != 0;
    }
    if (!g_CommandLine.sleepMarginSet) {
        if (const std::string* v = OptionsIniFile::FindKey(windows, "SleepMargin")) {
            const int32_t margin = Options_ParseInt(*v);
            // Negative margins become 0, so "-5" gives 0.
            g_GameOptions.sleepMargin = margin < 1 ? 0 : margin;
        }
    }
}

void Options_LoadIni(const OptionsIniFile* ini) {
    Options_LoadPreGraphics(ini);
    if (!ini) return;
    const OptionsIniFile::Section* def = ini->FindSection("DEFAULT");
    if (const std::string* v = OptionsIniFile::FindKey(def, "Debug")) {
        // The bits are only added: a Debug value of 0 does not clear them, whereas Trace below
        // sets its switch either way.
        if (Options_ParseInt(*v) != 0) g_DebugOverlay.flags |= 0x40000002u;
    }
    if (const std::string* v = OptionsIniFile::FindKey(def, "Trace")) {
        g_VMTrace = Options_ParseInt(*v) != 0;
    }
    if (const std::string* v = OptionsIniFile::FindKey(def, "DebugToken")) g_GameOptions.debugToken = *v;
    if (const std::string* v = OptionsIniFile::FindKey(def, "debugIP")) {
        // Splitting at the last colon turns "localhost:7000" into host "localhost" and port 7000.
        // Without a colon the port keeps its earlier value; with nothing after the colon it
        // becomes 0.
        const size_t colon = v->rfind(':');
        if (colon == std::string::npos) {
            g_GameOptions.debugHost = *v;
        } else {
            g_GameOptions.debugHost = v->substr(0, colon);
            g_GameOptions.debugPort = Options_ParseInt(v->substr(colon + 1));
        }
        GameData_Log(LogChannel::Debug, "debugIP=%s Port=%d\n", g_GameOptions.debugHost.c_str(),
                     g_GameOptions.debugPort);
    }
}

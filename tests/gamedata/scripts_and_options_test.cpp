// The script table's lookups and runs, the global-initialisation run, and
// the settings from the options chunk and options.ini.

#include <gtest/gtest.h>
#include "GameEnd.h"

#include "GameDataTestSupport.h"
#include "core/DebugOverlayState.h"
#include "gamedata/GameData.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Scripts.h"
#include "platform/Dialog.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/interpreter/Switches.h"

using namespace gdtest;

namespace {

// Builds small games from text, loads them and checks the script table, the running of scripts and
// the settings taken from options. Most of the script tests load the same game, and those that run
// code call Script_Prepare or PrepareGame first. What ran is read from g_executed, what was
// reported from output, and a name put in g_failingCodes makes that code fail. A script is named
// either by its table index or by an id of 100000 plus that index, so 1 and 100001 mean the same
// script. The options tests work on global settings, which their fixture resets before and after
// each test.
class ScriptsTest : public LoaderFixture {};

// The tests depend on the order of the entries: lkl_Script_walk is script 0, walk is 1 and
// lkl_Script_run is 2. Scripts 1 and 2 share code b, and g1 must come before g2 among the
// initialisation codes.
constexpr const char* kScriptGame = R"([game]
name = scripts
[code a]
push.s "a"
conv.s.v
call.i t_ran(1)
popz.v
[code b]
push.s "b"
conv.s.v
call.i t_ran(1)
popz.v
[code g1]
push.s "g1"
conv.s.v
call.i t_ran(1)
popz.v
[code g2]
push.s "g2"
conv.s.v
call.i t_ran(1)
popz.v
[script lkl_Script_walk]
code = a
[script walk]
code = b
[script lkl_Script_run]
code = b
[global_init]
code = g1
code = g2
)";

TEST_F(ScriptsTest, LookupsByNameIndexAndCode) {
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    ASSERT_EQ(Script_Count(), 3);
    EXPECT_EQ(Script_FindIndex("walk"), 1);
    // This lookup compares the full stored name, so the two spellings of walk lead to two
    // different entries.
    EXPECT_EQ(Script_FindIndex("lkl_Script_walk"), 0);
    EXPECT_EQ(Script_FindIndex("nothing"), -1);
    EXPECT_STREQ(Script_GetName(100000), "walk") << "the prefix is not shown";
    EXPECT_STREQ(Script_GetName(2), "run");
    // 100003 stands for index 3, one past the last of the three scripts.
    EXPECT_STREQ(Script_GetName(100003), "<undefined>");
    // Both spellings match; the higher index wins.
    EXPECT_EQ(Script_FindPrefixed("walk"), 100001);
    // Only the prefixed spelling of run is in the table, so the plain name must still find index
    // 2, returned as 100002.
    EXPECT_EQ(Script_FindPrefixed("run"), 100002);
    EXPECT_TRUE(Script_Exists(100002));
    // Index 5 and id 100005 mean the same entry, so the two answers must agree.
    EXPECT_EQ(Script_Exists(5), Script_Exists(100005));
    EXPECT_FALSE(Script_Exists(-1));

    // Function references to scripts resolve through the table.
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("walk", &id));
    EXPECT_EQ(id, 100001);

    // Before preparation no script has a code block; a miss is remembered.
    ASSERT_TRUE(Script_Prepare(GameData_GlobalObject()));
    const CScriptEntry* info = Script_Entry(1);
    ASSERT_NE(info, nullptr);
    // Scripts 1 and 2 both name code b; the lookup must return the earlier one.
    EXPECT_EQ(Script_FindByCodeIndex(info->codeIndex), Script_Entry(1));
    EXPECT_EQ(Script_FindByCodeIndex(9999), nullptr);
}

TEST_F(ScriptsTest, AFailingGlobalInitialisationEndsTheGame) {
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    const std::vector<int32_t> globs = Script_GlobalInitCodes();
    ASSERT_EQ(globs.size(), 2u);
    // The failure's report is an error that nothing catches: the game ends
    // before the next initialisation runs.
    g_failingCodes = {"g1"};
    EXPECT_EQ(vtest::EndsGame([] { PrepareGame(); }), 1);
    // The failing code is itself recorded, and the absence of g2 shows that the run stopped there.
    EXPECT_EQ(g_executed, std::vector<std::string>{"g1"});
    EXPECT_NE(output.find("stand-in failure"), std::string::npos) << output;
}

TEST_F(ScriptsTest, PerformRunsScriptsAndBuiltinsAndRefusesOthers) {
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded);
    ASSERT_TRUE(Script_Prepare(GameData_GlobalObject()));
    // Cleared after the preparation so that the list holds only what the calls below run.
    g_executed.clear();
    RValue result = RValue_MakeUndefined();
    EXPECT_TRUE(Script_Perform(100001, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(g_executed, std::vector<std::string>{"b"});
    // 100009 would be index 9 in a table of three and -3 is no id at all; both are refused by
    // returning false, without ending the game.
    EXPECT_FALSE(Script_Perform(100009, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_FALSE(Script_Perform(-3, nullptr, nullptr, 0, &result, nullptr));
    int32_t builtin = -1;
    ASSERT_TRUE(Function_Find("irandom", &builtin));
    // A builtin's id from Function_Find is accepted in the same place as a script id.
    EXPECT_TRUE(Script_Perform(builtin, nullptr, nullptr, 0, &result, nullptr));

    // A failing script's error is one that nothing catches: it ends the game.
    g_failingCodes = {"a"};
    EXPECT_EQ(vtest::EndsGame([&] { Script_Perform(100000, nullptr, nullptr, 0, &result, nullptr); }), 1);
    RValue_Free(&result);
}

TEST_F(ScriptsTest, ScriptExistsBuiltinReadsIdsAndReferences) {
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded);
    struct Case {
        RValue arg;
        double expected;
    };
    // A plain number may be an index (2) or an id (100002), and 3 is the first index past the
    // table. The two references share their second argument, so the first alone decides the
    // answer.
    const Case cases[] = {
        {RValue_MakeReal(2), 1},           {RValue_MakeReal(100002), 1},
        {RValue_MakeReal(3), 0},           {RValue_MakeUndefined(), 0},
        {RValue_MakeRef(0x01000005, 1), 1}, {RValue_MakeRef(0x01000000, 1), 0},
    };
    for (const Case& c : cases) {
        RValue result = RValue_MakeUndefined();
        // The builtin takes a pointer to non-const arguments, so the const case is copied first.
        RValue arg = c.arg;
        F_ScriptExists(result, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(result.real, c.expected);
    }
}

void Hidden(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(ScriptsTest, ScriptGetNameNamesScriptsAndBuiltins) {
    // Keeps the name from being registered twice when the test is repeated in one process.
    static bool added = false;
    if (!added) {
        added = true;
        Function_Add("@@hidden_builtin", Hidden, 0);
    }
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded);
    int32_t hidden = -1;
    int32_t irandom = -1;
    ASSERT_TRUE(Function_Find("@@hidden_builtin", &hidden));
    ASSERT_TRUE(Function_Find("irandom", &irandom));
    struct Case {
        double id;
        const char* name;
    };
    // Ids 100000 and 100001 both give walk because the prefix is dropped. 99999 lies just below
    // the script ids and belongs to no function, hence unknown, while 100003 lies in the script
    // range but past the table, hence undefined.
    const Case cases[] = {
        {-1, "<undefined>"}, {double(irandom), "irandom"}, {double(hidden), "<unknown>"},
        {99999, "<unknown>"}, {100000, "walk"},             {100002, "run"},
        {100001, "walk"},    {100003, "<undefined>"},
    };
    for (const Case& c : cases) {
        RValue result = RValue_MakeUndefined();
        RValue arg = RValue_MakeReal(c.id);
        F_ScriptGetName(result, nullptr, nullptr, 1, &arg);
        const char* text = RValue_GetStringText(&result);
        // A missing string is replaced by a marker so that the failure message says what went
        // wrong.
        EXPECT_STREQ(text ? text : "(not a string)", c.name) << c.id;
        RValue_Free(&result);
    }
}

TEST_F(ScriptsTest, ScriptExecuteReportsWhatItCannotRun) {
    LoadedGame g = LoadProject(kScriptGame);
    ASSERT_TRUE(g.loaded);
    ASSERT_TRUE(Script_Prepare(GameData_GlobalObject()));
    struct Case {
        bool ext;
        std::vector<RValue> args;
        const char* message;
    };
    RValue array = RValue_MakeUndefined();
    const double values[] = {1, 2, 3};
    Array_CreateFromReals(&array, 3, values);
    // The array has three elements and the message allows offsets 0 to 3, so 4 and -1 are the
    // nearest values outside on either side.
    const Case cases[] = {
        {false, {RValue_MakeReal(100007)}, "Trying to execute non-existing script."},
        {true, {RValue_MakeReal(100000), RValue_MakeReal(3)}, "script_execute_ext : argument 2 is not an array"},
        {true, {RValue_MakeReal(100000), array, RValue_MakeReal(4)}, "array base offset 4 is out of range 0..3"},
        {true, {RValue_MakeReal(100000), array, RValue_MakeReal(-1)}, "array base offset -1 is out of range 0..3"},
    };
    for (const Case& c : cases) {
        // The previous case ended the game with an error, so its state is cleared first; headless
        // is set after the reset so that the reset cannot undo it.
        Error_ResetState();
        g_ErrorState.headless = true;
        g_executed.clear();
        RValue result = RValue_MakeUndefined();
        std::vector<RValue> args = c.args;
        EXPECT_EQ(vtest::EndsGame([&] {
                      (c.ext ? F_ScriptExecuteExt : F_ScriptExecute)(result, nullptr, nullptr,
                                                                     static_cast<int>(args.size()), args.data());
                  }),
                  1);
        // Each case has a different message, so text left from an earlier case cannot satisfy a
        // later one.
        EXPECT_NE(output.find(c.message), std::string::npos) << c.message << "\n" << output;
        // Bad arguments must be noticed before any script code runs.
        EXPECT_TRUE(g_executed.empty()) << c.message;
        RValue_Free(&result);
    }
    // Freed once, after the last case that passes it; the loop frees only the results.
    RValue_Free(&array);
}

TEST_F(ScriptsTest, AGameWithoutBytecodeFailsToPrepareItsScripts) {
    LoadedGame g;
    g.image = vtest::BuildGame("[game]\nname = nocode\n[code c]\nexit.i\n[script scr_src]\ncode = c\n", "n.txt");
    std::vector<uint8_t> bytes = g.image.bytes;
    // Under another tag the chunk is not found as code, so the script loads with code index -1 and
    // fails only when it is prepared.
    RetagChunk(bytes, g.image.layout, "CODE", "STAT");
    LoadBytes(g, bytes);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    ASSERT_EQ(Script_Count(), 1);
    EXPECT_EQ(Script_Entry(0)->codeIndex, -1);

    const bool scripted = PlatformDialog_IsScripted();
    PlatformDialog_SetScripted(true);
    // The compilation error is an error that nothing catches: the game ends
    // with its report.
    EXPECT_EQ(vtest::EndsGame([] { PrepareGame(); }), 1);
    PlatformDialog_SetScripted(scripted);
    EXPECT_NE(output.find("COMPILATION ERROR in Script: scr_src"), std::string::npos) << output;
}

// ---- options ---------------------------------------------------------------------

class OptionsTest : public LoaderFixture {
protected:
    void SetUp() override {
        LoaderFixture::SetUp();
        g_GameOptions = GameOptions{};
        g_GameCommandLine = GameCommandLine{};
    }
    void TearDown() override {
        LoaderFixture::TearDown();
        // This setting survives GameOptions_ResetForLoad, so a test that turned it off would
        // otherwise affect the following ones.
        GameOptions_SetCommandLineErrorDialogs(true);
        g_GameOptions = GameOptions{};
        g_GameCommandLine = GameCommandLine{};
    }
};

TEST_F(OptionsTest, OptionsChunkSetsFlagsColourAndConstants) {
    LoadedGame g = LoadProject(R"([game]
name = opts
[options]
show_cursor = false
abort_on_error = true
lenient_number_conversion = true
keep_draw_offsets = false
window_colour = 0x123456
constant @@SleepMargin = 7
constant @@DrawColour = 0x00FF00
)");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_FALSE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.abortOnError);
    // The one option has to reach both the game options and the error state.
    EXPECT_TRUE(g_ErrorState.abortOnEveryError);
    EXPECT_FALSE(g_StrictNumberParsing);
    EXPECT_EQ(g_GameOptions.lineDrawOffset, 0.0f);
    // The file gives 0x123456 and the loader sets the top byte to 0xFF.
    EXPECT_EQ(g_GameOptions.windowColour, 0xFF123456u);
    EXPECT_EQ(g_GameOptions.sleepMargin, 7);
    EXPECT_EQ(g_GameOptions.drawColour, 0x00FF00u);
    EXPECT_EQ(g_GameOptions.defaultDrawColour, 0x00FF00u);
}

TEST_F(OptionsTest, ResetRestoresTheCommandLinesErrorDialogSetting) {
    GameOptions_SetCommandLineErrorDialogs(false);
    g_GameOptions.abortOnError = true;
    GameOptions_ResetForLoad();
    EXPECT_FALSE(g_ErrorState.dialogsEnabled) << "-noerrors survives the reset";
    EXPECT_FALSE(g_GameOptions.abortOnError);
    // Repeating the reset with the opposite value shows that the result follows the command line
    // and is not a fixed default.
    GameOptions_SetCommandLineErrorDialogs(true);
    GameOptions_ResetForLoad();
    EXPECT_TRUE(g_ErrorState.dialogsEnabled);
}

TEST_F(OptionsTest, OptionsIniKeys) {
    g_DebugOverlay.flags = 0x40000000u;  // opened by the command line
    const OptionsIniFile ini = OptionsIniFile::Parse(
        "; comment\n[Windows]\nSleepMargin=-5\nAlternateSyncMethod = 1\n"
        "[DEFAULT]\nDebug=0\nTrace=2\ndebugIP=10.0.0.1\n[ext]\nPreGraphicsInitFile=a.dll\n");
    Options_LoadIni(&ini);
    // A negative margin of -5 is raised to 0.
    EXPECT_EQ(g_GameOptions.sleepMargin, 0);
    EXPECT_TRUE(g_GameOptions.manualVSync);
    EXPECT_EQ(g_DebugOverlay.flags, 0x40000000u) << "Debug=0 closes nothing";
    EXPECT_TRUE(g_VMTrace);
    g_VMTrace = false;
    EXPECT_EQ(g_GameOptions.debugHost, "10.0.0.1");
    // An address without a colon leaves the port at 0.
    EXPECT_EQ(g_GameOptions.debugPort, 0);
    ASSERT_EQ(g_GameOptions.preGraphicsInits.size(), 1u);
    EXPECT_EQ(g_GameOptions.preGraphicsInits[0].first, "a.dll");

    const OptionsIniFile withPort = OptionsIniFile::Parse("[DEFAULT]\ndebugIP=host:a:6510\nDebug=1\n");
    g_GameCommandLine.sleepMarginGiven = true;
    Options_LoadIni(&withPort);
    // The port is split off at the last colon, so host:a:6510 gives host:a and 6510.
    EXPECT_EQ(g_GameOptions.debugHost, "host:a");
    EXPECT_EQ(g_GameOptions.debugPort, 6510);
    // Debug=1 adds bit 0x2 and keeps the bit that was already set.
    EXPECT_EQ(g_DebugOverlay.flags, 0x40000002u);
    g_DebugOverlay = DebugOverlaySettings();

    struct IntCase {
        const char* text;
        int32_t value;
    };
    // Parsing skips leading space, takes a sign and stops at the first character that is not a
    // digit; no digits give 0, and a value above the 32-bit range is held at INT32_MAX.
    for (const IntCase& c : {IntCase{"12abc", 12}, IntCase{"abc", 0}, IntCase{" -7", -7},
                             IntCase{"99999999999", INT32_MAX}})
        EXPECT_EQ(Options_ParseInt(c.text), c.value) << c.text;
}

}  // namespace

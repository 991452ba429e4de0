// Games whose code runs in the real interpreter after a load: the global
// initialisation, scripts calling builtins and each other, script_execute,
// failing code, old bytecode after its upgrade, and code the interpreter's
// checks refuse, which refuses the file before anything runs.

#include <gtest/gtest.h>
#include "GameEnd.h"

#include <string>
#include <vector>

#include "GameDataTestSupport.h"
#include "core/RValue.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/InterpreterSetup.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ScriptTable.h"

using namespace gdtest;

namespace {

std::vector<std::string> g_notes;

std::string Text(const RValue& v) {
    std::string s;
    RValue_FormatText(s, &v);
    return s;
}

// t_note(a, b...): notes its arguments' texts joined by spaces; returns the
// argument count.
void T_Note(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + Text(args[i]);
    g_notes.push_back(line);
    result = RValue_MakeReal(argc);
}
// The call stack the last t_fail saw.
std::vector<ErrorStackEntry> g_stack;

// t_fail(): raises a script error.
void T_Fail(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeUndefined();
    ErrorContextInfo info;
    if (g_VMRunningCodeHooks.currentContext(&info)) g_stack = info.stack;
    Error_Raise("t_fail was called");
}

void RegisterRunBuiltins() {
    if (Function_IsRegistered("t_note")) return;
    Function_Add("t_note", T_Note, -1);
    Function_Add("t_fail", T_Fail, 0);
}

class InterpreterRunTest : public LoaderFixture {
protected:
    void SetUp() override {
        ResetInterpreterEnvironment(&output, &debug);
        RegisterRunBuiltins();
        g_notes.clear();
    }

    // Loads and prepares a game; false (with the reason) when either fails.
    ::testing::AssertionResult Start(const std::string& project) {
        game = LoadProject(project);
        if (!game.header || !game.loaded)
            return ::testing::AssertionFailure() << "refused: " << GameData_RefusalText();
        if (!PrepareGame()) return ::testing::AssertionFailure() << "not prepared:\n" << output;
        return ::testing::AssertionSuccess();
    }

    std::string Global(const char* name, bool oldLayout = false) {
        const int32_t id = oldLayout ? Variable_FindOrAddOld(name) : Variable_FindId(name);
        RValue v = RValue_MakeUndefined();
        if (id < 0 || !Variable_Global_Get(id, ARRAY_INDEX_WHOLE_VALUE, &v, false)) return "<none>";
        std::string s = Text(v);
        RValue_Free(&v);
        return s;
    }

    // Runs a script by name with number arguments; the result as text.
    std::string Perform(const char* script, std::vector<double> numbers, bool* ok = nullptr) {
        std::vector<RValue> args;
        for (double d : numbers) args.push_back(RValue_MakeReal(d));
        RValue result = RValue_MakeUndefined();
        const bool ran = Script_Perform(FUNCTION_INDEX_SCRIPT_BASE + Script_FindIndex(script), nullptr, nullptr,
                                        static_cast<int>(args.size()), &result, args.data());
        if (ok) *ok = ran;
        std::string s = Text(result);
        RValue_Free(&result);
        return s;
    }

    LoadedGame game;
};

// Scripts: add(a, b), fact(n) (recursive), twice(x) = add(x, x) through
// script_execute with a function id, and a relay that passes its whole
// argument list on with script_execute_ext. Two global-initialisation codes,
// the second reading what the first stored.
constexpr const char* kGame = R"([game]
name = running
format_version = 17

[code c_add]
push.v argument.$argument0$
push.v argument.$argument1$
add.v.v
ret.v

[code c_fact]
push.v argument.$argument0$
push.i 2
set.i.v lt
bf recurse
push.i 1
conv.i.v
ret.v
recurse:
push.v argument.$argument0$
push.v argument.$argument0$
push.i 1
sub.i.v
call.i scr_fact(1)
mul.v.v
ret.v

[code c_twice]
push.v argument.$argument0$
push.v argument.$argument0$
push.i @scr_add
conv.i.v
call.i script_execute(3)
ret.v

[code c_init_a]
push.d 3
conv.d.v
push.d 2
conv.d.v
call.i scr_add(2)
pop.v.v global.$total$
push.v global.$total$
push.s "init_a"
conv.s.v
call.i t_note(2)
popz.v

[code c_init_b]
push.d 5
conv.d.v
call.i scr_fact(1)
pop.v.v global.$fact$
push.d 21
conv.d.v
call.i scr_twice(1)
push.v global.$total$
add.v.v
pop.v.v global.$mixed$
push.v global.$mixed$
push.v global.$fact$
push.s "init_b"
conv.s.v
call.i t_note(3)
popz.v

[code c_player_create]
push.s "created"
conv.s.v
call.i t_note(1)
popz.v

[script scr_add]
code = c_add
[script scr_fact]
code = c_fact
[script scr_twice]
code = c_twice

[global_init]
code = c_init_a
code = c_init_b

[object obj_player]
event create = c_player_create
)";

TEST_F(InterpreterRunTest, GlobalInitialisationAndScriptsComputeThroughTheInterpreter) {
    ASSERT_TRUE(Start(kGame));
    // Both codes ran, in order; the second saw what the first stored.
    const std::vector<std::string> expected = {"init_a 5", "init_b 120 47"};
    EXPECT_EQ(g_notes, expected) << output;
    EXPECT_EQ(Global("total"), "5");
    EXPECT_EQ(Global("fact"), "120");
    EXPECT_EQ(Global("mixed"), "47");
    EXPECT_EQ(Script_GlobalInitBlocks().size(), 2u);

    // Scripts run by function id, with arguments, from outside any code.
    struct Case {
        const char* script;
        std::vector<double> args;
        const char* result;
    };
    const Case cases[] = {
        {"scr_add", {4, 6}, "10"},
        {"scr_add", {-1.5, 0.25}, "-1.25"},
        {"scr_fact", {6}, "720"},
        {"scr_twice", {8}, "16"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Perform(c.script, c.args, &ok), c.result) << c.script;
        EXPECT_TRUE(ok) << c.script;
    }

    // Each script's entry holds its code index and a block built from that
    // entry of the code table.
    for (int32_t i = 0; i < Script_Count(); ++i) {
        const CScriptEntry* e = Script_Entry(i);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->codeBlock, nullptr);
        EXPECT_EQ(e->codeBlock->m_codeIndex, e->codeIndex);
        EXPECT_EQ(Script_FindByCodeIndex(e->codeIndex), e);
        EXPECT_EQ(g_ScriptTable[i], e) << "the interpreter calls through the same table";
    }
    EXPECT_EQ(g_ScriptCount, Script_Count());

    // Object events get real blocks too; running them is the runtime's.
    const CEvent* create = Object_FindEvent(Object_Find(0), EventKey_Make(EV_CREATE, 0));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create->code, nullptr);
    EXPECT_STREQ(create->code->m_name, "c_player_create");
    RValue none = RValue_MakeUndefined();
    ASSERT_TRUE(GameCode_Execute(nullptr, nullptr, create->code, &none, true));
    EXPECT_EQ(g_notes.back(), "created");
}

TEST_F(InterpreterRunTest, ScriptExecuteBuiltinsCallScriptsAndBuiltins) {
    ASSERT_TRUE(Start(kGame));
    g_notes.clear();
    int32_t note = -1;
    ASSERT_TRUE(Function_Find("t_note", &note));
    const RValue addId = RValue_MakeReal(FUNCTION_INDEX_SCRIPT_BASE + Script_FindIndex("scr_add"));

    // script_execute(scr_add, 30, 12)
    RValue args[3] = {addId, RValue_MakeReal(30), RValue_MakeReal(12)};
    RValue result = RValue_MakeUndefined();
    F_ScriptExecute(result, nullptr, nullptr, 3, args);
    EXPECT_EQ(Text(result), "42");

    // script_execute(t_note) calls the builtin with no arguments.
    RValue builtin = RValue_MakeReal(note);
    F_ScriptExecute(result, nullptr, nullptr, 1, &builtin);
    EXPECT_EQ(Text(result), "0");
    ASSERT_EQ(g_notes.size(), 1u);

    // script_execute_ext(scr_add, [1, 2, 3, 4], 2): the last two elements.
    const double elements[] = {1, 2, 3, 4};
    RValue array = RValue_MakeUndefined();
    Array_CreateFromReals(&array, 4, elements);
    RValue ext[3] = {addId, array, RValue_MakeReal(2)};
    F_ScriptExecuteExt(result, nullptr, nullptr, 3, ext);
    EXPECT_EQ(Text(result), "7");
    RValue_Free(&array);

    // A script's arguments do not outlive its run: argument0 reads the
    // caller's again afterwards (none here).
    RValue* saved = nullptr;
    int32_t count = -1;
    GameCode_GetArguments(&saved, &count);
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(count, 0);
    RValue_Free(&result);
}

TEST_F(InterpreterRunTest, FailingCodeIsReportedAndEndsTheGame) {
    // An error that nothing catches ends the game at once: nothing after it
    // runs, not the rest of its code and not the next initialisation.
    const int exitCode = vtest::EndsGame([&] {
        Start(R"([game]
name = failing
[code c_bad]
call.i t_fail(0)
popz.v
push.s "after the error"
conv.s.v
call.i t_note(1)
popz.v
[code c_good]
push.s "second"
conv.s.v
call.i t_note(1)
popz.v
[script scr_bad]
code = c_bad
[global_init]
code = c_bad
code = c_good
)");
    });
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(output.find("t_fail was called"), std::string::npos) << output;
    EXPECT_TRUE(g_notes.empty()) << g_notes.back();

    // A failing script ends the game the same way.
    EXPECT_EQ(vtest::EndsGame([&] { Perform("scr_bad", {}); }), 1);
    EXPECT_TRUE(g_notes.empty()) << g_notes.back();
}

TEST_F(InterpreterRunTest, BytecodeTheInterpreterRefusesRefusesTheFile) {
    struct Case {
        const char* body;
        const char* reason;
    };
    const Case cases[] = {
        {"popz.v\n", "offset 0x00000000: popz: the value stack is empty"},
        {"push.i 1\nconv.i.b\nbt 0x00000100\n", "branch to 256"},
        // Ids that no name lookup gave.
        {"push.v self.#123456\npopz.v\n", "variable id 123456"},
        {"call.i 99999(0)\npopz.v\n", "builtin function index 99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ResetInterpreterEnvironment(&output, &debug);
        g_notes.clear();
        const std::string project = std::string("[game]\nname = refused\n[code c_init]\npush.s \"ran\"\nconv.s.v\n"
                                                "call.i t_note(1)\npopz.v\n[code c_broken]\n") +
                                    c.body + "[global_init]\ncode = c_init\n";
        game = LoadProject(project);
        EXPECT_TRUE(game.header);
        EXPECT_FALSE(game.loaded);
        const std::string refusal = GameData_RefusalText();
        EXPECT_NE(refusal.find("chunk CODE"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("code entry 1 (c_broken) cannot run"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        EXPECT_TRUE(g_notes.empty()) << "nothing ran";
    }
}

// The refusal names the entry and where in it the fault lies: the line of
// the description from the debug-symbol file, else the offset as the
// disassembler prints it.
TEST_F(InterpreterRunTest, ARefusedEntryIsNamedWithTheLineOfItsFault) {
    // Line 7 pops from an empty stack; it is the fourth instruction (offset 12).
    const std::string project = "[game]\nname = refused\n[code c_broken]\npush.i.e 1\nconv.i.v\npopz.v\npopz.v\n";
    const vorrel::builder::GameProject parsed = vorrel::builder::ParseProject(project, "refused.txt");
    game.image = vorrel::builder::BuildGameImage(parsed);
    game.bytes = game.image.bytes;
    GameData_UseImage(game.bytes.data(), game.bytes.size());
    ASSERT_TRUE(DebugSymbols_Read(vorrel::builder::BuildDebugSymbols(parsed)));
    ASSERT_TRUE(Game_LoadHeader());
    EXPECT_FALSE(LoadGameData(game.bytes.data(), game.bytes.size()));
    std::string refusal = GameData_RefusalText();
    EXPECT_NE(refusal.find("code entry 0 (c_broken) cannot run at line 7 (offset 0x0000000c): popz: the value "
                           "stack is empty"),
              std::string::npos)
        << refusal;

    GameData_FreeImage();
    ResetInterpreterEnvironment(&output, &debug);
    game = LoadProject(project);
    EXPECT_FALSE(game.loaded);
    refusal = GameData_RefusalText();
    EXPECT_NE(refusal.find("code entry 0 (c_broken) cannot run at offset 0x0000000c: popz: the value stack is empty"),
              std::string::npos)
        << refusal;
}

TEST_F(InterpreterRunTest, OldBytecodeRunsAfterItsUpgrade) {
    // Format 14: every instruction is converted, the last one (a pop with
    // its operand word, the last 8 bytes of the entry) included.
    ASSERT_TRUE(Start(R"([game]
name = old
format_version = 14
[code c_square]
push.v argument.$argument0$
push.v argument.$argument0$
mul.v.v
ret.v
[code c_init]
push.d 7
conv.d.v
call.i scr_square(1)
push.d 2
conv.d.v
set.v.v gt
conv.b.v
pop.v.v global.$bigger$
push.d 9
conv.d.v
call.i scr_square(1)
pop.v.v global.$square$
[script scr_square]
code = c_square
[global_init]
code = c_init
)"));
    EXPECT_FALSE(g_GameHeader.newBytecode);
    EXPECT_EQ(Global("square", true), "81") << output;
    EXPECT_EQ(Global("bigger", true), "1");
    EXPECT_EQ(Perform("scr_square", {12}), "144");
}

TEST_F(InterpreterRunTest, ASecondGameRunsItsOwnCode) {
    const auto project = [](const char* value) {
        return std::string("[game]\nname = again\n[code c_value]\npush.d ") + value +
               "\nconv.d.v\nret.v\n[script scr_value]\ncode = c_value\n";
    };
    ASSERT_TRUE(Start(project("11")));
    EXPECT_EQ(Perform("scr_value", {}), "11");
    ASSERT_TRUE(Start(project("22")));
    EXPECT_EQ(Perform("scr_value", {}), "22");
}

}  // namespace

namespace {

// Errors and warnings name the source line when the debug-symbol file is
// there: the report's position line and every call-stack line.
TEST_F(InterpreterRunTest, ErrorReportsNameTheSourceLineFromTheDebugSymbols) {
    const std::string project = R"([game]
name = lines
[code c_inner]
push.s "inner"
conv.s.v
call.i t_note(1)
popz.v
call.i t_fail(0)
popz.v
[code c_outer]
push.s "outer"
conv.s.v
call.i t_note(1)
popz.v
call.i scr_inner(0)
popz.v
[script scr_inner]
code = c_inner
[script scr_outer]
code = c_outer
)";
    const vorrel::builder::GameProject parsed = vorrel::builder::ParseProject(project, "lines.txt");
    game.image = vorrel::builder::BuildGameImage(parsed);
    LoadedGame& g = game;
    g.bytes = g.image.bytes;
    GameData_UseImage(g.bytes.data(), g.bytes.size());
    ASSERT_TRUE(DebugSymbols_Read(vorrel::builder::BuildDebugSymbols(parsed)));
    ASSERT_TRUE(Game_LoadHeader());
    ASSERT_TRUE(LoadGameData(g.bytes.data(), g.bytes.size())) << GameData_RefusalText();
    ASSERT_TRUE(PrepareGame()) << output;
    EXPECT_EQ(vtest::EndsGame([&] { Perform("scr_outer", {}); }), 1);
    // Lines are those of the description: the failing call is on its line 8,
    // and scr_outer called it from line 15.
    EXPECT_NE(output.find(" at c_inner (line 8) - call.i t_fail(0)"), std::string::npos) << output;
    // The call stack as the reports see it: the inner script's context, then
    // the frame of scr_outer at its call.
    ASSERT_FALSE(g_stack.empty());
    bool outerFrame = false;
    for (const ErrorStackEntry& e : g_stack)
        if (e.name == "c_outer" && e.hasLineInfo && e.line == 15 && e.lineText == "call.i scr_inner(0)")
            outerFrame = true;
    EXPECT_TRUE(outerFrame);

    // Without the debug symbols the report names the script only.
    output.clear();
    GameData_FreeImage();
    ResetInterpreterEnvironment(&output, &debug);
    RegisterRunBuiltins();
    ASSERT_TRUE(Start(project));
    EXPECT_EQ(vtest::EndsGame([&] { Perform("scr_outer", {}); }), 1);
    // (The unhandled report's call-stack lines still carry a line field.)
    EXPECT_EQ(output.find("at c_inner (line"), std::string::npos) << output;
    EXPECT_NE(output.find("\nat c_inner\n"), std::string::npos) << output;
}

// A cut or corrupt debug-symbol file gives no line information and no crash.
TEST_F(InterpreterRunTest, BrokenDebugSymbolsAreIgnored) {
    const std::string project = "[game]\nname = cut\n[code c]\ncall.i t_fail(0)\npopz.v\n[script scr]\ncode = c\n";
    const vorrel::builder::GameProject parsed = vorrel::builder::ParseProject(project, "cut.txt");
    const std::vector<uint8_t> whole = vorrel::builder::BuildDebugSymbols(parsed);
    for (size_t at = 8; at < whole.size(); at += 4) {
        std::vector<uint8_t> bad = whole;
        bad[at] = 0xFF;
        bad[at + 1] = 0xFF;
        game.image = vorrel::builder::BuildGameImage(parsed);
        game.bytes = game.image.bytes;
        GameData_UseImage(game.bytes.data(), game.bytes.size());
        DebugSymbols_Read(bad);
        ASSERT_TRUE(Game_LoadHeader());
        ASSERT_TRUE(LoadGameData(game.bytes.data(), game.bytes.size()));
        ASSERT_TRUE(PrepareGame());
        EXPECT_EQ(vtest::EndsGame([&] { Perform("scr", {}); }), 1);
        GameData_FreeImage();
        ResetInterpreterEnvironment(&output, &debug);
        RegisterRunBuiltins();
    }
}

}  // namespace

// The console's command line: a line names a builtin, a script or a builtin
// variable; its words become numbers, booleans, the global struct or texts;
// the result, or the error the call raised, is printed back as "ERROR : ..."
// and the game goes on. The log keeps its tail from a line start, and Tab's
// candidates list the names beginning with the word first.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "overlay/DebugViews.h"
#include "overlay/OverlayConsole.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

void Ignore(const ScriptErrorInfo&) {}

CScriptObject* g_global = nullptr;

// Describes each argument: its kind and, for texts and numbers, its value.
void F_Describe(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const RValue* v = &args[i];
        std::string text;
        RValue_FormatText(text, v);
        switch (RValue_GetKind(v)) {
        case VALUE_STRING: out += "text:" + text; break;
        case VALUE_BOOL: out += "bool:" + text; break;
        case VALUE_REAL: out += "real:" + text; break;
        case VALUE_OBJECT: out += v->obj == g_global ? "global" : "struct"; break;
        default: out += "other"; break;
        }
        out += "|";
    }
    out += reinterpret_cast<CScriptObject*>(self) == g_global ? "self=global" : "self=?";
    RValue_SetString(&result, out.c_str());
}
void F_Fail(RValue&, CInstance*, CInstance*, int, RValue*) { Error_Raise("the gauge broke"); }
void F_Crash(RValue&, CInstance*, CInstance*, int, RValue*) { throw std::runtime_error("not a script error"); }
bool GetAnswer(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(42);
    return true;
}
bool GetInstanceOnly(CInstance*, int32_t, RValue*) {
    ADD_FAILURE() << "a per-instance builtin was read on the global struct";
    return false;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Ignore);
        Exception_InstallErrorThrower();
        g_global = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        Struct_InitPlain(g_global);
        g_VMGameDataHooks.globalStruct = [] { return g_global; };
        DebugViews_RegisterBuiltins();
        Function_Add("describe_args", F_Describe, -1);
        Function_Add("gauge_fail", F_Fail, 0);
        Function_Add("gauge_crash", F_Crash, 0);
        Function_Add("@@hidden_draw", F_Fail, 0);
        Function_Add("draw_text", F_Fail, 0);
        Function_Add("draw_texture", F_Fail, 0);
        Function_Add("redraw", F_Fail, 0);
        Function_Add("drab", F_Fail, 0);
        Variable_BuiltIn_Add("x_only", GetInstanceOnly, nullptr);
        Variable_BuiltIn_BeginGlobals();
        Variable_BuiltIn_Add("answer", GetAnswer, nullptr);
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        DebugOutput_ResetSinks();
        VMServices_Reset();
        OverlayConsole_ClearLog();
    }
    std::string Run(const char* line) {
        DebugOutput_ClearCapture();
        OverlayConsole_RunLine(line);
        return DebugOutput_CapturedText();
    }
};

TEST_F(ConsoleTest, ALineRunsItsCommandAndPrintsTheResultOrTheError) {
    const struct {
        const char* line;
        const char* printed;
    } cases[] = {
        {"dbg_view_exists 0", ">dbg_view_exists 0\n0\n"},
        {"describe_args \"two words\" true false 2.5 global plain",
         ">describe_args \"two words\" true false 2.5 global plain\n"
         "text:two words|bool:1|bool:0|real:2.50|global|text:plain|self=global\n"},
        {"answer", ">answer\n42\n"},
        {"x_only", ">x_only\nundefined\n"},
        {"no_such_thing 1", ">no_such_thing 1\nERROR : unknown command \"no_such_thing\"\n"},
        {"gauge_fail", ">gauge_fail\nERROR : the gauge broke\n\n"},
        {"gauge_crash", ">gauge_crash\nERROR : unhandled exception\n"},
        {"  \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.printed) << c.line;
    // The failed calls left no try record behind and the console still runs.
    EXPECT_FALSE(Exception_HandlerWaiting());
    EXPECT_EQ(Run("answer"), ">answer\n42\n");
}

TEST_F(ConsoleTest, TokensKeepTheirQuotesAndTheSpacesInsideThem) {
    char line[] = "  room_goto \"a b\"  x\"y z\" ";
    std::vector<char*> tokens;
    OverlayConsole_Tokenize(line, tokens);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_STREQ(tokens[0], "room_goto");
    EXPECT_STREQ(tokens[1], "\"a b\"");
    EXPECT_STREQ(tokens[2], "x\"y z\"");
    char blank[] = "   ";
    OverlayConsole_Tokenize(blank, tokens);
    EXPECT_TRUE(tokens.empty());
}

TEST_F(ConsoleTest, TheLogKeepsItsTailFromTheStartOfALine) {
    OverlayConsole_ClearLog();
    // Past the limit without any line break: nothing goes yet.
    OverlayConsole_AppendLog(std::string(10300, 'b').c_str());
    EXPECT_EQ(OverlayConsole_Text().size(), 10300u);
    // The first break that ends beyond the cut: the log starts after it.
    OverlayConsole_AppendLog("\nlast\n");
    EXPECT_EQ(OverlayConsole_Text(), "last\n");
    OverlayConsole_ClearLog();
    const std::string line(6000, 'a');
    OverlayConsole_AppendLog((line + "\r\n" + line + "\n\r").c_str());
    EXPECT_EQ(OverlayConsole_Text(), line + "\n\r");
    // A long line written in pieces (as long debug messages are): each
    // piece's walk goes on from where the last one stopped, and the break
    // after the line still drops it.
    OverlayConsole_ClearLog();
    OverlayConsole_AppendLog("first\n");
    for (int i = 0; i < 20; ++i) OverlayConsole_AppendLog(std::string(1023, 'c').c_str());
    EXPECT_EQ(OverlayConsole_Text().size(), 6u + 20 * 1023);
    OverlayConsole_AppendLog("\r\nnext");
    EXPECT_EQ(OverlayConsole_Text(), "next");
}

TEST_F(ConsoleTest, CandidatesBeginningWithTheWordComeFirstShorterFirst) {
    std::vector<const char*> found;
    OverlayConsole_FindCandidates("dra", found);
    std::vector<std::string> names(found.begin(), found.end());
    const std::vector<std::string> expected = {"drab", "draw_text", "draw_texture", "redraw"};
    EXPECT_EQ(names, expected);
    OverlayConsole_FindCandidates("answ", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0], "answer");
}

}  // namespace

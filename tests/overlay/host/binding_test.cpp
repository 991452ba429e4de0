// Debug references and the controls bound to them, both ways: a reference
// reads and writes the variable it names; a section's Copy reads its
// controls' variables into JSON and Paste writes them back, leaving keys
// that name no control and text that is not a JSON object alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/DebugOverlayState.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "overlay/DebugOverlay.h"
#include "overlay/DebugRefs.h"
#include "overlay/DebugViews.h"
#include "overlay/OverlayWindows.h"
#include "platform/OsFacts.h"
#include "ui/Flexpanel.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        DebugViews_RegisterBuiltins();
        owner = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ASSERT_NE(owner, nullptr);
        Struct_InitPlain(owner);
        Set("hp", 7);
        Set("armour", 3);
    }
    void Set(const char* name, double v) {
        const RValue value = RValue_MakeReal(v);
        Variable_Instance_Set(owner, Variable_FindOrAddId(name), ARRAY_INDEX_WHOLE_VALUE, &value);
    }
    double Get(const char* name) {
        RValue v;
        EXPECT_TRUE(Variable_Instance_Get(owner, Variable_FindOrAddId(name), ARRAY_INDEX_WHOLE_VALUE, &v, false));
        const double d = RValue_ToReal(&v);
        RValue_Free(&v);
        return d;
    }
    RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        return vtest::CallBuiltin(name, std::move(args));
    }
    RValue Text(const char* s) { return vtest::TextValue(s); }
    RValue Owner() {
        RValue v = RValue_MakeUndefined();
        v.obj = owner;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    CScriptObject* owner = nullptr;
};

TEST_F(BindingTest, AReferenceReadsAndWritesItsVariable) {
    const RValue ref = Call("ref_create", {Owner(), Text("hp")});
    ASSERT_EQ(RValue_GetKind(&ref), VALUE_REF);
    EXPECT_EQ(Ref_Tag(&ref), REFTAG_DBGREF);
    DbgRef* r = DbgRef_At(Ref_Index(&ref));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "hp");
    RValue v;
    ASSERT_TRUE(r->Evaluate(&v));
    EXPECT_DOUBLE_EQ(RValue_ToReal(&v), 7);
    RValue_Free(&v);
    Set("hp", 8);  // the game changes it: the reference reads the new value
    ASSERT_TRUE(r->Evaluate(&v));
    EXPECT_DOUBLE_EQ(RValue_ToReal(&v), 8);
    RValue_Free(&v);
    const RValue nine = RValue_MakeReal(9);
    EXPECT_TRUE(r->Assign(&nine));  // the control changes it: the game sees it
    EXPECT_DOUBLE_EQ(Get("hp"), 9);
    // Names of the derived forms, and an index reference of another kind.
    const RValue element = Call("ref_create", {Owner(), Text("hp"), RValue_MakeReal(3)});
    EXPECT_EQ(DbgRef_At(Ref_Index(&element))->name, "hp@3");
    RValue base = ref;
    const RValue member = Call("ref_create", {base, Text("x")});
    EXPECT_EQ(DbgRef_At(Ref_Index(&member))->name, "hp");
    Call("ref_create", {base, RValue_MakeRef(REFTAG_SPRITE, 0)});
    ASSERT_FALSE(g_raised.empty());
    EXPECT_EQ(g_raised.back(), "argument 1 invalid handle, expecting dbgref got sprite");
    Call("ref_create", {RValue_MakeReal(-100), Text("hp")});
    EXPECT_EQ(g_raised.back(), "Unable to create a ref");
}

TEST_F(BindingTest, CopyAndPasteMoveASectionsValuesThroughJson) {
    const RValue section = Call("dbg_section", {Text("Stats")});
    ASSERT_EQ(RValue_GetKind(&section), VALUE_PTR);
    const RValue hp = Call("ref_create", {Owner(), Text("hp")});
    const RValue armour = Call("ref_create", {Owner(), Text("armour")});
    Call("dbg_slider", {hp, RValue_MakeReal(0), RValue_MakeReal(100)});
    const RValue box = Call("dbg_checkbox", {armour});
    ASSERT_EQ(RValue_GetKind(&box), VALUE_PTR);
    auto* s = static_cast<DbgSection*>(section.ptr);
    DebugViews_CopySection(s);
    const std::string copied = Clipboard_GetText();
    EXPECT_NE(copied.find("\"hp\""), std::string::npos) << copied;
    EXPECT_NE(copied.find("\"armour\""), std::string::npos) << copied;

    Set("hp", 50);
    Set("armour", 0);
    DebugViews_PasteSection(s, copied.c_str());
    EXPECT_DOUBLE_EQ(Get("hp"), 7);
    EXPECT_DOUBLE_EQ(Get("armour"), 3);
    // Bad input changes nothing.
    for (const char* text : {"{\"unknown\": 5}", "[1, 2]", "{\"hp\": ", "", "null"}) {
        DebugViews_PasteSection(s, text);
        EXPECT_DOUBLE_EQ(Get("hp"), 7) << text;
    }
    // The delete builtins check the address against the lists.
    const RValue exists = Call("dbg_control_exists", {box});
    EXPECT_TRUE(RValue_ToBool(&exists));
    const RValue deleted = Call("dbg_control_delete", {box});
    EXPECT_FALSE(RValue_ToBool(&deleted));
    const RValue gone = Call("dbg_control_exists", {box});
    EXPECT_FALSE(RValue_ToBool(&gone));
    const RValue again = Call("dbg_section_delete", {section});
    EXPECT_TRUE(RValue_ToBool(&again));
    const RValue twice = Call("dbg_section_delete", {section});
    EXPECT_FALSE(RValue_ToBool(&twice));
}

// Controls on values their widgets do not show are drawn disabled: nothing
// is raised frame after frame, and a watch still shows the text.
TEST_F(BindingTest, ControlsOnValuesOfTheWrongKindDrawDisabledWithoutErrors) {
    RValue text = Text("not a number");
    Variable_Instance_Set(owner, Variable_FindOrAddId("hp"), ARRAY_INDEX_WHOLE_VALUE, &text);
    RValue_Free(&text);
    const RValue hp = Call("ref_create", {Owner(), Text("hp")});
    Call("dbg_view", {Text("Wrong kinds"), RValue_MakeBool(true)});
    for (const char* builtin : {"dbg_slider", "dbg_slider_int", "dbg_checkbox", "dbg_colour", "dbg_watch"})
        Call(builtin, {hp});
    Call("dbg_slider", {hp, RValue_MakeReal(NAN), RValue_MakeReal(NAN)});
    Call("dbg_sprite", {hp, hp});
    // A sprite index that names no sprite draws nothing.
    Set("armour", 12345);
    const RValue armour = Call("ref_create", {Owner(), Text("armour")});
    Call("dbg_sprite", {armour, armour});
    EXPECT_NE(g_DebugOverlay.flags & OVERLAY_SHOWN, 0u);
    for (int i = 0; i < 3; ++i) {
        DebugOverlay_BeginFrame();
        DebugOverlay_Draw();
    }
    EXPECT_TRUE(g_raised.empty()) << g_raised.front();
    g_DebugOverlay = DebugOverlaySettings{};
}

// The FlexPanel window's description applied to its node: a good text builds
// the tree; a syntax error shows the JSON library's message and keeps the
// last good tree; an unknown key shows the flexpanel message; a value of the
// wrong form shows the error it raised and the game goes on.
TEST_F(BindingTest, TheFlexPanelPlaygroundAppliesItsTextOrSaysWhyNot) {
    Exception_InstallErrorThrower();
    flex::Node* node = Flexpanel_CreateNode();
    ASSERT_NE(node, nullptr);
    std::string message = "stale";
    const std::string good = OverlayFlexPanel_DefaultSource();
    EXPECT_NE(good.find("\r\n  \"width\": 250,\r\n"), std::string::npos);
    OverlayFlexPanel_Apply(node, good.c_str(), &message);
    EXPECT_EQ(message, "");
    ASSERT_EQ(node->ChildCount(), 1u);
    EXPECT_EQ(node->Child(0)->ChildCount(), 4u);
    const auto live = [] {
        int32_t n = 0;
        for (int32_t i = 0; i < Flexpanel_NodeCount(); ++i) n += Flexpanel_NodeAt(i) != nullptr;
        return n;
    };
    EXPECT_EQ(live(), 1 + 1 + 4 + 4);
    // Applied again, the tree is built anew in place of the old one.
    OverlayFlexPanel_Apply(node, good.c_str(), &message);
    EXPECT_EQ(live(), 1 + 1 + 4 + 4);
    const struct {
        std::string text;
        const char* message;
        size_t children;
    } cases[] = {
        {good.substr(0, good.rfind('}')), "unexpected end of data", 1},
        {"{\"widht\": 5}", "unknown flexpanel style key widht", 0},
        {"{\"nodes\": 5}", "'nodes' property in flexpanel data must be an array", 0},
        {"null", "'nodes' property in flexpanel data must be an array", 0},
    };
    for (const auto& c : cases) {
        OverlayFlexPanel_Apply(node, c.text.c_str(), &message);
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_EQ(node->ChildCount(), c.children) << c.text;
    }
    EXPECT_FALSE(Exception_HandlerWaiting());
    Flexpanel_Reset();
}

}  // namespace

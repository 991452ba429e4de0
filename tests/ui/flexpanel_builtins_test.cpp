// The flexpanel builtins: handles and their refusals, trees, layout read
// back through the layout struct, the style setters' unit rules and the
// error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
RValue Node(double index) { return RValue_MakeRef(REFTAG_FLEXPANEL, static_cast<int32_t>(index)); }

// A measure method: 40 points wide, no height (the offered one stands);
// records the modes it was offered.
std::vector<double> g_measureArgs;
void MeasureWidth40(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_measureArgs.assign({args[0].real, args[1].real, args[2].real, args[3].real});
    RValue_Free(&result);
    CScriptObject* o = Struct_CreatePlainValue(&result);
    Struct_PutReal(o, "width", 40);
}
// A measure method that returns no struct at all.
void MeasureGarbage(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeReal(NAN);
}
// A measure method that tries to delete its own node and lay the tree out again.
void MeasureDeletesItsNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
RValue MethodOf(BuiltinFunction fn) {
    RValue r;
    r.obj = Method_CreateBuiltin(fn, 4);
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}

void CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) return;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    RValue result = RValue_MakeUndefined();
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    RValue_Free(&result);
}

void MeasureDeletesItsNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CallBuiltin("flexpanel_delete_node", {RValue_MakeRef(REFTAG_FLEXPANEL, 1)});
    CallBuiltin("flexpanel_calculate_layout", {RValue_MakeRef(REFTAG_FLEXPANEL, 0)});
}

class FlexpanelBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        Flexpanel_RegisterBuiltins();
    }
    void TearDown() override {
        Flexpanel_Reset();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }
    RValue CallValue(const char* name, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // The result as a number: a reference gives its index, undefined -999.
    double Call(const char* name, std::vector<RValue> args = {}) {
        RValue r = CallValue(name, std::move(args));
        const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                         : RValue_GetKind(&r) == VALUE_REF     ? Ref_Index(&r)
                                                               : r.real;
        RValue_Free(&r);
        return d;
    }
    static double Member(const RValue& s, const char* name) {
        RValue v = RValue_MakeUndefined();
        Object_GetNamedPropertyValue(s.obj, &v, name);
        double d = v.real;
        RValue_Free(&v);
        return d;
    }
    std::string LastRaised() const { return g_raised.empty() ? "" : g_raised.back(); }
};

TEST_F(FlexpanelBuiltins, HandlesCountFromZeroAndDeletedOnesStayInvalid) {
    EXPECT_EQ(Call("flexpanel_create_node"), 0);
    EXPECT_EQ(Call("flexpanel_create_node"), 1);
    Call("flexpanel_delete_node", {Node(0)});
    EXPECT_EQ(Call("flexpanel_create_node"), 2) << "indices are never reused";
    g_raised.clear();
    Call("flexpanel_node_get_num_children", {Node(0)});
    ASSERT_FALSE(g_raised.empty());
    EXPECT_EQ(g_raised.front(),
              "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 0 max is 3");
    Call("flexpanel_delete_node", {Node(0)});
    EXPECT_EQ(LastRaised(), "Flexpanel node has already been deleted");
    // A plain number is a raw handle index.
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Num(1)}), 0);
}

TEST_F(FlexpanelBuiltins, TreesRefuseOwnedChildrenBadIndicesAndStrangers) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(1)}), 0);
    g_raised.clear();
    Call("flexpanel_node_insert_child", {Node(2), Node(1), Num(0)});
    EXPECT_EQ(LastRaised(), "cannot insert child that is already added to another flexpanel node");
    Call("flexpanel_node_insert_child", {Node(0), Node(2), Num(5)});
    EXPECT_EQ(LastRaised(), "cannot insert child at index 5, only 1 children in this node");
    Call("flexpanel_node_remove_child", {Node(2), Node(1)});
    EXPECT_EQ(LastRaised(), "flexpanel_node_remove_child() called with child which is not a direct child of root");
    // A node below its own child would make a cycle.
    Call("flexpanel_node_insert_child", {Node(1), Node(0), Num(0)});
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(0)}), -999);
    // Deleting the parent alone leaves the child standing.
    Call("flexpanel_delete_node", {Node(0)});
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(1)}), -999);
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(1)}), 0);
}

TEST_F(FlexpanelBuiltins, ChildrenByIndexNameAndNameId) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_insert_child", {Node(1), Node(2), Num(0)});
    RValue name = RValue_MakeUndefined();
    RValue_InitString(&name, "deep");
    Call("flexpanel_node_set_name", {Node(2), name});
    RValue key = RValue_MakeUndefined();
    RValue_InitString(&key, "deep");
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), key}), 2);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(0)}), 1);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(1)}), -999);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(-1)}), -999);
    EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Node(0), Num(Variable_FindOrAddId("deep"))}), 2);
}

TEST_F(FlexpanelBuiltins, ALaidOutRowReadsBackRelativeAndAbsolute) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_style_set_flex_direction", {Node(0), Num(2)});
    Call("flexpanel_node_style_set_padding", {Node(0), Num(8), Num(10)});
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_insert_child", {Node(0), Node(2), Num(1)});
    Call("flexpanel_node_style_set_width", {Node(1), Num(50), Num(1)});
    Call("flexpanel_node_style_set_flex_grow", {Node(2), Num(1)});
    Call("flexpanel_node_style_set_margin", {Node(2), Num(0), Num(5)});
    Call("flexpanel_calculate_layout", {Node(0), Num(300), Num(100), Num(1)});
    RValue rel = CallValue("flexpanel_node_layout_get_position", {Node(2)});
    ASSERT_EQ(RValue_GetKind(&rel), VALUE_OBJECT);
    EXPECT_EQ(Member(rel, "left"), 65);
    EXPECT_EQ(Member(rel, "top"), 10);
    EXPECT_EQ(Member(rel, "width"), 300 - 20 - 50 - 5);
    EXPECT_EQ(Member(rel, "height"), 80);
    EXPECT_EQ(Member(rel, "marginLeft"), 5);
    RValue_Free(&rel);
    Call("flexpanel_node_style_set_position", {Node(0), Num(0), Num(7), Num(1)});
    Call("flexpanel_calculate_layout", {Node(0), Num(300), Num(100), Num(1)});
    RValue abs = CallValue("flexpanel_node_layout_get_position", {Node(2), RValue_MakeBool(false)});
    EXPECT_EQ(Member(abs, "left"), 65 + 7);
    RValue_Free(&abs);
    g_raised.clear();
    Call("flexpanel_calculate_layout");
    EXPECT_EQ(LastRaised(),
              "flexpanel_calculate_layout:: Insufficient arguments, requires at least a node to be passed in \n");
}

TEST_F(FlexpanelBuiltins, StyleSettersKeepTheirUnitRules) {
    Call("flexpanel_create_node");
    RValue w = CallValue("flexpanel_node_style_get_width", {Node(0)});
    EXPECT_TRUE(std::isnan(Member(w, "value")));
    EXPECT_EQ(Member(w, "unit"), 3) << "a fresh node's width is auto";
    RValue_Free(&w);
    Call("flexpanel_node_style_set_min_width", {Node(0), Num(40), Num(2)});
    Call("flexpanel_node_style_set_min_width", {Node(0), Num(10), Num(0)});  // unit 0 changes nothing
    RValue mn = CallValue("flexpanel_node_style_get_min_width", {Node(0)});
    EXPECT_EQ(Member(mn, "value"), 40);
    EXPECT_EQ(Member(mn, "unit"), 2);
    RValue_Free(&mn);
    Call("flexpanel_node_style_set_max_height", {Node(0), Num(10), Num(0)});  // unit 0: undefined
    RValue mx = CallValue("flexpanel_node_style_get_max_height", {Node(0)});
    EXPECT_EQ(Member(mx, "unit"), 0);
    RValue_Free(&mx);
    Call("flexpanel_node_style_set_flex_basis", {Node(0), Num(10), Num(7)});  // changes nothing
    RValue fb = CallValue("flexpanel_node_style_get_flex_basis", {Node(0)});
    EXPECT_EQ(Member(fb, "unit"), 3);
    RValue_Free(&fb);
    EXPECT_EQ(Call("flexpanel_node_style_get_flex_grow", {Node(0)}), 0);
    EXPECT_TRUE(std::isnan(Call("flexpanel_node_style_get_border", {Node(0), Num(0)})));
    Call("flexpanel_node_style_set_border", {Node(0), Num(8), Num(3)});
    EXPECT_EQ(Call("flexpanel_node_style_get_border", {Node(0), Num(8)}), 3);
    Call("flexpanel_node_style_set_gap", {Node(0), Num(1), Num(4)});
    EXPECT_EQ(Call("flexpanel_node_style_get_gap", {Node(0), Num(1)}), 4);
    Call("flexpanel_node_style_set_align_items", {Node(0), Num(2)});
    EXPECT_EQ(Call("flexpanel_node_style_get_align_items", {Node(0)}), 2);
}

TEST_F(FlexpanelBuiltins, ErrorTexts) {
    Call("flexpanel_create_node");
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {"flexpanel_node_style_set_margin",
         {Node(0), Num(9), Num(1)},
         "flexpanel_node_style_set_margin() - invalid edge parameter value"},
        {"flexpanel_node_style_set_margin",
         {Node(0), Num(0), Num(1), Num(5)},
         "flexpanel_node_style_set_margin() - invalid unit parameter value"},
        {"flexpanel_node_style_set_padding",
         {Node(0), Num(-1), Num(1)},
         "flexpanel_node_style_set_padding() - invalid edge parameter value"},
        {"flexpanel_node_style_set_padding",
         {Node(0), Num(0), Num(1), Num(3)},
         "flexpanel_node_style_set_padding() - invalid unit parameter value"},
        {"flexpanel_set_rounding_scale", {Num(-1)}, "rounding scale factor must be a finite non-negative number"},
        {"flexpanel_set_rounding_scale", {Num(NAN)}, "rounding scale factor must be a finite non-negative number"},
        {"flexpanel_node_set_measure_function", {Node(0), Num(-5)}, "Unable to set measure function on flexpanel node"},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        Call(c.builtin, c.args);
        EXPECT_EQ(LastRaised(), c.message) << c.builtin;
    }
    EXPECT_EQ(Call("flexpanel_get_rounding_scale"), 1);
    Call("flexpanel_set_rounding_scale", {Num(2)});
    EXPECT_EQ(Call("flexpanel_get_rounding_scale"), 2);
}

TEST_F(FlexpanelBuiltins, DataStructsAreMadeOnDemandAndKept) {
    Call("flexpanel_create_node");
    RValue a = CallValue("flexpanel_node_get_data", {Node(0)});
    RValue b = CallValue("flexpanel_node_get_data", {Node(0)});
    ASSERT_EQ(RValue_GetKind(&a), VALUE_OBJECT);
    EXPECT_EQ(a.obj, b.obj);
    RValue_Free(&a);
    RValue_Free(&b);
    Call("flexpanel_node_set_data", {Node(0), Num(3)});  // not a struct: ignored
    RValue c = CallValue("flexpanel_node_get_data", {Node(0)});
    EXPECT_EQ(RValue_GetKind(&c), VALUE_OBJECT);
    RValue_Free(&c);
}

TEST_F(FlexpanelBuiltins, MeasureMethodsSizeTheirLeaves) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_style_set_flex_direction", {Node(0), Num(2)});
    Call("flexpanel_node_style_set_align_items", {Node(0), Num(1)});
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_insert_child", {Node(0), Node(2), Num(1)});
    Call("flexpanel_node_set_measure_function", {Node(1), MethodOf(MeasureWidth40)});
    Call("flexpanel_node_set_measure_function", {Node(2), MethodOf(MeasureGarbage)});
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    Call("flexpanel_calculate_layout", {Node(0), Num(200), Num(50), Num(1)});
    RValue a = CallValue("flexpanel_node_layout_get_position", {Node(1)});
    EXPECT_EQ(Member(a, "width"), 40);
    EXPECT_EQ(Member(a, "height"), 50) << "the offered height stands for the missing one";
    RValue_Free(&a);
    ASSERT_EQ(g_measureArgs.size(), 4u);
    EXPECT_EQ(g_measureArgs[3], 2) << "height offered at most";
    RValue b = CallValue("flexpanel_node_layout_get_position", {Node(2)});
    EXPECT_EQ(Member(b, "left"), 40);
    EXPECT_EQ(Member(b, "width"), 200) << "a result that is no struct keeps the offered width (the row's)";
    RValue_Free(&b);
    // A parent given a child loses its measure method.
    Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(1), Node(3), Num(0)});
    RValue m = CallValue("flexpanel_node_get_measure_function", {Node(1)});
    EXPECT_EQ(RValue_GetKind(&m), VALUE_UNDEFINED);
    RValue_Free(&m);
}

TEST_F(FlexpanelBuiltins, AMeasureMethodCannotChangeTheTreeBeingLaidOut) {
    for (int i = 0; i < 2; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_set_measure_function", {Node(1), MethodOf(MeasureDeletesItsNode)});
    Call("flexpanel_calculate_layout", {Node(0), Num(100), Num(100), Num(1)});
    ASSERT_GE(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "flexpanel_delete_node cannot change flexpanel nodes while a layout is calculated");
    EXPECT_EQ(g_raised[1], "flexpanel_calculate_layout cannot change flexpanel nodes while a layout is calculated");
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(1)}), 0) << "the node is still there";
    g_raised.clear();
    Call("flexpanel_delete_node", {Node(1)});
    EXPECT_TRUE(g_raised.empty()) << "after the pass it may go";
}

}  // namespace

// The flexpanel builtins: handles and their refusals, trees, layout read
// back through the layout struct, the style setters' unit rules and the
// error texts.
#include <gtest/gtest.h>
#include "debug/DebugRecords.h"
#include "debug/DebugWire.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "gamedata/Objects.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Tilesets.h"
#include "library/files/Json.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "runtime/SubsystemHooks.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#include "ui/FlexpanelStruct.h"
#include "ui/UILayer.h"
#include "ui/UILayerTree.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

std::vector<std::string> g_raised;
// It returns normally, so a builtin carries on after raising an error and its later messages are
// recorded as well. One test swaps this handler for one that throws.
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
// Takes a double so that an index returned by Call can be passed straight back as a reference.
RValue Node(double index) { return RValue_MakeRef(REFTAG_FLEXPANEL, static_cast<int32_t>(index)); }

// A measure method: 40 points wide, no height (the offered one stands);
// records the modes it was offered.
std::vector<double> g_measureArgs;
// Reads four arguments without looking at argc, so it must be called with the full set; MethodOf
// creates its methods with 4 for that reason.
void MeasureWidth40(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_measureArgs.assign({args[0].real, args[1].real, args[2].real, args[3].real});
    // The old result is released before the struct is created in its place.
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
// The value is put together by hand around the new method object. When it is passed to Call or
// CallValue, it is released there with the other arguments.
RValue MethodOf(BuiltinFunction fn) {
    RValue r;
    r.obj = Method_CreateBuiltin(fn, 4);
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}

// For use inside measure methods: it drops the result, returns silently if the name is unknown
// and, unlike CallValue, does not release the arguments. Pass values that own nothing, such as
// references.
void CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) return;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    RValue result = RValue_MakeUndefined();
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    RValue_Free(&result);
}

// The indices are fixed, so a test that uses this method must have the measured leaf as node 1 and
// the tree's root as node 0. It leaves the result as it was handed in, so it offers no size.
void MeasureDeletesItsNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CallBuiltin("flexpanel_delete_node", {RValue_MakeRef(REFTAG_FLEXPANEL, 1)});
    CallBuiltin("flexpanel_calculate_layout", {RValue_MakeRef(REFTAG_FLEXPANEL, 0)});
}

class FlexpanelBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        // Installs RecordRaised as the error handler. The list is cleared afterwards, so that it
        // starts empty whatever an earlier test left in it.
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        DebugOutput_ResetSinks();
        // Captured debug output lets a test search for the line an unknown style key writes, while
        // standard output stays quiet.
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        Flexpanel_RegisterBuiltins();
    }
    void TearDown() override {
        // Nodes can hold data structs and measure methods, so they are dropped first, before the
        // variable names and VM services are torn down.
        Flexpanel_Reset();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }
    // Takes over the arguments and releases them after the call, so a caller that still needs a
    // string or struct must pass a copy or fetch it again. The returned value belongs to the
    // caller, who must free it.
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
        // A reference keeps its index outside the real field, so the kind has to be checked before
        // the number is read. The number is taken before the value is released.
        const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999
                         : RValue_GetKind(&r) == VALUE_REF     ? Ref_Index(&r)
                                                               : r.real;
        RValue_Free(&r);
        return d;
    }
    // Reads the real field without checking the kind, so it suits numeric members only; MemberForm
    // handles members that may be texts or absent.
    static double Member(const RValue& s, const char* name) {
        RValue v = RValue_MakeUndefined();
        Object_GetNamedPropertyValue(s.obj, &v, name);
        double d = v.real;
        RValue_Free(&v);
        return d;
    }
    // With nothing raised this gives an empty text, so a check for a message fails cleanly instead
    // of reading the back of an empty list.
    std::string LastRaised() const { return g_raised.empty() ? "" : g_raised.back(); }
};

TEST_F(FlexpanelBuiltins, HandlesCountFromZeroAndDeletedOnesStayInvalid) {
    EXPECT_EQ(Call("flexpanel_create_node"), 0);
    EXPECT_EQ(Call("flexpanel_create_node"), 1);
    Call("flexpanel_delete_node", {Node(0)});
    EXPECT_EQ(Call("flexpanel_create_node"), 2) << "indices are never reused";
    // Cleared so that front() is the first message of the next call and not one from the setup.
    g_raised.clear();
    Call("flexpanel_node_get_num_children", {Node(0)});
    ASSERT_FALSE(g_raised.empty());
    // The "max" is the number of handles ever given out, here 0, 1 and 2, and not the number of
    // nodes still alive.
    EXPECT_EQ(g_raised.front(),
              "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 0 max is 3");
    Call("flexpanel_delete_node", {Node(0)});
    // Deleting a dead handle has its own message; the other builtins report an invalid reference.
    EXPECT_EQ(LastRaised(), "Flexpanel node has already been deleted");
    // A plain number is a raw handle index.
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Num(1)}), 0);
}

TEST_F(FlexpanelBuiltins, TreesRefuseOwnedChildrenBadIndicesAndStrangers) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(1)}), 0);
    g_raised.clear();
    // Node 1 still belongs to node 0. A child has to be removed from its parent before it can go
    // elsewhere.
    Call("flexpanel_node_insert_child", {Node(2), Node(1), Num(0)});
    EXPECT_EQ(LastRaised(), "cannot insert child that is already added to another flexpanel node");
    // Node 2 has no parent, so only the index is at fault. An index equal to the child count
    // appends, as the row test does with 1 when one child is present; 5 lies beyond that.
    Call("flexpanel_node_insert_child", {Node(0), Node(2), Num(5)});
    EXPECT_EQ(LastRaised(), "cannot insert child at index 5, only 1 children in this node");
    Call("flexpanel_node_remove_child", {Node(2), Node(1)});
    EXPECT_EQ(LastRaised(), "flexpanel_node_remove_child() called with child which is not a direct child of root");
    // A node below its own child would make a cycle.
    Call("flexpanel_node_insert_child", {Node(1), Node(0), Num(0)});
    // The value -999 is how Call shows undefined: node 0 still has no parent, so the insertion was
    // refused.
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
    // A second string value is needed because the first was released by the call that set the
    // name.
    RValue key = RValue_MakeUndefined();
    RValue_InitString(&key, "deep");
    // The tree is 0 > 1 > 2. A name is searched through all levels and finds the grandchild,
    // whereas an index looks at direct children, and one past the end or below 0 gives undefined.
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), key}), 2);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(0)}), 1);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(1)}), -999);
    EXPECT_EQ(Call("flexpanel_node_get_child", {Node(0), Num(-1)}), -999);
    // The hash form takes the variable id of the name, and looking up the same text gives the same
    // id.
    EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Node(0), Num(Variable_FindOrAddId("deep"))}), 2);
}

TEST_F(FlexpanelBuiltins, ALaidOutRowReadsBackRelativeAndAbsolute) {
    for (int i = 0; i < 3; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_style_set_flex_direction", {Node(0), Num(2)});
    // Edge 8 stands for all four edges, so 10 units are taken from each side of the 300 x 100
    // root, leaving 280 x 80 for the children.
    Call("flexpanel_node_style_set_padding", {Node(0), Num(8), Num(10)});
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_insert_child", {Node(0), Node(2), Num(1)});
    Call("flexpanel_node_style_set_width", {Node(1), Num(50), Num(1)});
    // Node 2 has no width of its own and grows into what node 1 and the margin leave over.
    Call("flexpanel_node_style_set_flex_grow", {Node(2), Num(1)});
    Call("flexpanel_node_style_set_margin", {Node(2), Num(0), Num(5)});
    Call("flexpanel_calculate_layout", {Node(0), Num(300), Num(100), Num(1)});
    RValue rel = CallValue("flexpanel_node_layout_get_position", {Node(2)});
    ASSERT_EQ(RValue_GetKind(&rel), VALUE_OBJECT);
    // Padding 10, node 1's width 50 and the left margin 5 add up to 65; the width left is 300 - 20
    // - 50 - 5 = 225.
    EXPECT_EQ(Member(rel, "left"), 65);
    EXPECT_EQ(Member(rel, "top"), 10);
    EXPECT_EQ(Member(rel, "width"), 300 - 20 - 50 - 5);
    EXPECT_EQ(Member(rel, "height"), 80);
    EXPECT_EQ(Member(rel, "marginLeft"), 5);
    RValue_Free(&rel);
    Call("flexpanel_node_style_set_position", {Node(0), Num(0), Num(7), Num(1)});
    // The layout is calculated again so that the root's new left offset of 7 is part of the
    // positions read next.
    Call("flexpanel_calculate_layout", {Node(0), Num(300), Num(100), Num(1)});
    // Passing false asks for the position including the offsets of the nodes above, so the root's
    // 7 is added: 72. Without the argument the position is relative to the parent.
    RValue abs = CallValue("flexpanel_node_layout_get_position", {Node(2), RValue_MakeBool(false)});
    EXPECT_EQ(Member(abs, "left"), 65 + 7);
    RValue_Free(&abs);
    g_raised.clear();
    Call("flexpanel_calculate_layout");
    // The space and line break at the end belong to the message and must stay as they are.
    EXPECT_EQ(LastRaised(),
              "flexpanel_calculate_layout:: Insufficient arguments, requires at least a node to be passed in \n");
}

TEST_F(FlexpanelBuiltins, StyleSettersKeepTheirUnitRules) {
    Call("flexpanel_create_node");
    RValue w = CallValue("flexpanel_node_style_get_width", {Node(0)});
    // An auto length carries no number, so its value reads as NaN and has to be tested with isnan,
    // since NaN equals nothing.
    EXPECT_TRUE(std::isnan(Member(w, "value")));
    EXPECT_EQ(Member(w, "unit"), 3) << "a fresh node's width is auto";
    RValue_Free(&w);
    Call("flexpanel_node_style_set_min_width", {Node(0), Num(40), Num(2)});
    Call("flexpanel_node_style_set_min_width", {Node(0), Num(10), Num(0)});  // unit 0 changes nothing
    RValue mn = CallValue("flexpanel_node_style_get_min_width", {Node(0)});
    // Unit 0 is ignored by the minimum setter, so 40 with unit 2 survives; the maximum setter
    // below treats the same unit as a reset to undefined.
    EXPECT_EQ(Member(mn, "value"), 40);
    EXPECT_EQ(Member(mn, "unit"), 2);
    RValue_Free(&mn);
    Call("flexpanel_node_style_set_max_height", {Node(0), Num(10), Num(0)});  // unit 0: undefined
    RValue mx = CallValue("flexpanel_node_style_get_max_height", {Node(0)});
    EXPECT_EQ(Member(mx, "unit"), 0);
    RValue_Free(&mx);
    Call("flexpanel_node_style_set_flex_basis", {Node(0), Num(10), Num(7)});  // changes nothing
    RValue fb = CallValue("flexpanel_node_style_get_flex_basis", {Node(0)});
    // The refused unit 7 leaves the fresh node's auto basis in place, and the 10 is not stored
    // under another unit.
    EXPECT_EQ(Member(fb, "unit"), 3);
    RValue_Free(&fb);
    EXPECT_EQ(Call("flexpanel_node_style_get_flex_grow", {Node(0)}), 0);
    // An unset border reads as NaN and not as 0, unlike flex grow, which reads as 0 when unset.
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
    // Each call has one bad argument among valid ones. Edge 8 is accepted elsewhere, so 9 and -1
    // test both ends of the range. Padding refuses unit 3, which is auto.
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
        // The vector is copied for the call, so the argument list in the const table stays in
        // place; its values are plain numbers and references.
        Call(c.builtin, c.args);
        EXPECT_EQ(LastRaised(), c.message) << c.builtin;
    }
    // Still 1 after the two refused factors in the table: a bad value does not replace the old
    // one.
    EXPECT_EQ(Call("flexpanel_get_rounding_scale"), 1);
    Call("flexpanel_set_rounding_scale", {Num(2)});
    EXPECT_EQ(Call("flexpanel_get_rounding_scale"), 2);
}

TEST_F(FlexpanelBuiltins, DataStructsAreMadeOnDemandAndKept) {
    Call("flexpanel_create_node");
    RValue a = CallValue("flexpanel_node_get_data", {Node(0)});
    RValue b = CallValue("flexpanel_node_get_data", {Node(0)});
    ASSERT_EQ(RValue_GetKind(&a), VALUE_OBJECT);
    // Both calls must give the very same object, so that what a script writes into the data struct
    // is there the next time it asks.
    EXPECT_EQ(a.obj, b.obj);
    RValue_Free(&a);
    RValue_Free(&b);
    Call("flexpanel_node_set_data", {Node(0), Num(3)});  // not a struct: ignored
    RValue c = CallValue("flexpanel_node_get_data", {Node(0)});
    // The struct made earlier is still returned, so the number 3 did not replace it.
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
    // Both methods must have been accepted; otherwise the sizes checked below would not come from
    // them.
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    Call("flexpanel_calculate_layout", {Node(0), Num(200), Num(50), Num(1)});
    RValue a = CallValue("flexpanel_node_layout_get_position", {Node(1)});
    // The method's struct has "width" but no "height", so 40 comes from the method and 50 from the
    // space offered.
    EXPECT_EQ(Member(a, "width"), 40);
    EXPECT_EQ(Member(a, "height"), 50) << "the offered height stands for the missing one";
    RValue_Free(&a);
    ASSERT_EQ(g_measureArgs.size(), 4u);
    EXPECT_EQ(g_measureArgs[3], 2) << "height offered at most";
    RValue b = CallValue("flexpanel_node_layout_get_position", {Node(2)});
    // Node 2 starts right after node 1's 40 units. With its own 200 the pair reaches 240, past the
    // row's 200, so neither child was shrunk to fit.
    EXPECT_EQ(Member(b, "left"), 40);
    EXPECT_EQ(Member(b, "width"), 200) << "a result that is no struct keeps the offered width (the row's)";
    RValue_Free(&b);
    // A parent given a child loses its measure method.
    Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(1), Node(3), Num(0)});
    RValue m = CallValue("flexpanel_node_get_measure_function", {Node(1)});
    // A node with children gets its size from them, so inserting node 3 took the method away from
    // node 1.
    EXPECT_EQ(RValue_GetKind(&m), VALUE_UNDEFINED);
    RValue_Free(&m);
}

TEST_F(FlexpanelBuiltins, AMeasureMethodCannotChangeTheTreeBeingLaidOut) {
    // The first two nodes get the indices 0 and 1 that MeasureDeletesItsNode has built in.
    for (int i = 0; i < 2; ++i) Call("flexpanel_create_node");
    Call("flexpanel_node_insert_child", {Node(0), Node(1), Num(0)});
    Call("flexpanel_node_set_measure_function", {Node(1), MethodOf(MeasureDeletesItsNode)});
    Call("flexpanel_calculate_layout", {Node(0), Num(100), Num(100), Num(1)});
    // One run of the method raises two messages, delete first and layout second. The check is "at
    // least two" because a pass may measure a leaf more than once.
    ASSERT_GE(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[0], "flexpanel_delete_node cannot change flexpanel nodes while a layout is calculated");
    EXPECT_EQ(g_raised[1], "flexpanel_calculate_layout cannot change flexpanel nodes while a layout is calculated");
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(1)}), 0) << "the node is still there";
    g_raised.clear();
    Call("flexpanel_delete_node", {Node(1)});
    // The refusal lasts only as long as the pass: the same deletion that failed from inside the
    // method now raises nothing.
    EXPECT_TRUE(g_raised.empty()) << "after the pass it may go";
}

// The same through a UI layer's layout pass: a leaf's measure method cannot
// free the panel the pass walks (its holder and elements with it).
TEST_F(FlexpanelBuiltins, AMeasureMethodCannotFreeAUILayerPanelDuringItsPass) {
    UILayerRecord record;
    record.name = "Hud";
    record.displaySpace = 1;
    record.root.children.emplace_back();
    record.root.children[0].panel = std::make_unique<UINodeRecord>();
    // Length 0 is the width, here 40 with unit 1, which gives the leaf the width checked after the
    // pass.
    record.root.children[0].panel->panel.lengths[0] = {40, 1};
    UILayer layer(record);
    // The layer's own node is the first one made in this test and so gets index 0, which makes the
    // leaf node 1, as the measure method needs.
    ASSERT_EQ(FlexpanelNode_Of(layer.node)->index, 0);
    flex::Node* leaf = layer.node->Child(0);
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(FlexpanelNode_Of(leaf)->holder, nullptr);
    Call("flexpanel_node_set_measure_function", {Node(1), MethodOf(MeasureDeletesItsNode)});
    // The layer starts the pass itself here, without the calculate builtin, and the same refusal
    // has to hold.
    layer.Layout(UIRect{0, 0, 99, 99}, 4);
    ASSERT_FALSE(g_raised.empty());
    EXPECT_EQ(g_raised[0], "flexpanel_delete_node cannot change flexpanel nodes while a layout is calculated");
    EXPECT_EQ(layer.node->Child(0), leaf) << "the panel is still there";
    // The width comes from the record; the method gave no usable size.
    EXPECT_EQ(leaf->Width(), 40.0f);
    // After the pass a script may free it: its holder goes with it.
    g_raised.clear();
    Call("flexpanel_delete_node", {Node(1)});
    EXPECT_TRUE(g_raised.empty());
    // Deleting the leaf's handle also unlinks it from the layer's node.
    EXPECT_EQ(layer.node->ChildCount(), 0u);
}

// ---- the description form ------------------------------------------------------

RValue Text(const char* text) {
    // The caller owns the string value; passing it to Call or CallValue hands it over to be
    // released there.
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, text);
    return v;
}

// A member of a struct as the test table writes it: a text in quotes, a
// number, or "absent".
std::string MemberForm(const RValue& s, const char* name) {
    RValue v = RValue_MakeUndefined();
    // Looks at the struct's own member, and a name it does not have is reported as unset or
    // undefined, both of which become "absent".
    Struct_GetOwnProperty(s.obj, &v, name);
    // The member itself, not a copy.
    std::string out;
    switch (RValue_GetKind(&v)) {
    case VALUE_UNSET:
    case VALUE_UNDEFINED: out = "absent"; break;
    case VALUE_STRING: out = std::string("\"") + RValue_GetStringText(&v) + "\""; break;
    default: {
        char text[32];
        // The %g format drops trailing zeros, so 4 gives "4" and 1.5 gives "1.5", and a boolean
        // true gives "1". Texts keep their quotes, which tells a length stored as the number 1
        // from the text "1".
        std::snprintf(text, sizeof text, "%g", RValue_ToReal(&v));
        out = text;
    }
    }
    return out;
}

// A value as text with the members of structs sorted by name, so that two
// struct forms compare whatever the order of their member maps.
std::string Rendered(const RValue& v) {
    switch (RValue_GetKind(&v)) {
    case VALUE_STRING: return std::string("\"") + RValue_GetStringText(&v) + "\"";
    case VALUE_ARRAY: {
        std::string out = "[";
        for (int32_t i = 0; v.arr && i < v.arr->length; ++i) out += (i ? "," : "") + Rendered(v.arr->values[i]);
        return out + "]";
    }
    case VALUE_OBJECT: {
        std::vector<std::string> members;
        // A null object and a struct without a member map both come out as "{}".
        if (const MemberMap* map = v.obj ? v.obj->m_members : nullptr) {
            for (int32_t i = 0; i < map->Capacity(); ++i) {
                const auto& e = map->SlotAt(i);
                // The loop visits all slots of the map, and those without a positive hash, a value
                // or a set kind hold no member to show.
                if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET) continue;
                members.push_back(std::string(Variable_GetName(e.key)) + ":" + Rendered(*e.value));
            }
        }
        // Slot order depends on how the map was filled, so two equal structs would give different
        // texts without the sort.
        std::sort(members.begin(), members.end());
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
        return out + "}";
    }
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", RValue_ToReal(&v));
        return text;
    }
    }
}

TEST_F(FlexpanelBuiltins, DescriptionsComeBackInTheirStructForm) {
    struct Case {
        const char* json;
        std::vector<std::pair<const char*, const char*>> members;  // key, form
    };
    // Expected forms show how values are normalised: "10px" becomes 10, whole percentages stay
    // short while 12.5% becomes "12.50%", and aliases come back under one name, as borderWidth
    // does as border. Values equal to the default are left out, so "relative" and a shrink of 0
    // are "absent", as are unknown words and a number too large to hold.
    const std::vector<Case> cases = {
        {R"({"width": "50%", "height": "auto", "marginLeft": "10px", "padding": 4})",
         {{"width", "\"50%\""}, {"height", "absent"}, {"marginLeft", "10"}, {"padding", "4"}}},
        {R"({"width": "12.5%", "maxHeight": "25%", "minHeight": 8})",
         {{"width", "\"12.50%\""}, {"maxHeight", "\"25%\""}, {"minHeight", "8"}}},
        {R"({"minWidth": "auto", "maxWidth": "x"})", {{"minWidth", "0"}, {"maxWidth", "0"}}},
        {R"({"position": "absolute", "left": 3, "start": "1", "vertical": "5%"})",
         {{"positionType", "\"absolute\""},
          {"left", "3"},
          {"start", "1"},
          {"vertical", "\"5%\""},
          {"position", "absent"}}},
        {R"({"positionType": "static"})", {{"positionType", "\"static\""}}},
        {R"({"positionType": "relative"})", {{"positionType", "absent"}}},
        {R"({"flexWrap": "initial", "alignItems": "initial", "alignSelf": "baseline"})",
         {{"flexWrap", "absent"}, {"alignItems", "absent"}, {"alignSelf", "absent"}}},
        {R"({"flexWrap": "wrap-reverse", "alignItems": "center", "alignContent": "space-around", "alignSelf": "flex-end"})",
         {{"flexWrap", "\"wrap-reverse\""},
          {"alignItems", "\"center\""},
          {"alignContent", "\"space-around\""},
          {"alignSelf", "\"flex-end\""}}},
        {R"({"flexDirection": "row-reverse", "justifyContent": "space-evenly", "direction": "rtl", "display": "none"})",
         {{"flexDirection", "\"row-reverse\""},
          {"justifyContent", "\"space-evenly\""},
          {"direction", "\"rtl\""},
          {"display", "\"none\""}}},
        {R"({"flexDirection": "diagonal", "display": 1})", {{"flexDirection", "absent"}, {"display", "absent"}}},
        {R"({"flexGrow": 2, "flexShrink": 0, "flex": 1, "aspectRatio": 1.5, "flexBasis": "auto"})",
         {{"flexGrow", "2"}, {"flexShrink", "absent"}, {"flex", "1"}, {"aspectRatio", "1.5"}, {"flexBasis", "absent"}}},
        {R"({"flexBasis": "30%"})", {{"flexBasis", "\"30%\""}}},
        {R"({"rowGap": 6, "gapColumn": 1, "gap": 2})", {{"gapRow", "6"}, {"gapColumn", "1"}, {"gap", "2"}}},
        {R"({"borderWidth": 3, "borderTop": 1, "borderHorizontal": "2"})",
         {{"border", "3"}, {"borderTop", "1"}, {"borderHorizontal", "2"}, {"borderWidth", "absent"}}},
        {R"({"marginInline": 7, "paddingEnd": "3%", "marginVertical": "auto"})",
         {{"marginLeft", "7"},
          {"marginRight", "7"},
          {"marginInline", "absent"},
          {"paddingEnd", "\"3%\""},
          {"marginVertical", "0"}}},
        {R"({"name": "menu", "width": "1e400"})", {{"name", "\"menu\""}, {"width", "absent"}}},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        const double node = Call("flexpanel_create_node", {Text(c.json)});
        // Unknown words for a known key, such as "diagonal", are dropped without a message; only
        // unknown keys raise one.
        EXPECT_TRUE(g_raised.empty()) << c.json << ": " << LastRaised();
        RValue s = CallValue("flexpanel_node_get_struct", {Node(node)});
        ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT) << c.json;
        for (const auto& [key, form] : c.members) EXPECT_EQ(MemberForm(s, key), form) << c.json << " " << key;
        // The struct form describes the same node again.
        const double again = Call("flexpanel_create_node", {s});
        RValue t = CallValue("flexpanel_node_get_struct", {Node(again)});
        // The struct in s was released by the call that used it as a description, so the node is
        // asked for its form a second time.
        RValue s2 = CallValue("flexpanel_node_get_struct", {Node(node)});
        EXPECT_EQ(Rendered(t), Rendered(s2)) << c.json;
        // Two empty forms would also compare equal. If the case expects at least one member, the
        // form must therefore not be empty.
        bool described = false;
        for (const auto& m : c.members) described = described || std::string(m.second) != "absent";
        if (described) {
            EXPECT_NE(Rendered(t), "{}") << c.json;
        }
        RValue_Free(&t);
        RValue_Free(&s2);
    }
    // A fresh node's struct form is empty.
    RValue fresh = CallValue("flexpanel_node_get_struct", {Node(Call("flexpanel_create_node"))});
    EXPECT_EQ(Rendered(fresh), "{}");
    RValue_Free(&fresh);
}

TEST_F(FlexpanelBuiltins, NestedNodesAreBuiltLaidOutAndWrittenBack) {
    const double root = Call("flexpanel_create_node", {Text(R"({"name": "root", "flexDirection": "row", "width": 200,
        "height": 40, "padding": 5, "nodes": [{"name": "a", "width": 30}, {"flexGrow": 1,
        "nodes": [{"name": "deep", "height": "50%"}]}]})")});
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(root)}), 2);
    // The name is found two levels down, through a child that has no name itself.
    const double deep = Call("flexpanel_node_get_child", {Node(root), Text("deep")});
    ASSERT_GE(deep, 0);
    // No size is passed, so the root's own 200 x 40 decides the layout.
    Call("flexpanel_calculate_layout", {Node(root)});
    RValue pos = CallValue("flexpanel_node_layout_get_position", {Node(deep), RValue_MakeBool(false)});
    // Padding 5 leaves 190 x 30 inside the root. Node "a" takes 30, so its sibling starts at 5 +
    // 30 = 35 and grows to 160. Node "deep" fills that width and takes 50% of the height 30, which
    // is 15.
    EXPECT_EQ(Member(pos, "left"), 35);
    EXPECT_EQ(Member(pos, "width"), 160);
    EXPECT_EQ(Member(pos, "height"), 15);
    RValue_Free(&pos);

    RValue s = CallValue("flexpanel_node_get_struct", {Node(root)});
    RValue kids = RValue_MakeUndefined();
    Object_GetNamedPropertyValue(s.obj, &kids, "nodes");
    ASSERT_EQ(RValue_GetKind(&kids), VALUE_ARRAY);
    ASSERT_EQ(kids.arr->length, 2);
    EXPECT_EQ(MemberForm(kids.arr->values[0], "name"), "\"a\"");
    EXPECT_EQ(MemberForm(kids.arr->values[0], "width"), "30");
    EXPECT_EQ(MemberForm(kids.arr->values[1], "flexGrow"), "1");
    RValue copy = RValue_MakeUndefined();
    // The call below releases its argument, and s is still needed for the comparison, so a copy is
    // passed.
    RValue_InitCopy(&copy, &s);
    const double twin = Call("flexpanel_create_node", {copy});
    RValue t = CallValue("flexpanel_node_get_struct", {Node(twin)});
    EXPECT_EQ(Rendered(t), Rendered(s));
    RValue_Free(&t);
    RValue_Free(&s);

    // "nodes" again replaces the children; the old ones keep their handles.
    const double a = Call("flexpanel_node_get_child", {Node(root), Num(0)});
    RValue desc = RValue_MakeUndefined();
    CScriptObject* d = Struct_CreatePlainValue(&desc);
    RValue one = RValue_MakeUndefined();
    Array_CreateFromReals(&one, 1, std::vector<double>{3}.data());
    d->SetMemberValue("nodes", &one, RVALUE_FLAGS_DEFAULT);
    // The struct keeps its own hold on the array, so the local one can be released before the
    // description is used.
    RValue_Free(&one);
    // Applies a description to an existing node, which the create builtin cannot do because it
    // starts from a new one.
    ASSERT_TRUE(Flexpanel_ApplyStruct(Flexpanel_NodeAt(static_cast<int32_t>(root)), &desc));
    RValue_Free(&desc);
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(root)}), 1)
        << "an element that is no struct is an empty child";
    // The old child has lost its parent but was not deleted, so a script that kept its handle can
    // still use it.
    EXPECT_EQ(Call("flexpanel_node_get_parent", {Node(a)}), -999);
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(a)}), 0);
}

TEST_F(FlexpanelBuiltins, NamesAndDataTravelWithTheStructForm) {
    RValue desc = RValue_MakeUndefined();
    CScriptObject* d = Struct_CreatePlainValue(&desc);
    RValue data = RValue_MakeUndefined();
    // The pointer is kept so that the checks below can compare identity and not just contents.
    CScriptObject* payload = Struct_CreatePlainValue(&data);
    Struct_PutReal(payload, "score", 12);
    d->SetMemberValue("data", &data, RVALUE_FLAGS_DEFAULT);
    Struct_PutText(d, "name", "panel");
    const double node = Call("flexpanel_create_node", {desc});
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    RValue got = CallValue("flexpanel_node_get_data", {Node(node)});
    EXPECT_EQ(got.obj, payload);
    RValue_Free(&got);
    // The search starts with the node itself, so a node finds its own name.
    EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Node(node), Num(Variable_FindOrAddId("panel"))}), node);
    RValue s = CallValue("flexpanel_node_get_struct", {Node(node)});
    RValue sd = RValue_MakeUndefined();
    Object_GetNamedPropertyValue(s.obj, &sd, "data");
    EXPECT_EQ(sd.obj, payload) << "the node's own data struct, not a copy";
    EXPECT_EQ(MemberForm(s, "name"), "\"panel\"");
    RValue_Free(&s);
}

TEST_F(FlexpanelBuiltins, BadDescriptionsRaiseTheirMessagesAndKeepTheNode) {
    struct Case {
        const char* text;
        const char* message;  // null: none
    };
    // Text that does not parse raises the parser's message. "null" parses without an error but
    // gives nothing to describe, hence the odd "success". Arrays and plain numbers are passed over
    // silently.
    const Case cases[] = {
        {R"({"width": })", "json parsing error - unexpected character"},
        {R"({"width": 10)", "json parsing error - unexpected end of data"},
        {"null", "json parsing error - success"},
        {"[1, 2]", nullptr},
        {"5", nullptr},
        {R"({"data": 3})", "flexpanel data must be a struct"},
        {R"({"layerElements": 1})", "'layerElements' property in flexpanel data must be an array"},
        {R"({"layerElements": [], "clipContent": true})", nullptr},
        {R"({"nodes": 5, "width": 10})", "'nodes' property in flexpanel data must be an array"},
        {R"({"foo": 1, "nodes": [{}]})", "unknown flexpanel style key foo"},
        {R"({"nodes": [{"value": 1}]})", "unknown flexpanel style key value"},
    };
    std::vector<double> nodes;
    for (const Case& c : cases) {
        g_raised.clear();
        const double node = Call("flexpanel_create_node", {Text(c.text)});
        // Nodes are stored in table order, so nodes[9] below belongs to the tenth case; a new case
        // should go at the end or those indices must move.
        nodes.push_back(node);
        // The handle is handed out even when the description fails, so a script always gets a node
        // it can use or delete.
        EXPECT_GE(node, 0) << c.text << ": the node stays created";
        if (c.message) {
            EXPECT_EQ(LastRaised(), c.message) << c.text;
        } else {
            EXPECT_TRUE(g_raised.empty()) << c.text << ": " << LastRaised();
        }
    }
    // The unknown key's description still built its child.
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(nodes[9])}), 1);
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(nodes[10])}), 1);
    // The old children stay when "nodes" is no array.
    EXPECT_EQ(Call("flexpanel_node_get_num_children", {Node(nodes[8])}), 0);
    // The message also goes to the debug output with a line break, which the capture switched on
    // in SetUp makes visible here.
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("unknown flexpanel style key foo\n"), std::string::npos);
}

// The same errors thrown out of the builtin (as a script's try takes them):
// the node that no handle reaches, and the children its text made, go.
TEST_F(FlexpanelBuiltins, ADescriptionErrorThatLeavesTheBuiltinTakesTheNodeWithIt) {
    struct Thrown {};
    // This handler leaves the builtin by an exception instead of returning, so the code after the
    // raise, which would hand out the handle, does not run.
    g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo&) { throw Thrown{}; };
    // The third text builds children on two levels before or after its unknown key, so the cleanup
    // has to reach the whole subtree.
    for (const char* text : {R"({"width": })", "null", R"({"foo": 1, "nodes": [{}, {"nodes": [{}]}]})"}) {
        int32_t index = -1;
        Function_Find("flexpanel_create_node", &index);
        RValue result = RValue_MakeUndefined();
        RValue arg = Text(text);
        // CallValue releases its arguments only after a normal return, so the call is made
        // directly here and the argument is released by hand below.
        EXPECT_THROW(Function_CallBuiltin(Function_GetEntry(index)->function, Function_GetEntry(index), result, nullptr,
                                          nullptr, 1, &arg),
                     Thrown)
            << text;
        RValue_Free(&arg);
        RValue_Free(&result);
        // The count covers all handles ever given out, including those from earlier texts in the
        // loop, and each slot must be empty.
        for (int32_t i = 0; i < Flexpanel_NodeCount(); ++i) EXPECT_EQ(Flexpanel_NodeAt(i), nullptr) << text << " " << i;
    }
    // The checks above are EXPECTs, which do not leave the test, so the recording handler is put
    // back even if one of them fails.
    g_VMExceptionHooks.throwScriptError = RecordRaised;
}

TEST_F(FlexpanelBuiltins, ADescriptionThatListsItselfEndsWithAnError) {
    RValue desc = RValue_MakeUndefined();
    CScriptObject* d = Struct_CreatePlainValue(&desc);
    ValueArray* a = ValueArray_Create();
    RValue nodes = RValue_MakeUndefined();
    nodes.arr = a;
    nodes.flags = 0;
    nodes.kind = VALUE_ARRAY;
    // The array now contains the struct, and the next step puts the array into that same struct,
    // so following "nodes" never comes to an end by itself.
    a->Push(&desc);
    d->SetMemberValue("nodes", &nodes, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&nodes);
    Call("flexpanel_create_node", {desc});
    // The nesting limit stops the descent; without it the recursion would use up the stack.
    EXPECT_EQ(LastRaised(), "flexpanel description nested too deeply");
}

}  // namespace

// The debugger's layout-node request: each index asked for gives the node's
// description struct as a member list (its name among the members), and an
// index that names no live node gives an empty list.
TEST_F(FlexpanelBuiltins, TheDebuggerReadsANodesDescriptionByIndex) {
    for (int i = 0; i < 2; ++i) Call("flexpanel_create_node");
    RValue name = RValue_MakeUndefined();
    RValue_InitString(&name, "panel");
    Call("flexpanel_node_set_name", {Node(1), name});
    Call("flexpanel_delete_node", {Node(0)});
    // The request is a 4-byte count and then an 8-byte index for each node: 4 + 3 * 8 = 28 bytes.
    std::vector<uint8_t> request(4 + 3 * 8, 0);
    const uint32_t n = 3;
    // One live node, one deleted and one never made, with the live one first because its record
    // has no fixed length.
    const uint64_t indices[] = {1, 0, 77};
    std::memcpy(request.data(), &n, 4);
    std::memcpy(request.data() + 4, indices, sizeof indices);
    DebugReplyBuffer reply;
    DebugRequestReader reader(request.data(), request.size());
    ASSERT_TRUE(Debug_WriteLayoutNodes(reply, reader));
    const std::vector<uint8_t>& b = reply.Bytes();
    size_t at = 0;
    // Both readers return 0 past the end but still move on, so a short reply shows up as a wrong
    // value and not as a read outside the buffer.
    auto u32 = [&] {
        uint32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    };
    auto u64 = [&] {
        uint64_t v = 0;
        if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
        at += 8;
        return v;
    };
    ASSERT_EQ(u32(), 3u);
    EXPECT_EQ(u64(), 1u);
    const uint32_t members = u32();
    EXPECT_GT(members, 0u) << "the live node's description";
    // The rest of the reply is searched as raw bytes, so the test does not depend on how members
    // are encoded.
    const std::string text(b.begin() + std::ptrdiff_t(at), b.end());
    EXPECT_NE(text.find("panel"), std::string::npos) << "its name is among the members";
    // The deleted node and the unknown index come last, each with no members.
    ASSERT_GE(b.size(), size_t(2 * 12));
    uint64_t last = 0;
    // Starts at 1 so that the 0 expected below has to come from the reply.
    uint32_t lastCount = 1;
    // The last two records are read from the end, because the first varies in length. An empty one
    // is 12 bytes, an 8-byte index and a 4-byte count, so they start at size - 24 and size - 12.
    std::memcpy(&last, b.data() + b.size() - 12, 8);
    std::memcpy(&lastCount, b.data() + b.size() - 4, 4);
    EXPECT_EQ(last, 77u);
    EXPECT_EQ(lastCount, 0u);
    std::memcpy(&last, b.data() + b.size() - 24, 8);
    std::memcpy(&lastCount, b.data() + b.size() - 16, 4);
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(lastCount, 0u) << "a deleted node gives no members";
}

// ---- layer elements in the description form --------------------------------------

namespace {

// The assets the element structs refer to: object 0, sprite 0 (20 x 10;
// slot 1 is empty), sequence 0 (40 x 30) and font 0.
class ElementStructs : public FlexpanelBuiltins {
protected:
    void SetUp() override {
        // The base set-up resets the script state, so it has to run before the object table and
        // the hooks are filled in.
        FlexpanelBuiltins::SetUp();
        ObjectTable_Create();
        ObjectTable_Add(0, new CObject(0));
        // The count is 2 although only sprite 0 has a size. Index 1 is therefore in range but
        // empty, which lets a test tell a range check from a check that the sprite exists.
        g_TilesetHooks.spriteCount = [] { return int32_t{2}; };
        g_SpriteHooks.size = [](int32_t s, float* w, float* h, float* xo, float* yo) {
            *w = 20, *h = 10, *xo = *yo = 0;
            return s == 0;
        };
        g_SequenceHooks.count = [] { return int32_t{1}; };
        g_SequenceHooks.size = [](int32_t s, float* w, float* h) {
            *w = 40, *h = 30;
            return s == 0;
        };
        g_LayerTextHooks.fontCount = [] { return int32_t{1}; };
        g_VMGameDataHooks.assetGetName = [](int32_t index, int32_t) -> const char* {
            return index == 0 ? "asset" : nullptr;
        };
    }
    void TearDown() override {
        // Undoes the additions of this fixture before the base class tears down the tables beneath
        // them.
        Object_FreeAll();
        SubsystemHooks_Reset();
        TilesetHooks_Reset();
        LayerTextHooks_Reset();
        FlexpanelBuiltins::TearDown();
    }
    // The "layerElements" member of a node's struct form ("absent" without).
    std::string Elements(double node) {
        RValue s = CallValue("flexpanel_node_get_struct", {Node(node)});
        RValue e = RValue_MakeUndefined();
        Struct_GetOwnProperty(s.obj, &e, "layerElements");
        // "absent" means that the node has no holder, while "[]" means that it has one without
        // elements; the tests rely on the difference.
        const std::string out = RValue_GetKind(&e) == VALUE_ARRAY ? Rendered(e) : "absent";
        RValue_Free(&e);
        RValue_Free(&s);
        return out;
    }
    size_t ElementCount(double node) {
        const FlexpanelNode* rec = FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(node)));
        // A dead node and one without a holder both count as 0 elements.
        return rec && rec->holder ? rec->holder->elements.size() : 0;
    }
};

}  // namespace

TEST_F(ElementStructs, EveryKindComesBackFromItsStructForm) {
    struct Case {
        const char* element;
        std::vector<const char*> members;  // as Rendered writes them
    };
    // Each case sets values unlike the defaults so that a dropped key shows. Most come back as
    // given, with booleans as 1 or 0, but a textWrapMode of 2 reads back as 1.
    const Case cases[] = {
        {R"({"type": "Sprite", "spriteIndex": 0, "spriteOffsetX": 3, "spriteScaleY": 2, "spriteColour": 255,
            "spriteImageSpeed": 0.5, "spriteSpeedType": 1, "spriteImageIndex": 2, "spriteAngle": 90,
            "flexAnchor": "BottomRight", "flexTileHorizontal": true, "elementOrder": 7})",
         {"type:\"Sprite\"", "spriteOffsetX:3", "spriteScaleY:2", "spriteColour:255", "spriteImageSpeed:0.5",
          "spriteSpeedType:1", "spriteImageIndex:2", "spriteAngle:90", "flexAnchor:\"BottomRight\"",
          "flexTileHorizontal:1", "flexTileVertical:0", "elementOrder:7"}},
        {R"({"type": "Sequence", "sequenceIndex": 0, "sequenceOffsetY": -4, "sequenceScaleX": 0.25,
            "sequenceColour": -65536, "sequenceImageSpeed": 2, "sequenceSpeedType": 1,
            "sequenceHeadPosition": 5, "sequenceAngle": 45, "flexStretchWidth": true,
            "flexStretchKeepAspect": true})",
         {"type:\"Sequence\"", "sequenceOffsetY:-4", "sequenceScaleX:0.25", "sequenceColour:-65536",
          "sequenceImageSpeed:2", "sequenceSpeedType:1", "sequenceHeadPosition:5", "sequenceAngle:45",
          "flexStretchWidth:1", "flexStretchKeepAspect:1"}},
        {R"({"type": "Instance", "instanceObjectIndex": 0, "instanceOffsetX": 8, "instanceScaleX": 3,
            "instanceImageSpeed": 0, "instanceImageIndex": 4, "instanceColour": 65280, "instanceAngle": 30,
            "instanceVariables": {"hp": 3, "label": "go"}, "flexVisible": false, "flexStretchHeight": true})",
         {"type:\"Instance\"", "instanceOffsetX:8", "instanceScaleX:3", "instanceImageSpeed:0", "instanceImageIndex:4",
          "instanceColour:65280", "instanceAngle:30", "instanceVariables:{hp:3,label:\"go\"}", "flexVisible:0",
          "flexStretchHeight:1"}},
        {R"({"type": "Text", "textFontIndex": 0, "textText": "Play", "textOffsetX": 1, "textScaleY": 1.5,
            "textAngle": 10, "textColour": 65535, "textOriginX": 4, "textOriginY": 5, "textOrigin": 4,
            "textAlignment": 2, "textCharacterSpacing": 1, "textLineSpacing": 2, "textParagraphSpacing": 3,
            "textFrameWidth": 120, "textFrameHeight": 30, "textWrap": true, "textWrapMode": 2,
            "flexAnchor": "Custom", "flexTileVertical": true})",
         {"type:\"Text\"", "textText:\"Play\"", "textOffsetX:1", "textScaleY:1.5", "textAngle:10", "textColour:65535",
          "textOriginX:4", "textOriginY:5", "textOrigin:4", "textAlignment:2", "textCharacterSpacing:1",
          "textLineSpacing:2", "textParagraphSpacing:3", "textFrameWidth:120", "textFrameHeight:30", "textWrap:1",
          "textWrapMode:1", "flexAnchor:\"Custom\"", "flexTileVertical:1"}},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        const std::string json = std::string(R"({"clipContent": true, "layerElements": [)") + c.element + "]}";
        const double node = Call("flexpanel_create_node", {Text(json.c_str())});
        EXPECT_TRUE(g_raised.empty()) << c.element << ": " << LastRaised();
        ASSERT_EQ(ElementCount(node), 1u) << c.element;
        const std::string written = Elements(node);
        // Members are looked up one at a time in the rendered text, so the table need not list
        // those left at their defaults.
        for (const char* member : c.members)
            EXPECT_NE(written.find(member), std::string::npos) << member << " in " << written;
        // The element belongs to a node outside any UI layer here, and its id reads as -1.
        EXPECT_NE(written.find("elementId:-1"), std::string::npos) << written;
        // The written struct ("elementId" and "instanceId" included) reads
        // back into the same element.
        RValue s = CallValue("flexpanel_node_get_struct", {Node(node)});
        EXPECT_EQ(MemberForm(s, "clipContent"), "1");
        const double again = Call("flexpanel_create_node", {s});
        EXPECT_TRUE(g_raised.empty()) << c.element << ": " << LastRaised();
        // The whole rendered text is compared, so members that the table does not list must
        // survive the round trip too.
        EXPECT_EQ(Elements(again), written) << c.element;
    }
}

TEST_F(ElementStructs, KeysLeftOutTakeTheirDefaults) {
    const double sprite =
        Call("flexpanel_create_node", {Text(R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0}]})")});
    const std::string s = Elements(sprite);
    for (const char* member : {"spriteScaleX:1", "spriteScaleY:1", "spriteColour:-1", "flexAnchor:\"TopLeft\"",
                               "flexVisible:1", "spriteImageSpeed:1", "spriteImageIndex:0", "elementOrder:0"})
        EXPECT_NE(s.find(member), std::string::npos) << member << " in " << s;
    const double inst =
        Call("flexpanel_create_node", {Text(R"({"layerElements": [{"type": "Instance", "instanceObjectIndex": 0}]})")});
    const std::string i = Elements(inst);
    // Instances do not share the sprite defaults: the image index starts at 1 and the colour at 0,
    // where a sprite has 0 and -1.
    for (const char* member : {"instanceImageIndex:1", "instanceColour:0", "instanceVariables:{}", "instanceId:-1"})
        EXPECT_NE(i.find(member), std::string::npos) << member << " in " << i;
    EXPECT_TRUE(g_raised.empty()) << LastRaised();
    // A node without layer elements or clipping has no holder; clipping alone
    // makes an empty one.
    EXPECT_EQ(Elements(Call("flexpanel_create_node", {Text(R"({"clipContent": false})")})), "absent");
    EXPECT_EQ(Elements(Call("flexpanel_create_node", {Text(R"({"clipContent": true})")})), "[]");
}

TEST_F(ElementStructs, BadElementsRaiseTheirMessages) {
    struct Case {
        const char* elements;
        const char* message;
        size_t built;
    };
    // The built count separates two kinds of error. A missing key, an unknown type or a bad asset
    // drops the element, while an unknown property or enum word raises its message but keeps it.
    // Names are case-sensitive. A bad element does not end the list either: with a wrong one in
    // the middle, the first and third are built.
    const Case cases[] = {
        {R"([{"spriteIndex": 0}])", "Required key 'type' missing in flexpanel struct", 0},
        {R"([{"type": "sprite", "spriteIndex": 0}])", "Unknown layer element type 'sprite' in flexpanel element data",
         0},
        {R"([{"type": "Sprite"}])", "Required key 'spriteIndex' missing in flexpanel struct", 0},
        {R"([{"type": "Text", "textFontIndex": 0}])", "Required key 'textText' missing in flexpanel struct", 0},
        {R"([{"type": "Instance"}])", "Required key 'instanceObjectIndex' missing in flexpanel struct", 0},
        {R"([{"type": "Sequence"}])", "Required key 'sequenceIndex' missing in flexpanel struct", 0},
        {R"([{"type": "Text", "textText": "x"}])", "Required key 'textFontIndex' missing in flexpanel struct", 0},
        {R"([{"type": "Sprite", "spriteIndex": 0, "spriteScalex": 2}])",
         "Unknown property 'spriteScalex' in flexpanel element data", 1},
        {R"([{"type": "Sprite", "spriteIndex": 0, "flexAnchor": "topLeft"}])",
         "Invalid enum constant 'topLeft' in flexpanel struct", 1},
        {R"([{"type": "Sprite", "spriteIndex": 1}])",
         "flexpanel_create_node argument 1 invalid reference to (sprite) - requested 1 max is 2", 0},
        {R"([{"type": "Sprite", "spriteIndex": -1}])",
         "flexpanel_create_node argument 1 invalid reference to (sprite) - requested -1 max is 2", 0},
        {R"([{"type": "Sequence", "sequenceIndex": 3}])",
         "flexpanel_create_node argument 1 invalid reference to (sequence) - requested 3 max is 1", 0},
        {R"([{"type": "Instance", "instanceObjectIndex": 5}])",
         "flexpanel_create_node argument 1 invalid reference to (object) - requested 5", 0},
        {R"([{"type": "Text", "textFontIndex": 2, "textText": "x"}])",
         "flexpanel_create_node argument 1 invalid reference to (font) - requested 2", 0},
        // The elements before a bad one stay.
        {R"([{"type": "Sprite", "spriteIndex": 0}, {"type": "Nothing"}, {"type": "Sequence", "sequenceIndex": 0}])",
         "Unknown layer element type 'Nothing' in flexpanel element data", 2},
        {R"(7)", "'layerElements' property in flexpanel data must be an array", 0},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        const std::string json = std::string(R"({"layerElements": )") + c.elements + "}";
        const double node = Call("flexpanel_create_node", {Text(json.c_str())});
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(g_raised.empty()) << c.elements;
        EXPECT_EQ(g_raised.front(), c.message) << c.elements;
        EXPECT_EQ(ElementCount(node), c.built) << c.elements;
    }
}

// A node given a new list in place of its holder's elements keeps one
// holder: the old elements go, the new ones are its own.
TEST_F(ElementStructs, ADescriptionReplacesTheElementsOfAHolder) {
    const double node = Call("flexpanel_create_node", {Text(R"({"layerElements": [{"type": "Sprite", "spriteIndex": 0},
                                     {"type": "Sprite", "spriteIndex": 0}]})")});
    ASSERT_EQ(ElementCount(node), 2u);
    // The address is remembered to show below that the holder is reused and not replaced by a new
    // one.
    const PanelNode* holder = FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(node)))->holder;
    RValue desc = RValue_MakeUndefined();
    ASSERT_TRUE(
        Json_Parse(&desc, R"({"clipContent": true, "layerElements": [{"type": "Sequence", "sequenceIndex": 0}]})"));
    ASSERT_TRUE(Flexpanel_ApplyStruct(Flexpanel_NodeAt(static_cast<int32_t>(node)), &desc));
    RValue_Free(&desc);
    EXPECT_EQ(FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(node)))->holder, holder);
    ASSERT_EQ(ElementCount(node), 1u);
    // The list was replaced and not extended: the two sprites are gone and the sequence is the
    // single element left.
    EXPECT_EQ(holder->elements[0]->data.kind, UIElementKind::Sequence);
    EXPECT_TRUE(holder->clip);
}

// A described subtree inserted into a UI layer's tree: its elements are
// ordered just below the highest order of the nearest holder above that has
// elements, every node of it gets a holder, and the layer's root cannot go.
TEST_F(ElementStructs, ASubtreeInsertedIntoAUILayerJoinsItsOrderAndHolders) {
    UILayerRecord record;
    record.name = "Hud";
    record.displaySpace = 1;
    // These two children describe elements and not panels, so they become the root's own elements,
    // with 20 as the highest order.
    for (int32_t order : {10, 20}) {
        record.root.children.emplace_back();
        record.root.children.back().element.asset = 0;
        record.root.children.back().element.order = order;
    }
    UILayer layer(record);
    const double root = FlexpanelNode_Of(layer.node)->index;
    // The subtree has orders 5 and 8 on its top node and 9 one level down, plus a child without
    // elements, so shifting the orders and adding holders can both be seen.
    const double sub = Call("flexpanel_create_node", {Text(R"({"layerElements": [
        {"type": "Sprite", "spriteIndex": 0, "elementOrder": 5}, {"type": "Sprite", "spriteIndex": 0, "elementOrder": 8}],
        "nodes": [{"width": 4, "layerElements": [{"type": "Sprite", "spriteIndex": 0, "elementOrder": 9}]}, {"height": 3}]})")});
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    const double plain = Call("flexpanel_node_get_child", {Node(sub), Num(1)});
    EXPECT_EQ(FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(plain)))->holder, nullptr);
    // Set by hand so that the insertion has a measure callback to remove; a node cannot keep one
    // once it has children.
    layer.node->SetMeasureFunc(PanelNode_MeasureCallback);
    Call("flexpanel_node_insert_child", {Node(root), Node(sub), Num(0)});
    ASSERT_TRUE(g_raised.empty()) << LastRaised();
    // 20 is the root's highest: the subtree's highest (9) becomes 19.
    const PanelNode* h = FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(sub)))->holder;
    ASSERT_NE(h, nullptr);
    // The whole subtree moves by the same amount, 19 - 9 = 10, so 5, 8 and 9 become 15, 18 and 19
    // and keep their order among themselves.
    EXPECT_EQ(h->elements[0]->data.order, 15);
    EXPECT_EQ(h->elements[1]->data.order, 18);
    const double inner = Call("flexpanel_node_get_child", {Node(sub), Num(0)});
    EXPECT_EQ(FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(inner)))->holder->elements[0]->data.order, 19);
    EXPECT_NE(FlexpanelNode_Of(Flexpanel_NodeAt(static_cast<int32_t>(plain)))->holder, nullptr)
        << "inside a UI layer every node has a holder";
    EXPECT_FALSE(layer.node->HasMeasureFunc()) << "a parent is measured by its children";
    // No layout builtin was called in this test, so the height of 3 shows that inserting into a
    // layer's tree starts a pass by itself.
    EXPECT_EQ(Flexpanel_NodeAt(static_cast<int32_t>(plain))->Height(), 3.0f) << "the layer was laid out again";
    EXPECT_EQ(UILayer_OfNode(Flexpanel_NodeAt(static_cast<int32_t>(plain))), &layer);

    // Even with true, which asks for the nodes below to go as well, the call must leave the
    // layer's root and its tree alone.
    Call("flexpanel_delete_node", {Node(root), RValue_MakeBool(true)});
    EXPECT_EQ(LastRaised(), "The root node of a UI layer cannot be deleted");
    EXPECT_EQ(Flexpanel_NodeAt(static_cast<int32_t>(root)), layer.node);
    // Taken out and freed, the subtree takes its holders and elements along.
    g_raised.clear();
    Call("flexpanel_node_remove_child", {Node(root), Node(sub)});
    // A node belongs to a layer through its ancestors, so removing the subtree's top node also
    // releases the nodes under it.
    EXPECT_EQ(UILayer_OfNode(Flexpanel_NodeAt(static_cast<int32_t>(plain))), nullptr);
    Call("flexpanel_delete_node", {Node(sub), RValue_MakeBool(true)});
    EXPECT_TRUE(g_raised.empty()) << LastRaised();
    EXPECT_EQ(layer.node->ChildCount(), 0u);
    // The two elements from the record are still there; the three that came with the subtree have
    // gone.
    EXPECT_EQ(layer.elements.size(), 2u);
}

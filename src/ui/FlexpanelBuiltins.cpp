/*
 * Implements the flexpanel functions that scripts call and registers them by name. A handler turns
 * its handle argument into a node, mostly through Flexpanel_GetNodeArg, reads its other arguments
 * with the ZBGet readers, then changes the node or writes to result. Error_Raise may return, so a
 * handler has to leave by itself after raising. The style handlers are templates whose key, fixed
 * at compile time, picks the field, so one body serves several script names. While a
 * FlexpanelLayoutPass lives, g_inLayout is set, and the functions that delete, insert or remove
 * nodes refuse to run.
 */
#include "ui/FlexpanelBuiltins.h"

#include <cmath>
#include <cstdio>

#include "core/DebugOutput.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "runtime/Instance.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelStruct.h"
#include "ui/UILayer.h"
#include "ui/UILayerTree.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

using flex::Length;
using flex::Node;
using flex::Unit;

// Frees the old value before overwriting it, because a plain assignment would not release what
// result held. A null node, such as the owner of a root, becomes undefined.
void SetNode(RValue& result, const Node* node) {
    RValue_Free(&result);
    result = node ? Flexpanel_Handle(node) : RValue_MakeUndefined();
}
void SetReal(RValue& result, double v) {
    RValue_Free(&result);
    result = RValue_MakeReal(v);
}

// Set while a layout pass runs: measure methods may call builtins, but the
// tree under the pass must not change or lose nodes.
bool g_inLayout = false;

// Raises the error and then returns true, since Error_Raise may come back; the caller must return
// at once on true. Functions that only read the tree, such as F_FlexpanelNodeGetNumChildren, do
// not ask, so a measure method can still use them.
bool TreeLocked() {
    if (!g_inLayout) return false;
    Error_Raise("%s cannot change flexpanel nodes while a layout is calculated", Function_CurrentName());
    return true;
}

// The count is tested first, so args is not read past its end. An omitted argument and an explicit
// undefined are treated alike.
bool IsUndefinedArg(int argc, const RValue* args, int i) {
    return i >= argc || RValue_GetKind(&args[i]) == VALUE_UNDEFINED;
}

// ---- nodes and trees ------------------------------------------------------

void F_FlexpanelCreateNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Needs no TreeLocked check: the new node has no owner, so a running pass cannot reach it.
    Node* node = Flexpanel_CreateNode();
    // The handle goes into result before the argument is read. The script therefore gets its node
    // when no description is given, and also when Flexpanel_ApplyJson returns false.
    SetNode(result, node);
    if (!node || IsUndefinedArg(argc, args, 0)) return;
    // An error that leaves the builtin (a script's catch takes it) leaves
    // the script no handle: the node and the children made for it go. An
    // error that returns keeps them.
    try {
        // A struct reports this through the return value, JSON through the pointer beside its own
        // success value. False ends in the text of Flexpanel_LastError, and the node stays in
        // result if that error returns.
        bool known = true;
        if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
            known = Flexpanel_ApplyStruct(node, &args[0]);
        } else if (!Flexpanel_ApplyJson(node, ZBGetString(args, 0), &known)) {
            return;
        }
        if (!known) Error_Raise("%s", Flexpanel_LastError());
    } catch (...) {
        // The handle is taken out of result before its node goes, so no dead handle is left there.
        // The recursive delete also takes the children already attached, and the error then
        // travels on.
        SetNode(result, nullptr);
        Flexpanel_DeleteNode(node, true);
        throw;
    }
}

void F_FlexpanelDeleteNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || TreeLocked()) return;
    // Looks the index up directly instead of through Flexpanel_GetNodeArg, so a deleted slot and
    // an index outside the table both end in the one message below.
    const int32_t index = ZBGetRef(args, 0, REFTAG_FLEXPANEL, false);
    Node* node = Flexpanel_NodeAt(index);
    if (!node) {
        Error_Raise("Flexpanel node has already been deleted");
        return;
    }
    if (UILayer_IsRootNode(node)) {
        Error_Raise("The root node of a UI layer cannot be deleted");
        return;
    }
    // The subtree goes only when a second argument is given and true. Otherwise just this node's
    // slot is emptied, and its descendants keep their slots and handles.
    Flexpanel_DeleteNode(node, argc > 1 && ZBGetBool(args, 1));
}

// The checks run from the handles to the owner to the index, and the parent is changed only after
// all of them pass.
void F_FlexpanelNodeInsertChild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (TreeLocked()) return;
    Node* parent = Flexpanel_GetNodeArg(args, 0);
    if (!parent) return;
    Node* child = Flexpanel_GetNodeArg(args, 1);
    if (!child) return;
    const int32_t index = ZBGetInt32(args, 2);
    // A child must be free before it is inserted. Moving one, even to another place under the same
    // parent, takes a flexpanel_node_remove_child call first.
    if (child->Owner()) {
        Error_Raise("cannot insert child that is already added to another flexpanel node");
        return;
    }
    const int32_t count = static_cast<int32_t>(parent->ChildCount());
    // The index may equal the count, which appends. With 2 children, 0, 1 and 2 are accepted,
    // while 3 and -1 raise the error.
    if (index < 0 || index > count) {
        Error_Raise("cannot insert child at index %d, only %d children in this node", index, count);
        return;
    }
    FlexpanelNode* rec = FlexpanelNode_Of(parent);
    // Measuring is for leaves: F_FlexpanelNodeSetMeasureFunction refuses a node with children, and
    // here a node about to get one gives up its method. The debug output names the node because
    // the script loses a function it had set.
    if (rec && RValue_IsCallable(Flexpanel_MeasureMethod(rec->index))) {
        g_DebugOutputChannel.Printf("flexpanel_node_insert_child :: removing measure function from node %s\n",
                                    rec->name ? rec->name : "");
        RValue none = RValue_MakeUndefined();
        Flexpanel_SetMeasureMethod(rec->index, &none);
    }
    // Done even when no callable method was stored, so that no measure callback stays on a node
    // that gets children.
    parent->SetMeasureFunc(nullptr);
    if (!parent->InsertChild(child, static_cast<size_t>(index))) {
        // The child is the parent or one of its owners.
        Error_Raise("cannot insert a flexpanel node below itself");
        return;
    }
    // Reached only after the child is really in the tree, so a refused insertion is not reported
    // to the UI layer.
    UILayer_ChildInserted(parent, child);
}

void F_FlexpanelNodeRemoveChild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (TreeLocked()) return;
    Node* parent = Flexpanel_GetNodeArg(args, 0);
    if (!parent) return;
    Node* child = Flexpanel_GetNodeArg(args, 1);
    if (!child) return;
    // Only a direct child qualifies; a grandchild has another owner and raises the error.
    if (child->Owner() != parent) {
        Error_Raise("flexpanel_node_remove_child() called with child which is not a direct child of root");
        return;
    }
    // This only detaches. The child keeps its slot and handle, and can be inserted elsewhere or
    // deleted later.
    parent->RemoveChild(child);
}

void F_FlexpanelNodeRemoveAllChildren(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (TreeLocked()) return;
    // The children are detached, not deleted: their slots stay filled until the script deletes
    // them or Flexpanel_Reset runs.
    if (Node* node = Flexpanel_GetNodeArg(args, 0)) node->RemoveAllChildren();
}

void F_FlexpanelNodeGetNumChildren(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (Node* node = Flexpanel_GetNodeArg(args, 0)) SetReal(result, static_cast<double>(node->ChildCount()));
}

// Serves two script functions. With ById false a number is a child position, with ById true it is
// a name id that is searched for through the whole subtree. A string is searched for by name in
// both.
template <bool ById>
void F_FlexpanelNodeGetChild(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Undefined is stored first, so a bad handle, a failed search or a position out of range needs
    // no further handling.
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    if (RValue_GetKind(&args[1]) == VALUE_STRING) {
        // The search begins at the node itself, so a node that bears the name is returned instead
        // of a child.
        SetNode(result, Flexpanel_FindNode(node, ZBGetString(args, 1)));
        return;
    }
    const int32_t n = ZBGetInt32(args, 1);
    if (ById) {
        SetNode(result, Flexpanel_FindNodeById(node, n));
    } else if (n >= 0 && static_cast<size_t>(n) < node->ChildCount()) {
        SetNode(result, node->Child(static_cast<size_t>(n)));
    }
}

void F_FlexpanelNodeGetParent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A node without an owner gives undefined.
    if (Node* node = Flexpanel_GetNodeArg(args, 0)) SetNode(result, node->Owner());
}

void F_FlexpanelNodeGetStruct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    // Freed only once the node is known, so a bad handle leaves result as it was.
    RValue_Free(&result);
    Flexpanel_NodeToStruct(node, &result);
}

// ---- name, data, measure method ---------------------------------------------

void F_FlexpanelNodeGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    // FlexpanelNode_Of passes null through, so a bad handle and a node without a name both end as
    // undefined.
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (rec && rec->name) RValue_SetString(&result, rec->name);
}

void F_FlexpanelNodeSetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    // Goes through SetName because the name id must change with the text, or
    // F_FlexpanelNodeGetChild by id would still find the old name.
    if (FlexpanelNode* rec = FlexpanelNode_Of(node)) rec->SetName(ZBGetString(args, 1));
}

void F_FlexpanelNodeGetData(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FlexpanelNode* rec = FlexpanelNode_Of(Flexpanel_GetNodeArg(args, 0));
    if (!rec) return;
    RValue_Free(&result);
    // The struct is made on the first request and kept in the record, so later calls return the
    // same one and what a script writes into it stays.
    if (!rec->data) {
        RValue made = RValue_MakeUndefined();
        if (!Struct_CreatePlainValue(&made)) return;
        // SetData roots the struct before made lets go of it. In the opposite order there would be
        // a moment when nothing holds it.
        rec->SetData(made.obj);
        RValue_Free(&made);
    }
    // A borrowed view of the record's pointer, put together by hand. It is not freed, because the
    // record goes on using the struct; result is filled through RValue_InitCopy.
    RValue data = RValue_MakeUndefined();
    data.obj = rec->data;
    data.kind = VALUE_OBJECT;
    RValue_InitCopy(&result, &data);
}

void F_FlexpanelNodeSetData(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FlexpanelNode* rec = FlexpanelNode_Of(Flexpanel_GetNodeArg(args, 0));
    if (!rec) return;
    // Any other kind of value is ignored without an error, so undefined does not clear the data
    // that is set.
    if (RValue_GetKind(&args[1]) == VALUE_OBJECT && args[1].obj) rec->SetData(args[1].obj);
}

void F_FlexpanelNodeGetMeasureFunction(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FlexpanelNode* rec = FlexpanelNode_Of(Flexpanel_GetNodeArg(args, 0));
    if (!rec) return;
    RValue_Free(&result);
    // A node without a measure method gives undefined, which is what its table slot holds.
    RValue_InitCopy(&result, Flexpanel_MeasureMethod(rec->index));
}

void F_FlexpanelNodeSetMeasureFunction(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (!rec) return;
    // Undefined is the way to remove a method, so it passes the check below although it is not
    // callable.
    const bool none = RValue_GetKind(&args[1]) == VALUE_UNDEFINED;
    if (node->ChildCount() != 0 || !(none || RValue_IsCallable(&args[1]))) {
        Error_Raise("Unable to set measure function on flexpanel node");
        return;
    }
    // The method is stored before the callback is set, because Flexpanel_Measure finds it through
    // the handle index. Table and callback must change together: a callback without a method would
    // have nothing to call.
    Flexpanel_SetMeasureMethod(rec->index, &args[1]);
    node->SetMeasureFunc(none ? nullptr : Flexpanel_Measure);
    // A new method can give another size, so the node has to be measured again.
    if (!none) node->MarkDirty();
}

// ---- layout -------------------------------------------------------------------

void F_FlexpanelCalculateLayout(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("flexpanel_calculate_layout:: Insufficient arguments, requires at least a node to be passed in \n");
        return;
    }
    // A measure method that calls this function is stopped here, so a script cannot start a second
    // layout inside a running one.
    if (TreeLocked()) return;
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    // An omitted size is passed as NaN, meaning no size given; 0 would be a real size of nothing.
    const float width = IsUndefinedArg(argc, args, 1) ? NAN : ZBGetFloat(args, 1);
    const float height = IsUndefinedArg(argc, args, 2) ? NAN : ZBGetFloat(args, 2);
    const int32_t direction = argc > 3 ? ZBGetInt32(args, 3) : 0;
    // Measured leaves are marked unless the fifth argument is given and false. What a script
    // method returns may depend on things the layout cannot see change, so by default the methods
    // are asked again.
    if (!(argc > 4 && !ZBGetBool(args, 4))) Flexpanel_DirtyMeasuredLeaves(node);
    // Must live across the call below. Its destructor lifts the lock even when a measure method
    // leaves by an exception; without that, later changes to the tree would be refused.
    const FlexpanelLayoutPass pass(self);
    node->CalculateLayout(width, height, static_cast<flex::Direction>(direction));
}

void F_FlexpanelNodeLayoutGetPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    // A node of a UI layer that was never laid out: its layer is laid out
    // first, in its own space.
    if (std::isnan(node->Width())) UILayer_Relayout(UILayer_OfNode(node));
    // Relative to the owner is the default; only an explicit false adds up the offsets above the
    // node.
    const bool relative = IsUndefinedArg(argc, args, 1) || ZBGetBool(args, 1);
    double sumLeft = 0.0, sumTop = 0.0;
    if (!relative) {
        // Sums the offsets of all owners up to the root. With the node at left 5, its owner at 10
        // and the root at 20, sumLeft is 30 and the script reads left 35.
        for (const Node* o = node->Owner(); o; o = o->Owner()) {
            sumLeft += o->Left();
            sumTop += o->Top();
        }
    }
    RValue_Free(&result);
    CScriptObject* o = Struct_CreatePlainValue(&result);
    if (!o) return;
    const flex::LayoutResults& l = node->Layout();
    Struct_PutReal(o, "left", sumLeft + node->Left());
    Struct_PutReal(o, "top", sumTop + node->Top());
    // Sizes do not depend on the origin, so width and height take no sum, unlike the four edges.
    Struct_PutReal(o, "width", node->Width());
    Struct_PutReal(o, "height", node->Height());
    Struct_PutReal(o, "bottom", sumTop + node->Bottom());
    Struct_PutReal(o, "right", sumLeft + node->Right());
    Struct_PutBool(o, "hadOverflow", l.hadOverflow);
    Struct_PutReal(o, "direction", static_cast<double>(l.direction));
    // The arrays run left, top, right, bottom, so right is index 2 and top is index 1. The order
    // of the calls here does not follow the indices.
    Struct_PutReal(o, "paddingLeft", l.padding[0]);
    Struct_PutReal(o, "paddingRight", l.padding[2]);
    Struct_PutReal(o, "paddingTop", l.padding[1]);
    Struct_PutReal(o, "paddingBottom", l.padding[3]);
    Struct_PutReal(o, "marginLeft", l.margin[0]);
    Struct_PutReal(o, "marginRight", l.margin[2]);
    Struct_PutReal(o, "marginTop", l.margin[1]);
    Struct_PutReal(o, "marginBottom", l.margin[3]);
}

void F_FlexpanelSetRoundingScale(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float scale = ZBGetFloat(args, 0);
    // Written as a negation so that NaN, which fails every comparison, is refused too. Zero is
    // accepted.
    if (!(scale >= 0.0f) || std::isinf(scale)) {
        Error_Raise("rounding scale factor must be a finite non-negative number");
        return;
    }
    // The configuration is shared, so the scale is not a setting of one node. It stays until the
    // next call or until Flexpanel_Reset puts back 1.
    Flexpanel_Config()->SetPointScaleFactor(scale);
}

void F_FlexpanelGetRoundingScale(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, Flexpanel_Config()->PointScaleFactor());
}

// ---- style ----------------------------------------------------------------------

enum class EnumKey {
    Direction,
    FlexDirection,
    Justify,
    AlignContent,
    AlignItems,
    AlignSelf,
    PositionType,
    Wrap,
    Display
};

// K is a constant in each instance, so only one case can ever run. AlignContent, AlignItems and
// AlignSelf share the kit's Align type but go to different setters.
template <EnumKey K>
void F_StyleSetEnum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const auto v = static_cast<uint8_t>(ZBGetInt32(args, 1));
    switch (K) {
    case EnumKey::Direction: node->SetDirection(static_cast<flex::Direction>(v)); break;
    case EnumKey::FlexDirection: node->SetFlexDirection(static_cast<flex::FlexDirection>(v)); break;
    case EnumKey::Justify: node->SetJustifyContent(static_cast<flex::Justify>(v)); break;
    case EnumKey::AlignContent: node->SetAlignContent(static_cast<flex::Align>(v)); break;
    case EnumKey::AlignItems: node->SetAlignItems(static_cast<flex::Align>(v)); break;
    case EnumKey::AlignSelf: node->SetAlignSelf(static_cast<flex::Align>(v)); break;
    case EnumKey::PositionType: node->SetPositionType(static_cast<flex::PositionType>(v)); break;
    case EnumKey::Wrap: node->SetFlexWrap(static_cast<flex::Wrap>(v)); break;
    case EnumKey::Display: {
        // The style is changed first, so the holder is told about a node that already has its new
        // display value.
        node->SetDisplay(static_cast<flex::Display>(v));
        // A UI layer's panel shows or hides its elements with its node,
        // unless a panel above it is hidden.
        const FlexpanelNode* rec = FlexpanelNode_Of(node);
        if (rec && rec->holder) {
            // The walk starts at the owner, so the flag tells only whether the panels above allow
            // showing. It stops at the first hidden one: under a visible owner whose own owner has
            // display None, the result is false.
            bool shown = true;
            for (const Node* p = node->Owner(); p && shown; p = p->Owner())
                shown = p->GetStyle().display != flex::Display::None;
            rec->holder->SetElementsVisible(shown);
        }
        break;
    }
    }
}

// Mirrors the setter case by case and returns the enum's number as a real, so a script can pass
// the value straight back to the setter.
template <EnumKey K>
void F_StyleGetEnum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const flex::Style& s = node->GetStyle();
    uint8_t v = 0;
    switch (K) {
    case EnumKey::Direction: v = static_cast<uint8_t>(s.direction); break;
    case EnumKey::FlexDirection: v = static_cast<uint8_t>(s.flexDirection); break;
    case EnumKey::Justify: v = static_cast<uint8_t>(s.justifyContent); break;
    case EnumKey::AlignContent: v = static_cast<uint8_t>(s.alignContent); break;
    case EnumKey::AlignItems: v = static_cast<uint8_t>(s.alignItems); break;
    case EnumKey::AlignSelf: v = static_cast<uint8_t>(s.alignSelf); break;
    case EnumKey::PositionType: v = static_cast<uint8_t>(s.positionType); break;
    case EnumKey::Wrap: v = static_cast<uint8_t>(s.flexWrap); break;
    case EnumKey::Display: v = static_cast<uint8_t>(s.display); break;
    }
    SetReal(result, v);
}

// Style fields that are plain numbers without a unit.
enum class NumberKey { Flex, FlexGrow, FlexShrink, AspectRatio };

template <NumberKey K>
void F_StyleSetNumber(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const float v = ZBGetFloat(args, 1);
    switch (K) {
    case NumberKey::Flex: node->SetFlex(v); break;
    case NumberKey::FlexGrow: node->SetFlexGrow(v); break;
    case NumberKey::FlexShrink: node->SetFlexShrink(v); break;
    case NumberKey::AspectRatio: node->SetAspectRatio(v); break;
    }
}

template <NumberKey K>
void F_StyleGetNumber(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const flex::Style& s = node->GetStyle();
    double v = 0.0;
    switch (K) {
    case NumberKey::Flex: v = s.flex; break;
    // Grow and shrink use NaN for not set, and the script gets 0 in its place. Flex and aspect
    // ratio are returned as stored, so a NaN there does reach the script.
    case NumberKey::FlexGrow: v = std::isnan(s.flexGrow) ? 0.0 : s.flexGrow; break;
    case NumberKey::FlexShrink: v = std::isnan(s.flexShrink) ? 0.0 : s.flexShrink; break;
    case NumberKey::AspectRatio: v = s.aspectRatio; break;
    }
    SetReal(result, v);
}

// A length becomes a struct with value and unit. The stored number counts only for points and
// percent; for the other units, such as auto, value is NaN so that a leftover number is not taken
// for a length.
void SetLengthStruct(RValue& result, const Length& l) {
    RValue_Free(&result);
    CScriptObject* o = Struct_CreatePlainValue(&result);
    if (!o) return;
    const bool hasValue = l.unit == Unit::Point || l.unit == Unit::Percent;
    Struct_PutReal(o, "value", hasValue ? l.value : NAN);
    Struct_PutReal(o, "unit", static_cast<double>(l.unit));
}

// Lengths that F_StyleGetLength and F_StyleSetLength handle, each with its own script name.
enum class LengthKey { Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight, FlexBasis };

// In each pair of dimensions index 0 is the width and index 1 the height. The result refers into
// the style passed in, so it must not outlive the node. FlexBasis takes the default branch.
const Length& LengthOf(const flex::Style& s, LengthKey k) {
    switch (k) {
    case LengthKey::Width: return s.dimensions[0];
    case LengthKey::Height: return s.dimensions[1];
    case LengthKey::MinWidth: return s.minDimensions[0];
    case LengthKey::MinHeight: return s.minDimensions[1];
    case LengthKey::MaxWidth: return s.maxDimensions[0];
    case LengthKey::MaxHeight: return s.maxDimensions[1];
    default: return s.flexBasis;
    }
}

template <LengthKey K>
void F_StyleGetLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (Node* node = Flexpanel_GetNodeArg(args, 0)) SetLengthStruct(result, LengthOf(node->GetStyle(), K));
}

// Builds the length from number and unit, then hands it to the setter for K. Unit 1 means points
// and 2 percent for every key; what other units mean depends on the key, and some leave the node
// unchanged without an error.
template <LengthKey K>
void F_StyleSetLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const float v = ZBGetFloat(args, 1);
    const bool unitUndefined = IsUndefinedArg(argc, args, 2);
    // An omitted unit counts as 0, not as points, so width or height given as 100 without a unit
    // becomes auto and the 100 is dropped.
    const int32_t unit = unitUndefined ? 0 : ZBGetInt32(args, 2);
    Length l;
    if (unit == 1) {
        l = Length::Points(v);
    } else if (unit == 2) {
        l = Length::Percent(v);
    } else if (K == LengthKey::Width || K == LengthKey::Height) {
        // Width and height have no unset state here: whatever is neither points nor percent makes
        // them auto.
        l = Length::Auto();
    } else if (K == LengthKey::FlexBasis) {
        // The flex basis becomes auto only on an explicit 3. With the unit omitted or 0 the call
        // changes nothing.
        if (unit != 3) return;
        l = Length::Auto();
    } else if (unitUndefined || (unit == 0 && K != LengthKey::MinWidth)) {
        // An omitted unit removes the minimum or maximum.
        l = Length::Undefined();
    } else {
        return;
    }
    switch (K) {
    case LengthKey::Width: node->SetWidth(l); break;
    case LengthKey::Height: node->SetHeight(l); break;
    case LengthKey::MinWidth: node->SetMinWidth(l); break;
    case LengthKey::MinHeight: node->SetMinHeight(l); break;
    case LengthKey::MaxWidth: node->SetMaxWidth(l); break;
    case LengthKey::MaxHeight: node->SetMaxHeight(l); break;
    case LengthKey::FlexBasis: node->SetFlexBasis(l); break;
    }
}

// Style arrays with one entry per edge; Border differs from the others in that scripts see it as a
// bare number.
enum class EdgeKey { Margin, Padding, Position, Border };

template <EdgeKey K>
void F_StyleGetEdge(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const uint32_t edge = ZBGetUint32(args, 1);
    // Static because the reference below may be bound to it.
    static const Length kNone = Length::Undefined();
    const flex::Style& s = node->GetStyle();
    const Length* edges = K == EdgeKey::Margin     ? s.margin
                          : K == EdgeKey::Padding  ? s.padding
                          : K == EdgeKey::Position ? s.position
                                                   : s.border;
    // The edge is checked before the array is read. One past the end reads as an undefined length,
    // so the script gets NaN as value and no error.
    const Length& l = edge < flex::kEdgeCount ? edges[edge] : kNone;
    if (K == EdgeKey::Border) {
        // Borders are returned as a number, not a struct, which fits their setter, where no unit
        // is given. A border not stored in points reads as NaN.
        SetReal(result, l.unit == Unit::Point ? l.value : NAN);
    } else {
        SetLengthStruct(result, l);
    }
}

void F_StyleSetBorder(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    node->SetBorder(static_cast<flex::Edge>(ZBGetInt32(args, 1)), ZBGetFloat(args, 2));
}

void F_StyleSetPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const int32_t edge = ZBGetInt32(args, 1);
    const float v = ZBGetFloat(args, 2);
    const bool unitUndefined = IsUndefinedArg(argc, args, 3);
    // An omitted unit counts as 0 and clears the edge whatever number came with it. Margin and
    // padding differ: there an omitted unit means points.
    const int32_t unit = unitUndefined ? 0 : ZBGetInt32(args, 3);
    Length l;
    if (unit == 1) {
        l = Length::Points(v);
    } else if (unit == 2) {
        l = Length::Percent(v);
    } else if (unit == 0) {
        l = Length::Undefined();
    } else {
        // Position knows no auto here, so unit 3 and other values leave the node as it was,
        // without an error.
        return;
    }
    node->SetPosition(static_cast<flex::Edge>(edge), l);
}

// One body for margin and padding, which differ in the error texts, the setter called and whether
// auto is allowed.
template <EdgeKey K>
void F_StyleSetMarginOrPadding(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    constexpr bool kMargin = K == EdgeKey::Margin;
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const uint32_t edge = ZBGetUint32(args, 1);
    const float v = ZBGetFloat(args, 2);
    // Only a missing argument defaults to points; an explicit undefined goes through ZBGetInt32.
    const int32_t unit = argc > 3 ? ZBGetInt32(args, 3) : 1;
    // Edge 8 is the last one accepted, and 9 raises the error. Since this comes before the unit
    // check, a call with both wrong reports the edge.
    if (edge > 8) {
        Error_Raise(kMargin ? "flexpanel_node_style_set_margin() - invalid edge parameter value"
                            : "flexpanel_node_style_set_padding() - invalid edge parameter value");
        return;
    }
    Length l;
    if (unit == 1) {
        l = Length::Points(v);
    } else if (unit == 2) {
        l = Length::Percent(v);
    } else if (unit == 3 && kMargin) {
        l = Length::Auto();
    } else {
        Error_Raise(kMargin ? "flexpanel_node_style_set_margin() - invalid unit parameter value"
                            : "flexpanel_node_style_set_padding() - invalid unit parameter value");
        return;
    }
    if (kMargin) {
        node->SetMargin(static_cast<flex::Edge>(edge), l);
    } else {
        node->SetPadding(static_cast<flex::Edge>(edge), l);
    }
}

void F_StyleSetGap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    // A gap is a plain number per gutter, with no unit.
    node->SetGap(static_cast<flex::Gutter>(ZBGetInt32(args, 1)), ZBGetFloat(args, 2));
}

void F_StyleGetGap(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = Flexpanel_GetNodeArg(args, 0);
    if (!node) return;
    const uint32_t g = ZBGetUint32(args, 1);
    // A gutter outside the array gives NaN, and the array is not read.
    SetReal(result, g < flex::kGutterCount ? node->GetStyle().gap[g] : NAN);
}

}  // namespace

// Binds each script name to its handler and an argument count. The handlers registered with -1
// look at argc before they read their optional arguments. For the templates, the key in angle
// brackets alone decides which field a name reaches, so it must match the name, and the get and
// set entries of one field must use the same key.
void Flexpanel_RegisterBuiltins() {
    Function_Add("flexpanel_create_node", F_FlexpanelCreateNode, -1);
    Function_Add("flexpanel_delete_node", F_FlexpanelDeleteNode, -1);
    Function_Add("flexpanel_node_insert_child", F_FlexpanelNodeInsertChild, 3);
    Function_Add("flexpanel_node_remove_child", F_FlexpanelNodeRemoveChild, 2);
    Function_Add("flexpanel_node_remove_all_children", F_FlexpanelNodeRemoveAllChildren, 1);
    Function_Add("flexpanel_node_get_num_children", F_FlexpanelNodeGetNumChildren, 1);
    Function_Add("flexpanel_node_get_child", F_FlexpanelNodeGetChild<false>, 2);
    Function_Add("flexpanel_node_get_child_hash", F_FlexpanelNodeGetChild<true>, 2);
    Function_Add("flexpanel_node_get_struct", F_FlexpanelNodeGetStruct, 1);
    Function_Add("flexpanel_node_get_parent", F_FlexpanelNodeGetParent, 1);
    Function_Add("flexpanel_node_get_name", F_FlexpanelNodeGetName, 1);
    Function_Add("flexpanel_node_set_name", F_FlexpanelNodeSetName, 2);
    Function_Add("flexpanel_node_get_data", F_FlexpanelNodeGetData, 1);
    Function_Add("flexpanel_node_set_data", F_FlexpanelNodeSetData, 2);
    Function_Add("flexpanel_node_get_measure_function", F_FlexpanelNodeGetMeasureFunction, 1);
    Function_Add("flexpanel_node_set_measure_function", F_FlexpanelNodeSetMeasureFunction, 2);
    Function_Add("flexpanel_calculate_layout", F_FlexpanelCalculateLayout, 4);
    Function_Add("flexpanel_node_layout_get_position", F_FlexpanelNodeLayoutGetPosition, -1);
    Function_Add("flexpanel_set_rounding_scale", F_FlexpanelSetRoundingScale, 1);
    Function_Add("flexpanel_get_rounding_scale", F_FlexpanelGetRoundingScale, 0);
    Function_Add("flexpanel_node_style_get_align_content", F_StyleGetEnum<EnumKey::AlignContent>, 1);
    Function_Add("flexpanel_node_style_get_align_items", F_StyleGetEnum<EnumKey::AlignItems>, 1);
    Function_Add("flexpanel_node_style_get_align_self", F_StyleGetEnum<EnumKey::AlignSelf>, 1);
    Function_Add("flexpanel_node_style_get_aspect_ratio", F_StyleGetNumber<NumberKey::AspectRatio>, 1);
    Function_Add("flexpanel_node_style_get_display", F_StyleGetEnum<EnumKey::Display>, 1);
    Function_Add("flexpanel_node_style_get_flex", F_StyleGetNumber<NumberKey::Flex>, 1);
    Function_Add("flexpanel_node_style_get_flex_grow", F_StyleGetNumber<NumberKey::FlexGrow>, 1);
    Function_Add("flexpanel_node_style_get_flex_shrink", F_StyleGetNumber<NumberKey::FlexShrink>, 1);
    Function_Add("flexpanel_node_style_get_flex_basis", F_StyleGetLength<LengthKey::FlexBasis>, 1);
    Function_Add("flexpanel_node_style_get_flex_direction", F_StyleGetEnum<EnumKey::FlexDirection>, 1);
    Function_Add("flexpanel_node_style_get_flex_wrap", F_StyleGetEnum<EnumKey::Wrap>, 1);
    Function_Add("flexpanel_node_style_get_gap", F_StyleGetGap, 2);
    Function_Add("flexpanel_node_style_get_position", F_StyleGetEdge<EdgeKey::Position>, 2);
    Function_Add("flexpanel_node_style_get_justify_content", F_StyleGetEnum<EnumKey::Justify>, 1);
    Function_Add("flexpanel_node_style_get_direction", F_StyleGetEnum<EnumKey::Direction>, 1);
    Function_Add("flexpanel_node_style_get_margin", F_StyleGetEdge<EdgeKey::Margin>, 2);
    Function_Add("flexpanel_node_style_get_padding", F_StyleGetEdge<EdgeKey::Padding>, 2);
    Function_Add("flexpanel_node_style_get_border", F_StyleGetEdge<EdgeKey::Border>, 2);
    Function_Add("flexpanel_node_style_get_position_type", F_StyleGetEnum<EnumKey::PositionType>, 1);
    Function_Add("flexpanel_node_style_get_min_width", F_StyleGetLength<LengthKey::MinWidth>, 1);
    Function_Add("flexpanel_node_style_get_max_width", F_StyleGetLength<LengthKey::MaxWidth>, 1);
    Function_Add("flexpanel_node_style_get_min_height", F_StyleGetLength<LengthKey::MinHeight>, 1);
    Function_Add("flexpanel_node_style_get_max_height", F_StyleGetLength<LengthKey::MaxHeight>, 1);
    Function_Add("flexpanel_node_style_get_width", F_StyleGetLength<LengthKey::Width>, 1);
    Function_Add("flexpanel_node_style_get_height", F_StyleGetLength<LengthKey::Height>, 1);
    Function_Add("flexpanel_node_style_set_align_content", F_StyleSetEnum<EnumKey::AlignContent>, 2);
    Function_Add("flexpanel_node_style_set_align_items", F_StyleSetEnum<EnumKey::AlignItems>, 2);
    Function_Add("flexpanel_node_style_set_align_self", F_StyleSetEnum<EnumKey::AlignSelf>, 2);
    Function_Add("flexpanel_node_style_set_aspect_ratio", F_StyleSetNumber<NumberKey::AspectRatio>, 2);
    Function_Add("flexpanel_node_style_set_display", F_StyleSetEnum<EnumKey::Display>, 2);
    Function_Add("flexpanel_node_style_set_flex", F_StyleSetNumber<NumberKey::Flex>, 2);
    Function_Add("flexpanel_node_style_set_flex_grow", F_StyleSetNumber<NumberKey::FlexGrow>, 2);
    Function_Add("flexpanel_node_style_set_flex_shrink", F_StyleSetNumber<NumberKey::FlexShrink>, 2);
    Function_Add("flexpanel_node_style_set_flex_basis", F_StyleSetLength<LengthKey::FlexBasis>, 3);
    Function_Add("flexpanel_node_style_set_flex_direction", F_StyleSetEnum<EnumKey::FlexDirection>, 2);
    Function_Add("flexpanel_node_style_set_flex_wrap", F_StyleSetEnum<EnumKey::Wrap>, 2);
    Function_Add("flexpanel_node_style_set_gap", F_StyleSetGap, 3);
    Function_Add("flexpanel_node_style_set_position", F_StyleSetPosition, 4);
    Function_Add("flexpanel_node_style_set_justify_content", F_StyleSetEnum<EnumKey::Justify>, 2);
    Function_Add("flexpanel_node_style_set_direction", F_StyleSetEnum<EnumKey::Direction>, 2);
    Function_Add("flexpanel_node_style_set_margin", F_StyleSetMarginOrPadding<EdgeKey::Margin>, 3);
    Function_Add("flexpanel_node_style_set_padding", F_StyleSetMarginOrPadding<EdgeKey::Padding>, 3);
    Function_Add("flexpanel_node_style_set_border", F_StyleSetBorder, 3);
    Function_Add("flexpanel_node_style_set_position_type", F_StyleSetEnum<EnumKey::PositionType>, 2);
    Function_Add("flexpanel_node_style_set_min_width", F_StyleSetLength<LengthKey::MinWidth>, 3);
    Function_Add("flexpanel_node_style_set_max_width", F_StyleSetLength<LengthKey::MaxWidth>, 3);
    Function_Add("flexpanel_node_style_set_min_height", F_StyleSetLength<LengthKey::MinHeight>, 3);
    Function_Add("flexpanel_node_style_set_max_height", F_StyleSetLength<LengthKey::MaxHeight>, 3);
    Function_Add("flexpanel_node_style_set_width", F_StyleSetLength<LengthKey::Width>, 3);
    Function_Add("flexpanel_node_style_set_height", F_StyleSetLength<LengthKey::Height>, 3);
}

// Remembers the flag as it was and hands self to the measure bridge, where Flexpanel_Measure uses
// it to call the methods. Self must stay valid until the destructor runs.
FlexpanelLayoutPass::FlexpanelLayoutPass(CInstance* self) : m_previous(g_inLayout) {
    g_inLayout = true;
    Flexpanel_SetMeasureSelf(self);
}

FlexpanelLayoutPass::~FlexpanelLayoutPass() {
    // Puts back the earlier value instead of false, so the end of a pass inside another does not
    // unlock the tree the outer one still works on.
    g_inLayout = m_previous;
    Flexpanel_SetMeasureSelf(nullptr);
}

// Lets code outside ask about the lock, as the flag itself is private to this unit. Unlike
// TreeLocked it raises no error.
bool Flexpanel_LayoutRunning() { return g_inLayout; }

/*
 * Keeps two parallel tables, g_nodes and g_measure, where one handle index leads to a layout node
 * and to its measure method. The node's context points to a FlexpanelNode, which carries the index
 * back. Creation appends to both tables, deletion empties a slot but leaves its place, and
 * Flexpanel_Reset alone shortens them. Script arguments become nodes in Flexpanel_GetNodeArg; in a
 * layout, Flexpanel_Measure goes from node to record to script method.
 */
#include "ui/Flexpanel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "runtime/Instance.h"
#include "ui/UILayer.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

// Not set back by the reset that empties the tables, so a changed count tells a holder that its
// old handle is stale.
uint32_t g_resetCount = 0;

flex::Config g_config;
// Handle index -> layout node (null once deleted); indices are never reused.
std::vector<flex::Node*> g_nodes;
// Handle index -> measure method (undefined: none).
std::vector<RValue> g_measure;
// Null outside a layout pass; FlexpanelLayoutPass sets and clears it.
CInstance* g_measureSelf = nullptr;

}  // namespace

flex::Config* Flexpanel_Config() { return &g_config; }

// Keeps its own copy, so the caller's string may go afterwards. The id is renewed in the same
// step, which keeps searches by name and by id in agreement. Null clears both.
void FlexpanelNode::SetName(const char* text) {
    std::free(name);
    name = text ? strdup(text) : nullptr;
    nameId = name ? Variable_FindOrAddId(name) : 0;
}

// The collector root moves with the pointer. Writing data directly would leave a root without its
// removal, or a struct that nothing holds.
void FlexpanelNode::SetData(CScriptObject* obj) {
    if (data) GC_RemoveRoot(data);
    data = obj;
    if (data) GC_AddRoot(data);
}

flex::Node* Flexpanel_CreateNode() {
    auto* node = new flex::Node(&g_config);
    auto* rec = new FlexpanelNode;
    // The index is the table size before the append: with 3 slots the new node gets 3. Both tables
    // must grow together, or methods would belong to the wrong nodes.
    rec->index = static_cast<int32_t>(g_nodes.size());
    g_nodes.push_back(node);
    g_measure.push_back(RValue_MakeUndefined());
    node->context = rec;
    return node;
}

FlexpanelNode* FlexpanelNode_Of(const flex::Node* node) {
    return node ? static_cast<FlexpanelNode*>(node->context) : nullptr;
}

RValue Flexpanel_Handle(const flex::Node* node) {
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    return rec ? RValue_MakeRef(REFTAG_FLEXPANEL, rec->index) : RValue_MakeUndefined();
}

int32_t Flexpanel_NodeCount() { return static_cast<int32_t>(g_nodes.size()); }

// Null stands for a deleted slot as well as for an index out of range.
flex::Node* Flexpanel_NodeAt(int32_t index) {
    return index >= 0 && index < Flexpanel_NodeCount() ? g_nodes[static_cast<size_t>(index)] : nullptr;
}

void Flexpanel_DeleteNode(flex::Node* node, bool recursive) {
    if (!node) return;
    if (recursive) {
        // Takes child 0 each time because a deleted child leaves the list and the next one moves
        // up. With A, B and C, a rising index would delete A, then C, and miss B.
        for (size_t n = node->ChildCount(); n > 0; --n) Flexpanel_DeleteNode(node->Child(0), true);
    }
    // Fetched before the node is deleted, since the node holds the pointer to it; the record
    // itself is freed last.
    FlexpanelNode* rec = FlexpanelNode_Of(node);
    // A UI-layer holder lets go of the node first (a panel goes with it).
    if (rec && rec->holder) std::exchange(rec->holder, nullptr)->NodeDeleted();
    delete node;  // leaves its owner's children and frees its own
    if (!rec) return;
    size_t i = static_cast<size_t>(rec->index);
    if (i < g_nodes.size()) {
        // The slot is emptied, not erased: erasing would shift later nodes to other indices and
        // break the handles scripts hold.
        g_nodes[i] = nullptr;
        RValue_Free(&g_measure[i]);
        g_measure[i] = RValue_MakeUndefined();
    }
    if (rec->data) GC_RemoveRoot(rec->data);
    std::free(rec->name);
    delete rec;
}

// The negated range test also catches NaN, for which both comparisons are false. Its limits lie
// one beyond int32 at the lower end, so -2147483648.5, which truncates into range, still passes.
// Errors may return, so callers must test for null.
flex::Node* Flexpanel_GetNodeArg(const RValue* args, int i) {
    const int32_t count = Flexpanel_NodeCount();
    // A number that no int32 holds (NaN, infinities, 1e12) names no node:
    // never node 0 or a wrapped index.
    if (RValue_GetKind(&args[i]) == VALUE_REAL && !(args[i].real > -2147483649.0 && args[i].real < 2147483648.0)) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %g max is %d", Function_CurrentName(), i + 1,
                    RefType_GetName(REFTAG_FLEXPANEL), args[i].real, count);
        Error_Raise("invalid flexpanel node at argument %d", i);
        return nullptr;
    }
    const int32_t index = ZBGetRef(args, i, REFTAG_FLEXPANEL, false);
    if (index < 0 || index >= count || !g_nodes[static_cast<size_t>(index)]) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), i + 1,
                    RefType_GetName(REFTAG_FLEXPANEL), index, count);
        Error_Raise("invalid flexpanel node at argument %d", i);
        return nullptr;
    }
    return g_nodes[static_cast<size_t>(index)];
}

// Points into the table, so the pointer must not be kept across Flexpanel_CreateNode, which can
// move the storage.
const RValue* Flexpanel_MeasureMethod(int32_t index) {
    static const RValue kUndefined = RValue_MakeUndefined();
    return index >= 0 && static_cast<size_t>(index) < g_measure.size() ? &g_measure[static_cast<size_t>(index)]
                                                                       : &kUndefined;
}

void Flexpanel_SetMeasureMethod(int32_t index, const RValue* method) {
    if (index < 0 || static_cast<size_t>(index) >= g_measure.size()) return;
    RValue_Free(&g_measure[static_cast<size_t>(index)]);
    RValue_InitCopy(&g_measure[static_cast<size_t>(index)], method);
}

void Flexpanel_SetMeasureSelf(CInstance* self) { g_measureSelf = self; }

flex::Size Flexpanel_Measure(flex::Node* node, float width, flex::MeasureMode widthMode, float height,
                             flex::MeasureMode heightMode) {
    // The offered size is the fallback, replaced one side at a time. Offered 200 by 50, a method
    // that returns a struct with only height 30 gives 200 by 30; a failed call or a result that is
    // no struct leaves 200 by 50.
    flex::Size size{width, height};
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (!rec) return size;
    // A copy: the method may replace or delete its own node's slot.
    RValue method = RValue_MakeUndefined();
    RValue_InitCopy(&method, Flexpanel_MeasureMethod(rec->index));
    RValue args[4] = {RValue_MakeReal(width), RValue_MakeReal(static_cast<double>(widthMode)), RValue_MakeReal(height),
                      RValue_MakeReal(static_cast<double>(heightMode))};
    RValue result = RValue_MakeUndefined();
    CScriptObject* self = g_measureSelf;
    if (Method_InvokeValue(self, self, &result, &method, 4, args) >= 0 && RValue_GetKind(&result) == VALUE_OBJECT &&
        result.obj) {
        if (Object_HasNamedProperty(result.obj, "width")) {
            RValue w = RValue_MakeUndefined();
            Object_GetNamedPropertyValue(result.obj, &w, "width");
            size.width = static_cast<float>(RValue_ToReal(&w));
            RValue_Free(&w);
        }
        if (Object_HasNamedProperty(result.obj, "height")) {
            RValue h = RValue_MakeUndefined();
            Object_GetNamedPropertyValue(result.obj, &h, "height");
            size.height = static_cast<float>(RValue_ToReal(&h));
            RValue_Free(&h);
        }
    }
    RValue_Free(&result);
    RValue_Free(&method);
    return size;
}

void Flexpanel_DirtyMeasuredLeaves(flex::Node* node) {
    if (!node) return;
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    // A measured leaf without an owner is not marked, even when it is the node passed in.
    if (node->Owner() && node->ChildCount() == 0 && rec &&
        RValue_GetKind(Flexpanel_MeasureMethod(rec->index)) != VALUE_UNDEFINED) {
        node->MarkDirty();
        return;
    }
    for (size_t i = 0; i < node->ChildCount(); ++i) Flexpanel_DirtyMeasuredLeaves(node->Child(i));
}

flex::Node* Flexpanel_FindNode(flex::Node* node, const char* name) {
    if (!node) return nullptr;
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    // Unnamed nodes never match, but their children are still searched.
    if (rec && rec->name && std::strcmp(rec->name, name) == 0) return node;
    for (size_t i = 0; i < node->ChildCount(); ++i) {
        if (flex::Node* found = Flexpanel_FindNode(node->Child(i), name)) return found;
    }
    return nullptr;
}

flex::Node* Flexpanel_FindNodeById(flex::Node* node, int32_t id) {
    if (!node) return nullptr;
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (rec && rec->nameId == id) return node;
    for (size_t i = 0; i < node->ChildCount(); ++i) {
        if (flex::Node* found = Flexpanel_FindNodeById(node->Child(i), id)) return found;
    }
    return nullptr;
}

// Covers the methods only; data structs are already rooted by SetData.
void Flexpanel_MarkRoots() {
    for (const RValue& m : g_measure) {
        if (RValue_GetKind(&m) != VALUE_UNDEFINED) GC_MarkRootValue(&m);
    }
}

uint32_t Flexpanel_ResetCount() { return g_resetCount; }

void Flexpanel_Reset() {
    ++g_resetCount;
    // Owners first would free children twice through the table: detach all.
    for (flex::Node* n : g_nodes) {
        if (n) n->RemoveAllChildren();
    }
    for (flex::Node*& n : g_nodes) {
        if (!n) continue;
        FlexpanelNode* rec = FlexpanelNode_Of(n);
        if (rec) {
            // The holder is told while the node still exists, as in Flexpanel_DeleteNode.
            if (rec->holder) std::exchange(rec->holder, nullptr)->NodeDeleted();
            if (rec->data) GC_RemoveRoot(rec->data);
            std::free(rec->name);
            delete rec;
        }
        if (n->Owner()) n->Owner()->RemoveChild(n);
        delete n;
        n = nullptr;
    }
    // Handle indices start at 0 again from here.
    g_nodes.clear();
    for (RValue& m : g_measure) RValue_Free(&m);
    g_measure.clear();
    g_config.SetPointScaleFactor(1.0f);
}

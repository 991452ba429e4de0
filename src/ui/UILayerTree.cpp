/*
 * Brings a subtree of flex nodes in line with its surroundings after it was inserted under a
 * parent. A node leads to its holder through the flexpanel record, and a UI layer is itself the
 * holder of its root node, so a layer is found by walking up the owners. An insertion first shifts
 * element orders, then, only inside a layer, creates missing holders, attaches the elements and
 * lays the layer out again.
 */
#include "ui/UILayerTree.h"

#include <algorithm>
#include <climits>

#include "layers/Layers.h"
#include "ui/Flexpanel.h"
#include "ui/UILayer.h"

namespace {

PanelNode* HolderOf(const flex::Node* node) {
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    return rec ? rec->holder : nullptr;
}

int32_t OwnMaxOrder(const PanelNode* h) {
    int32_t m = 0;
    for (const auto& e : h->elements) m = std::max(m, e->data.order);
    return m;
}

// The highest element order of the holders of node's subtree (INT_MIN for none).
int32_t MaxElementOrder(const flex::Node* node) {
    int32_t m = INT_MIN;
    if (const PanelNode* h = HolderOf(node))
        for (const auto& e : h->elements) m = std::max(m, e->data.order);
    for (size_t i = 0; i < node->ChildCount(); ++i) m = std::max(m, MaxElementOrder(node->Child(i)));
    return m;
}

void ShiftOrders(flex::Node* node, int64_t by) {
    if (PanelNode* h = HolderOf(node)) {
        for (auto& e : h->elements) {
            const int64_t o = int64_t(e->data.order) + by;
            // The sum is taken in 64 bits and held to the int32_t range, so a large shift cannot
            // wrap an order round.
            e->data.order = int32_t(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX));
        }
    }
    for (size_t i = 0; i < node->ChildCount(); ++i) ShiftOrders(node->Child(i), by);
}

// Every node of the subtree gets a holder of its own (no elements, no clip).
void EnsureHolders(flex::Node* node) {
    if (!HolderOf(node)) UIPanel_CreateFromStruct(node, nullptr, false);
    for (size_t i = 0; i < node->ChildCount(); ++i) EnsureHolders(node->Child(i));
}

}  // namespace

UILayer* UILayer_OfNode(const flex::Node* node) {
    UILayer* found = nullptr;
    for (const flex::Node* n = node; n; n = n->Owner()) {
        PanelNode* h = HolderOf(n);
        if (h && h->IsLayerRoot()) found = static_cast<UILayer*>(h);
    }
    return found;
}

bool UILayer_IsRootNode(const flex::Node* node) {
    const PanelNode* h = HolderOf(node);
    return h && h->IsLayerRoot();
}

void UILayer_ChildInserted(flex::Node* parent, flex::Node* child) {
    if (!parent || !child) return;
    // The subtree's elements go just below the nearest holder above that
    // has ordered elements of its own.
    if (HolderOf(child)) {
        for (const flex::Node* n = parent; n; n = n->Owner()) {
            const PanelNode* h = HolderOf(n);
            // OwnMaxOrder starts at 0, so a holder whose orders are all 0 or less is passed over
            // like a missing one.
            const int32_t d = h ? OwnMaxOrder(h) : 0;
            if (d <= 0) continue;
            const int32_t m = MaxElementOrder(child);
            // With 5 as the holder's highest order and 9 as the subtree's, the shift is 5 - 9 - 1
            // = -5: 9 becomes 4, and the gaps inside the subtree stay.
            if (m != INT_MIN) ShiftOrders(child, int64_t(d) - m - 1);
            break;
        }
    }
    UILayer* layer = UILayer_OfNode(parent);
    if (!layer) return;
    // Must come before the child's holder is looked up below, or a child without one would attach
    // nothing.
    EnsureHolders(child);
    if (PanelNode* h = HolderOf(parent)) h->InstallMeasure();
    if (PanelNode* h = HolderOf(child)) h->AttachElements(layer->RoomLayer(), true);
    UILayer_Relayout(layer);
}

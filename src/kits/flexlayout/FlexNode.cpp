// Nodes, trees and styles of the layout kit.

#include <cmath>
#include <type_traits>

#include "kits/flexlayout/FlexLayout.h"

namespace flex {

// Holds the length values, the node tree and the style setters that feed layout. Nodes link both
// ways, children in a list and an owner pointer back, without owning each other's memory. Style
// setters go through SetField, which drops unchanged values; real changes and child edits then
// reach MarkDirtyAndPropagate, which flags the path up to the root.
Length Length::Undefined() { return {0.0f, Unit::Undefined}; }
Length Length::Auto() { return {0.0f, Unit::Auto}; }
// NaN and infinity become Undefined, so a Point or Percent length built here holds a finite value.
Length Length::Points(float v) { return std::isfinite(v) ? Length{v, Unit::Point} : Undefined(); }
Length Length::Percent(float v) { return std::isfinite(v) ? Length{v, Unit::Percent} : Undefined(); }
bool Length::operator==(const Length& o) const {
    if (unit != o.unit) return false;
    // The number has no meaning for these two units, so it is left out of the comparison.
    if (unit == Unit::Undefined || unit == Unit::Auto) return true;
    return value == o.value;
}

void Config::SetPointScaleFactor(float scale) {
    if (scale == m_scale) return;
    m_scale = scale;
    // The version moves only when the scale differs, so setting the same scale again leaves it
    // unchanged.
    ++m_version;
}

Node::Node(Config* config) : m_config(config) {}

Node::~Node() {
    // Detaching goes through RemoveChild so the owner loses its pointer to this node and is marked
    // dirty.
    if (m_owner) m_owner->RemoveChild(this);
    // Children are orphaned, not deleted; whoever created them must still free them.
    for (Node* child : m_children) child->m_owner = nullptr;
    m_children.clear();
}

bool Node::InsertChild(Node* child, size_t index) {
    // A child must be detached before it is inserted elsewhere, and a node with a measure function
    // takes no children.
    if (!child || child->m_owner || m_measure) return false;
    // Walks from this node to the root, itself included, so that a node cannot become its own
    // ancestor.
    for (Node* n = this; n; n = n->m_owner) {
        if (n == child) return false;
    }
    // An index past the end appends: with 2 children, index 9 becomes 2.
    if (index > m_children.size()) index = m_children.size();
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->m_owner = this;
    MarkDirtyAndPropagate();
    return true;
}

bool Node::RemoveChild(Node* child) {
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i] != child) continue;
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
        // The old results belonged to the tree the child is leaving.
        child->m_layout = LayoutResults{};
        child->m_owner = nullptr;
        MarkDirtyAndPropagate();
        return true;
    }
    return false;
}

void Node::RemoveAllChildren() {
    if (m_children.empty()) return;
    for (Node* child : m_children) {
        child->m_layout = LayoutResults{};
        child->m_owner = nullptr;
    }
    m_children.clear();
    MarkDirtyAndPropagate();
}

bool Node::SetMeasureFunc(MeasureFunc fn) {
    // Mirrors the check in InsertChild: children and a measure function exclude each other. Null
    // is accepted at any time and removes the function.
    if (fn && !m_children.empty()) return false;
    m_measure = fn;
    return true;
}

void Node::MarkDirty() { MarkDirtyAndPropagate(); }

void Node::MarkDirtyAndPropagate() {
    // Stops at the first node already dirty, relying on its ancestors being dirty too. Clearing a
    // flag below a dirty ancestor is fine, but clearing it above a dirty node would cut off later
    // marks.
    for (Node* n = this; n && !n->m_dirty; n = n->m_owner) {
        n->m_dirty = true;
        n->m_layout.computedFlexBasis = NAN;
    }
}

Size Node::Measure(float width, MeasureMode widthMode, float height, MeasureMode heightMode) {
    // Calls m_measure without a check, so the caller must know it is set.
    Size size = m_measure(this, width, widthMode, height, heightMode);
    // A result that is not a size is taken as none.
    if (!(size.width >= 0.0f) || std::isinf(size.width)) size.width = 0.0f;
    // The negated test also catches NaN, for which any comparison is false.
    if (!(size.height >= 0.0f) || std::isinf(size.height)) size.height = 0.0f;
    return size;
}

template <typename T>
void Node::SetField(T& field, T value) {
    if constexpr (std::is_same_v<T, float>) {
        // NaN differs from itself, so without the second test storing NaN over NaN would dirty the
        // tree again.
        if (field == value || (std::isnan(field) && std::isnan(value))) return;
    } else {
        if (field == value) return;
    }
    field = value;
    MarkDirtyAndPropagate();
}

void Node::SetDirection(Direction v) { SetField(m_style.direction, v); }
void Node::SetFlexDirection(FlexDirection v) { SetField(m_style.flexDirection, v); }
void Node::SetJustifyContent(Justify v) { SetField(m_style.justifyContent, v); }
void Node::SetAlignContent(Align v) { SetField(m_style.alignContent, v); }
void Node::SetAlignItems(Align v) { SetField(m_style.alignItems, v); }
void Node::SetAlignSelf(Align v) { SetField(m_style.alignSelf, v); }
void Node::SetPositionType(PositionType v) { SetField(m_style.positionType, v); }
void Node::SetFlexWrap(Wrap v) { SetField(m_style.flexWrap, v); }
void Node::SetDisplay(Display v) { SetField(m_style.display, v); }
// Infinity is stored as NaN, which SetField can compare with an earlier NaN.
void Node::SetFlex(float v) { SetField(m_style.flex, std::isinf(v) ? NAN : v); }
void Node::SetFlexGrow(float v) { SetField(m_style.flexGrow, std::isinf(v) ? NAN : v); }
void Node::SetFlexShrink(float v) { SetField(m_style.flexShrink, std::isinf(v) ? NAN : v); }
void Node::SetFlexBasis(Length v) { SetField(m_style.flexBasis, v); }
void Node::SetAspectRatio(float v) { SetField(m_style.aspectRatio, (v == 0.0f || std::isinf(v)) ? NAN : v); }
// Index 0 is width and index 1 is height in the three dimension arrays.
void Node::SetWidth(Length v) { SetField(m_style.dimensions[0], v); }
void Node::SetHeight(Length v) { SetField(m_style.dimensions[1], v); }
void Node::SetMinWidth(Length v) { SetField(m_style.minDimensions[0], v); }
void Node::SetMinHeight(Length v) { SetField(m_style.minDimensions[1], v); }
void Node::SetMaxWidth(Length v) { SetField(m_style.maxDimensions[0], v); }
void Node::SetMaxHeight(Length v) { SetField(m_style.maxDimensions[1], v); }
void Node::SetMargin(Edge edge, Length v) {
    // An edge at or past kEdgeCount is ignored without marking anything dirty.
    if (static_cast<int>(edge) < kEdgeCount) SetField(m_style.margin[static_cast<int>(edge)], v);
}
void Node::SetPadding(Edge edge, Length v) {
    if (static_cast<int>(edge) < kEdgeCount) SetField(m_style.padding[static_cast<int>(edge)], v);
}
void Node::SetPosition(Edge edge, Length v) {
    if (static_cast<int>(edge) < kEdgeCount) SetField(m_style.position[static_cast<int>(edge)], v);
}
void Node::SetBorder(Edge edge, float v) {
    // Borders are given as plain numbers; Points turns a non-finite one into Undefined.
    if (static_cast<int>(edge) < kEdgeCount) SetField(m_style.border[static_cast<int>(edge)], Length::Points(v));
}
void Node::SetGap(Gutter gutter, float v) {
    if (static_cast<int>(gutter) < kGutterCount)
        SetField(m_style.gap[static_cast<int>(gutter)], std::isinf(v) ? NAN : v);
}

}  // namespace flex

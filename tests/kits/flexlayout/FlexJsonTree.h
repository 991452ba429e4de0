// Builds kit trees from the JSON form the reference scripts use (see
// reference/trees.mjs) and lists their layouts in pre-order.
#pragma once

#include <json-c/json.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kits/flexlayout/FlexLayout.h"

namespace flextest {

// Turns a JSON description into a tree of flex nodes and reads the finished layout back as a flat
// list. Build makes a node, applies its style, attaches a fixed measured size if one is given, and
// then recurses into the children; the caller runs CalculateLayout on the returned root before
// calling Collect. Tree owns the nodes and sizes, which refer to each other by plain pointers, so
// it must stay alive while the root is in use. Build and Collect both visit a parent before its
// children, so results can be matched by index.
inline flex::Length LengthOf(json_object* v) {
    if (json_object_is_type(v, json_type_string)) {
        const char* s = json_object_get_string(v);
        if (std::strcmp(s, "auto") == 0) return flex::Length::Auto();
        // Text other than auto is read as a percentage; strtof stops at the first character that
        // is not part of the number, so "50%" gives 50.
        return flex::Length::Percent(std::strtof(s, nullptr));
    }
    return flex::Length::Points(static_cast<float>(json_object_get_double(v)));
}

// Ignores the offered space and modes and returns the size that context points to. Build sets that
// pointer for each node it gives this function.
inline flex::Size FixedMeasure(flex::Node* node, float, flex::MeasureMode, float, flex::MeasureMode) {
    return *static_cast<flex::Size*>(node->context);
}

// Owns every node and measure size of one tree.
struct Tree {
    // Holding pointers keeps each node at a fixed address while the vector grows during the
    // recursion in Build.
    std::vector<std::unique_ptr<flex::Node>> nodes;
    std::vector<std::unique_ptr<flex::Size>> sizes;
    flex::Node* root = nullptr;

    // Build appends a parent before its children, so going backwards reaches each child before its
    // parent.
    ~Tree() {
        // Children first, so no destructor walks a freed owner.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) it->reset();
    }
};

// Enum values arrive as numbers and are cast without a check, so the JSON must use the same
// numbering as the flex enums.
inline void ApplyStyle(flex::Node* n, json_object* style) {
    json_object_object_foreach(style, key, v) {
        std::string k = key;
        auto i = [&] { return json_object_get_int(v); };
        auto f = [&] { return static_cast<float>(json_object_get_double(v)); };
        if (k == "direction") n->SetDirection(static_cast<flex::Direction>(i()));
        else if (k == "flexDirection") n->SetFlexDirection(static_cast<flex::FlexDirection>(i()));
        else if (k == "justifyContent") n->SetJustifyContent(static_cast<flex::Justify>(i()));
        else if (k == "alignContent") n->SetAlignContent(static_cast<flex::Align>(i()));
        else if (k == "alignItems") n->SetAlignItems(static_cast<flex::Align>(i()));
        else if (k == "alignSelf") n->SetAlignSelf(static_cast<flex::Align>(i()));
        else if (k == "positionType") n->SetPositionType(static_cast<flex::PositionType>(i()));
        else if (k == "flexWrap") n->SetFlexWrap(static_cast<flex::Wrap>(i()));
        else if (k == "display") n->SetDisplay(static_cast<flex::Display>(i()));
        else if (k == "flex") n->SetFlex(f());
        else if (k == "flexGrow") n->SetFlexGrow(f());
        else if (k == "flexShrink") n->SetFlexShrink(f());
        else if (k == "flexBasis") n->SetFlexBasis(LengthOf(v));
        else if (k == "width") n->SetWidth(LengthOf(v));
        else if (k == "height") n->SetHeight(LengthOf(v));
        else if (k == "minWidth") n->SetMinWidth(LengthOf(v));
        else if (k == "minHeight") n->SetMinHeight(LengthOf(v));
        else if (k == "maxWidth") n->SetMaxWidth(LengthOf(v));
        else if (k == "maxHeight") n->SetMaxHeight(LengthOf(v));
        else if (k == "aspectRatio") n->SetAspectRatio(f());
        else {
            // The remaining keys hold an object whose own keys are edge or gutter numbers as text,
            // so "margin": {"0": 5} sets edge 0 to 5 points. Border and gap take plain numbers,
            // while the others go through LengthOf and accept percentages as well.
            json_object_object_foreach(v, edge, ev) {
                int e = std::atoi(edge);
                if (k == "margin") n->SetMargin(static_cast<flex::Edge>(e), LengthOf(ev));
                else if (k == "padding") n->SetPadding(static_cast<flex::Edge>(e), LengthOf(ev));
                else if (k == "position") n->SetPosition(static_cast<flex::Edge>(e), LengthOf(ev));
                else if (k == "border")
                    n->SetBorder(static_cast<flex::Edge>(e), static_cast<float>(json_object_get_double(ev)));
                else if (k == "gap")
                    n->SetGap(static_cast<flex::Gutter>(e), static_cast<float>(json_object_get_double(ev)));
            }
        }
    }
}

inline flex::Node* Build(Tree& tree, flex::Config* config, json_object* t) {
    tree.nodes.push_back(std::make_unique<flex::Node>(config));
    flex::Node* n = tree.nodes.back().get();
    json_object* v = nullptr;
    if (json_object_object_get_ex(t, "style", &v)) ApplyStyle(n, v);
    if (json_object_object_get_ex(t, "measure", &v)) {
        tree.sizes.push_back(std::make_unique<flex::Size>(
            flex::Size{static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 0))),
                       static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 1)))}));
        n->context = tree.sizes.back().get();
        n->SetMeasureFunc(FixedMeasure);
    }
    if (json_object_object_get_ex(t, "children", &v)) {
        for (size_t i = 0; i < json_object_array_length(v); ++i) {
            // The child's whole subtree is finished before it is inserted, and index i keeps the
            // order of the JSON array.
            n->InsertChild(Build(tree, config, json_object_array_get_idx(v, i)), i);
        }
    }
    return n;
}

inline void Collect(const flex::Node* n, std::vector<std::array<float, 4>>& out) {
    out.push_back({n->Left(), n->Top(), n->Width(), n->Height()});
    for (size_t i = 0; i < n->ChildCount(); ++i) Collect(n->Child(i), out);
}

}  // namespace flextest

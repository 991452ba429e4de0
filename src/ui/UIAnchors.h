// The anchors of UI-layer elements: the point of its node's rectangle from
// which an element's offsets count. The names are those of game
// descriptions and of the struct form of elements. Header only, so that the
// tools that write games use the same table.
#pragma once

#include <cstdint>
#include <cstring>

struct UIAnchorName {
    const char* name;
    int32_t value;
};

inline constexpr UIAnchorName kUIAnchors[] = {
    {"TopLeft", 0},     {"TopCentre", 1},  {"TopRight", 2},     {"MiddleLeft", 3},  {"MiddleCentre", 4},
    {"MiddleRight", 5}, {"BottomLeft", 6}, {"BottomCentre", 7}, {"BottomRight", 8}, {"Custom", 9},
};
// Offsets used as they are, not counted from the node.
inline constexpr int32_t kUIAnchorCustom = 9;

// The value of an anchor name (exact case), or -1 for any other text.
inline int32_t UIAnchor_FromName(const char* name) {
    if (!name) return -1;
    for (const UIAnchorName& a : kUIAnchors)
        if (std::strcmp(a.name, name) == 0) return a.value;
    return -1;
}

// The name of an anchor value, or null for a value outside the table.
inline const char* UIAnchor_Name(int32_t value) {
    for (const UIAnchorName& a : kUIAnchors)
        if (a.value == value) return a.name;
    return nullptr;
}

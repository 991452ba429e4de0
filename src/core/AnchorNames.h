// The anchor names of UI layout nodes and their values, as the "flexAnchor"
// property names them: constant data, looked up by name.
#pragma once

#include <cstdint>
#include <cstring>

struct AnchorName {
    const char* name;
    int32_t value;
};

inline constexpr AnchorName kAnchorNames[] = {
    {"TopLeft", 0},     {"TopCentre", 1},  {"TopRight", 2},     {"MiddleLeft", 3},  {"MiddleCentre", 4},
    {"MiddleRight", 5}, {"BottomLeft", 6}, {"BottomCentre", 7}, {"BottomRight", 8}, {"Custom", 9},
};

// The value of an anchor name (exact, case-sensitive), or -1 for none.
inline int32_t Anchor_FindValue(const char* name) {
    if (!name) return -1;
    for (const AnchorName& a : kAnchorNames)
        if (std::strcmp(a.name, name) == 0) return a.value;
    return -1;
}

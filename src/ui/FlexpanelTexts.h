// The texts of the layout kit's enumerations as the struct form of flex
// panels and game descriptions write them. Header only, so that the tools
// that write games use the same texts.
#pragma once

struct FlexEnumText {
    const char* text;
    int value;
};

inline constexpr FlexEnumText kFlexAlignTexts[] = {{"auto", 0},         {"stretch", 4},      {"center", 2},
                                                   {"flex-start", 1},   {"flex-end", 3},     {"space-between", 6},
                                                   {"space-around", 7}, {"space-evenly", 8}, {"initial", 4}};
inline constexpr FlexEnumText kFlexDisplayTexts[] = {{"flex", 0}, {"none", 1}};
inline constexpr FlexEnumText kFlexDirectionTexts[] = {
    {"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}};
inline constexpr FlexEnumText kFlexWrapTexts[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
inline constexpr FlexEnumText kFlexJustifyTexts[] = {{"flex-start", 0},    {"flex-end", 2},     {"center", 1},
                                                     {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
inline constexpr FlexEnumText kFlexLayoutDirectionTexts[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};
inline constexpr FlexEnumText kFlexPositionTypeTexts[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};

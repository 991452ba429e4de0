#include "library/ColourBuiltins.h"

#include <algorithm>

#include "core/Colour.h"
#include "core/RValue.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

float Clamped(const RValue* args, int index) { return std::min(std::max(ZBGetFloat(args, index), 0.0f), 255.0f); }

ColourHSV HsvOf(const RValue* args) {
    ColourHSV hsv;
    Colour_ToHSV(&hsv, static_cast<uint32_t>(ZBGetInt32(args, 0)));
    return hsv;
}

void F_MakeColourHsv(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const ColourHSV hsv{Clamped(args, 0), Clamped(args, 1), Clamped(args, 2)};
    result = RValue_MakeReal(Colour_FromHSV(hsv));
}

void F_ColourGetHue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(HsvOf(args).hue);
}

void F_ColourGetSaturation(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(HsvOf(args).saturation);
}

void F_ColourGetValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(HsvOf(args).value);
}

void F_MergeColour(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const uint32_t a = static_cast<uint32_t>(ZBGetInt32(args, 0));
    const uint32_t b = static_cast<uint32_t>(ZBGetInt32(args, 1));
    result = RValue_MakeReal(Colour_Merge(a, b, ZBGetFloat(args, 2)));
}

void AddIfFree(const char* name, BuiltinFunction function, int32_t argumentCount) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) Function_Add(name, function, argumentCount);
}

}  // namespace

void Library_RegisterColourBuiltins() {
    AddIfFree("make_colour_hsv", F_MakeColourHsv, 3);
    AddIfFree("make_color_hsv", F_MakeColourHsv, 3);
    AddIfFree("colour_get_hue", F_ColourGetHue, 1);
    AddIfFree("color_get_hue", F_ColourGetHue, 1);
    AddIfFree("colour_get_saturation", F_ColourGetSaturation, 1);
    AddIfFree("color_get_saturation", F_ColourGetSaturation, 1);
    AddIfFree("colour_get_value", F_ColourGetValue, 1);
    AddIfFree("color_get_value", F_ColourGetValue, 1);
    AddIfFree("merge_colour", F_MergeColour, 3);
    AddIfFree("merge_color", F_MergeColour, 3);
}

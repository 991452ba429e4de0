/*
 * Implements the script functions that build, split and blend colours, and looks them up by name.
 * A packed colour is passed as a real number, with red in the lowest byte, green in the next and
 * blue in the third. Nothing is registered here: the lookup hands out function pointers from a
 * constant table, and the caller does the rest.
 */
#include "library/ColourBuiltins.h"

#include <algorithm>
#include <string>

#include "core/Colour.h"
#include "core/RValue.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Limits a component to 0..255, so 300 becomes 255 and -5 becomes 0.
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

// No clamping or masking: make_colour_rgb(300, 0, 0) is 300.
void F_MakeColourRgb(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The sum is done in doubles, so large arguments cannot overflow 32 bits.
    result = RValue_MakeReal(double(ZBGetInt32(args, 0)) + double(ZBGetInt32(args, 1)) * 256.0 +
                             double(ZBGetInt32(args, 2)) * 65536.0);
}

// Shift selects the byte: from 66051 (0x010203), shifts 0, 8 and 16 yield 3, 2 and 1.
template <int Shift>
void F_ColourGetChannel(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(double((static_cast<uint32_t>(ZBGetInt32(args, 0)) >> Shift) & 0xFF));
}

struct NamedBuiltin {
    const char* name;
    BuiltinFunction function;
};
// Only the "colour" spelling is stored, because names are converted to it before the comparison.
constexpr NamedBuiltin kColourBuiltins[] = {
    {"make_colour_rgb", F_MakeColourRgb},
    {"make_colour_hsv", F_MakeColourHsv},
    {"colour_get_red", F_ColourGetChannel<0>},
    {"colour_get_green", F_ColourGetChannel<8>},
    {"colour_get_blue", F_ColourGetChannel<16>},
    {"colour_get_hue", F_ColourGetHue},
    {"colour_get_saturation", F_ColourGetSaturation},
    {"colour_get_value", F_ColourGetValue},
    {"merge_colour", F_MergeColour},
};

}  // namespace

BuiltinFunction Library_ColourBuiltin(const char* name) {
    // Turns "make_color_rgb" into "make_colour_rgb"; the search resumes after the six letters just
    // written. The name must not be null.
    std::string british = name;
    for (size_t at = british.find("color"); at != std::string::npos; at = british.find("color", at + 6))
        british.replace(at, 5, "colour");
    for (const NamedBuiltin& b : kColourBuiltins)
        if (british == b.name) return b.function;
    return nullptr;
}

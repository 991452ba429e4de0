// The colour conversions that particle colours rest on.
#include <gtest/gtest.h>

#include "core/Colour.h"

namespace {

// Red sits in the low byte, so 0x0000FF is red and 0xFF0000 is blue. Hue runs over 0..255 instead
// of degrees: blue is 240 / 360 x 255 = 170 and green is 85.
TEST(ColourTest, ToHsvOfPrimariesAndBlack) {
    struct Case {
        int32_t colour;
        float h, s, v;
    } cases[] = {{0x0000FF, 0, 255, 255}, {0xFF0000, 170, 255, 255}, {0x000000, 0, 0, 0}, {0x00FF00, 85, 255, 255}};
    for (const Case& c : cases) {
        ColourHSV hsv;
        Colour_ToHSV(&hsv, c.colour);
        EXPECT_FLOAT_EQ(hsv.hue, c.h) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.saturation, c.s) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.value, c.v) << std::hex << c.colour;
    }
}

// Grey has no saturation, so only its value counts. The six full colours are joined by 0x336699,
// whose uneven channels must also survive the rounding.
TEST(ColourTest, FromHsvRoundTripsTheSectors) {
    EXPECT_EQ(Colour_FromHSV({0, 0, 128}), 0x808080);
    for (int32_t colour : {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x336699}) {
        ColourHSV hsv;
        Colour_ToHSV(&hsv, colour);
        EXPECT_EQ(Colour_FromHSV(hsv), colour) << std::hex << colour;
    }
}

TEST(ColourTest, MergeRoundsHalfToEvenAndDoesNotClamp) {
    // Halfway between 0 and 255 is 127.5, which rounds to the even 128, 0x80.
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 0.5f), 0x808080);
    EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 0.0f), 0x0000FF);
    EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 1.0f), 0xFF0000);
    // 2 x 255 = 510 keeps its low eight bits.
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 2.0f), 510 & 0xFF);
}

}  // namespace

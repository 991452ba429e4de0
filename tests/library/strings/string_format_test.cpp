// Text conversion, templates and fixed-width numbers.
#include "StringTestSupport.h"

namespace {

using Args = std::vector<RValue>;

// Checks how string and string_ext turn values into text and fill numbered placeholders, and how
// string_format pads numbers. Placeholder 0 is the first value after the template, and a
// placeholder without a value stays as written. Most calls go through the fixture, which frees the
// arguments; the shared string check calls the entry directly because it still needs its argument
// afterwards.
TEST_F(StringBuiltinTest, StringConvertsOrFillsTemplates) {
    EXPECT_EQ(CallText("string", Args{Num(5)}), "5");
    EXPECT_EQ(CallText("string", Args{Num(5), Str("ignored")}), "5");
    EXPECT_EQ(CallText("string", Args{Num(0.5)}), "0.50");  // the text form of reals
    EXPECT_EQ(CallText("string", Args{Str("{0}+{1}={2}"), Num(1), Num(2)}), "1+2={2}");
    EXPECT_EQ(CallText("string", Args{Str("{1}{0}"), Str("a"), Str("b")}), "ba");
    EXPECT_EQ(CallText("string", Args{Str("{0}{0}"), Str("a")}), "aa");
    EXPECT_EQ(CallText("string", Args{Str("{{0}} is {0}"), Str("x")}), "{0} is x");
    // Under this name doubled braces are no escape: the inner {0} is replaced and the outer pair
    // stays.
    EXPECT_EQ(CallText("@@string@@", Args{Str("{{0}} is {0}"), Str("x")}), "{x} is x");
    EXPECT_EQ(CallText("string", Args{}), "");

    // One string argument: the very same counted string, braces untouched.
    RValue s = Str("{{0}}");
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("string", &index));
    RValue result = RValue_MakeUndefined();
    Function_GetEntry(index)->function(result, nullptr, nullptr, 1, &s);
    ASSERT_EQ(RValue_GetKind(&result), VALUE_STRING);
    EXPECT_EQ(result.str, s.str);
    // One reference belongs to s and one to the result, so both are freed below.
    EXPECT_EQ(s.str->refCount, 2);
    RValue_Free(&result);
    RValue_Free(&s);
}

TEST_F(StringBuiltinTest, StringExtFillsFromAnArray) {
    // A null text makes the element the number 3, so the array mixes a number and a string.
    std::vector<RealTextPair> pairs = {{3, nullptr}, {0, "z"}};
    RValue array = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromPairs(&array, 2, pairs.data()));
    EXPECT_EQ(CallText("string_ext", Args{Str("{0}-{1}"), array}), "3-z");
    EXPECT_EQ(CallText("string_ext", Args{Str("a{0}"), Texts({})}), "a{0}");

    EXPECT_EQ(CallText("string_ext", Args{Num(1), Texts({"a"})}), "<undefined>");
    EXPECT_NE(LastError().find("string_ext :: argument 0 is not a string"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_ext", Args{Str("{0}"), Str("a")}), "<undefined>");
    EXPECT_NE(LastError().find("string_ext :: argument 1 is not an array"), std::string::npos);
}

TEST_F(StringBuiltinTest, StringFormatPrintsFixedWidth) {
    struct Case {
        double value, width, decimals;
        const char* expected;
    } cases[] = {
        {3.14159, 4, 2, "   3.14"},
        {3.14159, 0, 0, "3"},
        {3.14159, -3, 1, "3.1"},
        {-2.5, 5, 1, "   -2.5"},
        {1234567, 2, 0, "1234567"},
        {1, 2147483647, 2147483647, nullptr},  // capped: 255 characters survive
    };
    for (const Case& c : cases) {
        // Width counts the places before the decimal point, not the whole text: 3.14159 with width
        // 4 and 2 decimals takes 4 + 1 + 2 = 7 characters. A zero or negative width adds no
        // padding, and a number wider than its width is not cut.
        std::string text = CallText("string_format", Args{Num(c.value), Num(c.width), Num(c.decimals)});
        if (c.expected)
            EXPECT_EQ(text, c.expected) << c.value;
        else
            EXPECT_EQ(text.size(), 255u);
    }
    EXPECT_EQ(CallText("string_format", Args{Str("abc"), Num(10), Num(2)}), "abc");
}

}  // namespace

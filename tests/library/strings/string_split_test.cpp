// Split, join, concatenation, trimming, prefixes and iteration.
#include "StringTestSupport.h"

namespace {

using Args = std::vector<RValue>;
using Pieces = std::vector<std::string>;

// Covers cutting, joining and trimming strings and walking over their characters, with the
// optional arguments that go with each. Splits take a flag that drops empty pieces and then a
// limit on the number of cuts; ranges take a start and a length, where a negative start counts
// from the end and a negative length walks backwards. Errors stay in the global error state, so
// tests reset it, and set headless again, before provoking the next one.
TEST_F(StringBuiltinTest, SplitByOneDelimiter) {
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b,,c"), Str(",")}), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b,,c"), Str(","), Num(1)}), (Pieces{"a", "b", "c"}));
    // One cut is allowed, so everything after the first comma stays together, its own commas
    // included.
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b,,c"), Str(","), Num(0), Num(1)}), (Pieces{"a", "b,,c"}));
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b,"), Str(",")}), (Pieces{"a", "b", ""}));
    EXPECT_EQ(CallPieces("string_split", Args{Str(""), Str(",")}), (Pieces{""}));
    // An empty source normally gives one empty piece; with empty pieces dropped nothing is left.
    EXPECT_EQ(CallPieces("string_split", Args{Str(""), Str(","), Num(1)}), (Pieces{}));
    // The match at the first "a" fails on its second character, and the search must go on from the
    // second "a", not after it, to find "ab".
    EXPECT_EQ(CallPieces("string_split", Args{Str("aab"), Str("ab")}), (Pieces{"a", ""}));
    EXPECT_EQ(CallPieces("string_split", Args{Str("\xC3\xA9,\xC3\xA9"), Str(",")}), (Pieces{"\xC3\xA9", "\xC3\xA9"}));
    // Dropped empty pieces still count as splits.
    EXPECT_EQ(CallPieces("string_split", Args{Str(",,a,b"), Str(","), Num(1), Num(2)}), (Pieces{"a,b"}));
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b"), Str("")}), (Pieces{"a,b"}));
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,b"), Str(","), Num(0), Num(0)}), (Pieces{"a,b"}));
    // A truncated character at the end is taken as it is.
    EXPECT_EQ(CallPieces("string_split", Args{Str("a,\xF0"), Str(",")}), (Pieces{"a", "\xF0"}));

    // With an empty delimiter the element is argument 0 as passed.
    RValue r = Call("string_split", Args{Num(7), Str("")});
    // The element is inspected directly because its kind matters: the number 7 is not converted to
    // text.
    ASSERT_EQ(RValue_GetKind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.arr->length, 1);
    EXPECT_EQ(RValue_GetKind(&r.arr->values[0]), VALUE_REAL);
    EXPECT_EQ(r.arr->values[0].real, 7);
    RValue_Free(&r);
}

TEST_F(StringBuiltinTest, SplitByListedDelimiters) {
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("a-b+c"), Texts({"-", "+"})}), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("xaby"), Texts({"ab", "a"})}), (Pieces{"x", "y"}));
    // At each position the first listed delimiter that fits wins, not the longest. With "a" ahead
    // of "ab" only the "a" is cut out, and the "b" stays in the second piece; the row above has
    // the opposite order.
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("xaby"), Texts({"a", "ab"})}), (Pieces{"x", "by"}));
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("abc"), Texts({""})}), (Pieces{"abc"}));
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("a--b"), Texts({"-"}), Num(1)}), (Pieces{"a", "b"}));
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("a-b-c"), Texts({"-"}), Num(0), Num(1)}), (Pieces{"a", "b-c"}));
    // The refused call still returns an array, only without elements, since CallPieces also checks
    // the kind.
    EXPECT_EQ(CallPieces("string_split_ext", Args{Str("abc"), Str("b")}), (Pieces{}));
    EXPECT_NE(LastError().find("string_split_ext :: argument 1 is not an array"), std::string::npos);
}

TEST_F(StringBuiltinTest, JoinAndConcat) {
    EXPECT_EQ(CallText("string_join", Args{Str(","), Num(1), Num(2), Num(3)}), "1,2,3");
    EXPECT_EQ(CallText("string_join", Args{Str(",")}), "");
    EXPECT_EQ(CallText("string_join", Args{Str(""), Str("a"), Str("b")}), "ab");
    EXPECT_EQ(CallText("string_join_ext", Args{Str(","), Texts({"a", "b", "c"})}), "a,b,c");
    // Starts at index 2 and takes two elements backwards, so the order is "c" and then "b".
    EXPECT_EQ(CallText("string_join_ext", Args{Str(","), Texts({"a", "b", "c"}), Num(2), Num(-2)}), "c,b");
    EXPECT_EQ(CallText("string_join_ext", Args{Str(","), Texts({})}), "");
    // A start outside the array is only a warning in the debug output, unlike the argument that is
    // no array below, which raises an error.
    EXPECT_EQ(CallText("string_join_ext", Args{Str(","), Texts({"a"}), Num(3)}), "<undefined>");
    EXPECT_TRUE(Warned("string_join_ext :: index is not within the array bounds.\n"));
    EXPECT_EQ(CallText("string_join_ext", Args{Str(","), Num(3)}), "<undefined>");
    EXPECT_NE(LastError().find("string_join_ext :: argument 1 is not an array"), std::string::npos);
    // Clears the stored text so that the next LastError check cannot be met by this error.
    Error_ResetState();
    g_ErrorState.headless = true;

    EXPECT_EQ(CallText("string_concat", Args{Num(1), Num(2)}), "12");
    EXPECT_EQ(CallText("string_concat", Args{Str("\xC3\xA9"), Str("x")}), "\xC3\xA9x");
    EXPECT_EQ(CallText("string_concat_ext", Args{Texts({"a", "b", "c"}), Num(-1), Num(-2)}), "cb");
    EXPECT_EQ(CallText("string_concat_ext", Args{Texts({"a", "b", "c"}), Num(1)}), "bc");
    // In an array of one element, -2 lies before the first, so it is out of bounds and not clamped
    // to the start.
    EXPECT_EQ(CallText("string_concat_ext", Args{Texts({"a"}), Num(-2)}), "<undefined>");
    EXPECT_TRUE(Warned("string_concat_ext :: index is not within the array bounds.\n"));
    EXPECT_EQ(CallText("string_concat_ext", Args{Str("a")}), "<undefined>");
    EXPECT_NE(LastError().find("string_concat_ext :: argument 0 is not an array"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_concat", Args{}), "<undefined>");
    EXPECT_NE(LastError().find("string_concat :: needs at least 1 argument to operate on"), std::string::npos);

    // A single string comes back as the same counted string instead of a copy. Call would free the
    // argument, so the entry is called directly, and both references are released at the end.
    RValue s = Str("same");
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("string_concat", &index));
    RValue result = RValue_MakeUndefined();
    Function_GetEntry(index)->function(result, nullptr, nullptr, 1, &s);
    EXPECT_EQ(result.str, s.str);
    RValue_Free(&result);
    RValue_Free(&s);
}

TEST_F(StringBuiltinTest, TrimWhiteSpaceAndListedSubstrings) {
    // Listed substrings are tried again after each removal until none fits. "ab" with "a" and "b"
    // becomes empty that way, and "a.txt.txt" loses both endings.
    struct Case {
        const char* name;
        const char* str;
        std::vector<const char*> list;  // empty: the one-argument form
        const char* expected;
    } cases[] = {
        {"string_trim", "  x\t", {}, "x"},
        {"string_trim", " a b ", {}, "a b"},
        {"string_trim_end", "   ", {}, ""},
        {"string_trim_start", "\xE3\x80\x80x ", {}, "x "},  // U+3000
        {"string_trim_end", " x\xE3\x80\x80", {}, " x"},
        {"string_trim", "\xE2\x80\x8Ex\xEF\xBB\xBF", {}, "\xE2\x80\x8Ex"},  // U+200E stays, U+FEFF goes
        {"string_trim", "", {}, ""},
        {"string_trim_start", "xxay", {"x"}, "ay"},
        {"string_trim_start", "ab", {"a", "b"}, ""},
        {"string_trim_start", "aab", {"a"}, "b"},
        {"string_trim_end", "a.txt.txt", {".txt"}, "a"},
        {"string_trim", "-=a=-", {"-", "="}, "a"},
        {"string_trim", "xx", {"x"}, ""},
        {"string_trim_start", "abc", {""}, "abc"},  // empty entries never match
    };
    for (const Case& c : cases) {
        Args args{Str(c.str)};
        // An empty list leaves the second argument out altogether, which selects white space
        // trimming; it does not pass an empty array.
        if (!c.list.empty()) args.push_back(Texts(c.list));
        EXPECT_EQ(CallText(c.name, args), c.expected) << c.name << " '" << c.str << "'";
    }

    // The null entry becomes the number 0, so the list holds something other than a string and the
    // call is refused.
    EXPECT_EQ(CallText("string_trim_start", Args{Str("1a"), Texts({nullptr})}), "<undefined>");
    EXPECT_NE(LastError().find("string_trim_start :: argument1 should be an array of strings"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_trim", Args{Str("a"), Str("b")}), "<undefined>");
    EXPECT_NE(LastError().find("string_trim :: argument 1 is not an array"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_trim_start", Args{}), "<undefined>");
    // This text has no space before the colons while the string_trim_end one below has, and the
    // search is for the exact wording.
    EXPECT_NE(LastError().find("string_trim_start:: function expects either 1 or 2 arguments"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_trim_end", Args{Str("a"), Texts({}), Num(1)}), "<undefined>");
    EXPECT_NE(LastError().find("string_trim_end :: function expects either 1 or 2 arguments"), std::string::npos);
}

// An empty prefix or suffix fits every string, even an empty one. One longer than the string gives
// 0; for a suffix the comparison would otherwise start before the text, at 3 - 4 = -1.
TEST_F(StringBuiltinTest, PrefixAndSuffix) {
    EXPECT_EQ(CallReal("string_starts_with", Args{Str("abc"), Str("")}), 1);
    EXPECT_EQ(CallReal("string_starts_with", Args{Str("abc"), Str("ab")}), 1);
    EXPECT_EQ(CallReal("string_starts_with", Args{Str("abc"), Str("abcd")}), 0);
    EXPECT_EQ(CallReal("string_ends_with", Args{Str("abc"), Str("bc")}), 1);
    EXPECT_EQ(CallReal("string_ends_with", Args{Str("abc"), Str("abcd")}), 0);
    EXPECT_EQ(CallReal("string_ends_with", Args{Str(""), Str("")}), 1);
}

// The native callback has no other way to reach the test's local list. While this is null, calls
// are ignored.
std::vector<std::string>* g_visits = nullptr;

void F_TestCollect(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (g_visits && argc == 2)
        g_visits->push_back(std::string(RValue_GetStringText(&args[0])) + "@" + std::to_string(int(args[1].real)));
}

TEST_F(StringBuiltinTest, ForeachVisitsCharactersInRangeOrder) {
    int32_t index = -1;
    if (!Function_Find("test_string_collect", &index)) Function_Add("test_string_collect", F_TestCollect, 2);
    // Looked up again because index is still -1 if the function was only just added.
    ASSERT_TRUE(Function_Find("test_string_collect", &index));
    std::vector<std::string> visits;
    g_visits = &visits;
    struct Case {
        std::vector<double> range;  // position, length (as given)
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"h@1", "\xC3\xA9@2", "l@3", "l@4", "o@5"}},
        {{2, 2}, {"\xC3\xA9@2", "l@3"}},
        {{-1, -2}, {"o@5", "l@4"}},
        {{2, -5}, {"\xC3\xA9@2", "h@1"}},
        {{5, 10}, {"o@5"}},
        {{1, 0}, {}},
    };
    // The callback is passed as a plain function number. A walk stops at the ends of the string:
    // from 2 with length -5 it visits positions 2 and 1, and from 5 with length 10 only position
    // 5.
    for (const Case& c : cases) {
        visits.clear();
        Args args{Str("h\xC3\xA9llo"), Num(index)};
        for (double d : c.range) args.push_back(Num(d));
        Call("string_foreach", args);
        EXPECT_EQ(visits, c.expected);
    }
    // Lengths that run past an end, and a length of 0, give no warning; only a bad start does.
    EXPECT_TRUE(lines.empty());
    visits.clear();
    Call("string_foreach", Args{Str("abc"), Num(index), Num(4)});
    EXPECT_TRUE(Warned("string_foreach :: index is not within the string bounds.\n"));
    // Empties the log so that the next check sees only output from the empty string call.
    lines.clear();
    Call("string_foreach", Args{Str(""), Num(index)});
    EXPECT_TRUE(lines.empty());
    // An empty string is silent when no position is given, but an explicit position cannot lie
    // inside it and so draws a warning.
    Call("string_foreach", Args{Str(""), Num(index), Num(1)});
    EXPECT_TRUE(Warned("string_foreach :: index is not within the string bounds - empty string.\n"));
    EXPECT_TRUE(visits.empty());
    // The list is a local variable, so the global pointer must be cleared before it goes out of
    // scope.
    g_visits = nullptr;
}

}  // namespace

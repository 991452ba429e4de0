// Characters, bytes, search and editing.
#include <clocale>
#include <cmath>
#include <cwctype>

#include "StringTestSupport.h"
#include "core/Utf8.h"
#include "library/StringText.h"

namespace {

using Args = std::vector<RValue>;

// Expected lengths come from the lead byte but are cut at the terminating NUL, so a caller that
// steps by the result never passes the end of the text.
TEST(StringText, CharacterLengthsStopAtTheEnd) {
    EXPECT_EQ(StringText_CharLength("a"), 1u);
    EXPECT_EQ(StringText_CharLength("\xC3\xA9"), 2u);
    EXPECT_EQ(StringText_CharLength("\xE2\x80\x93"), 3u);
    EXPECT_EQ(StringText_CharLength("\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(StringText_CharLength("\xF8\x80\x80"), 3u);  // 0xF8.. count as 3
    EXPECT_EQ(StringText_CharLength("\x80\x80"), 2u);      // stray continuation byte
    // Truncated sequences end at the NUL instead of running past it.
    EXPECT_EQ(StringText_CharLength("\xF0\x9F"), 2u);
    EXPECT_EQ(StringText_CharLength("\xE2"), 1u);
    // The text has six bytes but five characters, because the accented letter takes two.
    EXPECT_EQ(Utf8_Length("h\xC3\xA9llo"), 5);
    EXPECT_EQ(Utf8_Length(""), 0);
    EXPECT_TRUE(Utf8_IsSpace(0x3000));
    EXPECT_TRUE(Utf8_IsSpace(0xFEFF));
    EXPECT_FALSE(Utf8_IsSpace(0x200E));
    EXPECT_FALSE(Utf8_IsSpace(0x2030));
    // The payload bits are joined: 0x03 shifted left by 6 plus 0x29 gives 0xE9.
    EXPECT_EQ(StringText_Decode("\xC3\xA9"), 0xE9u);
    EXPECT_EQ(StringText_Decode("\xF0\x9F\x98\x80"), 0x1F600u);
}

TEST_F(StringBuiltinTest, BuildingFromCodes) {
    EXPECT_EQ(CallText("chr", Args{Num(65)}), "A");
    EXPECT_EQ(CallText("chr", Args{Num(0xE9)}), "\xC3\xA9");
    EXPECT_EQ(CallText("chr", Args{Num(0x20AC)}), "\xE2\x82\xAC");
    EXPECT_EQ(CallText("chr", Args{Num(0x1F600)}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(CallText("chr", Args{Num(0)}), "");
    // Only the size is checked: a negative code still gives a four-byte sequence.
    EXPECT_EQ(CallText("chr", Args{Num(-1)}).size(), 4u);
    // Just the low byte of the code is used: 0x141 becomes 0x41, which is A, and 256 becomes 0,
    // which gives an empty text.
    EXPECT_EQ(CallText("ansi_char", Args{Num(0x141)}), "A");
    EXPECT_EQ(CallText("ansi_char", Args{Num(256)}), "");
    // Only the first character is decoded; the rest of the text is ignored.
    EXPECT_EQ(CallReal("ord", Args{Str("\xC3\xA9t\xC3\xA9")}), 0xE9);
    EXPECT_EQ(CallReal("ord", Args{Str("")}), 0);
    EXPECT_EQ(CallReal("string_length", Args{Str("h\xC3\xA9llo")}), 5);
    EXPECT_EQ(CallReal("string_byte_length", Args{Str("h\xC3\xA9llo")}), 6);
    EXPECT_EQ(CallReal("string_length", Args{Num(12)}), 2);  // text form of a number
}

TEST_F(StringBuiltinTest, SearchCountsCharacters) {
    struct Case {
        const char* name;
        const char* sub;
        const char* str;
        double start;  // NaN: the two-argument form
        double expected;
    };
    // NaN marks a missing start because 0 and -1 are real test values. It compares unequal even to
    // itself, so the loop must test it with std::isnan.
    const double no = std::nan("");
    // Positions are 1-based and count characters: the last l of the accented word is at 4, though
    // it is the fifth byte. A forward start of 0 acts as 1, while -1 finds nothing. A backward
    // search from 2 in aXa skips the match at 3 and gives 1. Counting allows overlaps, so aa
    // occurs three times in aaaa. An empty search text has its own results: string_last_pos gives
    // the length, 3 for abc, but the form with a start of 10 gives 3 for ab, one past its end.
    const Case cases[] = {
        {"string_pos", "", "", no, 1},
        {"string_pos", "b", "abc", no, 2},
        {"string_pos", "\xC3\xA9", "a\xC3\xA9", no, 2},
        {"string_pos", "abcd", "abc", no, 0},
        {"string_pos", "x", "abc", no, 0},
        {"string_pos_ext", "a", "aXa", 2, 3},
        {"string_pos_ext", "a", "aXa", 0, 1},
        {"string_pos_ext", "a", "aXa", -1, 0},
        {"string_pos_ext", "a", "aXa", 2147483647, 0},
        {"string_pos_ext", "", "ab", 10, 3},
        {"string_last_pos", "a", "aXa", no, 3},
        {"string_last_pos", "l", "h\xC3\xA9llo", no, 4},
        {"string_last_pos", "", "abc", no, 3},
        {"string_last_pos", "a", "", no, 0},
        {"string_last_pos_ext", "a", "aXa", 2, 1},
        {"string_last_pos_ext", "a", "ab", 10, 1},
        {"string_last_pos_ext", "a", "a", 0, 0},
        {"string_last_pos_ext", "", "ab", 10, 3},
        {"string_last_pos_ext", "\xC3\xA9", "\xC3\xA9x\xC3\xA9", 2, 1},
        {"string_count", "aa", "aaaa", no, 3},
        {"string_count", "", "h\xC3\xA9llo", no, 5},
        {"string_count", "a", "", no, 0},
    };
    for (const Case& c : cases) {
        // The searched-for text comes first and the text to look in second, unlike the replace and
        // delete functions below.
        Args args{Str(c.sub), Str(c.str)};
        if (!std::isnan(c.start)) args.push_back(Num(c.start));
        EXPECT_EQ(CallReal(c.name, args), c.expected) << c.name << " '" << c.sub << "' in '" << c.str << "'";
    }
}

TEST_F(StringBuiltinTest, ReadingByPosition) {
    EXPECT_EQ(CallText("string_copy", Args{Str("h\xC3\xA9llo"), Num(2), Num(3)}), "\xC3\xA9ll");
    EXPECT_EQ(CallText("string_copy", Args{Str("abc"), Num(5), Num(1)}), "");
    // Position 0 is moved up to 1 without shortening the count, so two characters still come back.
    EXPECT_EQ(CallText("string_copy", Args{Str("abc"), Num(0), Num(2)}), "ab");
    EXPECT_EQ(CallText("string_copy", Args{Str("abc"), Num(2), Num(-3)}), "");
    // Both ends of the signed 32-bit range: subtracting 1 from this position in 32 bits would
    // overflow, yet the whole text is expected.
    EXPECT_EQ(CallText("string_copy", Args{Str("abc"), Num(-2147483648.0), Num(2147483647)}), "abc");
    EXPECT_EQ(CallText("string_char_at", Args{Str("abc"), Num(4)}), "");
    EXPECT_EQ(CallText("string_char_at", Args{Str("a\xC3\xA9"), Num(2)}), "\xC3\xA9");
    EXPECT_EQ(CallText("string_char_at", Args{Str("a\xF0\x9F"), Num(2)}), "\xF0\x9F");  // truncated: stops at the end
    // One past the end reads as the terminator, 0; any test further out, here position 5 of a
    // three-character text, gives -1.
    EXPECT_EQ(CallReal("string_ord_at", Args{Str("abc"), Num(4)}), 0);
    EXPECT_EQ(CallReal("string_ord_at", Args{Str("abc"), Num(5)}), -1);
    EXPECT_EQ(CallReal("string_ord_at", Args{Str("a\xE2\x82\xAC"), Num(2)}), 0x20AC);
    // Byte positions are clamped rather than rejected: 10 reads the last byte, c or 99, and 0
    // reads the first, a or 97.
    EXPECT_EQ(CallReal("string_byte_at", Args{Str("abc"), Num(10)}), 99);
    EXPECT_EQ(CallReal("string_byte_at", Args{Str("abc"), Num(0)}), 97);
    EXPECT_EQ(CallReal("string_byte_at", Args{Str("\xC3\xA9"), Num(2)}), 0xA9);
    EXPECT_EQ(CallReal("string_byte_at", Args{Str(""), Num(1)}), 0);
}

TEST_F(StringBuiltinTest, SetByteAt) {
    // The value is cut to its low byte, so 0x178 writes 0x78, the letter x.
    EXPECT_EQ(CallText("string_set_byte_at", Args{Str("abc"), Num(2), Num(0x178)}), "axc");
    // Writing a zero byte ends the text there, so what follows it is lost.
    EXPECT_EQ(CallText("string_set_byte_at", Args{Str("abc"), Num(2), Num(0)}), "a");
    EXPECT_EQ(CallText("string_set_byte_at", Args{Str("abc"), Num(4), Num(65)}), "abc");
    EXPECT_NE(LastError().find("string_set_byte_at : index beyond end of string"), std::string::npos);
    // Both failing calls report the same phrase, so the first error is cleared; otherwise it could
    // satisfy the check after the second call.
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_EQ(CallText("string_set_byte_at", Args{Str("abc"), Num(-2147483648.0), Num(65)}), "abc");
    EXPECT_NE(LastError().find("index beyond end of string"), std::string::npos);
}

TEST_F(StringBuiltinTest, DeleteAndInsert) {
    struct Case {
        const char* str;
        double position, count;
        // A negative position counts from the end, so -1 removes f. A negative count removes
        // backwards and includes the position itself: 3 with -2 takes c and b and leaves adef.
        // Counts that reach past either end are cut to the text, even the lowest 32-bit value.
        const char* expected;
    } cases[] = {
        {"abcdef", 3, 2, "abef"},
        {"abcdef", -1, 1, "abcde"},
        {"abcdef", 3, -2, "adef"},
        {"abcdef", 1, 100, ""},
        {"abcdef", 6, -2147483648.0, ""},
        {"abcdef", 0, 1, "bcdef"},
        {"h\xC3\xA9llo", 2, 1, "hllo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallText("string_delete", Args{Str(c.str), Num(c.position), Num(c.count)}), c.expected)
            << c.str << " " << c.position << " " << c.count;
    // This must come before the failing calls below: it proves that no case in the table printed a
    // warning, including the clamped ones.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(CallText("string_delete", Args{Str(""), Num(1), Num(1)}), "");
    EXPECT_TRUE(Warned("string_delete :: index is not within the string bounds.\n"));
    // Cleared so that the next check cannot be met by the warning just seen.
    lines.clear();
    // In a three-character text -3 is the first character, so -4 is the nearest negative position
    // that is out of bounds.
    EXPECT_EQ(CallText("string_delete", Args{Str("abc"), Num(-4), Num(1)}), "abc");
    EXPECT_TRUE(Warned("string_delete :: index is not within the string bounds."));

    EXPECT_EQ(CallText("string_insert", Args{Str("X"), Str("abc"), Num(0)}), "Xabc");
    EXPECT_EQ(CallText("string_insert", Args{Str("X"), Str("abc"), Num(99)}), "abcX");
    // The new text goes in front of the character at the given position. Position 2 is byte offset
    // 2 here, so neither two-byte letter is split.
    EXPECT_EQ(CallText("string_insert", Args{Str("X"), Str("\xC3\xA9\xC3\xA9"), Num(2)}), "\xC3\xA9X\xC3\xA9");
}

TEST_F(StringBuiltinTest, RepeatAndReplaceAreSizeChecked) {
    EXPECT_EQ(CallText("string_repeat", Args{Str("ab"), Num(3)}), "ababab");
    EXPECT_EQ(CallText("string_repeat", Args{Str("ab"), Num(0)}), "");
    EXPECT_EQ(CallText("string_repeat", Args{Str("ab"), Num(-5)}), "");
    // 2 bytes x 2^31-1 copies would not fit a counted string: refused.
    EXPECT_EQ(CallText("string_repeat", Args{Str("ab"), Num(2147483647)}), "<undefined>");
    EXPECT_NE(LastError().find("string_repeat :: result of 4294967294 bytes is too long"), std::string::npos);
    Error_ResetState();
    g_ErrorState.headless = true;
    // 100000 replacements of 30000 bytes each: refused before building it.
    const std::string source(100000, 'a');
    // The full result would be 3,000,000,000 bytes. That is above 2^31-1, so a signed 32-bit total
    // would wrap to a negative number and miss a simple limit check.
    const std::string replacement(30000, 'b');
    EXPECT_EQ(CallText("string_replace_all", Args{Str(source.c_str()), Str("a"), Str(replacement.c_str())}),
              "<undefined>");
    EXPECT_NE(LastError().find("string_replace_all :: result is too long for a string"), std::string::npos);
}

TEST_F(StringBuiltinTest, CaseMappingAndFilters) {
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // The second name is the Windows spelling. If neither locale exists, the current one stays and
    // the two conditions below skip what it cannot map.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, ".UTF8");
    EXPECT_EQ(CallText("string_upper", Args{Str("abc-XYZ")}), "ABC-XYZ");
    EXPECT_EQ(CallText("string_lower", Args{Str("ABC-xyz")}), "abc-xyz");
    EXPECT_EQ(CallText("string_upper", Args{Str("\xF0\x90\x90\xA8")}), "\xF0\x90\x90\xA8");  // above U+FFFF: unchanged
    if (std::towlower(0xC0) == 0xE0) {
        // The literal is split because B is a hex digit and would otherwise be read as part of the
        // escape before it.
        EXPECT_EQ(CallText("string_lower", Args{Str("\xC3\x80" "B")}), "\xC3\xA0" "b");
        EXPECT_EQ(CallText("string_upper", Args{Str("\xC3\xA9t\xC3\xA9")}), "\xC3\x89T\xC3\x89");
    }
    if (std::towupper(0x131) == 'I') {  // dotless i: two bytes become one
        EXPECT_EQ(CallText("string_upper", Args{Str("\xC4\xB1x")}), "IX");
    }
    // The locale belongs to the whole process, so it is put back for later tests. EXPECT checks do
    // not leave the function on failure, so this line is still reached.
    std::setlocale(LC_CTYPE, saved.c_str());

    // The filters keep ASCII only: the accented letter is dropped along with the underscore.
    EXPECT_EQ(CallText("string_letters", Args{Str("a1\xC3\xA9_B")}), "aB");
    EXPECT_EQ(CallText("string_digits", Args{Str("a1\xC3\xA9" "2")}), "12");
    EXPECT_EQ(CallText("string_lettersdigits", Args{Str("a1\xC3\xA9_B")}), "a1B");
}

TEST_F(StringBuiltinTest, ReplaceAndHashToNewline) {
    struct Case {
        const char* name;
        const char* str;
        const char* search;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"string_replace", "aaa", "a", "b", "baa"},
        {"string_replace_all", "aaa", "aa", "b", "ba"},
        {"string_replace_all", "aaa", "", "b", "aaa"},
        {"string_replace_all", "h\xC3\xA9llo h\xC3\xA9", "\xC3\xA9", "e", "hello he"},
        {"string_replace_all", "abab", "b", "bb", "abbabb"},
        {"string_replace_all", "abc", "abcd", "x", "abc"},
        {"string_replace", "", "a", "b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallText(c.name, Args{Str(c.str), Str(c.search), Str(c.replacement)}), c.expected) << c.str;
    // A long result grows the buffer past its first size.
    const std::string many(1000, 'x');
    EXPECT_EQ(CallText("string_replace_all", Args{Str(many.c_str()), Str("x"), Str("yz")}).size(), 2000u);

    // A plain hash becomes CR LF, while a backslash before it is removed and leaves a literal
    // hash.
    EXPECT_EQ(CallText("string_hash_to_newline", Args{Str("a#b\\#c")}), "a\r\nb#c");
    // The text is two backslashes and a hash: the first backslash stays and the second escapes the
    // hash.
    EXPECT_EQ(CallText("string_hash_to_newline", Args{Str("\\\\#")}), "\\#");
    EXPECT_EQ(CallText("string_hash_to_newline", Args{Str("\\n#")}), "\\n\r\n");
}

}  // namespace

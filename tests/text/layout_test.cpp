// Text layout with a monospaced font of 10-pixel advances and 12-pixel
// lines: classic line breaking, the paragraph layout and the width
// functions, as tables of texts and the lines they give.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "TextTest.h"
#include "core/DebugOutput.h"
#include "text/TextLayout.h"

namespace {

std::string Utf8(const uint32_t* p) {
    std::string s;
    for (; *p; ++p) Text_AppendUtf8(&s, *p);
    return s;
}

std::vector<std::string> Lines(const TextLineList& l) {
    std::vector<std::string> out;
    for (const TextLine* t = l.head; t; t = t->next) out.push_back(Utf8(t->text));
    return out;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ttest::FillFont(&font, &storage, ttest::Monospaced(10, 12), 12);
        g_CurrentFont = &font;
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        g_CurrentFont = nullptr;
        font.glyphs.clear();
        font.glyphCount = 0;
        DebugOutput_ResetSinks();
    }
    CFont font;
    std::vector<std::vector<uint8_t>> storage;
};

using V = std::vector<std::string>;

TEST_F(LayoutTest, BreakLinesTable) {
    struct Case {
        const char* text;
        int32_t width;
        V lines;
    };
    const Case cases[] = {
        {"a\r\nb", -1, {"a", "b"}},
        {"a\n\rb", -1, {"a", "b"}},
        {"a\nb", -1, {"a", "b"}},
        {"a\n\nb", -1, {"a", "", "b"}},
        {"a\r\rb", -1, {"a", "", "b"}},
        {"a\n", -1, {"a"}},
        {"a\n", 100, {"a"}},
        {"ab  ", -1, {"ab  "}},                   // no width: trailing spaces stay
        {"ab cd  ", 100, {"ab cd"}},              // the last line loses them
        {"ab  \ncd", 100, {"ab  ", "cd"}},        // a line ended by LF keeps them
        {"aaa bbb ccc", 70, {"aaa bbb", "ccc"}},  // exactly as wide as the limit fits
        {"aaa bbb ccc", 69, {"aaa", "bbb", "ccc"}},
        {"abcdefghij kl", 50, {"abcdefghij", "kl"}},  // an over-long word stays whole
        {"ab\xC2\xA0"
         "cd ef",
         50,
         {"ab\xC2\xA0"
          "cd",
          "ef"}},                      // no-break space holds words together
        {"ab\tcd", 30, {"ab", "cd"}},  // a tab is a break space
        {"", 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" width " + std::to_string(c.width));
        TextLineList list;
        Text_BreakLines(c.text, c.width, &list);
        EXPECT_EQ(Lines(list), c.lines);
        EXPECT_EQ(list.count, int32_t(c.lines.size()));
    }
}

TEST_F(LayoutTest, WidthZeroKeepsTheEmptyLinesBeforeTheFirstThatCannotFit) {
    TextLineList list;
    Text_BreakLines("\n\nabc", 0, &list);
    EXPECT_EQ(Lines(list), (V{"", ""}));
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("string \"\n\nabc\" with width 0 - unable to fit"),
              std::string::npos)
        << DebugOutput_CapturedText();
}

TEST_F(LayoutTest, WidthsTruncatePerCharacterAndAddSpacingBetween) {
    std::vector<uint32_t> text;
    Text_DecodeUtf8("abc", &text);
    EXPECT_EQ(Font_TextWidth(&font, text.data(), 0), 30);
    EXPECT_EQ(Font_TextWidth(&font, text.data(), 2.5f), 34);  // each step truncates: 10+2.5 -> 12, 22+2.5 -> 24
    font.scaleX = 1.25f;
    EXPECT_EQ(Font_TextWidth(&font, text.data(), 0), 36);  // 12.5 -> 12, 24.5 -> 24, 36.5 -> 36
    font.scaleX = 1;
    EXPECT_FLOAT_EQ(Font_RunWidth(text.data(), 3, 2), 34);  // no spacing after the last one
    EXPECT_FLOAT_EQ(Font_RunWidth(text.data(), 2, 2), 24);  // followed by a character: one spacing
    float w = 0;
    EXPECT_EQ(Font_FitChars(text.data(), 3, 25, 0, &w), 2);
    EXPECT_FLOAT_EQ(w, 20);
    EXPECT_EQ(Font_FitChars(text.data(), 3, 5, 0, &w), 1);  // at least one
    EXPECT_FLOAT_EQ(w, 10);
    // A character the font lacks measures as U+25AF.
    Text_DecodeUtf8("a\xE4\xB8\xAD", &text);
    EXPECT_EQ(Font_TextWidth(&font, text.data(), 0), 20);
}

TEST_F(LayoutTest, DecodingTakesOneCodePointPerLeadByte) {
    std::vector<uint32_t> cps;
    Text_DecodeUtf8("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &cps);
    EXPECT_EQ(cps, (std::vector<uint32_t>{'A', 0xE9, 0x20AC, 0x1F600, 0}));
    Text_DecodeUtf8("\xE2\x82", &cps);  // cut short: the missing byte reads as 0
    EXPECT_EQ(cps, (std::vector<uint32_t>{0x2080, 0}));
}

struct LaidLine {
    std::string text;
    float x, y, width, extra;
    int32_t words;
    bool last;
};

std::vector<LaidLine> Laid(const TextLineList& l) {
    std::vector<LaidLine> out;
    for (const TextLine* t = l.head; t; t = t->next)
        out.push_back({Utf8(t->text), t->x, t->y, t->width, t->extraPerSpace, t->wordCount, t->lastInParagraph});
    return out;
}

TEST_F(LayoutTest, ParagraphLayoutTable) {
    struct Case {
        const char* what;
        const char* text;
        int32_t box, align, breakMode;
        bool wrap;
        V lines;
    };
    const Case cases[] = {
        {"spaces collapse", "ab   cd", 100, 0, 0, true, {"ab cd"}},
        {"words wrap", "ab cd ef", 50, 0, 0, true, {"ab cd", "ef"}},
        {"split by characters", "abcdefgh", 30, 0, 1, true, {"abc", "def", "gh"}},
        {"kept whole", "abcdefgh", 30, 0, 0, true, {"abcdefgh"}},
        {"paragraphs", "ab\r\ncd\n\nef", 100, 0, 0, true, {"ab", "cd", "ef"}},
        {"leading spaces dropped", "   ab", 100, 0, 0, true, {"ab"}},
        {"no wrap keeps lines", "ab   cd\nef", 10, 0, 0, false, {"ab   cd", "ef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextLineList list;
        float w = -1, h = -1;
        Text_Layout(c.text, &list, c.box, 1000, c.align, c.wrap, c.breakMode, 0, 0, 0, &w, &h);
        EXPECT_EQ(Lines(list), c.lines);
    }
}

// A list kept from layout to layout (as the measuring of UI-layer texts and
// the drawing of text elements keep theirs) gives each text the lines a
// fresh list gives it: longer and shorter texts, more and fewer lines, in
// either order, with nothing left over from the text before.
TEST_F(LayoutTest, AKeptListLaysOutEachTextAsAFreshOne) {
    struct Case {
        const char* text;
        int32_t box, align, breakMode;
        bool wrap;
    };
    const Case cases[] = {
        {"aa bb cc dd ee ff gg hh\nii jj", 50, 3, 0, true}, {"ab", 100, 0, 0, true}, {"abcdefghijkl", 30, 2, 1, true},
        {"ab\r\ncd\n\nef   gh", 100, 1, 0, false},          {"", 100, 0, 0, true},   {"   x", 100, 0, 0, true},
    };
    auto described = [](const TextLineList& l) {
        std::string out;
        for (const LaidLine& t : Laid(l))
            out += t.text + "@" + std::to_string(t.x) + "," + std::to_string(t.y) + " w" + std::to_string(t.width) +
                   " e" + std::to_string(t.extra) + " n" + std::to_string(t.words) + (t.last ? " last" : "") + "\n";
        return out + "count " + std::to_string(l.count);
    };
    TextLineList kept;
    for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[round == 0 ? k : std::size(cases) - 1 - k];
            SCOPED_TRACE(c.text);
            TextLineList fresh;
            float fw = -1, fh = -1, kw = -2, kh = -2;
            Text_Layout(c.text, &fresh, c.box, 1000, c.align, c.wrap, c.breakMode, 1, 2, 3, &fw, &fh);
            Text_Layout(c.text, &kept, c.box, 1000, c.align, c.wrap, c.breakMode, 1, 2, 3, &kw, &kh);
            EXPECT_EQ(described(kept), described(fresh));
            EXPECT_EQ(kw, fw);
            EXPECT_EQ(kh, fh);
        }
    }
    kept.Clear();
    EXPECT_EQ(kept.head, nullptr);
    EXPECT_EQ(kept.count, 0);
}

TEST_F(LayoutTest, ParagraphOfSpacesAddsHeightButNoLine) {
    TextLineList list;
    float w = 0, h = 0;
    Text_Layout("ab\n   \ncd", &list, 100, 1000, 0, true, 0, 0, 2, 5, &w, &h);
    const auto lines = Laid(list);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].y, 0);
    // ab: 12 + 2 + 5; the spaces: 12 + 2 + 5; then cd.
    EXPECT_FLOAT_EQ(lines[1].y, 38);
    EXPECT_FLOAT_EQ(h, 38 + 14 + 5 - 2 - 5);
    EXPECT_FLOAT_EQ(w, 20);
}

TEST_F(LayoutTest, AlignmentCentreRightAndJustify) {
    TextLineList list;
    Text_Layout("aa bb cc dd\nee", &list, 80, 100, 3 | (2 << 8), true, 0, 0, 0, 0, nullptr, nullptr);
    auto lines = Laid(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "aa bb cc");
    EXPECT_EQ(lines[0].words, 3);
    EXPECT_FLOAT_EQ(lines[0].extra, (80 - 80) / 2.0f);
    EXPECT_FLOAT_EQ(lines[1].extra, 0);  // last of its paragraph
    EXPECT_TRUE(lines[1].last);
    EXPECT_FLOAT_EQ(lines[2].extra, 0);
    // Bottom: three lines of 12 in a box of 100.
    EXPECT_FLOAT_EQ(lines[0].y, 100 - 36);

    Text_Layout("abcd\nab", &list, 100, 100, 1, false, 0, 0, 0, 0, nullptr, nullptr);
    lines = Laid(list);
    EXPECT_FLOAT_EQ(lines[0].x, 0);  // centred on the widest line without wrapping
    EXPECT_FLOAT_EQ(lines[1].x, 10);
    Text_Layout("abcd\nab", &list, 100, 100, 2, true, 0, 0, 0, 0, nullptr, nullptr);
    lines = Laid(list);
    EXPECT_FLOAT_EQ(lines[0].x, 60);  // right in the box with wrapping
    EXPECT_FLOAT_EQ(lines[1].x, 80);
}

TEST_F(LayoutTest, JustifySpreadsTheGapOverTheSpaces) {
    TextLineList list;
    Text_Layout("a b c dddddd", &list, 60, 100, 3, true, 0, 0, 0, 0, nullptr, nullptr);
    const auto lines = Laid(list);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a b c");
    EXPECT_FLOAT_EQ(lines[0].width, 50);
    EXPECT_FLOAT_EQ(lines[0].extra, 5);  // 10 pixels over 2 gaps
}

TEST_F(LayoutTest, NullTextLeavesEverythingAlone) {
    TextLineList list;
    Text_BreakLines("abc", -1, &list);
    float w = 7, h = 7;
    Text_Layout(nullptr, &list, 10, 10, 0, true, 0, 0, 0, 0, &w, &h);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(w, 7);
    Text_BreakLines(nullptr, -1, &list);
    EXPECT_EQ(list.count, 1);
}

}  // namespace

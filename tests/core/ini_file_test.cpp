// The INI reader: parsing rules and the normalised write-back text.
#include <gtest/gtest.h>

#include "core/IniFile.h"

namespace {

// Each row is parsed and written back, so a single string comparison covers section order, key
// order, names and values. Input line ends and quote styles vary, but the expected text has CRLF
// and double quotes throughout: k=' a ;#b ' comes back as k=" a ;#b ".
TEST(IniFileTest, ParseTable) {
    struct Case {
        const char* name;
        // A std::string with an explicit length can carry a NUL byte; a plain literal would end at
        // the first one.
        std::string text;
        const char* written;  // BuildText of what was read
    };
    const Case cases[] = {
        {"crlf", "[a]\r\nx = 1\r\ny = \"two words\" ; note\r\n", "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\n"},
        {"lf only, comments", "# c\n[a]\n; c2\nx = 1\ny = \"two words\" ; note\n",
         "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\n"},
        {"lone cr", "[a]\rx=1\ry=2\r", "[a]\r\nx=\"1\"\r\ny=\"2\"\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF[a]\nk=v\n", "[a]\r\nk=\"v\"\r\n"},
        {"keys before the first header", "k=1\n[a]\nj=2\n", "[a]\r\nj=\"2\"\r\n"},
        {"empty unquoted value dropped", "[a]\nk=\nj=2\n", "[a]\r\nj=\"2\"\r\n"},
        {"empty quoted value kept", "[a]\nk=\"\"\n", "[a]\r\nk=\"\"\r\n"},
        {"first of two keys wins", "[a]\nk=1\nk=2\n", "[a]\r\nk=\"1\"\r\n"},
        {"case-sensitive sections", "[A]\nk=1\n[a]\nk=2\n", "[A]\r\nk=\"1\"\r\n[a]\r\nk=\"2\"\r\n"},
        {"repeated header continues its section", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=9\n",
         "[a]\r\nx=\"1\"\r\nz=\"3\"\r\n[b]\r\ny=\"2\"\r\n"},
        {"quotes keep spaces and comment marks", "[a]\nk=' a ;#b '\n", "[a]\r\nk=\" a ;#b \"\r\n"},
        {"unterminated quote runs to the line end", "[a]\nk=\"abc\nj=1\n", "[a]\r\nk=\"abc\"\r\nj=\"1\"\r\n"},
        {"unquoted value trimmed, cut at a comment", "[a]\nk = v w \t# c\n", "[a]\r\nk=\"v w\"\r\n"},
        {"name trimmed of trailing marks", "[a]\nkey ;= v\n", "[a]\r\nkey=\"v\"\r\n"},
        {"line without = joins the next key", "[a]\nstray\nk=v\n", "[a]\r\nstray\nk=\"v\"\r\n"},
        {"header names kept as they stand", "[ spaced name ]\nk=v\n", "[ spaced name ]\r\nk=\"v\"\r\n"},
        {"unclosed header", "[a]\nk=v\n[b\nj=1\n", "[a]\r\nk=\"v\"\r\n"},
        {"nothing", "", ""},
        {"no equals at all", "[a]\njunk", "[a]\r\n"},
        {"text after the last header with no key", "[a]\n  \n\n", "[a]\r\n"},
        {"nul bytes are data", std::string("[a]\nk=x\0y\n", 11), nullptr},
    };
    for (const Case& c : cases) {
        const IniFile ini = IniFile::Parse(c.text);
        // A null expectation skips the text comparison, so that row checks only that parsing
        // completes and leaves dirty false.
        if (c.written) {
            EXPECT_EQ(ini.BuildText(), c.written) << c.name;
        }
        // Parsing must not count as a change, even where it drops a duplicate key or an empty
        // value and the written text differs from the input.
        EXPECT_FALSE(ini.dirty) << c.name;
    }
}

TEST(IniFileTest, ChangesKeepOrderAndMarkDirty) {
    IniFile ini = IniFile::Parse("[b]\nk=1\n[a]\nj=2\n");
    // A new key goes after the existing keys of its section, a missing section goes after the last
    // one, and an existing key takes its new value in place.
    ini.SetValue("a", "new", "3");
    ini.SetValue("c", "x", "4");
    ini.SetValue("b", "k", "5");
    EXPECT_TRUE(ini.dirty);
    EXPECT_EQ(ini.BuildText(), "[b]\r\nk=\"5\"\r\n[a]\r\nj=\"2\"\r\nnew=\"3\"\r\n[c]\r\nx=\"4\"\r\n");
    // Cleared by hand so that the two failed deletions below can be seen to leave it alone.
    ini.dirty = false;
    EXPECT_FALSE(ini.DeleteKey("a", "none"));
    EXPECT_FALSE(ini.DeleteSection("none"));
    EXPECT_FALSE(ini.dirty);
    EXPECT_TRUE(ini.DeleteSection("b"));
    EXPECT_TRUE(ini.DeleteKey("a", "j"));
    EXPECT_EQ(ini.BuildText(), "[a]\r\nnew=\"3\"\r\n[c]\r\nx=\"4\"\r\n");
    // A value holding a quote is written as it is and reads back cut there.
    ini.SetValue("q", "k", "say \"hi\"");
    // The line is written as k="say "hi"", so the quote before hi ends the value.
    const IniFile again = IniFile::Parse(ini.BuildText());
    // Fatal on null, because the next check dereferences the result.
    ASSERT_NE(again.FindKey("q", "k"), nullptr);
    EXPECT_EQ(again.FindKey("q", "k")->value, "say ");
}

}  // namespace

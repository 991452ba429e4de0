// URLs on their way to the browser's command line: separators, slash runs,
// the characters that would end the argument, the command's "%1" and the
// split into program and parameters.
#include <gtest/gtest.h>

#include <string>

#include "platform/OsFacts.h"

namespace {

TEST(Url, PreparedForTheCommandLine) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"https://example.org/a", "https://example.org/a"},
        {"https:///example.org//a///b", "https://example.org/a/b"},  // three after the colon become two
        {"file:\\\\C:\\games\\x.txt", "file://C:/games/x.txt"},
        {"//start", "/start"},
        {"http://x.org/a b", "http://x.org/a%20b"},
        {"http://x.org/\" --new-window evil", "http://x.org/%22%20--new-window%20evil"},
        {"http://x.org/\n\t", "http://x.org/%0A%09"},
    };
    for (const Case& c : cases) EXPECT_EQ(Url_PrepareForCommandLine(c.in), c.out) << c.in;
}

TEST(Url, CommandLineBuiltAndSplit) {
    // The placeholder is replaced inside the quotes that the command already has. A command
    // without one, as in the next check, gets the URL appended after a space.
    EXPECT_EQ(Url_BuildCommandLine("\"C:\\b\\browser.exe\" --single \"%1\"", "http://x"),
              "\"C:\\b\\browser.exe\" --single \"http://x\"");
    EXPECT_EQ(Url_BuildCommandLine("browser.exe", "http://x"), "browser.exe http://x");
    // The quotes stay part of the program. When the opening quote is never closed, the whole line
    // is the program and the parameters are empty.
    struct Split {
        const char* line;
        const char* program;
        const char* parameters;
    } const splits[] = {
        {"\"C:\\Program Files\\b.exe\" -url http://x", "\"C:\\Program Files\\b.exe\"", "-url http://x"},
        {"b.exe http://x", "b.exe", "http://x"},
        {"\"C:\\never closed http://x", "\"C:\\never closed http://x", ""},
        {"b.exe", "b.exe", ""},
    };
    for (const Split& s : splits) {
        std::string program, parameters;
        Url_SplitCommandLine(s.line, &program, &parameters);
        EXPECT_EQ(program, s.program) << s.line;
        EXPECT_EQ(parameters, s.parameters) << s.line;
    }
}

TEST(Clipboard, RoundTripKeepsCharactersBeyondTheBasicPlane) {
    // The four bytes encode one character that needs two UTF-16 units, so a conversion that
    // handles units one at a time would damage it.
    Clipboard_SetText("a \xF0\x9F\x98\x80 b");
    EXPECT_TRUE(Clipboard_HasText());
    EXPECT_EQ(Clipboard_GetText(), "a \xF0\x9F\x98\x80 b");
    // Setting an empty text must read back as having no text at all.
    Clipboard_SetText("");
    EXPECT_FALSE(Clipboard_HasText());
    EXPECT_EQ(Clipboard_GetText(), "");
}

}  // namespace

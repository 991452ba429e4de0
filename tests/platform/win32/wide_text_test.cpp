// UTF-8 <-> UTF-16 at the wide system calls: characters outside the basic
// plane survive both ways, counted texts stop at their count, and broken
// input gives the replacement character rather than a cut or empty text.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WideText.h"

namespace {

TEST(WideText, RoundTrips) {
    struct Case {
        const char* utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"save.dat", L"save.dat"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
        {"\xF0\x9F\x8E\xAE.sav", std::wstring{wchar_t(0xD83C), wchar_t(0xDFAE)} + L".sav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideText_FromUtf8(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(WideText_FromUtf8(std::string(c.utf8)), c.utf16) << c.utf8;
        EXPECT_EQ(WideText_ToUtf8(c.utf16.c_str()), c.utf8) << c.utf8;
        EXPECT_EQ(WideText_ToUtf8(c.utf16.data(), int(c.utf16.size())), c.utf8) << c.utf8;
    }
}

TEST(WideText, EdgesAndBrokenInput) {
    EXPECT_EQ(WideText_FromUtf8(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(WideText_FromUtf8(""), L"");
    EXPECT_EQ(WideText_ToUtf8(nullptr), "");
    EXPECT_EQ(WideText_ToUtf8(L"abc", 0), "");
    EXPECT_EQ(WideText_ToUtf8(L"abcdef", 3), "abc");
    // A counted text keeps its NULs; a NUL-terminated one stops at the first.
    EXPECT_EQ(WideText_FromUtf8(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(WideText_FromUtf8("a\0b"), L"a");
    EXPECT_EQ(WideText_FromUtf8("a\xFF"
                                "b"),
              L"a\uFFFDb");
}

}  // namespace

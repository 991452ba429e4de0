// The one ASCII no-case compare of the engine's names: only A to Z fold, and
// a missing text equals nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/AsciiCase.h"

namespace {

TEST(AsciiCase, OnlyTheLettersAToZFold) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Layer_1", "layer_1", true},
        {"", "", true},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit
        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},  // bytes above ASCII fold to nothing
        {nullptr, "", false},
        {"", nullptr, false},
        {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(Ascii_EqualNoCase(c.a, c.b), c.equal);
    }
    EXPECT_EQ(Ascii_Lower('Q'), 'q');
    EXPECT_EQ(Ascii_Lower('['), '[');
}

}  // namespace

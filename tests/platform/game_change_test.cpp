// The pieces of a game change that are plain text: launch parameters split
// into arguments and quoted one by one, and the working directory joined
// with a separator and kept inside the program or save folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/GameChange.h"

namespace {

TEST(GameChange, ParametersSplitAndQuotedOneByOne) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(GameChange_SplitParameters("-game next.win"), (Args{"-game", "next.win"}));
    EXPECT_EQ(GameChange_SplitParameters("-game \"My Games/next.win\"  -x"),
              (Args{"-game", "My Games/next.win", "-x"}));
    EXPECT_EQ(GameChange_SplitParameters(""), Args{});
    EXPECT_EQ(GameChange_SplitParameters("\"\""), Args{""});
    EXPECT_EQ(GameChange_QuoteArguments({"-game", "a b.win"}), "\"-game\" \"a b.win\"");
    // A quote or trailing backslashes inside an argument cannot end it early.
    EXPECT_EQ(GameChange_QuoteArguments({"x\" & calc"}), "\"x\\\" & calc\"");
    EXPECT_EQ(GameChange_QuoteArguments({"C:\\dir\\"}), "\"C:\\dir\\\\\"");
}

TEST(GameChange, WorkingDirectoryStaysInsideTheAllowedFolders) {
    const std::vector<std::string> roots = {"/games/first/", "/home/u/.local/share/first/"};
    struct Case {
        const char* requested;
        const char* result;
    } const cases[] = {
        {"", "/games/first"},
        {"levels", "/games/first/levels"},  // joined with a separator, not glued on
        {"levels/../extra", "/games/first/extra"},
        {"../second", ""},
        {"/etc", ""},
        {"/home/u/.local/share/first/saves", "/home/u/.local/share/first/saves"},
        {"../firstx", ""},  // a sibling whose name starts alike is outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameChange_WorkingDirectory("/games/first", c.requested, roots), c.result) << c.requested;
}

}  // namespace

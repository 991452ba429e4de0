// Directory rules shared by both builds: the program folder of a game
// file, the temporary folder's name and the '@' folder move plans.
#include <gtest/gtest.h>

#include <string>

#include "platform/Directories.h"

namespace {

TEST(Directories, ProgramDirectoryOfAGameFile) {
    // The folder ends in the system's separator: files beside the game are
    // found as <folder><sep>name on either build.
    const struct {
        const char* game;
        char separator;
        const char* folder;
    } cases[] = {
        {"C:\\games\\mine\\data.win", '\\', "C:\\games\\mine\\"},
        {"/home/ünï/games/data.win", '\\', "/home/ünï/games\\"},
        {"/home/ünï/games/data.win", '/', "/home/ünï/games/"},
        {"C:\\a/b\\data.win", '\\', "C:\\a\\"},  // the last '/' wins over any '\\'
        {"data.win", '\\', "\\"},
        {"data.win", '/', "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Directories_ProgramDirectoryOf(c.game, c.separator), c.folder) << c.game << " " << c.separator;
#if defined(_WIN32)
    const std::string expected = "/x/y\\";
#else
    const std::string expected = "/x/y/";
#endif
    Directories_SetGameFile("/x/y/data.win");
    EXPECT_EQ(Platform_GetProgramDirectory(), expected);
    // Dropping the caches (a new save folder name) keeps the game file.
    Directories_ResetCaches();
    EXPECT_EQ(Platform_GetProgramDirectory(), expected);
    Directories_SetGameFile("");
}

// A temporary path that does not fit gives no folder rather than a retry
// loop on a cut name.
TEST(Directories, TemporaryFolderNameIsBounded) {
    EXPECT_EQ(TempDirectory_Name("C:\\Temp\\", "Game", 42).value(), "C:\\Temp\\Game.42\\");
    EXPECT_FALSE(TempDirectory_Name(std::string(250, 'a'), "Game", 1700000000).has_value());
    EXPECT_TRUE(TempDirectory_Name(std::string(200, 'a'), "Game", 1700000000).has_value());
}

TEST(Directories, FolderMovePlans) {
    const struct {
        const char* name;
        bool moves;
        const char* target;
        int folders;
    } cases[] = {
        {"sub@file.txt", true, "sub\\file.txt", 1},
        {"a@b@c.png", true, "a\\b\\c.png", 2},
        {"plain.txt", false, "", 0},
        {"@file", false, "", 0},        // empty folder part
        {"dir@", false, "", 0},         // empty file part
        {"a@@b", false, "", 0},
        {"..@evil.txt", false, "", 0},  // never above the program's folder
        {".@x", false, "", 0},
        {"C:@x", false, "", 0},         // no drive parts
        {"a@..@x", false, "", 0},
    };
    for (const auto& c : cases) {
        std::optional<FolderMove> plan = FolderMove_Plan(c.name);
        ASSERT_EQ(plan.has_value(), c.moves) << c.name;
        if (!plan) continue;
        EXPECT_EQ(plan->target, c.target);
        EXPECT_EQ(static_cast<int>(plan->folders.size()), c.folders);
    }
}

}  // namespace

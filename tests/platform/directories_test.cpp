// Program, save and temporary folders, deleting folder trees and the '@'
// folder moves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/Directories.h"

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorrel_dirs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { Directory_DeleteRecursive(root); }
    std::string root;
};

TEST(Directories, ProgramDirectoryOfAGameFile) {
    const struct {
        const char* game;
        const char* folder;
    } cases[] = {
        {"C:\\games\\mine\\data.win", "C:\\games\\mine\\"},
        {"/home/ünï/games/data.win", "/home/ünï/games\\"},
        {"C:\\a/b\\data.win", "C:\\a\\"},  // the last '/' wins over any '\\'
        {"data.win", "\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(Directories_ProgramDirectoryOf(c.game), c.folder) << c.game;
    Directories_SetGameFile("/x/y/data.win");
    EXPECT_EQ(Platform_GetProgramDirectory(), "/x/y\\");
    Directories_ResetCaches();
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

TEST_F(ScratchFolder, FolderMovesNeverOverwriteAndLeaveHiddenFilesAlone) {
    Touch(root + "/sub@one.txt", "new");
    Touch(root + "/sub@two.txt", "moved");
    mkdir((root + "/sub").c_str(), 0755);
    Touch(root + "/sub/one.txt", "old");
    Touch(root + "/.hidden@x");
    Touch(root + "/..@escape.txt");
    EXPECT_EQ(FolderMove_Apply(root), 1);
    EXPECT_EQ(ReadAll(root + "/sub/one.txt"), "old");
    EXPECT_TRUE(Exists(root + "/sub@one.txt"));
    EXPECT_EQ(ReadAll(root + "/sub/two.txt"), "moved");
    EXPECT_TRUE(Exists(root + "/.hidden@x"));
    EXPECT_TRUE(Exists(root + "/..@escape.txt"));
    EXPECT_FALSE(Exists(root + "/../escape.txt"));
}

// A link inside the tree is removed itself; what it points at survives.
TEST_F(ScratchFolder, DeletingATreeRemovesReadOnlyFilesAndNeverFollowsLinks) {
    const std::string outside = root + "/outside";
    const std::string tree = root + "/tree";
    mkdir(outside.c_str(), 0755);
    Touch(outside + "/keep.txt");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/deeper").c_str(), 0755);
    Touch(tree + "/deeper/ro.txt");
    chmod((tree + "/deeper/ro.txt").c_str(), 0444);
    Touch(tree + "/..x");  // a name that only starts with dots is an ordinary entry
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    EXPECT_TRUE(Directory_DeleteRecursive(tree + "/"));
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(Exists(outside + "/keep.txt"));
    EXPECT_FALSE(Directory_DeleteRecursive(root + "/missing"));
    EXPECT_FALSE(Directory_DeleteRecursive(""));
}

TEST_F(ScratchFolder, TemporaryFoldersOfTwoRunsInOneSecondDifferAndGoAway) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", root.c_str(), 1);
    const std::string first = TempDirectory_Create("Gämé");
    const std::string firstPath = first;
    const std::string second = TempDirectory_Create("Gämé");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("Gämé."), std::string::npos);
    EXPECT_TRUE(Exists(firstPath));
    EXPECT_EQ(TempDirectory_Path(), second);
    TempDirectory_Delete();
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(TempDirectory_Path().empty());
    Directory_DeleteRecursive(firstPath);
}

}  // namespace
